// hads_config_query.cpp: the read-only questions on the registered data services: fetching
// services as records and the predicates that the registry updates ask before changing anything.
#include "hads_config.h"
#include "hads_config_registry.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace hads {

RegistryHandle::RegistryHandle(ConfigHandle *given, int mode) : handle_(given) {
    if (given != nullptr)
        return;
    open_code_ = hads_openconfig(nullptr, &handle_, mode);
    owned_ = handle_ != nullptr;
}

RegistryHandle::~RegistryHandle() {
    close();
}

int RegistryHandle::close() {
    if (!owned_)
        return HADS_OK;
    owned_ = false;
    ConfigHandle *handle = handle_;
    handle_ = nullptr;
    return hads_closeconfig(handle);
}

} // namespace hads

namespace {

KvNode *block_entries(KvNode *entry) {
    return entry->type == KV_BLOCK ? static_cast<KvNode *>(entry->value) : nullptr;
}

// The single word of the first `key` entry of `list`: NULL when the entry is absent or holds
// no value; `*unreadable` is set when the entry holds something other than one word.
const char *first_word(KvNode *list, const char *key, bool *unreadable) {
    *unreadable = false;
    KvNode *entry = hads_findnextkv(key, list);
    if (entry == nullptr || entry->value == nullptr)
        return nullptr;
    if (entry->type != KV_VALUE) {
        *unreadable = true;
        return nullptr;
    }
    return static_cast<const char *>(entry->value);
}

// 1 for "on", 0 for "off" (any letter case), -1 for any other word.
int on_off_answer(const char *word) {
    if (strcasecmp(word, "on") == 0)
        return 1;
    if (strcasecmp(word, "off") == 0)
        return 0;
    return -1;
}

// SERVICE_STATE must be there; SERVICE_MONITORED may be left out, which means "off".
int service_state_answer(KvNode *service) {
    bool unreadable = false;
    const char *word = first_word(block_entries(service), "SERVICE_STATE", &unreadable);
    if (word == nullptr || *word == '\0')
        return -1;
    return on_off_answer(word);
}

int service_monitored_answer(KvNode *service) {
    bool unreadable = false;
    const char *word = first_word(block_entries(service), "SERVICE_MONITORED", &unreadable);
    if (unreadable)
        return -1;
    if (word == nullptr || *word == '\0')
        return 0;
    return on_off_answer(word);
}

// Asks `single` for every name with the same handle; the first 0 answers 0, the first answer
// that is neither 1 nor 0 answers -1.
int every_name(ConfigHandle *given, char **names, int (*single)(ConfigHandle *, const char *)) {
    if (names == nullptr || names[0] == nullptr)
        return 1;
    hads::RegistryHandle handle(given, hads::kQueryMode);
    if (handle.open_code() != HADS_OK)
        return hads::failed_open_answer(handle.open_code());
    for (char **name = names; *name != nullptr; ++name) {
        int answer = single(handle.get(), *name);
        if (answer == 0)
            return 0;
        if (answer != 1)
            return -1;
    }
    return 1;
}

// Answers 0 as soon as another registered service that names `name` in its dependson
// satisfies `blocks`, else 1; a list that does not decode answers the decoder's code.
template <class Blocks>
int no_dependent_that(ConfigHandle *given, const char *name, Blocks blocks) {
    if (name == nullptr)
        return -1;
    hads::RegistryHandle handle(given, hads::kQueryMode);
    if (handle.open_code() != HADS_OK)
        return hads::failed_open_answer(handle.open_code());
    HadsService **decoded = nullptr;
    int rc = hads_kvtoservices(handle.get()->kvtree, &decoded);
    hads::ServicesPtr services(decoded);
    if (rc != HADS_OK)
        return rc;
    if (services == nullptr)
        return 1;
    for (HadsService **service = services.get(); *service != nullptr; ++service) {
        HadsService *other = *service;
        if (other->dependson == nullptr ||
            (other->name != nullptr && std::strcmp(other->name, name) == 0))
            continue;
        for (char **dependency = other->dependson; *dependency != nullptr; ++dependency)
            if (std::strcmp(*dependency, name) == 0 && blocks(*other))
                return 0;
    }
    return 1;
}

// The lookups below take a handle that is open already.

int is_registered(ConfigHandle *handle, const char *name) {
    return find_kvservice(handle, name) != nullptr ? 1 : 0;
}

int is_on(ConfigHandle *handle, const char *name) {
    KvNode *service = find_kvservice(handle, name);
    return service == nullptr ? 0 : service_state_answer(service);
}

int is_monitored(ConfigHandle *handle, const char *name) {
    KvNode *service = find_kvservice(handle, name);
    return service == nullptr ? 0 : service_monitored_answer(service);
}

// One single-service predicate: a NULL name answers -1, else `lookup` on the open handle.
int single_service_answer(ConfigHandle *given, const char *name,
                          int (*lookup)(ConfigHandle *, const char *)) {
    if (name == nullptr)
        return -1;
    hads::RegistryHandle handle(given, hads::kQueryMode);
    if (handle.open_code() != HADS_OK)
        return hads::failed_open_answer(handle.open_code());
    return lookup(handle.get(), name);
}

} // namespace

