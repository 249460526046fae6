// hads_config_misc.cpp: operations on key-value trees: search, unlinking support, release,
// node allocation, entry counts and the checks against the keyword schema and the BEGIN/END frame.
#include "hads_config.h"
#include "hads_config_private.h"
#include "hads_config_walk.h"
#include "hads_i18n.h"
#include "hads_log.h"
#include "hads_support.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace hads {

namespace {

// Hand-built trees may carry entries without a key; they count and match as the empty keyword.
std::string_view key_of(const KvNode *entry) {
    return entry->key != nullptr ? std::string_view(entry->key) : std::string_view();
}

bool has_key(const KvNode *entry, const char *key) {
    return entry->key != nullptr && std::strcmp(entry->key, key) == 0;
}

// Releases key and value of an entry whose child list, if any, has been detached.
void free_entry(KvNode *entry) {
    std::free(entry->key);
    if (entry->type == KV_LIST)
        free_words(static_cast<char **>(entry->value));
    else if (entry->type != KV_BLOCK)
        std::free(entry->value);
    std::free(entry);
}

char *copy_text(const char *start, size_t length) {
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, start, length);
        copy[length] = '\0';
    }
    return copy;
}

// Splits text at its single blanks into a NULL-terminated array of copies.
char **split_words(const char *text, size_t blanks) {
    CPtr<char *> words(static_cast<char **>(std::calloc(blanks + 2, sizeof(char *))));
    if (!words)
        return nullptr;
    const char *start = text;
    for (size_t i = 0; i <= blanks; ++i) {
        const char *blank = std::strchr(start, ' ');
        size_t length = blank != nullptr ? static_cast<size_t>(blank - start) : std::strlen(start);
        words.get()[i] = copy_text(start, length);
        if (words.get()[i] == nullptr) {
            free_words(words.release());
            return nullptr;
        }
        start += length + 1;
    }
    return words.release();
}

// Counts one list with a table of its keys, falling back to pairwise comparison when the table
// cannot be had, so the counts are right even when memory runs out.
void count_list(KvNode *list) {
    try {
        std::unordered_map<std::string_view, uint32_t> counts;
        for (KvNode *entry = list; entry != nullptr; entry = entry->next)
            ++counts[key_of(entry)];
        for (KvNode *entry = list; entry != nullptr; entry = entry->next)
            entry->count = counts[key_of(entry)];
    } catch (const std::bad_alloc &) {
        for (KvNode *entry = list; entry != nullptr; entry = entry->next) {
            uint32_t count = 0;
            for (KvNode *other = list; other != nullptr; other = other->next)
                count += key_of(other) == key_of(entry) ? 1 : 0;
            entry->count = count;
        }
    }
}

// Each child list is counted when the walk reaches its block, before the walk goes into it.
void set_counts(KvNode *list) {
    count_list(list);
    walk_tree(list, [](KvNode *entry, size_t) {
        if (entry->type == KV_BLOCK)
            count_list(static_cast<KvNode *>(entry->value));
        return Step::descend;
    });
}

const KeywordRule *find_rule(const KvNode *entry, KeywordRule *const *rules) {
    for (KeywordRule *const *rule = rules; *rule != nullptr; ++rule)
        if (std::strcmp((*rule)->keyword, "*") == 0 || key_of(entry) == (*rule)->keyword)
            return *rule;
    return nullptr;
}

size_t count_words(char *const *words) {
    size_t n = 0;
    while (words != nullptr && words[n] != nullptr)
        ++n;
    return n;
}

const char *printable_key(const KvNode *entry) {
    return entry->key != nullptr ? entry->key : "";
}

void log_too_few_entries(int min_entries, const char *keyword) {
    if (min_entries == 1)
        hads_log(HADS_LOG_DEBUG, _("At least 1 keyword entry is required for keyword \"%s\"\n"),
                 keyword);
    else
        hads_log(HADS_LOG_DEBUG, _("At least %d keyword entries are required for keyword \"%s\"\n"),
                 min_entries, keyword);
}

// The value checks of a one-word (or empty) entry; true when it passes.
bool check_single_value(const KvNode *entry, const KeywordRule &rule) {
    const char *value = static_cast<const char *>(entry->value);
    bool empty = value == nullptr || *value == '\0';
    bool ok = true;
    if (empty && rule.min_values > 0) {
        hads_log(HADS_LOG_DEBUG, _("Bad usage of \"%s\" keyword - null value is not allowed\n"),
                 printable_key(entry));
        ok = false;
    }
    if (!empty && rule.min_values > 1) {
        hads_log(HADS_LOG_DEBUG,
                 _("Bad usage of \"%s\" keyword - at least %d values are required\n"),
                 printable_key(entry), rule.min_values);
        ok = false;
    }
    if (!empty && rule.max_values == 0) {
        hads_log(HADS_LOG_DEBUG, _("Bad usage of \"%s\" keyword - only a null value is allowed\n"),
                 printable_key(entry));
        ok = false;
    }
    return ok;
}

