// hads_config_configtokv.cpp: building SERVICE blocks of a keyword tree from service records,
// refusing what the reader could not read back, and writing a whole configuration through a handle.
#include "hads_config.h"
#include "hads_config_private.h"
#include "hads_config_records.h"
#include "hads_guard.h"

#include <cstring>
#include <string>
#include <utility>

namespace {

using hads::guarded;
using hads::records::has_required_methods;
using hads::records::method_slots;

// A list under construction. It owns its entries until they are released into the place where
// the list belongs, so a builder that fails part-way leaves nothing behind.
class List {
  public:
    List() = default;
    // Copying is ruled out because two lists would free the same entries, and a copied tail_ could
    // point into the other object's head_.
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    // Frees only what was never released: release() leaves head_ null, which hads_freekv accepts.
    ~List() { hads_freekv(head_); }

    // Takes over one non-null entry with no successor. The tail moves on by a single link, so a
    // second entry already chained behind it would be overwritten, and lost, by the next append.
    void append(hads::KvChainPtr entry) {
        *tail_ = entry.release();
        tail_ = &(*tail_)->next;
    }
    KvNode *release() {
        KvNode *head = head_;
        head_ = nullptr;
        // Without this reset a later append would write through the next link of an entry that now
        // belongs to someone else.
        tail_ = &head_;
        return head;
    }

  private:
    KvNode *head_ = nullptr;
    // Points at the link the next entry goes into, head_ itself while the list is empty, so append
    // needs no special case for the first entry.
    KvNode **tail_ = &head_;
};

hads::KvChainPtr new_block(const char *keyword) {
    return hads::KvChainPtr(hads::kv_new_entry(keyword, KV_BLOCK));
}

// Null arguments are a bad call, while text that could not be read back is a bad configuration;
// into changes only on success.
int addstringtokv(const char *keyword, const char *value, List &into) {
    if (keyword == nullptr || value == nullptr)
        return HADS_EBADCALL;
    // The writer would have to refuse it later, or the reader would give back another value.
    if (hads_spaces(keyword) || hads_spaces(value) || !hads::value_reads_back(value))
        return HADS_ECONFIG;
    hads::KvChainPtr entry(hads::kv_new_value(keyword, value));
    if (!entry)
        return HADS_ENOMEM;
    into.append(std::move(entry));
    return HADS_OK;
}

int add_number(const char *keyword, int number, List &into) {
    return addstringtokv(keyword, std::to_string(number).c_str(), into);
}

// Any number but 1 becomes "off", so a state of 2 would be written as a valid but wrong value;
// service_entries therefore tests each flag with is_on_off first.
const char *on_off(int flag) {
    return flag == 1 ? "on" : "off";
}

bool is_on_off(int flag) {
    return flag == 0 || flag == 1;
}

// A null array and one holding just its terminator count alike as no names, so neither produces an
// empty group block.
bool has_names(char **names) {
    return names != nullptr && names[0] != nullptr;
}

// One group of name entries, the same for dependencies and packages.
int names_to_block(const char *group, const char *item, char **names, List &into) {
    hads::KvChainPtr block = new_block(group);
    if (!block)
        return HADS_ENOMEM;
    List children;
    for (char **name = names; *name != nullptr; ++name)
        if (int rc = addstringtokv(item, *name, children); rc != HADS_OK)
            return rc;
    // The children are attached only once they are all built; on an earlier return the block and
    // the children are still separately owned and each is freed by its own destructor.
    block->value = children.release();
    into.append(std::move(block));
    return HADS_OK;
}

int hads_dpndsontokv(char **dependson, List &into) {
    return names_to_block("SERVICE_DEPENDSON", "SERVICE_NAME", dependson, into);
}

int hads_pkgstokv(char **pkgs, List &into) {
    return names_to_block("SERVICE_PKGS", "PKG_NAME", pkgs, into);
}

// The path must not be null, since its first character is read here; hads_methodstokv skips such
// slots. A relative path is accepted only with a base directory.
int hads_methodtokv(const char *word, const HadsMethod &method, const char *basedir, List &into) {
    if (hads_spaces(method.path))
        return HADS_ECONFIG;
    if (method.path[0] != '/' && basedir == nullptr)
        return HADS_ECONFIG;
    // Zero means no timeout and leaves the METHOD_TIMEOUT entry out below. Otherwise 30 is the
    // smallest accepted number: 29 and -1 are both refused.
    if (method.timeout != 0 && method.timeout < 30)
        return HADS_ECONFIG;
    hads::KvChainPtr block = new_block("SERVICE_METHOD");
    if (!block)
        return HADS_ENOMEM;
    List children;
    if (int rc = addstringtokv("METHOD_TYPE", word, children); rc != HADS_OK)
        return rc;
    if (int rc = addstringtokv("METHOD_PATH", method.path, children); rc != HADS_OK)
        return rc;
    if (method.timeout != 0)
        if (int rc = add_number("METHOD_TIMEOUT", method.timeout, children); rc != HADS_OK)
            return rc;
    block->value = children.release();
    into.append(std::move(block));
    return HADS_OK;
}

int hads_methodstokv(const HadsMethodSet &methods, List &into) {
    hads::KvChainPtr block = new_block("SERVICE_METHODS");
    if (!block)
        return HADS_ENOMEM;
    List children;
    if (methods.basedir != nullptr) {
        if (hads_spaces(methods.basedir) || methods.basedir[0] != '/')
            return HADS_ECONFIG;
        if (int rc = addstringtokv("SERVICE_BASEDIR", methods.basedir, children); rc != HADS_OK)
            return rc;
    }
    // Tested after the base directory, so a set with a relative basedir and missing methods gives
    // HADS_ECONFIG, not HADS_EMETHODS.
    if (!has_required_methods(methods))
        return HADS_EMETHODS;
    // The blocks come out in the order of the method_slots table, and a slot without a path leaves
    // no block.
    for (const auto &slot : method_slots) {
        const HadsMethod &method = methods.*slot.member;
        if (method.path == nullptr)
            continue;
        if (int rc = hads_methodtokv(slot.word, method, methods.basedir, children); rc != HADS_OK)
            return rc;
    }
    block->value = children.release();
    into.append(std::move(block));
    return HADS_OK;
}

// The entries of a SERVICE block, in the order the reader of the registry expects them.
int service_entries(const HadsService &service, List &into) {
    if (int rc = addstringtokv("SERVICE_NAME", service.name, into); rc != HADS_OK)
        return rc;
    if (!is_on_off(service.state))
        return HADS_ESTATE;
    if (int rc = addstringtokv("SERVICE_STATE", on_off(service.state), into); rc != HADS_OK)
        return rc;
    if (!is_on_off(service.monitored))
        return HADS_ECONFIG;
    if (int rc = addstringtokv("SERVICE_MONITORED", on_off(service.monitored), into); rc != HADS_OK)
        return rc;
    if (service.apiversion != 1)
        return HADS_ECONFIG;
    if (int rc = add_number("SERVICE_APIVERSION", service.apiversion, into); rc != HADS_OK)
        return rc;
    if (service.version != nullptr)
        if (int rc = addstringtokv("SERVICE_VERSION", service.version, into); rc != HADS_OK)
            return rc;
    if (has_names(service.dependson))
        if (int rc = hads_dpndsontokv(service.dependson, into); rc != HADS_OK)
            return rc;
    if (has_names(service.pkgs))
        if (int rc = hads_pkgstokv(service.pkgs, into); rc != HADS_OK)
            return rc;
    return hads_methodstokv(service.methods, into);
}

// Sets out only on success, so a caller's empty pointer stays empty after a refusal.
int service_to_block(HadsService *service, hads::KvChainPtr &out) {
    if (service == nullptr)
        return HADS_EBADCALL;
    // The predicate can also answer with negative codes, so anything but a clear 1 refuses the
    // record.
    if (service->name == nullptr || hads_isservice_ok(service) != 1)
        return HADS_ECONFIG;
    hads::KvChainPtr block = new_block("SERVICE");
    if (!block)
        return HADS_ENOMEM;
    List children;
    if (int rc = service_entries(*service, children); rc != HADS_OK)
        return rc;
    block->value = children.release();
    out = std::move(block);
    return HADS_OK;
}

// Stops at the first refused record; blocks already appended stay in into, whose owner frees them.
int hads_servicestokv(HadsService **services, List &into) {
    for (HadsService **service = services; *service != nullptr; ++service) {
        hads::KvChainPtr block;
        if (int rc = service_to_block(*service, block); rc != HADS_OK)
            return rc;
        into.append(std::move(block));
    }
    return HADS_OK;
}

int hads_configtokv_root(HadsConfig *config, KvNode **out) {
    *out = nullptr;
    HadsService **services = config->services;
    // No services is a valid configuration: the result is HADS_OK with a null list.
    if (services == nullptr || services[0] == nullptr)
        return HADS_OK;
    // Judges the services together, before service_to_block checks each one alone.
    if (hads_isservicelist_ok(services) != 1)
        return HADS_ECONFIG;
    List list;
    if (int rc = hads_servicestokv(services, list); rc != HADS_OK)
        return rc;
    *out = list.release();
    return HADS_OK;
}

} // namespace