KvNode *find_kvservice(ConfigHandle *handle, const char *name) {
    if (handle == nullptr || name == nullptr)
        return nullptr;
    for (KvNode *service = hads_findnextkv("SERVICE", handle->kvtree); service != nullptr;
         service = hads_findnextkv("SERVICE", service->next)) {
        // Only a tree edited by hand can hold a SERVICE that is not a block; it names nothing.
        if (service->type != KV_BLOCK)
            continue;
        KvNode *entries = block_entries(service);
        if (entries == nullptr)
            return nullptr;
        bool unreadable = false;
        const char *found = first_word(entries, "SERVICE_NAME", &unreadable);
        if (found != nullptr && std::strcmp(found, name) == 0)
            return service;
    }
    return nullptr;
}

KvNode **find_nextkvservicep(ConfigHandle *handle) {
    if (handle == nullptr)
        return nullptr;
    KvNode **link = &handle->kvtree;
    for (KvNode *service = hads_findnextkv("SERVICE", *link); service != nullptr;
         service = hads_findnextkv("SERVICE", service->next))
        link = &service->next;
    return link;
}

extern "C" int hads_get_services(ConfigHandle *handle, HadsService ***services) {
    if (services != nullptr)
        *services = nullptr;
    if (services == nullptr)
        return -1;
    hads::RegistryHandle registry(handle, hads::kQueryMode);
    if (registry.open_code() != HADS_OK)
        return hads::failed_open_answer(registry.open_code());
    HadsService **decoded = nullptr;
    int rc = hads_kvtoservices(registry.get()->kvtree, &decoded);
    if (rc == HADS_OK)
        *services = decoded;
    return rc;
}

extern "C" int hads_get_service(ConfigHandle *handle, const char *name, HadsService **service) {
    if (service != nullptr)
        *service = nullptr;
    if (name == nullptr || service == nullptr)
        return -1;
    hads::RegistryHandle registry(handle, hads::kQueryMode);
    if (registry.open_code() != HADS_OK)
        return hads::failed_open_answer(registry.open_code());
    KvNode *entry = find_kvservice(registry.get(), name);
    if (entry == nullptr)
        return -1;
    hads::ServicePtr decoded(static_cast<HadsService *>(std::calloc(1, sizeof(HadsService))));
    if (decoded == nullptr || hads_kvtoservice(block_entries(entry), decoded.get()) != HADS_OK)
        return -1;
    *service = decoded.release();
    return HADS_OK;
}

extern "C" int hads_isservice_registered(ConfigHandle *handle, const char *name) {
    return single_service_answer(handle, name, is_registered);
}

extern "C" int hads_areallservices_registered(ConfigHandle *handle, char **names) {
    return every_name(handle, names, hads_isservice_registered);
}

extern "C" int hads_isservice_on(ConfigHandle *handle, const char *name) {
    return single_service_answer(handle, name, is_on);
}

extern "C" int hads_areallservices_on(ConfigHandle *handle, char **names) {
    return every_name(handle, names, hads_isservice_on);
}

extern "C" int hads_isservice_monitored(ConfigHandle *handle, const char *name) {
    return single_service_answer(handle, name, is_monitored);
}

extern "C" int hads_arealldependencies_unregistered(ConfigHandle *handle, const char *name) {
    return no_dependent_that(handle, name, [](const HadsService &) { return true; });
}

extern "C" int hads_arealldependencies_off(ConfigHandle *handle, const char *name) {
    return no_dependent_that(handle, name,
                             [](const HadsService &dependent) { return dependent.state == 1; });
}