bool check_word_list(const KvNode *entry, const KeywordRule &rule) {
    size_t n = count_words(static_cast<char *const *>(entry->value));
    bool ok = true;
    auto words = static_cast<long long>(n);
    if (words < rule.min_values) {
        hads_log(HADS_LOG_DEBUG,
                 _("Bad usage of \"%s\" keyword - at least %d values are required\n"),
                 printable_key(entry), rule.min_values);
        ok = false;
    }
    if (rule.max_values != -1 && words > rule.max_values) {
        hads_log(HADS_LOG_DEBUG,
                 _("Bad usage of \"%s\" keyword - no more than %d values are allowed\n"),
                 printable_key(entry), rule.max_values);
        ok = false;
    }
    return ok;
}

bool check_value_entry(const KvNode *entry, const KeywordRule &rule) {
    if (rule.type != 1 || (entry->type != KV_VALUE && entry->type != KV_LIST)) {
        hads_log(HADS_LOG_DEBUG, _("Bad usage of \"%s\" keyword - incorrect type\n"),
                 printable_key(entry));
        return false;
    }
    return entry->type == KV_VALUE ? check_single_value(entry, rule) : check_word_list(entry, rule);
}

bool check_entry_count(const KvNode *entry, const KeywordRule &rule) {
    bool ok = true;
    if (entry->count < static_cast<uint32_t>(rule.min_entries)) {
        log_too_few_entries(rule.min_entries, printable_key(entry));
        ok = false;
    }
    if (rule.max_entries != -1 && entry->count > static_cast<uint32_t>(rule.max_entries)) {
        hads_log(HADS_LOG_DEBUG,
                 _("No more than %d keyword entries are allowed for keyword \"%s\"\n"),
                 rule.max_entries, printable_key(entry));
        ok = false;
    }
    return ok;
}

// The schema walk; owner is the block entry whose list is checked, NULL for the top level.
struct SchemaCheck {
    Offender *offender;

    int list(const KvNode *owner, KvNode *list, KeywordRule *const *rules);
    int entry(KvNode *entry, KeywordRule *const *rules);
    int required_keywords(const KvNode *owner, const KvNode *list, KeywordRule *const *rules);
    int blame(const KvNode *entry, int code) noexcept {
        if (offender != nullptr)
            offender->name(entry);
        return code;
    }
};

// Checks one entry; returns 0 or the code of its last failure.
int SchemaCheck::entry(KvNode *entry, KeywordRule *const *rules) {
    const KeywordRule *rule = find_rule(entry, rules);
    if (rule == nullptr) {
        hads_log(HADS_LOG_DEBUG, _("Unrecognized keyword - \"%s\"\n"), printable_key(entry));
        return blame(entry, HADS_ECONFIG);
    }
    int result = 0;
    if (entry->type == KV_BLOCK) {
        result = list(entry, static_cast<KvNode *>(entry->value), rule->children);
    } else if (!check_value_entry(entry, *rule)) {
        return blame(entry, HADS_ECONFIG);
    }
    if (!check_entry_count(entry, *rule))
        result = blame(entry, HADS_ECONFIG);
    return result;
}

// Rules that demand entries but whose keyword no entry of the list bears.
int SchemaCheck::required_keywords(const KvNode *owner, const KvNode *list,
                                   KeywordRule *const *rules) {
    std::unordered_set<std::string_view> keys;
    for (const KvNode *entry = list; entry != nullptr; entry = entry->next)
        keys.insert(key_of(entry));
    int result = 0;
    for (KeywordRule *const *rule = rules; *rule != nullptr; ++rule) {
        if ((*rule)->min_entries != 0 && keys.count((*rule)->keyword) == 0) {
            log_too_few_entries((*rule)->min_entries, (*rule)->keyword);
            result = blame(owner, HADS_ECONFIG);
        }
    }
    return result;
}

int SchemaCheck::list(const KvNode *owner, KvNode *list, KeywordRule *const *rules) {
    if (list == nullptr)
        return 0;
    if (rules == nullptr) {
        hads_log(HADS_LOG_DEBUG, "%s", _("Bad call to hads_check_kvt\n"));
        return blame(owner, HADS_EBADCALL);
    }
    int result = 0;
    for (KvNode *item = list; item != nullptr; item = item->next) {
        int code = entry(item, rules);
        if (code != 0)
            result = code;
    }
    int code = required_keywords(owner, list, rules);
    return code != 0 ? code : result;
}

const KvNode *find_entry(const KvNode *list, const char *key) {
    for (const KvNode *entry = list; entry != nullptr; entry = entry->next)
        if (has_key(entry, key))
            return entry;
    return nullptr;
}

