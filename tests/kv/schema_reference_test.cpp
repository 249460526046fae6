// schema_reference_test.cpp: the counts and the schema check compared with a plain recursive
// reference (counts by comparing every pair of keys, rules looked up in order) on random trees
// and random rule lists: results, debug messages, the entry blamed and the counts written.
#include "kv_test_util.h"

#include <deque>
#include <random>
#include <string>
#include <vector>

namespace kv_test {
namespace {

// Entries without a key count and match as the empty keyword.
std::string key_text(const KvNode *entry) {
    // A null key and "" give the same text here, so in every comparison below entries of either
    // kind count together and answer to a rule for the empty keyword.
    return entry->key != nullptr ? entry->key : "";
}

// Holds only for an entry of type KV_LIST, whose value is an array of word pointers ended by a
// null. A KV_VALUE entry holds a plain string there, so values_ok deals with that type before it
// calls this.
size_t word_count(const KvNode *entry) {
    size_t n = 0;
    for (char **word = static_cast<char **>(entry->value); *word != nullptr; ++word)
        ++n;
    return n;
}

// Fills the tree with a mark before a run. The random lists hold at most six entries and the fixed
// inputs below are as short, so a 99 still there afterwards shows a list that was never counted.
void set_all_counts(KvNode *list, uint32_t count) {
    for (KvNode *entry = list; entry != nullptr; entry = entry->next) {
        entry->count = count;
        if (entry->type == KV_BLOCK)
            set_all_counts(static_cast<KvNode *>(entry->value), count);
    }
}

// Every list counted by comparing every pair of its keys.
void count_every_list(KvNode *list) {
    for (KvNode *entry = list; entry != nullptr; entry = entry->next) {
        entry->count = 0;
        // The inner walk starts at the head and meets the entry itself, so a count is at least 1.
        // It stays within one list: a key inside a block adds nothing to the same key outside.
        for (KvNode *other = list; other != nullptr; other = other->next)
            entry->count += key_text(other) == key_text(entry) ? 1 : 0;
        if (entry->type == KV_BLOCK)
            count_every_list(static_cast<KvNode *>(entry->value));
    }
}

// What a check gives: its code, its messages in order and the entry it blames.
struct Outcome {
    int code = 0;
    std::vector<std::string> messages;
    // Null has two meanings, told apart by named: nothing blamed yet, or a required keyword
    // missing from the top list, which no entry owns.
    const KvNode *blamed = nullptr;
    bool named = false;
};

// The check by its definition, list by list: each list counted (when asked) as it is entered.
class Reference {
  public:
    // With count false the check trusts the counts already in the tree, so something must have set
    // them first.
    explicit Reference(bool count) : count_(count) {}
    Outcome run(KvNode *list, KeywordRule *const *rules) {
        // An empty tree passes before the rules are looked at, even when they require keywords.
        // Messages and blame gather in out_ and are not reset, so one object serves one run.
        if (list != nullptr)
            out_.code = check_list(list, rules, nullptr);
        return out_;
    }

  private:
    void say(const std::string &message) { out_.messages.push_back(message); }
    // Keeps the first entry blamed while the code returned may replace an earlier one. An
    // unrecognized entry followed by a bad call therefore ends with code 18 but still blames the
    // unrecognized entry.
    int blame(const KvNode *entry, int code) {
        if (!out_.named)
            out_.blamed = entry;
        out_.named = true;
        return code;
    }
    static std::string usage(const KvNode *entry, const std::string &what) {
        return "Bad usage of \"" + key_text(entry) + "\" keyword - " + what + "\n";
    }
    // The wording changes between one entry and several. Zero does not get here: no count is below
    // it, and the pass over required keywords skips such rules.
    static std::string at_least(int n, const std::string &keyword) {
        return n == 1 ? "At least 1 keyword entry is required for keyword \"" + keyword + "\"\n"
                      : "At least " + std::to_string(n) +
                            " keyword entries are required for keyword \"" + keyword + "\"\n";
    }

