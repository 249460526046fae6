// hads_config_services.cpp: the registry updates: registering, switching and removing data
// services under the dependency rules, and keeping other services off the products' methods.
#include "hads_config.h"
#include "hads_config_methods.h"
#include "hads_config_registry.h"
#include "hads_guard.h"
#include "hads_qelproducts.h"
#include "hads_qelproducts_codes.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// One method slot as a full path; `provided` is false for a slot without a method.
struct MethodPath {
    bool provided = false;
    std::string path;
};

constexpr HadsMethod HadsMethodSet::*kMethodSlots[] = {
    &HadsMethodSet::start,     &HadsMethodSet::stop,     &HadsMethodSet::abort,
    &HadsMethodSet::start_net, &HadsMethodSet::stop_net, &HadsMethodSet::abort_net,
    &HadsMethodSet::fm_init,   &HadsMethodSet::fm_start, &HadsMethodSet::fm_stop,
    &HadsMethodSet::fm_check};

// Appends `from` to `to`, reducing every run of "/" to one, across the join as well.
void noslashslashcat(std::string &to, const char *from) {
    for (const char *c = from; *c != '\0'; ++c)
        if (*c != '/' || to.empty() || to.back() != '/')
            to += *c;
}

// The full path of one slot; nothing when a relative path has no base directory to join.
// Paths that differ only in repeated or trailing "/" name the same program, so they come out
// equal.
std::optional<MethodPath> setmethod(const char *basedir, const char *path) {
    if (path == nullptr || *path == '\0')
        return MethodPath{};
    MethodPath full{true, {}};
    if (*path != '/') {
        if (basedir == nullptr || *basedir == '\0')
            return std::nullopt;
        noslashslashcat(full.path, basedir);
        if (full.path.back() != '/')
            full.path += '/';
    }
    noslashslashcat(full.path, path);
    if (!full.path.empty() && full.path.back() == '/')
        full.path.pop_back();
    return full;
}

// The ten slots' full paths in slot order; nothing when one cannot be made. Memory running out
// is no answer about the methods: std::bad_alloc goes on to the operation, which gives 3.
std::optional<std::vector<MethodPath>> listmethods(const HadsMethodSet &methods) {
    std::vector<MethodPath> list;
    for (HadsMethod HadsMethodSet::*slot : kMethodSlots) {
        std::optional<MethodPath> full = setmethod(methods.basedir, (methods.*slot).path);
        if (!full)
            return std::nullopt;
        list.push_back(std::move(*full));
    }
    return list;
}

// 1 when the two sets share a program in any slots, 0 when not, -1 when a list cannot be made.
int aremethods_duplicated(const HadsMethodSet &first, const HadsMethodSet &second) {
    std::optional<std::vector<MethodPath>> a = listmethods(first);
    std::optional<std::vector<MethodPath>> b = listmethods(second);
    if (!a || !b)
        return -1;
    for (const MethodPath &x : *a)
        for (const MethodPath &y : *b)
            if (x.provided && y.provided && x.path == y.path)
                return 1;
    return 0;
}

bool has_name(const HadsService *service) {
    return service != nullptr && service->name != nullptr && *service->name != '\0';
}

KvNode *block_entries(KvNode *entry) {
    return entry->type == KV_BLOCK ? static_cast<KvNode *>(entry->value) : nullptr;
}

} // namespace

int hads::find_product_method_twin(const HadsService &service, const HadsProduct **product,
                                   const HadsService **twin) {
    if (product != nullptr)
        *product = nullptr;
    if (twin != nullptr)
        *twin = nullptr;
    int own = 0;
    if (int code = hads::is_product_service(service.name, &own); code != HADS_OK)
        return code;
    if (own != 0)
        return HADS_OK;
    HadsProduct **products = nullptr;
    int code = hads::products_list(&products);
    if (code == HADS_ENOMEM)
        return code;
    if (products == nullptr)
        return HADS_OK;
    for (HadsProduct **each = products; *each != nullptr; ++each) {
        if ((*each)->services == nullptr)
            continue;
        for (HadsService **other = (*each)->services; *other != nullptr; ++other) {
            if ((*other)->name == nullptr || std::strcmp((*other)->name, service.name) == 0)
                continue;
            if (aremethods_duplicated((*other)->methods, service.methods) != 0) {
                if (product != nullptr)
                    *product = *each;
                if (twin != nullptr)
                    *twin = *other;
                return HADS_EMETHODDUP;
            }
        }
    }
    return HADS_OK;
}

