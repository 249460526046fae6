// hads_config_kvtoconfig.cpp: decoding of the SERVICE blocks of a keyword tree into service
// records, with the checks the schema cannot make, and the consistency checks of a service list.
#include "hads_config.h"
#include "hads_config_records.h"
#include "hads_i18n.h"
#include "hads_log.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <strings.h>
#include <vector>

namespace {

using hads::records::guarded;
using hads::records::has_required_methods;
using hads::records::method_slots;

bool is_empty(const char *value) {
    return value == nullptr || *value == '\0';
}

int bad_keyword(const char *keyword, int code) {
    hads_log(HADS_LOG_DEBUG, _("Configuration error - bad \"%s\"\n"), keyword);
    return code;
}

int illegal_value(const char *keyword, const char *value) {
    hads_log(HADS_LOG_DEBUG, _("Illegal %s specification - \"%s\"\n"), keyword, value);
    return HADS_ECONFIG;
}

// How a decoding goes. A trial decoding (borrow) keeps nothing: its records point at the
// tree's strings instead of copies and are released by release_trial. blame names the entry a
// failure is about, for the callers that want to know where it is; a missing entry is blamed on
// the block that lacks it (owner, NULL when unknown).
struct Decoding {
    hads::Offender *offender;
    const KvNode *owner;
    bool borrow;