    // Called for entries that are not blocks. A wrong type ends the check at once with a single
    // message; the limits after it each speak for themselves, so one entry can give two messages.
    bool values_ok(const KvNode *entry, const KeywordRule &rule) {
        if (rule.type != 1 || (entry->type != KV_VALUE && entry->type != KV_LIST)) {
            say(usage(entry, "incorrect type"));
            return false;
        }
        bool ok = true;
        if (entry->type == KV_VALUE) {
            auto value = static_cast<const char *>(entry->value);
            // A null pointer and an empty string both mean no value. A minimum of 1 then gives the
            // null value message, and so does a minimum of 2, rather than the one that names a
            // number.
            bool empty = value == nullptr || *value == '\0';
            if (empty && rule.min_values > 0)
                ok = (say(usage(entry, "null value is not allowed")), false);
            // A KV_VALUE entry that isn't empty counts as a single value, so any minimum above 1
            // fails. With limits 2 and 0, which the random rules can draw, "x" gives this message
            // and then the one about a null value.
            if (!empty && rule.min_values > 1)
                ok = (say(usage(entry, "at least " + std::to_string(rule.min_values) +
                                           " values are required")),
                      false);
            if (!empty && rule.max_values == 0)
                ok = (say(usage(entry, "only a null value is allowed")), false);
            return ok;
        }
        // The count is made signed so that it compares with the signed limits as a number; against
        // an unsigned count a negative limit would turn into a huge one.
        auto n = static_cast<long long>(word_count(entry));
        if (n < rule.min_values)
            ok = (say(usage(entry, "at least " + std::to_string(rule.min_values) +
                                       " values are required")),
                  false);
        // A maximum of -1 means no limit. Two words against a maximum of 0 get "no more than 0
        // values" here, while a single word gets the null value message above.
        if (rule.max_values != -1 && n > rule.max_values)
            ok = (say(usage(entry, "no more than " + std::to_string(rule.max_values) +
                                       " values are allowed")),
                  false);
        return ok;
    }

    // Speaks once for each entry, not once for each keyword: three entries of a keyword that
    // allows two give three equal messages. A count of 1 against limits 2 and 0 fails both tests
    // and gives both messages.
    bool count_ok(const KvNode *entry, const KeywordRule &rule) {
        bool ok = true;
        if (entry->count < static_cast<uint32_t>(rule.min_entries))
            ok = (say(at_least(rule.min_entries, key_text(entry))), false);
        if (rule.max_entries != -1 && entry->count > static_cast<uint32_t>(rule.max_entries))
            ok = (say("No more than " + std::to_string(rule.max_entries) +
                      " keyword entries are allowed for keyword \"" + key_text(entry) + "\"\n"),
                  false);
        return ok;
    }

    static const KeywordRule *rule_for(const KvNode *entry, KeywordRule *const *rules) {
        // The first match wins, so the order of the rules matters: a second rule for the same
        // keyword, or any rule behind a "*", is not reached from here. Such rules still take part
        // in the pass over required keywords.
        for (KeywordRule *const *rule = rules; *rule != nullptr; ++rule)
            if (std::string((*rule)->keyword) == "*" || (*rule)->keyword == key_text(entry))
                return *rule;
        return nullptr;
    }

    int check_list(KvNode *list, KeywordRule *const *rules, const KvNode *owner) {
        // The whole list is counted before its first entry is checked, because the messages depend
        // on final counts. Blocks that are unrecognized, or whose rule has no children, are not
        // entered and keep the counts they had.
        if (count_) {
            for (KvNode *entry = list; entry != nullptr; entry = entry->next) {
                entry->count = 0;
                for (KvNode *other = list; other != nullptr; other = other->next)
                    entry->count += key_text(other) == key_text(entry) ? 1 : 0;
            }
        }
        // Holds the code of the last entry that failed; an entry that passes leaves it alone.
        int result = 0;
        for (KvNode *entry = list; entry != nullptr; entry = entry->next) {
            const KeywordRule *rule = rule_for(entry, rules);
            if (rule == nullptr) {
                say("Unrecognized keyword - \"" + key_text(entry) + "\"\n");
                result = blame(entry, 6);
            } else if (entry->type != KV_BLOCK) {
                // The order is part of the result: when the values fail, the count is not looked
                // at and gives no message.
                if (!values_ok(entry, *rule) || !count_ok(entry, *rule))
                    result = blame(entry, 6);
            } else {
                auto children = static_cast<KvNode *>(entry->value);
                int inner = 0;
                // The rule's type is not consulted for a block. An empty block passes under any
                // rule as far as its contents go, and one with entries needs a list of child
                // rules, or it is a bad call.
                if (children != nullptr && rule->children == nullptr) {
                    say("Bad call to hads_check_kvt\n");
                    inner = blame(entry, 18);
                } else if (children != nullptr) {
                    inner = check_list(children, rule->children, entry);
                }
                // Checked after the contents and whatever they gave, so its message comes last and
                // its 6 replaces an 18 from inside the block.
                if (!count_ok(entry, *rule))
                    inner = blame(entry, 6);
                if (inner != 0)
                    result = inner;
            }
        }
        // Second pass, over the rules: it finds required keywords that no entry has. Keys are
        // compared exactly, so "*" is satisfied only by an entry whose key is a star, and a
        // keyword required by two rules is reported twice.
        int required = 0;
        for (KeywordRule *const *rule = rules; *rule != nullptr; ++rule) {
            if ((*rule)->min_entries == 0)
                continue;
            bool present = false;
            for (const KvNode *entry = list; entry != nullptr; entry = entry->next)
                present = present || key_text(entry) == (*rule)->keyword;
            if (!present) {
                say(at_least((*rule)->min_entries, (*rule)->keyword));
                // The block that holds the list is blamed, or null at the top, unless an entry was
                // blamed earlier in the walk.
                required = blame(owner, 6);
            }
        }
        // A missing keyword outranks the entries: a list with a bad call and a missing keyword
        // gives 6, not 18.
        return required != 0 ? required : result;
    }

