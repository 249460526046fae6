// ctl_services.cpp: `korvimoctl services`: the registered data services listed, shown, added,
// switched and removed through the library's registry; the exit status is the registry's code.
#include "ctl_audit.h"
#include "ctl_commands.h"
#include "ctl_diagnostics.h"
#include "ctl_registry_file.h"
#include "ctl_registry_words.h"
#include "ctl_service_block.h"
#include "ctl_services_view.h"
#include "ctl_text.h"
#include "hads_config_owners.h"

#include "hads_config.h"
#include "hads_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

namespace korvimoctl {

namespace {

struct ServicesOptions {
    std::string file = HADS_SERVICES_FILE;
    bool wait = false;
    bool json = false;
    std::string argument; // NAME, or FILE for add
};

// One line on standard error: "korvimoctl services: ACTION[ NAME]: TEXT (code N)".
void report(ServicesAction action, const std::string &subject, const std::string &text, int code) {
    std::string line = action_word(action);
    if (!subject.empty())
        line += " " + shown(subject);
    line += ": " + text + " (code " + std::to_string(code) + ")";
    print_diagnostic(std::cerr, "services", line);
}

int report_open_failure(ServicesAction action, const std::string &subject,
                        const ServicesOptions &options, const RegistryFile &registry) {
    report(action, subject,
           open_failure_text(action, options.file, registry.open_code(), registry.open_errno(),
                             registry.problem_line()),
           registry.open_code());
    return registry.open_code();
}

int print(ServicesAction action, const std::string &subject, const std::string &text) {
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        report(action, subject, "standard output cannot be written", HADS_EIO);
        return HADS_EIO;
    }
    return HADS_OK;
}

int run_list(const ServicesOptions &options) {
    hads::ServiceRows rows;
    int code = HADS_OK;
    RegistryFile registry(options.file, options.wait, &rows, &code);
    if (registry.open_code() != HADS_OK)
        return report_open_failure(ServicesAction::list, "", options, registry);
    if (code != HADS_OK) {
        report(ServicesAction::list, "",
               refusal_text({ServicesAction::list, "", options.file, code}), code);
        return code;
    }
    return print(ServicesAction::list, "",
                 options.json ? services_list_json(rows) : services_list_text(rows));
}

int run_show(const ServicesOptions &options) {
    const std::string &name = options.argument;
    RegistryFile registry(options.file, RegistryAccess::read, options.wait);
    if (registry.open_code() != HADS_OK)
        return report_open_failure(ServicesAction::show, name, options, registry);
    HadsService *found = nullptr;
    if (hads_get_service(registry.handle(), name.c_str(), &found) != 0) {
        // The fetch answers -1 alike for a name that is not registered and for memory running
        // out (the file's records all decoded at the open).
        int code = hads_isservice_registered(registry.handle(), name.c_str()) == 1
                       ? HADS_ENOMEM
                       : HADS_EREGISTERED;
        report(ServicesAction::show, name,
               refusal_text({ServicesAction::show, name, options.file, code}), code);
        return code;
    }
    hads::ServicePtr service(found);
    return print(ServicesAction::show, name,
                 options.json ? service_show_json(*service) : service_show_text(*service));
}

// A change to the registry, made on the handle it is given.
using Change = std::function<int(ConfigHandle *)>;

// Runs change on the file opened read-write and writes the file back only when the registry
// answered 0: a refused change leaves the file byte for byte as it was. A file that does not
// exist yet is a registry without services: the change is tried first on an empty tree in
// memory, so that a refusal does not leave a new file behind.
int run_change(ServicesAction action, const std::string &name, const ServicesOptions &options,
               const Change &change, const HadsService *record) {
    if (registry_file_is_missing(options.file)) {
        ConfigHandle empty{}; // no stream and no tree: what the open of a new file gives
        int code = change(&empty);
        hads_freekv(empty.kvtree);
        if (code != HADS_OK) {
            report(action, name, refusal_text({action, name, options.file, code, nullptr, record}),
                   code);
            return code;
        }
    }
    RegistryFile registry(options.file, RegistryAccess::change, options.wait);
    if (registry.open_code() != HADS_OK)
        return report_open_failure(action, name, options, registry);
    int code = change(registry.handle());
    if (code != HADS_OK) {
        report(action, name,
               refusal_text({action, name, options.file, code, registry.handle(), record}), code);
        return code;
    }
    errno = 0;
    if (registry.commit() != HADS_OK) {
        // As when the registry closes a handle it opened for the change itself.
        report(action, name, write_failure_text(options.file, errno), HADS_ECLOSE);
        return HADS_ECLOSE;
    }
    return HADS_OK;
}

std::string located(const std::string &file, const BlockProblem &problem) {
    if (problem.line == 0)
        return file + ": " + problem.text;
    return file + ":" + std::to_string(problem.line) + ": " + problem.text;
}

int run_add(const ServicesOptions &options) {
    DecodedBlock decoded = decode_service_block_file(options.argument);
    if (decoded.service == nullptr) {
        report(ServicesAction::add, "", located(options.argument, decoded.problem),
               decoded.problem.code);
        return decoded.problem.code;
    }
    HadsService *record = decoded.service.get();
    return run_change(
        ServicesAction::add, record->name, options,
        [record](ConfigHandle *handle) { return hads_add_service(handle, record); }, record);
}

// The registered state and monitoring of a service, which an update keeps but for the one it
// changes. 0 when there are none to keep because the service is not registered (the registry
// then refuses the update itself); 3 when they could not be fetched: guessing them would switch
// what was not asked.
int registered_switches(ConfigHandle *handle, const std::string &name, HadsService *wanted) {
    HadsService *registered = nullptr;
    if (hads_get_service(handle, name.c_str(), &registered) == 0) {
        wanted->state = registered->state;
        wanted->monitored = registered->monitored;
        hads_freeservice(registered);
        return HADS_OK;
    }
    return hads_isservice_registered(handle, name.c_str()) == 0 ? HADS_OK : HADS_ENOMEM;
}

// The update of one switch: the name, the wanted state and monitoring, the other as
// registered.
int switch_service(ConfigHandle *handle, const std::string &name, ServicesAction action) {
    hads::ServicePtr wanted(static_cast<HadsService *>(std::calloc(1, sizeof(HadsService))));
    if (wanted == nullptr || (wanted->name = strdup(name.c_str())) == nullptr)
        return HADS_ENOMEM;
    wanted->apiversion = 1;
    int code = registered_switches(handle, name, wanted.get());
    if (code != HADS_OK)
        return code;
    switch (action) {
    case ServicesAction::on:
        wanted->state = 1;
        break;
    case ServicesAction::off:
        wanted->state = 0;
        break;
    case ServicesAction::monitor:
        wanted->monitored = 1;
        break;
    default:
        wanted->monitored = 0;
        break;
    }
    return hads_update_service(handle, wanted.get());
}

int run_switch(ServicesAction action, const ServicesOptions &options) {
    const std::string &name = options.argument;
    return run_change(
        action, name, options,
        [&name, action](ConfigHandle *handle) { return switch_service(handle, name, action); },
        nullptr);
}

int run_remove(const ServicesOptions &options) {
    const std::string &name = options.argument;
    return run_change(
        ServicesAction::remove, name, options,
        [&name](ConfigHandle *handle) { return hads_remove_service(handle, name.c_str()); },
        nullptr);
}

int run_chosen(ServicesAction action, const ServicesOptions &options) {
    switch (action) {
    case ServicesAction::list:
        return run_list(options);
    case ServicesAction::show:
        return run_show(options);
    case ServicesAction::add:
        return run_add(options);
    case ServicesAction::remove:
        return run_remove(options);
    default:
        return run_switch(action, options);
    }
}

int run_action(ServicesAction action, const ServicesOptions &options) {
    // The library's own diagnostics (shown only with its debug marker) go to standard error.
    hads_setlog("korvimoctl", HADS_LOG_STDERR, 0);
    try {
        int code = run_chosen(action, options);
        if (code == HADS_OK && action_changes(action))
            audit(kAuditDone, [&] {
                return std::string("services ") + action_word(action) + " " +
                       shown(options.argument) + ": done in " + shown(options.file);
            });
        return code;
    } catch (const std::bad_alloc &) {
        report(action, options.argument, "out of memory; nothing was changed", HADS_ENOMEM);
        return HADS_ENOMEM;
    }
}

struct ActionLine {
    ServicesAction action;
    const char *help;
    const char *operand; // nullptr: none
    const char *operand_help;
};

constexpr ActionLine kActions[] = {
    {ServicesAction::list, "List the registered services, one line each", nullptr, nullptr},
    {ServicesAction::show, "Show every field of one registered service", "NAME",
     "The service's name"},
    {ServicesAction::add, "Register the service of a file holding one SERVICE block", "FILE",
     "The SERVICE block file"},
    {ServicesAction::on, "Switch a registered service on", "NAME", "The service's name"},
    {ServicesAction::off, "Switch a registered service off", "NAME", "The service's name"},
    {ServicesAction::monitor, "Have a registered service monitored", "NAME", "The service's name"},
    {ServicesAction::unmonitor, "Stop monitoring a registered service", "NAME",
     "The service's name"},
    {ServicesAction::remove, "Remove a registered service", "NAME", "The service's name"},
};

} // namespace

void add_services_command(CLI::App &app, int *status) {
    auto options = std::make_shared<ServicesOptions>();
    CLI::App *services = app.add_subcommand(
        "services", "List, show, add, switch and remove the registered data services");
    services
        ->add_option("-f,--file", options->file,
                     "The registered services file to work on (default " HADS_SERVICES_FILE ")")
        ->type_name("FILE");
    services->add_flag("--wait", options->wait,
                       "Wait for another process's lock on the file instead of failing at once");
    services->add_flag("--json", options->json, "list and show print JSON");
    services->require_subcommand(1);
    services->fallthrough();
    for (const ActionLine &line : kActions) {
        CLI::App *sub = services->add_subcommand(action_word(line.action), line.help);
        if (line.operand != nullptr)
            sub->add_option(line.operand, options->argument, line.operand_help)->required();
        ServicesAction action = line.action;
        sub->callback([options, status, action] { *status = run_action(action, *options); });
    }
}

} // namespace korvimoctl