int check_frame(const KvNode *list, Offender *offender) {
    if (list == nullptr)
        return 0;
    auto blame = [offender](const KvNode *entry) {
        if (offender != nullptr)
            offender->name(entry);
        return HADS_EBEGINEND;
    };
    const char *misplaced = _("Configuration error - %s keyword is found, but not first\n");
    const char *missing = _("Configuration error - %s keyword is found, but %s keyword is not\n");
    if (!has_key(list, "BEGIN")) {
        if (const KvNode *begin = find_entry(list, "BEGIN"); begin != nullptr) {
            hads_log(HADS_LOG_DEBUG, misplaced, "BEGIN");
            return blame(begin);
        }
        if (const KvNode *end = find_entry(list, "END"); end != nullptr) {
            hads_log(HADS_LOG_DEBUG, missing, "END", "BEGIN");
            return blame(end);
        }
        return 0;
    }
    const KvNode *end = find_entry(list->next, "END");
    if (end == nullptr) {
        hads_log(HADS_LOG_DEBUG, missing, "BEGIN", "END");
        return blame(list);
    }
    if (end->next != nullptr) {
        hads_log(HADS_LOG_DEBUG,
                 _("Configuration error - both %s and %s keywords are found, but %s is not last\n"),
                 "BEGIN", "END", "END");
        return blame(end);
    }
    return 0;
}

} // namespace

int check_schema(KvNode *list, KeywordRule *const *rules, Offender *offender) {
    try {
        return SchemaCheck{offender}.list(nullptr, list, rules);
    } catch (const std::bad_alloc &) {
        return HADS_ENOMEM;
    }
}

int check_begin_end(const KvNode *list, Offender *offender) {
    return check_frame(list, offender);
}

bool is_frame_key(const char *key) {
    return std::strcmp(key, "BEGIN") == 0 || std::strcmp(key, "CKSUM") == 0 ||
           std::strcmp(key, "END") == 0;
}

void free_words(char **words) {
    if (words == nullptr)
        return;
    for (char **word = words; *word != nullptr; ++word)
        std::free(*word);
    std::free(words);
}

KvNode *kv_new_entry(const char *key, int type) {
    CPtr<KvNode> entry(static_cast<KvNode *>(std::calloc(1, sizeof(KvNode))));
    if (!entry)
        return nullptr;
    entry->key = strdup(key);
    if (entry->key == nullptr)
        return nullptr;
    entry->type = type;
    return entry.release();
}

KvNode *kv_new_value(const char *key, const char *value) {
    KvChainPtr entry(kv_new_entry(key, KV_VALUE));
    if (!entry)
        return nullptr;
    entry->value = strdup(value);
    return entry->value != nullptr ? entry.release() : nullptr;
}

KvNode *kv_new_words(const char *key, const char *text) {
    size_t blanks = 0;
    for (const char *c = text; *c != '\0'; ++c)
        blanks += *c == ' ' ? 1 : 0;
    if (blanks == 0)
        return kv_new_value(key, text);
    KvChainPtr entry(kv_new_entry(key, KV_LIST));
    if (!entry)
        return nullptr;
    entry->value = split_words(text, blanks);
    return entry->value != nullptr ? entry.release() : nullptr;
}

KvNode *kv_new_block(const char *key, KvNode *children) {
    KvNode *entry = kv_new_entry(key, KV_BLOCK);
    if (entry != nullptr)
        entry->value = children;
    return entry;
}

} // namespace hads

extern "C" {

KvNode *hads_findnextkv(const char *key, KvNode *start) {
    if (key == nullptr)
        return nullptr;
    for (KvNode *entry = start; entry != nullptr; entry = entry->next)
        if (hads::has_key(entry, key))
            return entry;
    return nullptr;
}

KvNode **hads_find_previouskvp(KvNode **head, KvNode *entry) {
    if (head == nullptr || entry == nullptr)
        return nullptr;
    for (KvNode **link = head; *link != nullptr; link = &(*link)->next)
        if (*link == entry)
            return link;
    return nullptr;
}

// Child lists are spliced into the chain ahead of the entries that follow, so neither long
// lists nor deep trees make this recurse.
void hads_freekv(KvNode *first) {
    KvNode *entry = first;
    while (entry != nullptr) {
        if (entry->type == KV_BLOCK && entry->value != nullptr) {
            KvNode *children = static_cast<KvNode *>(entry->value);
            entry->value = nullptr;
            KvNode *last = children;
            while (last->next != nullptr)
                last = last->next;
            last->next = entry->next;
            entry->next = children;
        }
        KvNode *next = entry->next;
        hads::free_entry(entry);
        entry = next;
    }
}

KvNode *hads_setcount(KvNode *list) {
    hads::set_counts(list);
    return list;
}

int hads_check_kvt(KvNode *list, KeywordRule **rules) {
    return hads::check_schema(list, rules, nullptr);
}

int hads_check_end(KvNode *list) {
    return hads::check_begin_end(list, nullptr);
}

} // extern "C"