    bool count_;
    Outcome out_;
};

// Random rule lists over a few keywords (with "*" and the empty keyword among them, and
// keywords given twice), nested a few levels, owned by the generator.
class RuleMaker {
  public:
    // Shares the test's generator, so rules and tree draw from one sequence and a fixed seed
    // repeats each round, provided the order of the draws stays the same.
    explicit RuleMaker(std::mt19937 &random) : random_(random) {}
    KeywordRule **list(int depth) {
        static const char *const keywords[] = {"A", "B", "AB", "BA", "*", ""};
        // This reference, and the one to the rule below, must survive the recursive call that adds
        // lists and rules. Adding at the end of a deque leaves its elements in place; a vector
        // could move them.
        auto &rules = lists_.emplace_back();
        int n = static_cast<int>(random_() % 5);
        for (int i = 0; i < n; ++i) {
            KeywordRule &rule = rules_.emplace_back();
            rule.keyword = keywords[random_() % 6];
            // Type and children are drawn apart from each other, so there are value rules with
            // children and block rules without, and the bad call turns up under both types.
            rule.type = random_() % 3 == 0 ? 1 : 3;
            rule.min_entries = static_cast<int>(random_() % 4 == 0 ? random_() % 3 : 0);
            // Ranges from -1, no limit, to 3. It can fall below the minimum, and then no count
            // satisfies the rule.
            rule.max_entries = static_cast<int>(random_() % 5) - 1;
            rule.min_values = static_cast<int>(random_() % 3);
            rule.max_values = static_cast<int>(random_() % 4) - 1;
            // Depth runs from 0 to 3, so rule lists nest at most four deep, while the trees can go
            // one level deeper.
            rule.children = depth < 3 && random_() % 4 != 0 ? list(depth + 1) : nullptr;
            rules.push_back(&rule);
        }
        rules.push_back(nullptr);
        // Taken after the last push_back, since growth could move the array. The pointer is good
        // for as long as the maker lives.
        return rules.data();
    }

