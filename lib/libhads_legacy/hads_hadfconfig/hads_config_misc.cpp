// hads_config_misc.cpp: operations on key-value trees: search, unlinking support, release,
// node allocation, entry counts and the checks against the keyword schema and the BEGIN/END frame.
#include "hads_config.h"
#include "hads_config_guard.h"
#include "hads_config_private.h"
#include "hads_config_walk.h"
#include "hads_i18n.h"
#include "hads_log.h"
#include "hads_support.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hads {

namespace {

// Hand-built trees may carry entries without a key; they count and match as the empty keyword.
std::string_view key_of(const KvNode *entry) {
    return entry->key != nullptr ? std::string_view(entry->key) : std::string_view();
}

bool has_key(const KvNode *entry, const char *key) {
    return entry->key != nullptr && same_text(entry->key, key);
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

char *copy_text(std::string_view text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

// Splits text at its single blanks into a NULL-terminated array of copies.
char **split_words(std::string_view text, size_t blanks) {
    CPtr<char *> words(static_cast<char **>(std::calloc(blanks + 2, sizeof(char *))));
    if (!words)
        return nullptr;
    for (size_t i = 0; i <= blanks; ++i) {
        size_t length = std::min(text.find(' '), text.size());
        words.get()[i] = copy_text(text.substr(0, length));
        if (words.get()[i] == nullptr) {
            free_words(words.release());
            return nullptr;
        }
        text.remove_prefix(std::min(length + 1, text.size()));
    }
    return words.release();
}

// Entries without a key count and match as the empty keyword.
bool same_key(const char *a, const char *b) {
    return same_text(a != nullptr ? a : "", b != nullptr ? b : "");
}

// Counts a list of many different keys with a table of its keys, falling back to pairwise
// comparison when the table cannot be had, so the counts are right even when memory runs out.
void count_many_keys(KvNode *list) {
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
                count += same_key(other->key, entry->key) ? 1 : 0;
            entry->count = count;
        }
    }
}

// Counts one list. Lists have few different keys (the schema's lists at most a dozen), so they
// are counted in a small table on the stack, each entry holding its key's row until the second
// pass; the row of the entry before is tried first, for runs of one key such as the services.
void count_list(KvNode *list) {
    constexpr uint32_t rows = 16;
    const char *keys[rows];
    uint32_t numbers[rows];
    uint32_t used = 0;
    uint32_t row = 0;
    for (KvNode *entry = list; entry != nullptr; entry = entry->next) {
        if (used == 0 || !same_key(keys[row], entry->key)) {
            row = 0;
            while (row < used && !same_key(keys[row], entry->key))
                ++row;
            if (row == used) {
                if (used == rows) {
                    count_many_keys(list);
                    return;
                }
                keys[used] = entry->key;
                numbers[used++] = 0;
            }
        }
        ++numbers[row];
        entry->count = row;
    }
    for (KvNode *entry = list; entry != nullptr; entry = entry->next)
        entry->count = numbers[entry->count];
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

bool is_any_keyword(const char *keyword) {
    return keyword[0] == '*' && keyword[1] == '\0';
}

const KeywordRule *find_rule(const KvNode *entry, KeywordRule *const *rules) {
    const char *key = entry->key != nullptr ? entry->key : "";
    for (KeywordRule *const *rule = rules; *rule != nullptr; ++rule)
        if (is_any_keyword((*rule)->keyword) || same_text(key, (*rule)->keyword))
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

// One list being checked: owner is the block entry it belongs to (with its rule), NULL for the
// top level; entry is the next one to check.
struct SchemaFrame {
    const KvNode *owner;
    const KeywordRule *owner_rule;
    KvNode *list;
    KeywordRule *const *rules;
    const KvNode *entry;
    int result; // the code of the list's last failure so far
};

// The schema walk, without recursion: a block entry's list is checked where the entry stands,
// then the entry's own count, so the messages come in the order of the file.
class SchemaCheck {
  public:
    // count_lists: counts each list, as hads_setcount does, just before checking it.
    SchemaCheck(Offender *offender, bool count_lists)
        : offender_(offender), count_lists_(count_lists) {}
    int run(KvNode *list, KeywordRule *const *rules);

  private:
    int blame(const KvNode *entry, int code) noexcept {
        if (offender_ != nullptr)
            offender_->name(entry);
        return code;
    }
    void check_next_entry();
    int finish_list();
    void finish_block(const KvNode *entry, const KeywordRule &rule, int list_result);
    int required_keywords(const SchemaFrame &frame);

    void enter(const KvNode *owner, const KeywordRule *owner_rule, KvNode *list,
               KeywordRule *const *rules);

    Offender *offender_;
    bool count_lists_;
    std::vector<SchemaFrame> frames_;
};

void SchemaCheck::enter(const KvNode *owner, const KeywordRule *owner_rule, KvNode *list,
                        KeywordRule *const *rules) {
    frames_.push_back({owner, owner_rule, list, rules, list, 0});
    if (count_lists_)
        count_list(list);
}

int SchemaCheck::run(KvNode *list, KeywordRule *const *rules) {
    if (list == nullptr)
        return HADS_OK;
    if (rules == nullptr) {
        hads_log(HADS_LOG_DEBUG, "%s", _("Bad call to hads_check_kvt\n"));
        return blame(nullptr, HADS_EBADCALL);
    }
    enter(nullptr, nullptr, list, rules);
    for (;;) {
        if (frames_.back().entry != nullptr) {
            check_next_entry();
            continue;
        }
        int result = finish_list();
        if (frames_.empty())
            return result;
    }
}

// Checks the current entry of the innermost list; a block with entries opens its list.
void SchemaCheck::check_next_entry() {
    SchemaFrame &frame = frames_.back();
    const KvNode *entry = frame.entry;
    const KeywordRule *rule = find_rule(entry, frame.rules);
    if (rule == nullptr) {
        hads_log(HADS_LOG_DEBUG, _("Unrecognized keyword - \"%s\"\n"), printable_key(entry));
        frame.result = blame(entry, HADS_ECONFIG);
        frame.entry = entry->next;
        return;
    }
    if (entry->type != KV_BLOCK) {
        if (!check_value_entry(entry, *rule) || !check_entry_count(entry, *rule))
            frame.result = blame(entry, HADS_ECONFIG);
        frame.entry = entry->next;
        return;
    }
    auto *children = static_cast<KvNode *>(entry->value);
    if (children == nullptr) {
        finish_block(entry, *rule, 0);
        return;
    }
    if (rule->children == nullptr) {
        hads_log(HADS_LOG_DEBUG, "%s", _("Bad call to hads_check_kvt\n"));
        finish_block(entry, *rule, blame(entry, HADS_EBADCALL));
        return;
    }
    enter(entry, rule, children, rule->children);
}

// The innermost list has been checked entry by entry; returns its code.
int SchemaCheck::finish_list() {
    SchemaFrame frame = frames_.back();
    int code = required_keywords(frame);
    int result = code != HADS_OK ? code : frame.result;
    frames_.pop_back();
    if (!frames_.empty())
        finish_block(frame.owner, *frame.owner_rule, result);
    return result;
}

// The block entry that is the current entry of the innermost list, its list checked.
void SchemaCheck::finish_block(const KvNode *entry, const KeywordRule &rule, int list_result) {
    SchemaFrame &frame = frames_.back();
    int result = list_result;
    if (!check_entry_count(entry, rule))
        result = blame(entry, HADS_ECONFIG);
    if (result != HADS_OK)
        frame.result = result;
    frame.entry = entry->next;
}

// Rules that demand entries but whose keyword no entry of the list bears.
int SchemaCheck::required_keywords(const SchemaFrame &frame) {
    int result = HADS_OK;
    for (KeywordRule *const *rule = frame.rules; *rule != nullptr; ++rule) {
        if ((*rule)->min_entries == 0)
            continue;
        const KvNode *entry = frame.list;
        while (entry != nullptr && !same_key(entry->key, (*rule)->keyword))
            entry = entry->next;
        if (entry == nullptr) {
            log_too_few_entries((*rule)->min_entries, (*rule)->keyword);
            result = blame(frame.owner, HADS_ECONFIG);
        }
    }
    return result;
}

const KvNode *find_entry(const KvNode *list, const char *key) {
    for (const KvNode *entry = list; entry != nullptr; entry = entry->next)
        if (has_key(entry, key))
            return entry;
    return nullptr;
}

int check_frame(const KvNode *list, Offender *offender) {
    if (list == nullptr)
        return HADS_OK;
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
        return HADS_OK;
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
    return HADS_OK;
}

} // namespace

int check_schema(KvNode *list, KeywordRule *const *rules, Offender *offender) {
    return hads::guarded([&] { return SchemaCheck(offender, false).run(list, rules); });
}

int count_and_check_schema(KvNode *list, KeywordRule *const *rules, Offender *offender) {
    return hads::guarded([&] { return SchemaCheck(offender, true).run(list, rules); });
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

KvNode *kv_new_entry(std::string_view key, int type) {
    CPtr<KvNode> entry(static_cast<KvNode *>(std::malloc(sizeof(KvNode))));
    if (!entry)
        return nullptr;
    entry->key = copy_text(key);
    if (entry->key == nullptr)
        return nullptr;
    entry->count = 0;
    entry->type = type;
    entry->value = nullptr;
    entry->next = nullptr;
    return entry.release();
}

KvNode *kv_new_value(std::string_view key, std::string_view value) {
    KvChainPtr entry(kv_new_entry(key, KV_VALUE));
    if (!entry)
        return nullptr;
    entry->value = copy_text(value);
    return entry->value != nullptr ? entry.release() : nullptr;
}

KvNode *kv_new_words(std::string_view key, std::string_view text) {
    auto blanks = static_cast<size_t>(std::count(text.begin(), text.end(), ' '));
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