    int blame(const KvNode *entry, int code) const noexcept {
        if (offender != nullptr)
            offender->name(entry != nullptr ? entry : owner);
        return code;
    }
    Decoding inside(const KvNode *block) const noexcept {
        return Decoding{offender, block, borrow};
    }
    int copy(const char *value, char **member) const {
        *member = borrow ? const_cast<char *>(value) : strdup(value);
        return *member == nullptr ? HADS_ENOMEM : HADS_OK;
    }
};

// The decoder reads every value as one string and every group as a child list. A tree that
// passed the schema always has these types; any other tree is refused here rather than read
// as the wrong kind of member.
bool has_type(const KvNode *entry, int type) {
    return entry == nullptr || entry->type == type;
}

const char *value_of(const KvNode *entry) {
    return entry == nullptr ? nullptr : static_cast<const char *>(entry->value);
}

KvNode *children_of(const KvNode *entry) {
    return entry == nullptr ? nullptr : static_cast<KvNode *>(entry->value);
}

// The entries are counted here rather than taken from KvNode.count, which is 0 in a tree that
// was never counted (one built by the encoder, for instance) and would size the array short.
size_t count_entries(const char *keyword, KvNode *first) {
    size_t n = 0;
    for (KvNode *entry = first; entry != nullptr; entry = hads_findnextkv(keyword, entry->next))
        ++n;
    return n;
}

// The leading decimal number of a value: optional white space and sign, then digits; no digits
// give 0. Numbers beyond the range of long come back as its limits.
long leading_number(const char *value) {
    return std::strtol(value, nullptr, 10);
}

// The keywords of a service's list that its decoding reads.
enum ServiceField {
    name_field,
    state_field,
    monitored_field,
    apiversion_field,
    version_field,
    dependson_field,
    pkgs_field,
    methods_field,
    service_fields
};
constexpr const char *service_keywords[service_fields] = {
    "SERVICE_NAME",    "SERVICE_STATE",     "SERVICE_MONITORED", "SERVICE_APIVERSION",
    "SERVICE_VERSION", "SERVICE_DEPENDSON", "SERVICE_PKGS",      "SERVICE_METHODS"};

// The first entry of each of those keywords, NULL for a missing one.
using ServiceEntries = std::array<const KvNode *, service_fields>;

// Finds them in one pass over the list, trying first the keyword after the one found last, since
// the writer puts them in this order; a lookup for each would walk the list eight times.
ServiceEntries find_service_entries(const KvNode *list) {
    ServiceEntries entries{};
    size_t found = 0;
    size_t guess = 0;
    for (const KvNode *entry = list; entry != nullptr && found < service_fields;
         entry = entry->next) {
        if (entry->key == nullptr)
            continue;
        for (size_t tried = 0; tried < service_fields; ++tried) {
            size_t field = (guess + tried) % service_fields;
            if (!hads::same_text(entry->key, service_keywords[field]))
                continue;
            if (entries[field] == nullptr) {
                entries[field] = entry;
                ++found;
            }
            guess = field + 1;
            break;
        }
    }
    return entries;
}

int decode_name(const ServiceEntries &entries, HadsService *service, const Decoding &decoding) {
    const KvNode *entry = entries[name_field];
    if (!has_type(entry, KV_VALUE) || value_of(entry) == nullptr)
        return decoding.blame(entry, bad_keyword("SERVICE_NAME", HADS_ECONFIG));
    // Memory running out says nothing about the record: 3, like every other copy.
    return decoding.copy(value_of(entry), &service->name);
}

int decode_state(const ServiceEntries &entries, HadsService *service, const Decoding &decoding) {
    const KvNode *entry = entries[state_field];
    if (!has_type(entry, KV_VALUE) || value_of(entry) == nullptr)
        return decoding.blame(entry, bad_keyword("SERVICE_STATE", HADS_ECONFIG));
    const char *value = value_of(entry);
    if (strcasecmp(value, "on") == 0)
        service->state = 1;
    else if (strcasecmp(value, "off") == 0)
        service->state = 0;
    else
        return decoding.blame(entry, illegal_value("SERVICE_STATE", value));
    return HADS_OK;
}

int decode_monitored(const ServiceEntries &entries, HadsService *service,
                     const Decoding &decoding) {
    const KvNode *entry = entries[monitored_field];
    if (!has_type(entry, KV_VALUE))
        return decoding.blame(entry, bad_keyword("SERVICE_MONITORED", HADS_ECONFIG));
    const char *value = value_of(entry);
    if (is_empty(value) || strcasecmp(value, "off") == 0)
        service->monitored = 0;
    else if (strcasecmp(value, "on") == 0)
        service->monitored = 1;
    else
        return decoding.blame(entry, illegal_value("SERVICE_MONITORED", value));
    return HADS_OK;
}

int decode_apiversion(const ServiceEntries &entries, HadsService *service,
                      const Decoding &decoding) {
    const KvNode *entry = entries[apiversion_field];
    if (!has_type(entry, KV_VALUE) || value_of(entry) == nullptr)
        return decoding.blame(entry, bad_keyword("SERVICE_APIVERSION", HADS_ECONFIG));
    if (leading_number(value_of(entry)) != 1)
        return decoding.blame(entry, illegal_value("SERVICE_APIVERSION", value_of(entry)));
    service->apiversion = 1;
    return HADS_OK;
}

int decode_version(const ServiceEntries &entries, HadsService *service, const Decoding &decoding) {
    const KvNode *entry = entries[version_field];
    if (!has_type(entry, KV_VALUE))
        return decoding.blame(entry, bad_keyword("SERVICE_VERSION", HADS_ECONFIG));
    if (is_empty(value_of(entry)))
        return HADS_OK;
    return decoding.copy(value_of(entry), &service->version);
}

// The non-empty values of the item entries of one group, in order; empty ones leave spare NULL
// cells at the end of the array.
int decode_name_list(const KvNode *block, const char *group, const char *item, char ***names,
                     const Decoding &decoding) {
    if (!has_type(block, KV_BLOCK))
        return decoding.blame(block, bad_keyword(group, HADS_ECONFIG));
    KvNode *first = hads_findnextkv(item, children_of(block));
    if (first == nullptr)
        return HADS_OK;
    size_t cells = count_entries(item, first) + 1;
    *names = static_cast<char **>(std::calloc(cells, sizeof(char *)));
    if (*names == nullptr)
        return HADS_ENOMEM;
    char **next = *names;
    for (KvNode *entry = first; entry != nullptr; entry = hads_findnextkv(item, entry->next)) {
        if (entry->type != KV_VALUE)
            return decoding.blame(entry, bad_keyword(item, HADS_ECONFIG));
        if (is_empty(value_of(entry)))
            continue;
        if (decoding.copy(value_of(entry), next) != HADS_OK)
            return HADS_ENOMEM;
        ++next;
    }
    return HADS_OK;
}

int decode_basedir(KvNode *methods_list, HadsMethodSet *methods, const Decoding &decoding) {
    const KvNode *entry = hads_findnextkv("SERVICE_BASEDIR", methods_list);
    if (!has_type(entry, KV_VALUE))
        return decoding.blame(entry, bad_keyword("SERVICE_BASEDIR", HADS_ECONFIG));
    const char *value = value_of(entry);
    if (is_empty(value))
        return HADS_OK;
    if (value[0] != '/') {
        hads_log(HADS_LOG_DEBUG, _("\"%s\" must begin with '/'\n"), "SERVICE_BASEDIR");
        return decoding.blame(entry, HADS_ECONFIG);
    }
    return decoding.copy(value, &methods->basedir);
}

HadsMethod *slot_for(HadsMethodSet *methods, const char *type) {
    for (const auto &slot : method_slots)
        if (strcasecmp(type, slot.word) == 0)
            return &(methods->*slot.member);
    return nullptr;
}

int decode_timeout(const KvNode *entry, HadsMethod *method, const Decoding &decoding) {
    const char *value = value_of(entry);
    long timeout = leading_number(value);
    // A number beyond int would not survive being stored; it is no sound timeout either.
    if (timeout < 30 || timeout > INT_MAX) {
        hads_log(HADS_LOG_DEBUG, _("Bad service method timeout - %s\n"), value);
        return decoding.blame(entry, HADS_ECONFIG);
    }
    method->timeout = static_cast<int>(timeout);
    return HADS_OK;
}

int decode_method(const KvNode *method_entry, HadsMethodSet *methods, const Decoding &decoding) {
    if (method_entry->type != KV_BLOCK)
        return decoding.blame(method_entry, bad_keyword("SERVICE_METHOD", HADS_ECONFIG));
    KvNode *list = children_of(method_entry);
    const KvNode *type_entry = hads_findnextkv("METHOD_TYPE", list);
    const KvNode *path_entry = hads_findnextkv("METHOD_PATH", list);
    const KvNode *timeout_entry = hads_findnextkv("METHOD_TIMEOUT", list);
    for (const KvNode *entry : {type_entry, path_entry, timeout_entry})
        if (!has_type(entry, KV_VALUE))
            return decoding.blame(entry, bad_keyword(entry->key, HADS_ECONFIG));

    const char *type = value_of(type_entry);
    const char *path = value_of(path_entry);
    // "null" declares that the service does not provide the method.
    if (is_empty(type) || is_empty(path) || strcasecmp(path, "null") == 0)
        return HADS_OK;

    HadsMethod *method = slot_for(methods, type);
    if (method == nullptr) {
        hads_log(HADS_LOG_DEBUG, _("Unknown method - \"%s\"\n"), type);
        return decoding.blame(type_entry, HADS_ECONFIG);
    }
    if (method->path != nullptr) {
        hads_log(HADS_LOG_DEBUG, _("Attempted to specify the \"%s\" method more than once\n"),
                 type);
        return decoding.blame(type_entry, HADS_ECONFIG);
    }
    if (path[0] != '/' && methods->basedir == nullptr) {
        hads_log(HADS_LOG_DEBUG,
                 _("All \"%s\" path names must be absolute when \"%s\" is not set\n"),
                 "METHOD_PATH", "SERVICE_BASEDIR");
        return decoding.blame(path_entry, HADS_ECONFIG);
    }
    if (decoding.copy(path, &method->path) != HADS_OK)
        return HADS_ENOMEM;
    const char *timeout = value_of(timeout_entry);
    if (is_empty(timeout))
        return HADS_OK;
    return decode_timeout(timeout_entry, method, decoding);
}

int decode_methods(const ServiceEntries &entries, HadsService *service, const Decoding &decoding) {
    const KvNode *block = entries[methods_field];
    if (block == nullptr || block->type != KV_BLOCK || children_of(block) == nullptr)
        return decoding.blame(block, bad_keyword("SERVICE_METHODS", HADS_EMETHODS));
    KvNode *methods_list = children_of(block);
    HadsMethodSet *methods = &service->methods;
    if (int rc = decode_basedir(methods_list, methods, decoding.inside(block)); rc != HADS_OK)
        return rc;
    for (KvNode *entry = hads_findnextkv("SERVICE_METHOD", methods_list); entry != nullptr;
         entry = hads_findnextkv("SERVICE_METHOD", entry->next))
        if (int rc = decode_method(entry, methods, decoding.inside(block)); rc != HADS_OK)
            return rc;
    if (!has_required_methods(*methods)) {
        hads_log(HADS_LOG_DEBUG, _("Required methods not found for service - \"%s\"\n"),
                 service->name);
        return decoding.blame(block, HADS_EMETHODS);
    }
    return HADS_OK;
}

int decode_service(KvNode *list, HadsService *service, const Decoding &decoding) {
    using Step = int (*)(const ServiceEntries &, HadsService *, const Decoding &);
    static constexpr Step steps[] = {
        decode_name,
        decode_state,
        decode_monitored,
        decode_apiversion,
        decode_version,
        [](const ServiceEntries &e, HadsService *s, const Decoding &d) {
            return decode_name_list(e[dependson_field], "SERVICE_DEPENDSON", "SERVICE_NAME",
                                    &s->dependson, d);
        },
        [](const ServiceEntries &e, HadsService *s, const Decoding &d) {
            return decode_name_list(e[pkgs_field], "SERVICE_PKGS", "PKG_NAME", &s->pkgs, d);
        },
        decode_methods,
    };
    ServiceEntries entries = find_service_entries(list);
    for (Step step : steps)
        if (int rc = step(entries, service, decoding); rc != HADS_OK)
            return rc;
    return HADS_OK;
}

// The records of a trial decoding: their arrays are the decoding's own, their strings the tree's.
void release_trial(HadsService **services) {
    if (services == nullptr)
        return;
    for (HadsService **service = services; *service != nullptr; ++service) {
        std::free((*service)->dependson);
        std::free((*service)->pkgs);
        std::free(*service);
    }
    std::free(services);
}

struct ServicesRelease {
    bool trial;
    void operator()(HadsService **services) const noexcept {
        if (trial)
            release_trial(services);
        else
            hads_freeservices(services);
    }
};

int decode_services(KvNode *list, HadsService ***out, const Decoding &decoding) {
    *out = nullptr;
    KvNode *first = hads_findnextkv("SERVICE", list);
    if (first == nullptr)
        return HADS_OK;
    size_t cells = count_entries("SERVICE", first) + 1;
    std::unique_ptr<HadsService *, ServicesRelease> services(
        static_cast<HadsService **>(std::calloc(cells, sizeof(HadsService *))),
        ServicesRelease{decoding.borrow});
    if (!services)
        return HADS_ENOMEM;
    HadsService **next = services.get();
    for (KvNode *entry = first; entry != nullptr; entry = hads_findnextkv("SERVICE", entry->next)) {
        *next = static_cast<HadsService *>(std::calloc(1, sizeof(HadsService)));
        if (*next == nullptr)
            return HADS_ENOMEM;
        if (entry->type != KV_BLOCK)
            return decoding.blame(entry, bad_keyword("SERVICE", HADS_ECONFIG));
        if (int rc = decode_service(children_of(entry), *next, decoding.inside(entry));
            rc != HADS_OK)
            return rc;
        ++next;
    }
    if (hads_isservicelist_ok(services.get()) != 1)
        return HADS_ECONFIG;
    *out = services.release();
    return HADS_OK;
}

bool depends_on_itself(const HadsService *service) {
    if (service->name == nullptr || service->dependson == nullptr)
        return false;
    for (char **name = service->dependson; *name != nullptr; ++name)
        if (std::strcmp(*name, service->name) == 0)
            return true;
    return false;
}

// The names of a service list, for the checks of uniqueness and dependencies: open addressing
// in one array, since a list may hold a hundred thousand names.
class NameTable {
  public:
    explicit NameTable(size_t names) {
        size_t size = 16;
        while (size < 2 * names)
            size *= 2;
        slots_.resize(size);
        mask_ = size - 1;
    }
    // False when the name is there already.
    bool insert(std::string_view name) {
        size_t hash = std::hash<std::string_view>()(name);
        Slot &slot = find(name, hash);
        if (slot.name.data() != nullptr)
            return false;
        slot = Slot{hash, name};
        return true;
    }
    bool contains(std::string_view name) {
        return find(name, std::hash<std::string_view>()(name)).name.data() != nullptr;
    }

