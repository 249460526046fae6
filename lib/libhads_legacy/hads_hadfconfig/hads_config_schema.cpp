// hads_config_schema.cpp: entry counts (hads_setcount) and the check of a key-value tree
// against a keyword schema (hads_check_kvt), alone or both in one walk.
#include "hads_config.h"
#include "hads_config_private.h"
#include "hads_config_walk.h"
#include "hads_guard.h"
#include "hads_i18n.h"
#include "hads_log.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hads {

namespace {

// Hand-built trees may carry entries without a key; they count, match and are named in the
// messages as the empty keyword.
const char *key_or_empty(const KvNode *entry) {
    return entry->key != nullptr ? entry->key : "";
}

std::string_view key_of(const KvNode *entry) {
    return key_or_empty(entry);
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
                count += same_text(key_or_empty(other), key_or_empty(entry)) ? 1 : 0;
            entry->count = count;
        }
    }
}

// Counts one list. Lists have few different keys (the schema's lists at most a dozen), so they
// are counted in a small table on the stack, each entry holding its key's row until the second
// pass; the row of the entry before is tried first, for runs of one key such as the services.
// Many keys share a long prefix ("SERVICE_") but differ in length, so rows are told apart by
// the length first and only a key of the same length is compared.
void count_list(KvNode *list) {
    constexpr uint32_t rows = 16;
    std::string_view keys[rows];
    uint32_t numbers[rows];
    uint32_t used = 0;
    uint32_t row = 0;
    for (KvNode *entry = list; entry != nullptr; entry = entry->next) {
        std::string_view key = key_of(entry);
        if (used == 0 || keys[row] != key) {
            row = 0;
            while (row < used && keys[row] != key)
                ++row;
            if (row == used) {
                if (used == rows) {
                    count_many_keys(list);
                    return;
                }
                keys[used] = key;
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

constexpr uint32_t no_rule = UINT32_MAX;

// The index of the rule of key: the first that bears it or is "*"; no_rule when none is.
uint32_t rule_index(const char *key, KeywordRule *const *rules) {
    for (uint32_t i = 0; rules[i] != nullptr; ++i)
        if (is_any_keyword(rules[i]->keyword) || same_text(key, rules[i]->keyword))
            return i;
    return no_rule;
}

const KeywordRule *find_rule(const KvNode *entry, KeywordRule *const *rules) {
    uint32_t index = rule_index(key_or_empty(entry), rules);
    return index != no_rule ? rules[index] : nullptr;
}

size_t count_words(char *const *words) {
    size_t n = 0;
    while (words != nullptr && words[n] != nullptr)
        ++n;
    return n;
}

void log_too_few_entries(int min_entries, const char *keyword) {
    if (min_entries == 1)
        hads_log(HADS_LOG_DEBUG, _("At least 1 keyword entry is required for keyword \"%s\"\n"),
                 keyword);
    else
        hads_log(HADS_LOG_DEBUG, _("At least %d keyword entries are required for keyword \"%s\"\n"),
                 min_entries, keyword);
}

// The debug message of a failed check, when the check is made aloud; a silent check (that of
// the reader's, hads_config_read_checks.h) keeps only the outcome.
template <bool aloud, class... Args> void say(const char *format, Args... args) {
    if constexpr (aloud)
        hads_log(HADS_LOG_DEBUG, format, args...);
}

// The value checks of a one-word (or empty) entry; true when it passes.
template <bool aloud> bool check_single_value(const KvNode *entry, const KeywordRule &rule) {
    const char *value = static_cast<const char *>(entry->value);
    bool empty = value == nullptr || *value == '\0';
    bool ok = true;
    if (empty && rule.min_values > 0) {
        say<aloud>(_("Bad usage of \"%s\" keyword - null value is not allowed\n"),
                   key_or_empty(entry));
        ok = false;
    }
    if (!empty && rule.min_values > 1) {
        say<aloud>(_("Bad usage of \"%s\" keyword - at least %d values are required\n"),
                   key_or_empty(entry), rule.min_values);
        ok = false;
    }
    if (!empty && rule.max_values == 0) {
        say<aloud>(_("Bad usage of \"%s\" keyword - only a null value is allowed\n"),
                   key_or_empty(entry));
        ok = false;
    }
    return ok;
}

template <bool aloud> bool check_word_list(const KvNode *entry, const KeywordRule &rule) {
    size_t n = count_words(static_cast<char *const *>(entry->value));
    bool ok = true;
    auto words = static_cast<long long>(n);
    if (words < rule.min_values) {
        say<aloud>(_("Bad usage of \"%s\" keyword - at least %d values are required\n"),
                   key_or_empty(entry), rule.min_values);
        ok = false;
    }
    if (rule.max_values != -1 && words > rule.max_values) {
        say<aloud>(_("Bad usage of \"%s\" keyword - no more than %d values are allowed\n"),
                   key_or_empty(entry), rule.max_values);
        ok = false;
    }
    return ok;
}

template <bool aloud> bool check_value_entry(const KvNode *entry, const KeywordRule &rule) {
    if (rule.type != 1 || (entry->type != KV_VALUE && entry->type != KV_LIST)) {
        say<aloud>(_("Bad usage of \"%s\" keyword - incorrect type\n"), key_or_empty(entry));
        return false;
    }
    return entry->type == KV_VALUE ? check_single_value<aloud>(entry, rule)
                                   : check_word_list<aloud>(entry, rule);
}

bool check_entry_count(const KvNode *entry, const KeywordRule &rule) {
    bool ok = true;
    if (entry->count < static_cast<uint32_t>(rule.min_entries)) {
        log_too_few_entries(rule.min_entries, key_or_empty(entry));
        ok = false;
    }
    if (rule.max_entries != -1 && entry->count > static_cast<uint32_t>(rule.max_entries)) {
        hads_log(HADS_LOG_DEBUG,
                 _("No more than %d keyword entries are allowed for keyword \"%s\"\n"),
                 rule.max_entries, key_or_empty(entry));
        ok = false;
    }
    return ok;
}

// One rule list prepared for the lookups of a check. find_rule compares a key with the
// keywords in order, and the lists of the schema share long prefixes ("SERVICE_"); entries
// mostly come in rule order, so the rule after the one found before (or that one again) is
// tried first, and only a miss walks the list. Such a guess mostly matches, comparing the whole
// key, which strcmp does faster than the byte loop of same_text.
//
// A rule before the first "*" whose keyword no earlier rule bears is keyed: the entries it
// matches are exactly the entries bearing its keyword, so the number it matches in a list is
// the count of each of them, and whether it matched any says whether the keyword is present.
class RuleTable {
  public:
    // Throws std::bad_alloc when memory runs out.
    explicit RuleTable(KeywordRule *const *rules);
    uint32_t size() const noexcept { return static_cast<uint32_t>(keyed_by_.size()); }
    const KeywordRule &rule(uint32_t index) const noexcept { return *rules_[index]; }
    // The index of the rule find_rule gives for key, no_rule for none. hint is 0 at the start
    // of a list and carries the lookups of one list from entry to entry.
    uint32_t match(const char *key, uint32_t &hint) const noexcept;
    bool is_keyed(uint32_t index) const noexcept { return keyed_by_[index] == index; }
    // The keyed rule of the same keyword as the rule at index, no_rule when there is none (the
    // keyword "*" and the rules after it).
    uint32_t keyed_by(uint32_t index) const noexcept { return keyed_by_[index]; }
    // The table of the children of the rule at index, once a check has made it.
    RuleTable *&child(uint32_t index) noexcept { return children_[index]; }

  private:
    bool keyed_match(uint32_t index, const char *key) const noexcept {
        return index < size() && keyed_by_[index] == index &&
               std::strcmp(key, rules_[index]->keyword) == 0;
    }

    KeywordRule *const *rules_;
    std::vector<uint32_t> keyed_by_;
    std::vector<RuleTable *> children_;
};

RuleTable::RuleTable(KeywordRule *const *rules) : rules_(rules) {
    size_t n = 0;
    while (rules[n] != nullptr)
        ++n;
    if (n >= no_rule)
        throw std::bad_alloc();
    keyed_by_.assign(n, no_rule);
    children_.assign(n, nullptr);
    std::unordered_map<std::string_view, uint32_t> first_of_keyword;
    for (uint32_t i = 0; i < n && !is_any_keyword(rules[i]->keyword); ++i)
        keyed_by_[i] = first_of_keyword.try_emplace(rules[i]->keyword, i).first->second;
}

uint32_t RuleTable::match(const char *key, uint32_t &hint) const noexcept {
    uint32_t found;
    if (keyed_match(hint, key))
        found = hint;
    else if (hint > 0 && keyed_match(hint - 1, key))
        found = hint - 1;
    else
        found = rule_index(key, rules_);
    if (found != no_rule)
        hint = found + 1;
    return found;
}

// One list being checked: owner is the block entry it belongs to (with its rule), NULL for the
// top level; entry is the next one to check. With a table, the rule of each entry was found
// before the check began (the list's run in matches_, next_match the current entry's) and
// tallies_ holds the number of entries each rule matched.
struct SchemaFrame {
    const KvNode *owner;
    const KeywordRule *owner_rule;
    KvNode *list;
    KeywordRule *const *rules;
    const KvNode *entry;
    int result;       // the code of the list's last failure so far
    RuleTable *table; // NULL: each entry's rule is looked up as it is checked
    size_t matches;
    size_t next_match;
    size_t tallies;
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
    bool has_keyword(const SchemaFrame &frame, uint32_t index, const KeywordRule &rule) const;

    void enter(const KvNode *owner, const KeywordRule *owner_rule, KvNode *list,
               KeywordRule *const *rules, RuleTable *table);
    bool match_entries(SchemaFrame &frame) noexcept;
    void count_from_tallies(const SchemaFrame &frame) noexcept;
    RuleTable *table_for(KeywordRule *const *rules) noexcept;
    RuleTable *child_table(const SchemaFrame &frame, uint32_t index, const KeywordRule &rule);

    Offender *offender_;
    bool count_lists_;
    std::vector<SchemaFrame> frames_;
    // Without them (memory running out) a list is checked rule lookup by rule lookup.
    std::unordered_map<KeywordRule *const *, RuleTable> tables_;
    std::vector<uint32_t> matches_;
    // Only ever grows: the lists' tallies are the cells below tallies_top_.
    std::vector<uint32_t> tallies_;
    size_t tallies_top_ = 0;
};

RuleTable *SchemaCheck::table_for(KeywordRule *const *rules) noexcept {
    try {
        return &tables_.try_emplace(rules, rules).first->second;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

RuleTable *SchemaCheck::child_table(const SchemaFrame &frame, uint32_t index,
                                    const KeywordRule &rule) {
    if (frame.table == nullptr)
        return table_for(rule.children);
    RuleTable *&table = frame.table->child(index);
    if (table == nullptr)
        table = table_for(rule.children);
    return table;
}

// Finds the rule of every entry of the frame's list and tallies them; true when every entry
// found a keyed rule, so the tallies are the counts. Memory running out leaves the frame
// without its table.
bool SchemaCheck::match_entries(SchemaFrame &frame) noexcept {
    const RuleTable &table = *frame.table;
    bool keyed = true;
    try {
        if (tallies_.size() < frame.tallies + table.size())
            tallies_.resize(frame.tallies + table.size());
        std::fill_n(tallies_.begin() + static_cast<ptrdiff_t>(frame.tallies), table.size(), 0);
        tallies_top_ = frame.tallies + table.size();
        uint32_t hint = 0;
        for (const KvNode *entry = frame.list; entry != nullptr; entry = entry->next) {
            uint32_t index = table.match(key_or_empty(entry), hint);
            matches_.push_back(index);
            if (index != no_rule && table.is_keyed(index))
                ++tallies_[frame.tallies + index];
            else
                keyed = false;
        }
    } catch (const std::bad_alloc &) {
        matches_.resize(frame.matches);
        tallies_top_ = frame.tallies;
        frame.table = nullptr;
        return false;
    }
    return keyed;
}

void SchemaCheck::count_from_tallies(const SchemaFrame &frame) noexcept {
    size_t match = frame.matches;
    for (KvNode *entry = frame.list; entry != nullptr; entry = entry->next)
        entry->count = tallies_[frame.tallies + matches_[match++]];
}

void SchemaCheck::enter(const KvNode *owner, const KeywordRule *owner_rule, KvNode *list,
                        KeywordRule *const *rules, RuleTable *table) {
    frames_.push_back({owner, owner_rule, list, rules, list, 0, table, matches_.size(),
                       matches_.size(), tallies_top_});
    SchemaFrame &frame = frames_.back();
    bool counted = frame.table != nullptr && match_entries(frame);
    if (!count_lists_)
        return;
    if (counted)
        count_from_tallies(frame);
    else
        count_list(list);
}

int SchemaCheck::run(KvNode *list, KeywordRule *const *rules) {
    if (list == nullptr)
        return HADS_OK;
    if (rules == nullptr) {
        hads_log(HADS_LOG_DEBUG, "%s", _("Bad call to hads_check_kvt\n"));
        return blame(nullptr, HADS_EBADCALL);
    }
    enter(nullptr, nullptr, list, rules, table_for(rules));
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
    uint32_t index = no_rule;
    const KeywordRule *rule;
    if (frame.table != nullptr) {
        index = matches_[frame.next_match++];
        rule = index != no_rule ? &frame.table->rule(index) : nullptr;
    } else {
        rule = find_rule(entry, frame.rules);
    }
    if (rule == nullptr) {
        hads_log(HADS_LOG_DEBUG, _("Unrecognized keyword - \"%s\"\n"), key_or_empty(entry));
        frame.result = blame(entry, HADS_ECONFIG);
        frame.entry = entry->next;
        return;
    }
    if (entry->type != KV_BLOCK) {
        if (!check_value_entry<true>(entry, *rule) || !check_entry_count(entry, *rule))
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
    RuleTable *table = child_table(frame, index, *rule);
    enter(entry, rule, children, rule->children, table);
}

// The innermost list has been checked entry by entry; returns its code.
int SchemaCheck::finish_list() {
    SchemaFrame frame = frames_.back();
    int code = required_keywords(frame);
    int result = code != HADS_OK ? code : frame.result;
    frames_.pop_back();
    matches_.resize(frame.matches);
    tallies_top_ = frame.tallies;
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

// Whether an entry of the list bears the keyword of the rule at index.
bool SchemaCheck::has_keyword(const SchemaFrame &frame, uint32_t index,
                              const KeywordRule &rule) const {
    if (frame.table != nullptr && frame.table->keyed_by(index) != no_rule)
        return tallies_[frame.tallies + frame.table->keyed_by(index)] > 0;
    const KvNode *entry = frame.list;
    while (entry != nullptr && !same_text(key_or_empty(entry), rule.keyword))
        entry = entry->next;
    return entry != nullptr;
}

// Rules that demand entries but whose keyword no entry of the list bears.
int SchemaCheck::required_keywords(const SchemaFrame &frame) {
    int result = HADS_OK;
    uint32_t index = 0;
    for (KeywordRule *const *rule = frame.rules; *rule != nullptr; ++rule, ++index) {
        if ((*rule)->min_entries == 0)
            continue;
        if (!has_keyword(frame, index, **rule)) {
            log_too_few_entries((*rule)->min_entries, (*rule)->keyword);
            result = blame(frame.owner, HADS_ECONFIG);
        }
    }
    return result;
}

} // namespace

RuleSet *RuleSets::find(KeywordRule *const *rules) noexcept {
    for (size_t i = 0; i < used_; ++i)
        if (sets_[i].rules == rules)
            return &sets_[i];
    if (used_ == std::size(sets_))
        return nullptr;
    RuleSet set{};
    set.rules = rules;
    while (rules[set.size] != nullptr) {
        if (set.size == RuleSet::max_rules)
            return nullptr;
        ++set.size;
    }
    for (uint32_t i = 0; i < set.size && !is_any_keyword(rules[i]->keyword); ++i)
        if (rule_index(rules[i]->keyword, rules) == i)
            set.keyed |= 1U << i;
    for (uint32_t i = 0; i < set.size; ++i) {
        const KeywordRule &rule = *rules[i];
        set.length[i] = static_cast<uint32_t>(std::strlen(rule.keyword));
        if (rule.min_entries != 0)
            set.required |= 1U << i;
        // One entry always passes a lower bound of 0 or 1.
        if (rule.min_entries < 0 || rule.min_entries > 1 || rule.max_entries != -1)
            set.limited |= 1U << i;
    }
    // A required keyword is told present by its tally alone.
    if ((set.required & ~set.keyed) != 0)
        return nullptr;
    sets_[used_] = set;
    return &sets_[used_++];
}

const RuleSet *RuleSets::children(RuleSet &set, uint32_t index) noexcept {
    if ((set.children_known >> index & 1) == 0) {
        KeywordRule *const *rules = set.rules[index]->children;
        set.child[index] = rules != nullptr ? find(rules) : nullptr;
        set.children_known |= 1U << index;
    }
    return set.child[index];
}

void ListSchema::start(RuleSet *set) noexcept {
    set_ = set;
    seen_ = 0;
    hint_ = 0;
}

// Keys that differ in length are told apart without reading them.
uint32_t ListSchema::match(std::string_view key) noexcept {
    const RuleSet &set = *set_;
    uint32_t found;
    auto keyed_match = [&set, key](uint32_t i) {
        return i < set.size && (set.keyed >> i & 1) != 0 && set.length[i] == key.size() &&
               same_bytes(key.data(), set.rules[i]->keyword, key.size());
    };
    if (keyed_match(hint_))
        found = hint_;
    else if (hint_ > 0 && keyed_match(hint_ - 1))
        found = hint_ - 1;
    else
        found = rule_index(key.data(), set.rules);
    if (found != no_rule)
        hint_ = found + 1;
    return found;
}

RuleSet *ListSchema::block_rules(std::string_view key, RuleSets &sets) noexcept {
    if (set_ == nullptr)
        return nullptr;
    uint32_t hint = hint_;
    uint32_t index = match(key);
    hint_ = hint;
    if (index == no_rule)
        return nullptr;
    return const_cast<RuleSet *>(sets.children(*set_, index));
}

bool ListSchema::add(KvNode *entry, size_t key_length) noexcept {
    if (set_ == nullptr || entry->key == nullptr)
        return false;
    uint32_t index = match(std::string_view(entry->key, key_length));
    if (index == no_rule || (set_->keyed >> index & 1) == 0)
        return false;
    uint32_t bit = 1U << index;
    if ((seen_ & bit) == 0) {
        seen_ |= bit;
        tallies_[index] = 0;
    }
    ++tallies_[index];
    entry->count = index;
    const KeywordRule &rule = *set_->rules[index];
    if (entry->type != KV_BLOCK)
        return check_value_entry<false>(entry, rule);
    return entry->value == nullptr || rule.children != nullptr;
}

bool ListSchema::finish() const noexcept {
    if (set_ == nullptr)
        return seen_ == 0;
    if ((set_->required & ~seen_) != 0)
        return false;
    for (uint32_t limited = seen_ & set_->limited; limited != 0; limited &= limited - 1) {
        auto i = static_cast<uint32_t>(__builtin_ctz(limited));
        const KeywordRule &rule = *set_->rules[i];
        uint32_t n = tallies_[i];
        if (n < static_cast<uint32_t>(rule.min_entries) ||
            (rule.max_entries != -1 && n > static_cast<uint32_t>(rule.max_entries)))
            return false;
    }
    return true;
}

int check_schema(KvNode *list, KeywordRule *const *rules, Offender *offender) {
    return hads::guarded([&] { return SchemaCheck(offender, false).run(list, rules); });
}

int count_and_check_schema(KvNode *list, KeywordRule *const *rules, Offender *offender) {
    return hads::guarded([&] { return SchemaCheck(offender, true).run(list, rules); });
}

} // namespace hads

extern "C" {

KvNode *hads_setcount(KvNode *list) {
    hads::set_counts(list);
    return list;
}

int hads_check_kvt(KvNode *list, KeywordRule **rules) {
    return hads::check_schema(list, rules, nullptr);
}

} // extern "C"
