// hads_config_kvtoconfig.cpp: decoding of the SERVICE blocks of a keyword tree into service
// records (or as a trial that keeps none), with the checks the schema cannot make, and the
// consistency checks of a service list.
#include "hads_config.h"
#include "hads_config_buffer.h"
#include "hads_config_private.h"
#include "hads_config_records.h"
#include "hads_guard.h"
#include "hads_i18n.h"
#include "hads_log.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <strings.h>
#include <vector>

namespace {

using hads::guarded;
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

// What a trial decoding keeps of the services for the checks of the list, pointing at the
// tree's strings: each one's name, and the dependencies of all of them in order (ends: where
// each service's end). Each record is decoded into one reused record instead, its name lists
// into the two cell arrays.
struct TrialList {
    hads::MappedVector<const char *> names;
    hads::MappedVector<const char *> dependencies;
    hads::MappedVector<size_t> ends;
    std::vector<char *> dependson_cells;
    std::vector<char *> pkgs_cells;
};

// How a decoding goes. A trial decoding (trial not NULL) keeps nothing: its record points at
// the tree's strings instead of copies. blame names the entry a failure is about, for the
// callers that want to know where it is; a missing entry is blamed on the block that lacks it
// (owner, NULL when unknown).
struct Decoding {
    hads::Offender *offender;
    const KvNode *owner;
    TrialList *trial;