  private:
    struct Slot {
        size_t hash = 0;
        std::string_view name; // no data: free
    };
    // The slot holding the name, or the free one where it would go.
    Slot &find(std::string_view name, size_t hash) {
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot &slot = slots_[i];
            if (slot.name.data() == nullptr || (slot.hash == hash && slot.name == name))
                return slot;
        }
    }
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};

// Every dependency names another service of the list, the names being known unique.
bool dependencies_known(HadsService **services, NameTable &names) {
    for (HadsService **service = services; *service != nullptr; ++service) {
        if (depends_on_itself(*service))
            return false;
        if ((*service)->dependson == nullptr)
            continue;
        for (char **name = (*service)->dependson; *name != nullptr; ++name)
            if (!names.contains(*name))
                return false;
    }
    return true;
}

int list_consistent(HadsService **services) {
    size_t count = 0;
    while (services[count] != nullptr)
        ++count;
    NameTable names(count);
    for (HadsService **service = services; *service != nullptr; ++service) {
        // A nameless record (only a hand-built one can be) cannot take part in a list.
        if ((*service)->name == nullptr || !names.insert((*service)->name))
            return 0;
    }
    return dependencies_known(services, names) ? 1 : 0;
}

bool bears_name(HadsService *const *services, const HadsService *except, const char *name) {
    for (HadsService *const *service = services; *service != nullptr; ++service)
        if (*service != except && std::strcmp((*service)->name, name) == 0)
            return true;
    return false;
}