  private:
    std::mt19937 &random_;
    std::deque<KeywordRule> rules_;
    std::deque<std::vector<KeywordRule *>> lists_;
};

// Random trees over the same keys (some without a key), with values of no, one or more words
// and blocks empty or not.
KvNode *random_list(std::mt19937 &random, int depth) {
    // "A" stands twice to make repeats likelier. No drawn rule names "C", so it is either
    // unrecognized or matched by a star.
    static const char *const keys[] = {"A", "B", "AB", "BA", "*", "", "C", "A"};
    static const char *const texts[] = {"", "x", "x y", "x y z"};
    KvNode *head = nullptr;
    hads::KvAppender out(&head);
    int n = static_cast<int>(random() % 7);
    for (int i = 0; i < n; ++i) {
        const char *key = keys[random() % 8];
        KvNode *entry = depth < 4 && random() % 3 == 0
                            ? hads::kv_new_block(
                                  key, random() % 4 != 0 ? random_list(random, depth + 1) : nullptr)
                            : hads::kv_new_words(key, texts[random() % 4]);
        // About one entry in sixteen loses its key, which puts null keys beside the "" ones that
        // must count and match with them.
        if (random() % 16 == 0) {
            std::free(entry->key);
            entry->key = nullptr;
        }
        out.append(entry);
    }
    return head;
}

class SchemaReferenceTest : public DebugLog {
  protected:
    // The library call is an argument here, so it has finished and its messages are in the log
    // before the body reads them. The offender comes by reference and is therefore seen as that
    // call left it.
    void expect_same(const Outcome &reference, int code, const hads::Offender &offender) {
        EXPECT_EQ(code, reference.code);
        EXPECT_EQ(take_stderr(), debug_lines(reference.messages));
        EXPECT_EQ(offender.entry(), reference.blamed);
    }
};

TEST_F(SchemaReferenceTest, RandomTreesAndRules) {
    std::mt19937 random(20261220);
    take_stderr();
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RuleMaker maker(random);
        KeywordRule **rules = maker.list(0);
        hads::KvChainPtr tree(random_list(random, 0));

        // Counted and checked in one walk: only the lists the check enters are counted.
        set_all_counts(tree.get(), 99);
        // The reference goes first and its counts are kept as text, marks included. The tree is
        // marked again before the library's turn, so neither run sees the counts of the other.
        Outcome reference = Reference(true).run(tree.get(), rules);
        std::string counts = tree_text_with_counts(tree.get());
        set_all_counts(tree.get(), 99);
        hads::Offender offender;
        expect_same(reference, hads::count_and_check_schema(tree.get(), rules, &offender),
                    offender);
        EXPECT_EQ(tree_text_with_counts(tree.get()), counts);

        // Counted first, then checked with the counts found in the tree.
        count_every_list(tree.get());
        counts = tree_text_with_counts(tree.get());
        set_all_counts(tree.get(), 99);
        hads_setcount(tree.get());
        EXPECT_EQ(tree_text_with_counts(tree.get()), counts);
        hads::Offender checked;
        expect_same(Reference(false).run(tree.get(), rules),
                    hads::check_schema(tree.get(), rules, &checked), checked);
        // Stops at the first round that differs; its number in the trace is enough to find it,
        // since the seed is fixed.
        if (HasFailure())
            break;
    }
}

// Lists that leave the quick way: a "*" rule, keywords given twice, unrecognized and repeated
// keys, and required keywords that only a later rule or the star can name.
TEST_F(SchemaReferenceTest, RuleListsOfEveryShape) {
    KeywordRule a{"A", 1, 0, 2, 0, -1, nullptr};
    // The second rule for "A" is not used to judge entries, so its maximum of 1 has no effect. Its
    // minimum of 1 does: with "B; X = 1; B;" it reports the missing "A", although X remains the
    // entry blamed.
    KeywordRule a_again{"A", 1, 1, 1, 0, -1, nullptr};
    KeywordRule b{"B", 1, 1, -1, 0, -1, nullptr};
    KeywordRule star{"*", 1, 1, 1, 0, -1, nullptr};
    KeywordRule c_after_star{"C", 1, 1, 1, 0, -1, nullptr};
    KeywordRule empty{"", 1, 1, 1, 0, -1, nullptr};
    struct Case {
        const char *name;
        std::vector<KeywordRule *> rules;
        std::string input;
    } cases[] = {
        {"a keyword twice", {&a, &a_again, &b}, "A = 1; B; A; A = 1 2; X;"},
        {"a keyword twice, missing", {&a, &a_again, &b}, "B; X = 1; B;"},
        {"the star between", {&a, &star, &c_after_star}, "A; Q = 1; C; A; Q;"},
        {"the star alone", {&star}, "Y = 1; Y;"},
        {"rules after the star", {&star, &c_after_star, &b}, "X = 1; Y;"},
        {"the empty keyword", {&empty, &b}, "B; B; B;"},
        {"runs and returns", {&a, &b}, "B; B; A; A; B; A; B;"},
        {"out of order", {&b, &a, &a_again}, "A; A; A; B; Z; B;"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The rule lists in the table lack their closing null; the loop takes each case by
        // reference to add it.
        c.rules.push_back(nullptr);
        ReadTree parsed = read_tree(c.input);
        ASSERT_EQ(parsed.status, 1);
        take_stderr();
        set_all_counts(parsed.tree.get(), 99);
        Outcome reference = Reference(true).run(parsed.tree.get(), c.rules.data());
        std::string counts = tree_text_with_counts(parsed.tree.get());
        take_stderr();
        hads::Offender offender;
        set_all_counts(parsed.tree.get(), 99);
        expect_same(reference,
                    hads::count_and_check_schema(parsed.tree.get(), c.rules.data(), &offender),
                    offender);
        EXPECT_EQ(tree_text_with_counts(parsed.tree.get()), counts);
    }
}

} // namespace
} // namespace kv_test