    int blame(const KvNode *entry, int code) const noexcept {
        if (offender != nullptr)
            offender->name(entry != nullptr ? entry : owner);
        return code;
    }
    Decoding inside(const KvNode *block) const noexcept { return Decoding{offender, block, trial}; }
    int copy(const char *value, char **member) const {
        *member = trial != nullptr ? const_cast<char *>(value) : strdup(value);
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

// The first entry of each of the keywords, NULL for a missing one, in one pass over the list.
// The keyword after the one found last is tried first, since the writer puts them in this
// order; a lookup for each would walk the list once per keyword. The guess is mostly right, and
// a match compares the whole key, which strcmp does faster than the byte loop of same_text.
template <size_t n>
std::array<const KvNode *, n> first_entries(const KvNode *list,
                                            const std::array<const char *, n> &keywords) {
    std::array<const KvNode *, n> entries{};
    size_t found = 0;
    size_t guess = 0;
    for (const KvNode *entry = list; entry != nullptr && found < n; entry = entry->next) {
        if (entry->key == nullptr)
            continue;
        for (size_t tried = 0; tried < n; ++tried) {
            size_t field = (guess + tried) % n;
            if (std::strcmp(entry->key, keywords[field]) != 0)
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
constexpr std::array<const char *, service_fields> service_keywords = {
    "SERVICE_NAME",    "SERVICE_STATE",     "SERVICE_MONITORED", "SERVICE_APIVERSION",
    "SERVICE_VERSION", "SERVICE_DEPENDSON", "SERVICE_PKGS",      "SERVICE_METHODS"};

using ServiceEntries = std::array<const KvNode *, service_fields>;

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
// cells at the end of the array. A trial's array is one of its reused cell arrays (reused).
int decode_name_list(const KvNode *block, const char *group, const char *item, char ***names,
                     std::vector<char *> *reused, const Decoding &decoding) {
    if (!has_type(block, KV_BLOCK))
        return decoding.blame(block, bad_keyword(group, HADS_ECONFIG));
    KvNode *first = hads_findnextkv(item, children_of(block));
    if (first == nullptr)
        return HADS_OK;
    size_t cells = count_entries(item, first) + 1;
    if (reused != nullptr) {
        reused->assign(cells, nullptr);
        *names = reused->data();
    } else {
        *names = static_cast<char **>(std::calloc(cells, sizeof(char *)));
        if (*names == nullptr)
            return HADS_ENOMEM;
    }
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
    static constexpr std::array<const char *, 3> keywords = {"METHOD_TYPE", "METHOD_PATH",
                                                             "METHOD_TIMEOUT"};
    auto [type_entry, path_entry, timeout_entry] =
        first_entries(children_of(method_entry), keywords);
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
    for (KvNode *entry = methods_list; entry != nullptr; entry = entry->next) {
        if (entry->key == nullptr || std::strcmp(entry->key, "SERVICE_METHOD") != 0)
            continue;
        if (int rc = decode_method(entry, methods, decoding.inside(block)); rc != HADS_OK)
            return rc;
    }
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
                                    &s->dependson,
                                    d.trial != nullptr ? &d.trial->dependson_cells : nullptr, d);
        },
        [](const ServiceEntries &e, HadsService *s, const Decoding &d) {
            return decode_name_list(e[pkgs_field], "SERVICE_PKGS", "PKG_NAME", &s->pkgs,
                                    d.trial != nullptr ? &d.trial->pkgs_cells : nullptr, d);
        },
        decode_methods,
    };
    ServiceEntries entries = first_entries(list, service_keywords);
    for (Step step : steps)
        if (int rc = step(entries, service, decoding); rc != HADS_OK)
            return rc;
    return HADS_OK;
}

// The names and dependencies of a service list held as records (NULL-terminated arrays).
class RecordList {
  public:
    RecordList(HadsService *const *services, size_t count) : services_(services), count_(count) {}
    size_t size() const noexcept { return count_; }
    const char *name(size_t i) const noexcept { return services_[i]->name; }
    // Calls visit(name) for each dependency of service i while it returns true; false when a
    // call returned false.
    template <class Visit> bool each_dependency(size_t i, Visit visit) const {
        char **names = services_[i]->dependson;
        for (char **name = names; name != nullptr && *name != nullptr; ++name)
            if (!visit(*name))
                return false;
        return true;
    }

  private:
    HadsService *const *services_;
    size_t count_;
};

// The same read from what a trial keeps.
class TrialView {
  public:
    explicit TrialView(const TrialList &trial) : trial_(trial) {}
    size_t size() const noexcept { return trial_.names.size(); }
    const char *name(size_t i) const noexcept { return trial_.names[i]; }
    template <class Visit> bool each_dependency(size_t i, Visit visit) const {
        for (size_t d = i == 0 ? 0 : trial_.ends[i - 1]; d < trial_.ends[i]; ++d)
            if (!visit(trial_.dependencies[d]))
                return false;
        return true;
    }

  private:
    const TrialList &trial_;
};

template <class List> bool depends_on_itself(const List &list, size_t i) {
    const char *own = list.name(i);
    if (own == nullptr)
        return false;
    return !list.each_dependency(i,
                                 [own](const char *name) { return std::strcmp(name, own) != 0; });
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
    static size_t hash(std::string_view name) { return std::hash<std::string_view>()(name); }
    // Asks for the first slot a name of that hash looks at, ahead of its insert or lookup.
    void prefetch(size_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
    // False when the name is there already.
    bool insert(std::string_view name, size_t hash) {
        Slot &slot = find(name, hash);
        if (slot.name.data() != nullptr)
            return false;
        slot = Slot{hash, name};
        return true;
    }
    bool contains(std::string_view name, size_t hash) {
        return find(name, hash).name.data() != nullptr;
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

// Inserts or lookups of names in a table, in the order the names are given, each made a few
// names after its slot was asked for: the slots of a large table lie far apart, and misses
// that overlap cost little more than one. False from the first operation that answered false
// on (later operations are not made).
class AheadOfTable {
  public:
    using Operation = bool (NameTable::*)(std::string_view, size_t);
    AheadOfTable(NameTable &table, Operation operation) : table_(table), operation_(operation) {}
    bool add(std::string_view name) {
        size_t hash = NameTable::hash(name);
        table_.prefetch(hash);
        if (given_ >= ahead && !run(waiting_[given_ % ahead]))
            return false;
        waiting_[given_++ % ahead] = Waiting{name, hash};
        return true;
    }
    // Makes the operations still waiting.
    bool finish() {
        for (size_t i = given_ > ahead ? given_ - ahead : 0; i < given_; ++i)
            if (!run(waiting_[i % ahead]))
                return false;
        given_ = 0;
        return true;
    }

  private:
    static constexpr size_t ahead = 8;
    struct Waiting {
        std::string_view name;
        size_t hash;
    };
    bool run(const Waiting &waiting) { return (table_.*operation_)(waiting.name, waiting.hash); }
    NameTable &table_;
    Operation operation_;
    Waiting waiting_[ahead];
    size_t given_ = 0;
};

// Every dependency names another service of the list, the names being known unique.
template <class List> bool dependencies_known(const List &list, NameTable &names) {
    AheadOfTable lookups(names, &NameTable::contains);
    for (size_t i = 0; i < list.size(); ++i) {
        if (depends_on_itself(list, i))
            return false;
        if (!list.each_dependency(i, [&lookups](const char *name) { return lookups.add(name); }))
            return false;
    }
    return lookups.finish();
}

template <class List> int list_consistent(const List &list) {
    NameTable names(list.size());
    AheadOfTable inserts(names, &NameTable::insert);
    for (size_t i = 0; i < list.size(); ++i) {
        // A nameless record (only a hand-built one can be) cannot take part in a list.
        if (list.name(i) == nullptr || !inserts.add(list.name(i)))
            return 0;
    }
    if (!inserts.finish())
        return 0;
    return dependencies_known(list, names) ? 1 : 0;
}

template <class List>
bool bears_name(const List &list, size_t from, size_t except, const char *name) {
    for (size_t i = from; i < list.size(); ++i)
        if (i != except && std::strcmp(list.name(i), name) == 0)
            return true;
    return false;
}

// The same answer without the set, for when its memory cannot be had: the predicate has no
// way to report running out.
template <class List> int list_consistent_pairwise(const List &list) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list.name(i) == nullptr)
            return 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (bears_name(list, i + 1, list.size(), list.name(i)) || depends_on_itself(list, i))
            return 0;
        if (!list.each_dependency(i,
                                  [&](const char *name) { return bears_name(list, 0, i, name); }))
            return 0;
    }
    return 1;
}

template <class List> int consistent(const List &list) noexcept {
    try {
        return list_consistent(list);
    } catch (...) {
        return list_consistent_pairwise(list);
    }
}

// Decodes one SERVICE entry into the record record_for() gives (NULL: no memory) and hands the
// decoded record to keep.
template <class RecordFor, class Keep>
int decode_one_service(const KvNode *entry, const Decoding &decoding, RecordFor record_for,
                       Keep keep) {
    HadsService *record = record_for();
    if (record == nullptr)
        return HADS_ENOMEM;
    if (entry->type != KV_BLOCK)
        return decoding.blame(entry, bad_keyword("SERVICE", HADS_ECONFIG));
    if (int rc = decode_service(children_of(entry), record, decoding.inside(entry)); rc != HADS_OK)
        return rc;
    keep(*record);
    return HADS_OK;
}

// Each SERVICE entry of list in order, then the checks of the list; stops at the first failure.
int decode_listed(KvNode *list, hads::ServiceDecoder &decoder, hads::Offender *offender) {
    for (KvNode *entry = hads_findnextkv("SERVICE", list); entry != nullptr;
         entry = hads_findnextkv("SERVICE", entry->next))
        if (int rc = decoder.add(entry, offender); rc != HADS_OK)
            return rc;
    return decoder.finish();
}

int decode_services(KvNode *list, HadsService ***out, hads::Offender *offender) {
    *out = nullptr;
    KvNode *first = hads_findnextkv("SERVICE", list);
    if (first == nullptr)
        return HADS_OK;
    hads::ServiceDecoder decoder(hads::ServiceDecoder::records, count_entries("SERVICE", first));
    if (int rc = decode_listed(first, decoder, offender); rc != HADS_OK)
        return rc;
    *out = decoder.release();
    return HADS_OK;
}

} // namespace

// Trial: each record is decoded into one reused record, keeping only what the list checks
// read; rows: the same, and each record's row. Records: into new records, held in an array of the
// number expected, or, when the number is not known, gathered as they come and put into one such
// array at the end.
struct hads::ServiceDecoder::State {
    Keeping keeping;
    TrialList trial;
    HadsService reused{};
    std::unique_ptr<hads::ServiceRows::Held> rows; // with rows only
    hads::ServicesPtr records;                     // NULL-terminated
    size_t count = 0;
    size_t cells = 0;
    std::optional<hads::MappedVector<HadsService *>> gathered;