// The same answer without the set, for when its memory cannot be had: the predicate has no
// way to report running out.
int list_consistent_pairwise(HadsService **services) {
    for (HadsService **service = services; *service != nullptr; ++service)
        if ((*service)->name == nullptr)
            return 0;
    for (HadsService **service = services; *service != nullptr; ++service) {
        if (bears_name(service + 1, nullptr, (*service)->name) || depends_on_itself(*service))
            return 0;
        if ((*service)->dependson == nullptr)
            continue;
        for (char **name = (*service)->dependson; *name != nullptr; ++name)
            if (!bears_name(services, *service, *name))
                return 0;
    }
    return 1;
}

} // namespace

int hads::decode_config(KvNode *list, HadsConfig **config, Offender *offender) {
    if (config == nullptr)
        return HADS_EBADCALL;
    *config = nullptr;
    hads::records::ConfigPtr decoded(static_cast<HadsConfig *>(std::calloc(1, sizeof(HadsConfig))));
    if (!decoded)
        return HADS_ENOMEM;
    int rc = guarded([&] {
        return decode_services(list, &decoded->services, Decoding{offender, nullptr, false});
    });
    if (rc != HADS_OK)
        return rc;
    *config = decoded.release();
    return HADS_OK;
}

int hads::check_config(KvNode *list, Offender *offender) {
    return guarded([&] {
        HadsService **services = nullptr;
        int rc = decode_services(list, &services, Decoding{offender, nullptr, true});
        release_trial(services);
        return rc;
    });
}

extern "C" int hads_kvtoconfig(KvNode *list, HadsConfig **config) {
    return hads::decode_config(list, config, nullptr);
}

extern "C" int hads_kvtoconfig_root(KvNode *list, HadsConfig *config) {
    if (config == nullptr)
        return HADS_EBADCALL;
    return hads_kvtoservices(list, &config->services);
}

extern "C" int hads_kvtoservices(KvNode *list, HadsService ***services) {
    if (services == nullptr)
        return HADS_EBADCALL;
    return guarded([&] {
        return decode_services(list, services, Decoding{nullptr, nullptr, false});
    });
}

extern "C" int hads_kvtoservice(KvNode *list, HadsService *service) {
    if (service == nullptr)
        return HADS_EBADCALL;
    return guarded([&] {
        return decode_service(list, service, Decoding{nullptr, nullptr, false});
    });
}

extern "C" int hads_isservicelist_ok(HadsService **services) {
    if (services == nullptr)
        return 1;
    try {
        return list_consistent(services);
    } catch (...) {
        return list_consistent_pairwise(services);
    }
}

extern "C" int hads_isservice_ok(HadsService *service) {
    if (service == nullptr)
        return 1;
    return depends_on_itself(service) ? 0 : 1;
}