// Answers 0 for null, so callers that need a string must test for null themselves.
extern "C" int hads_spaces(const char *s) {
    return s != nullptr && std::strpbrk(s, " \t\n\v\f\r") != nullptr ? 1 : 0;
}

extern "C" int hads_servicetokv(HadsService *service, KvNode **entry) {
    if (entry == nullptr)
        return HADS_EBADCALL;
    *entry = nullptr;
    return guarded([&] {
        hads::KvChainPtr block;
        int rc = service_to_block(service, block);
        *entry = block.release();
        return rc;
    });
}

extern "C" int hads_configtokv(HadsConfig *config, KvNode **list) {
    if (list == nullptr)
        return HADS_EBADCALL;
    *list = nullptr;
    // A missing configuration is a bad call, like a missing record in the builders.
    if (config == nullptr)
        return HADS_EBADCALL;
    return guarded([&] { return hads_configtokv_root(config, list); });
}

extern "C" int hads_putconfig(ConfigHandle *handle, HadsConfig *config) {
    if (handle == nullptr || config == nullptr)
        return HADS_EBADCALL;
    KvNode *list = nullptr;
    // A failed build leaves list null, so returning here leaks nothing.
    if (int rc = hads_configtokv(config, &list); rc != HADS_OK)
        return rc;
    // For a configuration without services this passes a null tree.
    int rc = hads_putkv(handle, list);
    // The handle owns the list once it has taken it as its tree, whatever the write gave.
    if (rc != HADS_OK && list != nullptr && handle->kvtree != list)
        hads_freekv(list);
    return rc;
}