    ~State() {
        if (gathered)
            for (HadsService *record : *gathered)
                hads_freeservice(record);
    }
    HadsService *trial_record() {
        reused = HadsService{};
        return &reused;
    }
    void keep_trial(const HadsService &decoded) {
        trial.names.push_back(decoded.name);
        for (char **name = decoded.dependson; name != nullptr && *name != nullptr; ++name)
            trial.dependencies.push_back(*name);
        trial.ends.push_back(trial.dependencies.size());
        if (rows)
            rows->rows.push_back(hads::row_of(decoded));
    }
    HadsService *new_record() {
        auto *record = static_cast<HadsService *>(std::calloc(1, sizeof(HadsService)));
        if (!gathered) {
            // The array ends with a NULL cell, so that it can be released at any point.
            if (count + 1 >= cells) {
                std::free(record);
                return nullptr;
            }
            return records.get()[count] = record;
        }
        if (record != nullptr) {
            try {
                gathered->push_back(record);
            } catch (const std::bad_alloc &) {
                std::free(record);
                throw;
            }
        }
        return record;
    }
    int gathered_into_array() {
        if (!gathered || gathered->empty())
            return HADS_OK;
        records.reset(
            static_cast<HadsService **>(std::calloc(gathered->size() + 1, sizeof(HadsService *))));
        if (!records)
            return HADS_ENOMEM;
        std::copy(gathered->begin(), gathered->end(), records.get());
        gathered->clear();
        return HADS_OK;
    }
};

hads::ServiceDecoder::ServiceDecoder(Keeping keeping, size_t expected)
    : state_(std::make_unique<State>()) {
    state_->keeping = keeping;
    if (keeping == rows)
        state_->rows = std::make_unique<hads::ServiceRows::Held>();
    if (keeping != records)
        return;
    if (expected == 0) {
        state_->gathered.emplace();
        return;
    }
    state_->records.reset(
        static_cast<HadsService **>(std::calloc(expected + 1, sizeof(HadsService *))));
    if (!state_->records)
        throw std::bad_alloc();
    state_->cells = expected + 1;
}

hads::ServiceDecoder::~ServiceDecoder() = default;

int hads::ServiceDecoder::add(const KvNode *entry, Offender *offender) {
    State &s = *state_;
    if (s.keeping != records) {
        return decode_one_service(
            entry, Decoding{offender, nullptr, &s.trial}, [&s] { return s.trial_record(); },
            [&s](const HadsService &decoded) { s.keep_trial(decoded); });
    }
    return decode_one_service(
        entry, Decoding{offender, nullptr, nullptr}, [&s] { return s.new_record(); },
        [&s](const HadsService &) { ++s.count; });
}

int hads::ServiceDecoder::finish() {
    State &s = *state_;
    if (int rc = s.gathered_into_array(); rc != HADS_OK)
        return rc;
    int consistent_list = s.keeping != records ? consistent(TrialView(s.trial))
                                               : hads_isservicelist_ok(s.records.get());
    return consistent_list == 1 ? HADS_OK : HADS_ECONFIG;
}

HadsService **hads::ServiceDecoder::release() {
    return state_->records.release();
}

hads::ServiceRows hads::ServiceDecoder::release_rows() {
    return ServiceRows(std::move(state_->rows));
}

hads::ServiceRows::ServiceRows() noexcept = default;
hads::ServiceRows::ServiceRows(std::unique_ptr<Held> held) noexcept : held_(std::move(held)) {}
hads::ServiceRows::~ServiceRows() = default;
hads::ServiceRows::ServiceRows(ServiceRows &&) noexcept = default;
hads::ServiceRows &hads::ServiceRows::operator=(ServiceRows &&) noexcept = default;

const hads::ServiceRow *hads::ServiceRows::begin() const noexcept {
    return held_ ? held_->rows.data() : nullptr;
}

size_t hads::ServiceRows::size() const noexcept {
    return held_ ? held_->rows.size() : 0;
}

hads::ServiceRows hads::rows_of_records(HadsService **records) {
    ServicesPtr owned(records);
    auto held = std::make_unique<ServiceRows::Held>();
    for (HadsService **record = records; record != nullptr && *record != nullptr; ++record)
        held->rows.push_back(row_of(**record));
    held->records = std::move(owned);
    return ServiceRows(std::move(held));
}

int hads::decode_config(KvNode *list, HadsConfig **config, Offender *offender) {
    if (config == nullptr)
        return HADS_EBADCALL;
    *config = nullptr;
    hads::ConfigPtr decoded(static_cast<HadsConfig *>(std::calloc(1, sizeof(HadsConfig))));
    if (!decoded)
        return HADS_ENOMEM;
    int rc = guarded([&] { return decode_services(list, &decoded->services, offender); });
    if (rc != HADS_OK)
        return rc;
    *config = decoded.release();
    return HADS_OK;
}

int hads::check_config(KvNode *list, Offender *offender) {
    return guarded([&] {
        ServiceDecoder decoder(ServiceDecoder::trial);
        return decode_listed(list, decoder, offender);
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
    return guarded([&] { return decode_services(list, services, nullptr); });
}

int hads::decode_one_service(KvNode *list, HadsService *service, const KvNode *owner,
                             Offender *offender) {
    if (service == nullptr)
        return HADS_EBADCALL;
    return guarded([&] {
        return decode_service(list, service, Decoding{offender, owner, nullptr});
    });
}

extern "C" int hads_kvtoservice(KvNode *list, HadsService *service) {
    return hads::decode_one_service(list, service, nullptr, nullptr);
}

extern "C" int hads_isservicelist_ok(HadsService **services) {
    if (services == nullptr)
        return 1;
    size_t count = 0;
    while (services[count] != nullptr)
        ++count;
    return consistent(RecordList(services, count));
}

extern "C" int hads_isservice_ok(HadsService *service) {
    if (service == nullptr)
        return 1;
    return depends_on_itself(RecordList(&service, 1), 0) ? 0 : 1;
}
