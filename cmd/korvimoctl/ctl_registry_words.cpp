// ctl_registry_words.cpp: the administrator's words for each result code of the registry, per
// services subcommand; see ctl_registry_words.h.
#include "ctl_registry_words.h"
#include "ctl_diagnostics.h"
#include "hads_config_owners.h"

#include "ctl_services_view.h"
#include "hads_config_methods.h"
#include "hads_qelproducts.h"

#include <cstring>
#include <memory>
#include <vector>

namespace korvimoctl {

namespace {

// Turns the registry's result codes into sentences for the administrator. refusal_text() picks a
// function by action, add_text(), update_text() or remove_text(), and these leave the codes they
// do not word themselves to common_text(). The same code can mean different things under different
// actions, which is why the action is looked at first. For dependency refusals the helpers query
// the open handle again to name the services concerned, so the handle must still be open when the
// text is made. open_failure_text() and write_failure_text() cover the steps before and after a
// change.
std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Searches a list that ends with a null pointer; a null list holds nothing.
bool names(char **list, const std::string &name) {
    for (char **entry = list; entry != nullptr && *entry != nullptr; ++entry)
        if (name == *entry)
            return true;
    return false;
}

// The queries are asked only of a handle: given NULL they would open the default file.
std::vector<std::string> unregistered_dependencies(ConfigHandle *handle,
                                                   const HadsService *record) {
    // The record is the one the add was asked to write, so its dependencies are read from it and
    // only their registration is asked of the handle.
    std::vector<std::string> missing;
    if (record == nullptr)
        return missing;
    // Any answer but 1 counts as missing, an error included, and without a handle every dependency
    // does.
    for (char **name = record->dependson; name != nullptr && *name != nullptr; ++name)
        if (handle == nullptr || hads_isservice_registered(handle, *name) != 1)
            missing.emplace_back(*name);
    return missing;
}

// An empty list may also mean that the service could not be looked up; the message then goes out
// without names.
std::vector<std::string> dependencies_not_on(ConfigHandle *handle, const std::string &name) {
    std::vector<std::string> off;
    HadsService *found = nullptr;
    if (handle == nullptr || hads_get_service(handle, name.c_str(), &found) != 0)
        return off;
    // Takes ownership at once, so the decoded record is released on return.
    hads::ServicePtr service(found);
    for (char **dependency = service->dependson; dependency != nullptr && *dependency != nullptr;
         ++dependency)
        if (hads_isservice_on(handle, *dependency) != 1)
            off.emplace_back(*dependency);
    return off;
}

// The other registered services that name `name` among their dependencies (only those that
// are on, when only_on).
std::vector<std::string> dependents(ConfigHandle *handle, const std::string &name, bool only_on) {
    // Decodes all the services, because a dependency is recorded only in the service that has it:
    // finding who needs a name means looking through every record.
    std::vector<std::string> found;
    HadsService **decoded = nullptr;
    if (handle == nullptr || hads_get_services(handle, &decoded) != 0)
        return found;
    hads::ServicesPtr services(decoded);
    // A service that names itself is passed over, since it does not stand in its own way. State 1
    // is on.
    for (HadsService **s = decoded; s != nullptr && *s != nullptr; ++s)
        if (name != (*s)->name && names((*s)->dependson, name) && (!only_on || (*s)->state == 1))
            found.emplace_back((*s)->name);
    return found;
}

// An error from the query counts as not registered, as does a missing handle.
bool is_registered(ConfigHandle *handle, const std::string &name) {
    return handle != nullptr && hads_isservice_registered(handle, name.c_str()) == 1;
}

// "not removed" with the names a and b gives "not removed: a, b"; with no names the text stays as
// it is, without a dangling colon.
std::string with_names(const std::string &text, const std::vector<std::string> &names) {
    return names.empty() ? text : text + ": " + joined(names);
}

// Codes that mean the same for every change.
std::string common_text(const Refusal &r) {
    switch (r.code) {
    case HADS_ENOMEM:
        return "out of memory; nothing was changed";
    case HADS_EBADCALL:
        return "bad call of the registry (no service name); nothing was changed";
    case HADS_EINTERNAL:
        return "internal error: the service's place in " + r.file +
               " was not found; nothing was changed";
    case HADS_ECLOSE:
        // The 0 leaves the system's reason out of the sentence.
        return write_failure_text(r.file, 0);
    default:
        return "refused by the registry; nothing was changed";
    }
}

// The product service whose methods the add's record would reuse, as the registry found it.
std::string method_twin(const HadsService *record) {
    // Repeats the library's search, because the refusal's code alone does not say which service
    // was hit. If the search does not find the same clash again, a general phrase stands in for
    // the name.
    const HadsProduct *product = nullptr;
    const HadsService *twin = nullptr;
    if (record == nullptr ||
        hads::find_product_method_twin(*record, &product, &twin) != HADS_EMETHODDUP ||
        twin == nullptr)
        return "an installed product's service";
    std::string text = std::string("the service ") + twin->name;
    if (product != nullptr && product->name != nullptr)
        text += std::string(" of the installed product ") + product->name;
    return text;
}

std::string add_text(const Refusal &r) {
    const std::string not_added = "not registered: ";
    switch (r.code) {
    case HADS_ECONFIG:
        // One code covers several faults. A monitored record can be recognised from the record
        // itself; the others are listed together as possible causes.
        if (r.record != nullptr && r.record->monitored != 0)
            return not_added + "a new service is registered unmonitored (SERVICE_MONITORED off)";
        return not_added + "the registry cannot write its record: it depends on itself, or a "
                           "value holds white space, a method path is relative without "
                           "SERVICE_BASEDIR, or a timeout is below 30";
    case HADS_EPRODUCT:
        return not_added + "it is a service of the installed product " +
               product_of_service(r.service.c_str());
    case HADS_EREGISTERED:
        return not_added + "a service of that name is already registered in " + r.file;
    case HADS_EDEPEND:
        // For a record depending on a and b with only a registered, the text ends in ": b".
        return with_names(not_added + "it depends on services that are not registered",
                          unregistered_dependencies(r.handle, r.record));
    case HADS_ESTATE:
        return not_added + "a new service is registered off (SERVICE_STATE off)";
    case HADS_EMETHODDUP:
        return not_added + "a method of it runs a program of " + method_twin(r.record) +
               " (or a relative method path without SERVICE_BASEDIR cannot be compared with "
               "its methods)";
    case HADS_EMETHODS:
        return not_added + "it lacks a START or START_NET method or a STOP or STOP_NET method";
    case HADS_ENOFRAMEWORK:
        return not_added + "no product framework is installed (" HADS_FRAMEWORK_DIR
                           "/" HADS_LIBLIST_NAME ")";
    default:
        return common_text(r);
    }
}

// The state word an update to this action already finds.
const char *already_text(ServicesAction action) {
    // The default serves unmonitor: update_text() is reached only for on, off, monitor and
    // unmonitor.
    switch (action) {
    case ServicesAction::on:
        return "it is on already";
    case ServicesAction::off:
        return "it is off already";
    case ServicesAction::monitor:
        return "it is monitored already";
    default:
        return "it is unmonitored already";
    }
}

std::string update_text(const Refusal &r) {
    switch (r.code) {
    // For an update this code means either that the service is unknown or that it is already in
    // the wanted state; asking the handle tells the two apart. Without a handle the first is
    // reported.
    case HADS_EREGISTERED:
        if (!is_registered(r.handle, r.service))
            return "not changed: it is not registered in " + r.file;
        return std::string("not changed: ") + already_text(r.action);
    // The direction depends on the action. Switching on is held up by what the service itself
    // needs, switching off by the services that need it and are on.
    case HADS_EDEPEND:
        if (r.action == ServicesAction::on)
            return with_names("not switched on: a service it depends on is not on",
                              dependencies_not_on(r.handle, r.service));
        return with_names("not switched off: a service that depends on it is on",
                          dependents(r.handle, r.service, true));
    case HADS_ECONFIG:
        return "not changed: the wanted state is neither on nor off";
    default:
        return common_text(r);
    }
}

std::string remove_text(const Refusal &r) {
    switch (r.code) {
    // The reverse of its meaning in add_text(), where the same code says that the name is taken.
    case HADS_EREGISTERED:
        return "not removed: it is not registered in " + r.file;
    case HADS_ESTATE:
        return "not removed: it is on (switch it off first) or its state cannot be read";
    // Dependents are listed whether on or off, unlike for switching off: removal would leave even
    // an idle one naming a service that is gone.
    case HADS_EDEPEND:
        return with_names("not removed: other registered services depend on it",
                          dependents(r.handle, r.service, false));
    default:
        return common_text(r);
    }
}

} // namespace

const char *action_word(ServicesAction action) {
    // There is no default, so a compiler that checks switches over enums can point out an action
    // without a word. The empty string at the end is for a value outside the enum.
    switch (action) {
    case ServicesAction::list:
        return "list";
    case ServicesAction::show:
        return "show";
    case ServicesAction::add:
        return "add";
    case ServicesAction::on:
        return "on";
    case ServicesAction::off:
        return "off";
    case ServicesAction::monitor:
        return "monitor";
    case ServicesAction::unmonitor:
        return "unmonitor";
    case ServicesAction::remove:
        return "remove";
    }
    return "";
}

// Only the two reading actions are named, so an action added to the enum counts as a change until
// it is listed here.
bool action_changes(ServicesAction action) {
    return action != ServicesAction::list && action != ServicesAction::show;
}

std::string open_failure_text(ServicesAction action, const std::string &file, int code,
                              int system_error, unsigned problem_line) {
    std::string text;
    switch (code) {
    case HADS_ELOCK:
        text = file + " is locked by another process (--wait waits for it)";
        break;
    case HADS_ENOMEM:
        text = "out of memory while reading " + file;
        break;
    case HADS_EOPEN:
        text = file + " cannot be opened";
        // The parameter hides the function of the same name, hence the qualified call below. 0
        // means that no system reason is known.
        if (system_error != 0)
            text = korvimoctl::system_error(text, system_error);
        break;
    case HADS_EIO:
        text = "read error on " + file;
        break;
    case HADS_ECONFIG:
        text = file + " is not a valid registered services file (its syntax, an entry against "
                      "the keyword rules, or a service record that does not decode)";
        break;
    case HADS_EBEGINEND:
        text = file + " has BEGIN or END out of place";
        break;
    case HADS_EMETHODS:
        text = "a service registered in " + file +
               " lacks its SERVICE_METHODS block or its start or stop method";
        break;
    default:
        text = file + " cannot be used";
        break;
    }
    // 0 means that no line was found, so none is claimed.
    if (problem_line != 0)
        text += ", first at line " + std::to_string(problem_line);
    return action_changes(action) ? text + "; nothing was changed" : text;
}

std::string refusal_text(const Refusal &refusal) {
    switch (refusal.action) {
    case ServicesAction::add:
        return add_text(refusal);
    case ServicesAction::on:
    case ServicesAction::off:
    case ServicesAction::monitor:
    case ServicesAction::unmonitor:
        return update_text(refusal);
    case ServicesAction::remove:
        return remove_text(refusal);
    // Showing changes nothing, so these texts do not say that nothing was changed.
    case ServicesAction::show:
        if (refusal.code == HADS_EREGISTERED)
            return "it is not registered in " + refusal.file;
        return refusal.code == HADS_ENOMEM ? "out of memory" : "its record cannot be read";
    case ServicesAction::list:
        break;
    }
    // Reached by the list action through its break, and by any value outside the enum.
    return refusal.code == HADS_ENOMEM ? "out of memory" : "the services cannot be read";
}

// Also used by common_text() for HADS_ECLOSE. It does not say that nothing was changed, because a
// write that failed does not prove that.
std::string write_failure_text(const std::string &file, int system_error) {
    std::string text = "the change could not be written to " + file;
    if (system_error != 0)
        text = korvimoctl::system_error(text, system_error);
    return text;
}

} // namespace korvimoctl