namespace {

// The code of a dependency predicate asked on an open handle: 1 lets the change go on, 0 is
// the dependency refusal, and a decoding failure (memory running out: 3) is passed on.
int dependency_code(int answer) {
    if (answer == 1)
        return HADS_OK;
    return answer > 1 ? answer : HADS_EDEPEND;
}

// Every rule comes before the first change, so a refusal leaves the tree as it was.
int insert_service(ConfigHandle *handle, HadsService *service) {
    if (find_kvservice(handle, service->name) != nullptr)
        return HADS_EREGISTERED;
    if (hads_areallservices_registered(handle, service->dependson) != 1)
        return HADS_EDEPEND;
    HadsService **decoded = nullptr;
    int rc = hads_kvtoservices(handle->kvtree, &decoded);
    hads::ServicesPtr registered(decoded);
    if (rc != HADS_OK)
        return rc;
    HadsFramework *framework = nullptr;
    if (rc = hads::product_framework(&framework); rc != HADS_OK)
        return rc;
    if (rc = hads::find_product_method_twin(*service, nullptr, nullptr); rc != HADS_OK)
        return rc;
    KvNode *built = nullptr;
    rc = hads_servicetokv(service, &built);
    if (rc != HADS_OK)
        return rc;
    hads::KvChainPtr block(built);
    KvNode **link = find_nextkvservicep(handle);
    if (link == nullptr)
        return HADS_EINTERNAL;
    block->next = *link;
    *link = block.release();
    hads_setcount(handle->kvtree);
    return HADS_OK;
}

int check_state_change(ConfigHandle *handle, const HadsService &registered, int state) {
    switch (state) {
    case 1:
        return hads_areallservices_on(handle, registered.dependson) == 1 ? HADS_OK : HADS_EDEPEND;
    case 0:
        return dependency_code(hads_arealldependencies_off(handle, registered.name));
    default:
        return HADS_ECONFIG;
    }
}

// The new block is built from the registered one with only the state and monitoring changed.
int replace_service(ConfigHandle *handle, const HadsService &wanted) {
    KvNode *old = find_kvservice(handle, wanted.name);
    if (old == nullptr)
        return HADS_EREGISTERED;
    hads::ServicePtr working(static_cast<HadsService *>(std::calloc(1, sizeof(HadsService))));
    if (working == nullptr)
        return HADS_ENOMEM;
    int rc = hads_kvtoservice(block_entries(old), working.get());
    if (rc != HADS_OK)
        return rc;
    if (wanted.state == working->state && wanted.monitored == working->monitored)
        return HADS_EREGISTERED;
    if (wanted.state != working->state) {
        rc = check_state_change(handle, *working, wanted.state);
        if (rc != HADS_OK)
            return rc;
        working->state = wanted.state;
    }
    if (wanted.monitored != working->monitored) {
        if (wanted.monitored != 0 && wanted.monitored != 1)
            return HADS_ECONFIG;
        working->monitored = wanted.monitored;
    }
    KvNode *built = nullptr;
    rc = hads_servicetokv(working.get(), &built);
    if (rc != HADS_OK)
        return rc;
    hads::KvChainPtr block(built);
    KvNode **link = hads_find_previouskvp(&handle->kvtree, old);
    if (link == nullptr)
        return HADS_EINTERNAL;
    block->next = old->next;
    *link = block.release();
    old->next = nullptr;
    hads_freekv(old);
    hads_setcount(handle->kvtree);
    return HADS_OK;
}

int unlink_service(ConfigHandle *handle, const char *name) {
    KvNode *entry = find_kvservice(handle, name);
    if (entry == nullptr)
        return HADS_EREGISTERED;
    if (hads_isservice_on(handle, name) != 0)
        return HADS_ESTATE;
    if (int rc = dependency_code(hads_arealldependencies_unregistered(handle, name)); rc != HADS_OK)
        return rc;
    KvNode **link = hads_find_previouskvp(&handle->kvtree, entry);
    if (link == nullptr)
        return HADS_EINTERNAL;
    *link = entry->next;
    entry->next = nullptr;
    hads_freekv(entry);
    hads_setcount(handle->kvtree);
    return HADS_OK;
}

// Runs `change` on the caller's handle, or on the default file opened read-write for it; that
// file is written back at the end whatever the outcome, and a failed write gives 17.
template <class Change> int run_update(ConfigHandle *given, Change change) {
    return hads::guarded([&] {
        hads::RegistryHandle registry(given, hads::kUpdateMode);
        int rc = registry.open_code();
        if (rc == HADS_OK)
            rc = change(registry.get());
        if (registry.close() != HADS_OK)
            rc = HADS_ECLOSE;
        return rc;
    });
}

} // namespace

extern "C" int hads_add_service(ConfigHandle *handle, HadsService *service) {
    if (!has_name(service))
        return HADS_EBADCALL;
    if (service->state != 0)
        return HADS_ESTATE;
    HadsFramework *framework = nullptr;
    if (int rc = hads::product_framework(&framework); rc != HADS_OK)
        return rc;
    int own = 0;
    if (int rc = hads::is_product_service(service->name, &own); rc != HADS_OK)
        return rc;
    if (own != 0)
        return HADS_EPRODUCT;
    if (service->monitored != 0)
        return HADS_ECONFIG;
    return hads_add_service_common(handle, service);
}

// A record without a name is refused before the file is opened, as hads_add_service does.
extern "C" int hads_add_service_common(ConfigHandle *handle, HadsService *service) {
    if (!has_name(service))
        return HADS_EBADCALL;
    return run_update(handle, [service](ConfigHandle *h) { return insert_service(h, service); });
}

extern "C" int hads_update_service(ConfigHandle *handle, HadsService *service) {
    if (!has_name(service))
        return HADS_EBADCALL;
    return run_update(handle, [service](ConfigHandle *h) { return replace_service(h, *service); });
}

extern "C" int hads_remove_service(ConfigHandle *handle, const char *name) {
    if (name == nullptr)
        return HADS_EBADCALL;
    return run_update(handle, [name](ConfigHandle *h) { return unlink_service(h, name); });
}
