// schema_test.cpp: entry counts, the keyword schema row by row, the checks of a tree against
// it with their messages and codes, and the placement of BEGIN and END.
#include "kv_test_util.h"

#include <string>
#include <vector>

namespace kv_test {
namespace {

// The builders from here to bad_call spell out the expected messages in full, line end included. A
// change of one character in the library's wording shows up as a failed comparison.
std::string quoted(const std::string &key) {
    return "\"" + key + "\"";
}
std::string unrecognized(const std::string &k) {
    return "Unrecognized keyword - " + quoted(k) + "\n";
}
std::string bad_usage(const std::string &k, const std::string &what) {
    return "Bad usage of " + quoted(k) + " keyword - " + what + "\n";
}
std::string wrong_type(const std::string &k) {
    return bad_usage(k, "incorrect type");
}
std::string null_value(const std::string &k) {
    return bad_usage(k, "null value is not allowed");
}
std::string only_null(const std::string &k) {
    return bad_usage(k, "only a null value is allowed");
}
std::string too_few_words(const std::string &k, int n) {
    return bad_usage(k, "at least " + std::to_string(n) + " values are required");
}
std::string too_many_words(const std::string &k, int n) {
    return bad_usage(k, "no more than " + std::to_string(n) + " values are allowed");
}
std::string too_few_entries(int n, const std::string &k) {
    // The wording for one entry differs from that for several, in the verb as well as the noun.
    // The message for too many entries has no such form and says "1 keyword entries are".
    if (n == 1)
        return "At least 1 keyword entry is required for keyword " + quoted(k) + "\n";
    return "At least " + std::to_string(n) + " keyword entries are required for keyword " +
           quoted(k) + "\n";
}
std::string too_many_entries(int n, const std::string &k) {
    return "No more than " + std::to_string(n) + " keyword entries are allowed for keyword " +
           quoted(k) + "\n";
}
const std::string bad_call = "Bad call to hads_check_kvt\n";

// Gives n different words: words(3) is "w1 w2 w3". For 0 the text is empty, which turns "BEGIN =
// ;" into an entry with an empty value.
std::string words(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += (i > 1 ? " w" : "w") + std::to_string(i);
    return text;
}

std::string repeat(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// The smallest method that passes, without the optional METHOD_TIMEOUT. The space at its end lets
// repeat() string copies together. These strings are built in the order they stand, so a constant
// must follow those it uses.
const std::string method = "SERVICE_METHOD { METHOD_TYPE = START; METHOD_PATH = /m; } ";
// The three values every filled SERVICE block must have. SERVICE_METHODS is required as well, so a
// valid service adds methods(...) to this.
const std::string head = "SERVICE_NAME = nfs; SERVICE_STATE = 1; SERVICE_APIVERSION = 1; ";

std::string service(const std::string &body) {
    return "SERVICE { " + body + " } ";
}
std::string methods(const std::string &body) {
    return "SERVICE_METHODS { " + body + " } ";
}

// Holds every keyword a service may have. The method written out and the nine copies make ten, the
// most allowed. SERVICE_NAME stands twice under SERVICE_DEPENDSON, which is no fault: that list
// has its own counts and its own rule, without a maximum.
const std::string full_service = service(
    "SERVICE_NAME = nfs; SERVICE_STATE = 1; SERVICE_MONITORED = 1; SERVICE_APIVERSION = 1; "
    "SERVICE_VERSION = 1.0; SERVICE_DEPENDSON { SERVICE_NAME = a; SERVICE_NAME = b; } "
    "SERVICE_PKGS { PKG_NAME = p; PKG_NAME = q; } " +
    methods("SERVICE_BASEDIR = /opt; "
            "SERVICE_METHOD { METHOD_TYPE = START; METHOD_PATH = /a; METHOD_TIMEOUT = 5; } " +
            repeat(method, 9)));

// Keywords that may be repeated appear as often as allowed, such as four HOSTNAME entries of four
// words each. SERVICE has no maximum, so two stand for many. Raising or lowering a limit in the
// schema means changing this text too.
const std::string full_cluster =
    "BEGIN; CKSUM = 1; DISKSETNAME = a b; DISKSETNAME = c d; " +
    repeat("HOSTNAME = h1 h2 h3 h4; ", 4) + repeat("PRIVATELINK = a b c; ", 4) +
    "PATHPREFIX = a b; PATHPREFIX = c d; SERVICES = a b; MONITORED_SERVICES = a; "
    "DISK_PROBE_INTERVAL = 5; SYSLOG = x; CLUSTERNAME = c; " +
    full_service + full_service + "END;";

class SchemaTest : public DebugLog {
  protected:
    struct Case {
        std::string name;
        std::string input;
        // The code of the last failure that counted, while messages lists every failure in the
        // order it is found; a case can have several messages and one code.
        int result;
        std::vector<std::string> messages;
    };

    // Parses, counts and checks each case against the root list.
    void run(const std::vector<Case> &cases, KeywordRule **rules = list_root_checklist) {
        // An ASSERT that fails leaves this function, so the cases after it do not run; a failed
        // EXPECT lets the loop go on.
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            ReadTree parsed = read_tree(c.input);
            ASSERT_EQ(parsed.status, 1);
            // Taken as text without counts, so that the counting below does not show as a change
            // of the tree.
            std::string before = tree_text(parsed.tree.get());
            // Counting comes before the check, which judges the entry limits by the counts in the
            // tree. The call hands back the list it was given.
            EXPECT_EQ(hads_setcount(parsed.tree.get()), parsed.tree.get());
            // Drops what reading and counting may have written, so that the comparison sees the
            // check's messages alone.
            take_stderr();
            EXPECT_EQ(hads_check_kvt(parsed.tree.get(), rules), c.result);
            EXPECT_EQ(take_stderr(), debug_lines(c.messages));
            EXPECT_EQ(tree_text(parsed.tree.get()), before) << "validation changes no entry";
        }
    }
};

TEST(SetCount, CountsEachListOnItsOwn) {
    EXPECT_EQ(hads_setcount(nullptr), nullptr);
    // "A" counts 2 at the top and 3 inside S, and the S within S counts 1, since lists do not add
    // up across levels. "AA" counts 1: a key that begins with another is a different key.
    ReadTree parsed = read_tree("A = 1; B = 2; A = 3; S { A = 1; A = 2; A = 3; S { } } AA = 1;");
    ASSERT_EQ(parsed.status, 1);
    EXPECT_EQ(hads_setcount(parsed.tree.get()), parsed.tree.get());
    EXPECT_EQ(tree_text_with_counts(parsed.tree.get()),
              "A#2=\"1\" B#1=\"2\" A#2=\"3\" S#1{A#3=\"1\" A#3=\"2\" A#3=\"3\" S#1{}} AA#1=\"1\"");
}

TEST(SetCount, CountsLongLists) {
    std::string text;
    // Each turn adds two entries, 40,000 in all. OTHER and SAME take turns and reach 10,000 each.
    // The K keys have one to seven letters A; since 20,000 is 7 times 2857 and 1 over, the
    // shortest gets 2858 and the others 2857.
    for (int i = 0; i < 20000; ++i)
        text += (i % 2 ? "SAME = x; K" : "OTHER = y; K") + std::string(1 + i % 7, 'A') + " = z; ";
    ReadTree parsed = read_tree(text);
    ASSERT_EQ(parsed.status, 1);
    hads_setcount(parsed.tree.get());
    std::string counts;
    KvNode *e = parsed.tree.get();
    // Looks at the first ten entries only: OTHER and SAME by turns, with the K keys of one to five
    // letters A between them.
    for (int i = 0; i < 10; ++i, e = e->next)
        counts += std::to_string(e->count) + " ";
    EXPECT_EQ(counts, "10000 2858 10000 2857 10000 2857 10000 2857 10000 2857 ");
}

// The rows of the schema, depth first, as "level keyword type entries words".
void dump_rules(KeywordRule **rules, const std::string &level, std::vector<std::string> &out) {
    // Each list must end in a null pointer, as the walk has no other end. A block's rows follow
    // directly after its own row, with the block's keyword as their level.
    for (KeywordRule **rule = rules; *rule != nullptr; ++rule) {
        const KeywordRule &r = **rule;
        out.push_back(level + " " + r.keyword + " " + std::to_string(r.type) + " " +
                      std::to_string(r.min_entries) + ".." + std::to_string(r.max_entries) + " " +
                      std::to_string(r.min_values) + ".." + std::to_string(r.max_values));
        // A row of type 3 needs a list of children, which is walked without a test for null. A row
        // of type 1 must have none: that is what makes a block with entries under a value keyword
        // a bad call.
        if (r.type == 3)
            dump_rules(r.children, r.keyword, out);
        else
            EXPECT_EQ(r.children, nullptr) << r.keyword;
    }
}

TEST(Schema, RowsInListOrder) {
    EXPECT_STREQ(root_checklist.keyword, "");
    EXPECT_EQ(root_checklist.type, 3);
    // Joined with |, the four numbers give 0 only if each of them is 0, so one comparison covers
    // them all.
    EXPECT_EQ(root_checklist.min_entries | root_checklist.max_entries | root_checklist.min_values |
                  root_checklist.max_values,
              0);
    EXPECT_EQ(root_checklist.children, list_root_checklist);
    std::vector<std::string> rows;
    dump_rules(list_root_checklist, "root", rows);
    // "root HOSTNAME 1 0..4 4..4" reads: a value keyword, at most four entries, exactly four words
    // in each; -1 as a maximum means no limit. SERVICE_NAME has two rows, required once in SERVICE
    // and free in number under SERVICE_DEPENDSON.
    std::vector<std::string> expected = {
        "root BEGIN 1 0..1 0..0",
        "root CKSUM 1 0..1 1..1",
        "root SERVICE 3 0..-1 0..0",
        "SERVICE SERVICE_NAME 1 1..1 1..1",
        "SERVICE SERVICE_STATE 1 1..1 1..1",
        "SERVICE SERVICE_MONITORED 1 0..1 1..1",
        "SERVICE SERVICE_APIVERSION 1 1..1 1..1",
        "SERVICE SERVICE_VERSION 1 0..1 1..1",
        "SERVICE SERVICE_DEPENDSON 3 0..1 0..0",
        "SERVICE_DEPENDSON SERVICE_NAME 1 0..-1 1..1",
        "SERVICE SERVICE_PKGS 3 0..1 0..0",
        "SERVICE_PKGS PKG_NAME 1 0..-1 1..1",
        "SERVICE SERVICE_METHODS 3 1..1 0..0",
        "SERVICE_METHODS SERVICE_BASEDIR 1 0..1 1..1",
        "SERVICE_METHODS SERVICE_METHOD 3 1..10 0..0",
        "SERVICE_METHOD METHOD_TYPE 1 1..1 1..1",
        "SERVICE_METHOD METHOD_PATH 1 1..1 1..1",
        "SERVICE_METHOD METHOD_TIMEOUT 1 0..1 1..1",
        "root DISKSETNAME 1 0..2 2..2",
        "root HOSTNAME 1 0..4 4..4",
        "root PRIVATELINK 1 0..4 3..3",
        "root PATHPREFIX 1 0..2 2..2",
        "root SERVICES 1 0..1 1..2",
        "root MONITORED_SERVICES 1 0..1 1..2",
        "root DISK_PROBE_INTERVAL 1 0..1 1..1",
        "root SYSLOG 1 0..1 1..1",
        "root CLUSTERNAME 1 0..1 1..1",
        "root END 1 0..1 0..0",
    };
    // The order is compared as well as the contents, because missing keywords are reported in the
    // order of the rules.
    EXPECT_EQ(rows, expected);
}

TEST_F(SchemaTest, ValidTreesPass) {
    // The three empty blocks pass although SERVICE and SERVICE_METHODS have required keywords and
    // CKSUM takes a value: an empty block has no list to check. Only the number of such blocks is
    // still held to the rule.
    run({
        {"empty tree", "", 0, {}},
        {"every keyword at its limits", full_cluster, 0, {}},
        {"smallest service", service(head + methods(method)), 0, {}},
        {"empty service block", "SERVICE { }", 0, {}},
        {"empty methods block", service(head + "SERVICE_METHODS { }"), 0, {}},
        {"empty block for a value keyword", "CKSUM { }", 0, {}},
        {"fewest words", "SERVICES = a; MONITORED_SERVICES = b;", 0, {}},
    });
}

// Every value row of the root list, pushed one past each of its limits.
TEST_F(SchemaTest, RootValueLimits) {
    struct Row {
        const char *keyword;
        // These repeat the numbers of the schema rather than read them from it, so a changed limit
        // must be changed here too.
        int max_entries, min_words, max_words;
    } rows[] = {
        {"BEGIN", 1, 0, 0},
        {"CKSUM", 1, 1, 1},
        {"DISKSETNAME", 2, 2, 2},
        {"HOSTNAME", 4, 4, 4},
        {"PRIVATELINK", 4, 3, 3},
        {"PATHPREFIX", 2, 2, 2},
        {"SERVICES", 1, 1, 2},
        {"MONITORED_SERVICES", 1, 1, 2},
        {"DISK_PROBE_INTERVAL", 1, 1, 1},
        {"SYSLOG", 1, 1, 1},
        {"CLUSTERNAME", 1, 1, 1},
        {"END", 1, 0, 0},
    };
    std::vector<Case> cases;
    // A row gives four cases, and a fifth if it needs at least one word. With BEGIN and END the
    // only rows that need none, that makes 58 cases.
    for (const Row &row : rows) {
        std::string k = row.keyword;
        // Uses the fewest words allowed, so the cases that repeat this entry can fail by their
        // number alone. A value failure would keep the count from being checked.
        std::string entry = k + " = " + words(row.min_words) + ";";
        cases.push_back({k + " at most entries", repeat(entry, row.max_entries), 0, {}});
        // Every entry of the keyword reports the excess, not just the last one: five HOSTNAME
        // entries give five equal messages.
        cases.push_back({k + " one entry too many", repeat(entry, row.max_entries + 1), 6,
                         std::vector<std::string>(static_cast<size_t>(row.max_entries + 1),
                                                  too_many_entries(row.max_entries, k))});
        cases.push_back({k + " most words", k + " = " + words(row.max_words) + ";", 0, {}});
        // The message depends on how the value is stored. With a maximum of 0 the extra word is a
        // single value and gets the null value message; with 1 or more the entry becomes a list of
        // words, as "CKSUM = w1 w2", and the maximum is named.
        cases.push_back({k + " one word too many",
                         k + " = " + words(row.max_words + 1) + ";",
                         6,
                         {row.max_words == 0 ? only_null(k) : too_many_words(k, row.max_words)}});
        // A minimum of 0 has nothing below it. For a minimum of 1 the value is empty and called
        // null; for PRIVATELINK, with a minimum of 3, two words are left and the message names the
        // 3.
        if (row.min_words > 0)
            cases.push_back(
                {k + " one word too few",
                 k + " = " + words(row.min_words - 1) + ";",
                 6,
                 {row.min_words == 1 ? null_value(k) : too_few_words(k, row.min_words)}});
    }
    run(cases);
}

// The rows below the root, each pushed past one of its limits inside an otherwise valid service.
TEST_F(SchemaTest, ServiceRowLimits) {
    // Leaves out SERVICE_NAME and SERVICE_STATE, so a case that uses it must give both itself, or
    // it would get messages about missing keywords too.
    const std::string rest = "SERVICE_APIVERSION = 1; " + methods(method);
    // Places the body in the only method of a service that is otherwise complete, so the messages
    // can come from that body alone.
    auto with_method = [&](const std::string &body) {
        return service(head + methods("SERVICE_METHOD { " + body + " }"));
    };
    // Each case breaks one limit. Where a keyword stands twice, both entries report it; where a
    // value is wrong, the number of entries is kept within bounds, as with SERVICE_METHOD = x
    // beside one good method, two out of ten allowed.
    run({
        {"SERVICE_STATE with two words",
         service("SERVICE_NAME = a; SERVICE_STATE = 1 2; " + rest),
         6,
         {too_many_words("SERVICE_STATE", 1)}},
        {"two SERVICE_MONITORED",
         service(head + "SERVICE_MONITORED = 1; SERVICE_MONITORED = 0; " + methods(method)), 6,
         std::vector<std::string>(2, too_many_entries(1, "SERVICE_MONITORED"))},
        {"empty SERVICE_APIVERSION",
         service("SERVICE_NAME = a; SERVICE_STATE = 1; SERVICE_APIVERSION; " + methods(method)),
         6,
         {null_value("SERVICE_APIVERSION")}},
        {"SERVICE_VERSION with two words",
         service(head + "SERVICE_VERSION = 1 2; " + methods(method)),
         6,
         {too_many_words("SERVICE_VERSION", 1)}},
        {"two SERVICE_DEPENDSON",
         service(head + "SERVICE_DEPENDSON { } SERVICE_DEPENDSON { } " + methods(method)), 6,
         std::vector<std::string>(2, too_many_entries(1, "SERVICE_DEPENDSON"))},
        {"two SERVICE_PKGS", service(head + "SERVICE_PKGS { } SERVICE_PKGS { } " + methods(method)),
         6, std::vector<std::string>(2, too_many_entries(1, "SERVICE_PKGS"))},
        {"many dependencies and packages",
         service(head + "SERVICE_DEPENDSON { " + repeat("SERVICE_NAME = d; ", 100) +
                 "} SERVICE_PKGS { " + repeat("PKG_NAME = p; ", 100) + "} " + methods(method)),
         0,
         {}},
        {"two SERVICE_BASEDIR",
         service(head + methods("SERVICE_BASEDIR = /a; SERVICE_BASEDIR = /b; " + method)), 6,
         std::vector<std::string>(2, too_many_entries(1, "SERVICE_BASEDIR"))},
        {"SERVICE_METHOD as a value",
         service(head + methods("SERVICE_METHOD = x; " + method)),
         6,
         {wrong_type("SERVICE_METHOD")}},
        {"two METHOD_TYPE", with_method("METHOD_TYPE = A; METHOD_TYPE = B; METHOD_PATH = /p;"), 6,
         std::vector<std::string>(2, too_many_entries(1, "METHOD_TYPE"))},
        {"empty METHOD_PATH",
         with_method("METHOD_TYPE = A; METHOD_PATH;"),
         6,
         {null_value("METHOD_PATH")}},
        {"METHOD_TIMEOUT with two words",
         with_method("METHOD_TYPE = A; METHOD_PATH = /p; METHOD_TIMEOUT = 1 2;"),
         6,
         {too_many_words("METHOD_TIMEOUT", 1)}},
        {"method without its type",
         with_method("METHOD_PATH = /p;"),
         6,
         {too_few_entries(1, "METHOD_TYPE")}},
    });
}

TEST_F(SchemaTest, ValueChecks) {
    // In "CKSUM = 1 2; CKSUM = 2;" both entries have a count of 2, over the limit of 1. The first
    // fails on its words and says nothing of the count; the second has a good value and reports
    // it. An unknown keyword does not end the walk, so the entries after it still speak.
    run({
        {"BEGIN with a value", "BEGIN = x;", 6, {only_null("BEGIN")}},
        {"BEGIN with two words", "BEGIN = x y;", 6, {too_many_words("BEGIN", 0)}},
        {"HOSTNAME with three words", "HOSTNAME = a b c;", 6, {too_few_words("HOSTNAME", 4)}},
        {"HOSTNAME with one word", "HOSTNAME = a;", 6, {too_few_words("HOSTNAME", 4)}},
        {"CLUSTERNAME with two words", "CLUSTERNAME = a b;", 6, {too_many_words("CLUSTERNAME", 1)}},
        {"empty CLUSTERNAME", "CLUSTERNAME;", 6, {null_value("CLUSTERNAME")}},
        {"two CKSUM entries",
         "CKSUM = 1; CKSUM = 2;",
         6,
         {too_many_entries(1, "CKSUM"), too_many_entries(1, "CKSUM")}},
        {"count of an entry that failed is not checked",
         "CKSUM = 1 2; CKSUM = 2;",
         6,
         {too_many_words("CKSUM", 1), too_many_entries(1, "CKSUM")}},
        {"value for a block keyword", "SERVICE = x;", 6, {wrong_type("SERVICE")}},
        {"empty value for a block keyword", "SERVICE;", 6, {wrong_type("SERVICE")}},
        {"words for a block keyword", "SERVICE = x y;", 6, {wrong_type("SERVICE")}},
        {"unknown keyword, the rest still checked",
         "FOO = 1; CLUSTERNAME = a b; BAR { }",
         6,
         {unrecognized("FOO"), too_many_words("CLUSTERNAME", 1), unrecognized("BAR")}},
    });
}

TEST_F(SchemaTest, BlockChecks) {
    // The code is that of the last failure, so a bad call followed by FOO gives 6 and the other
    // way round gives 18. A code from inside a block passes up to the top in the same way. For one
    // block the count comes after the contents: with SERVICE_NAME given once as a value and once
    // as a filled block, the 18 gives way to 6.
    run({
        {"block for a value keyword", "CKSUM { A = 1; }", 18, {bad_call}},
        {"bad call, then a later failure",
         "CKSUM { A = 1; } FOO = 1;",
         6,
         {bad_call, unrecognized("FOO")}},
        {"a failure, then a bad call",
         "FOO = 1; CKSUM { A = 1; }",
         18,
         {unrecognized("FOO"), bad_call}},
        {"bad call deep inside",
         service("SERVICE_NAME { A = 1; } SERVICE_STATE = 1; SERVICE_APIVERSION = 1; " +
                 methods(method)),
         18,
         {bad_call}},
        {"bad call, then a count failure of the same entry",
         service(head + "SERVICE_NAME { A = 1; } " + methods(method)),
         6,
         {too_many_entries(1, "SERVICE_NAME"), bad_call, too_many_entries(1, "SERVICE_NAME")}},
        {"service without SERVICE_STATE",
         service("SERVICE_NAME = nfs; SERVICE_APIVERSION = 1; " + methods(method)),
         6,
         {too_few_entries(1, "SERVICE_STATE")}},
        {"missing keywords in rule order",
         service("SERVICE_MONITORED = 1;"),
         6,
         {too_few_entries(1, "SERVICE_NAME"), too_few_entries(1, "SERVICE_STATE"),
          too_few_entries(1, "SERVICE_APIVERSION"), too_few_entries(1, "SERVICE_METHODS")}},
        {"eleven methods", service(head + methods(repeat(method, 11))), 6,
         std::vector<std::string>(11, too_many_entries(10, "SERVICE_METHOD"))},
        {"methods without a method",
         service(head + methods("SERVICE_BASEDIR = /x;")),
         6,
         {too_few_entries(1, "SERVICE_METHOD")}},
        {"method without its path",
         service(head + methods("SERVICE_METHOD { METHOD_TYPE = START; METHOD_TIMEOUT = 1; }")),
         6,
         {too_few_entries(1, "METHOD_PATH")}},
        {"block counted even when its contents fail",
         service(head + methods(method) + methods(method + "X = 1;")),
         6,
         {too_many_entries(1, "SERVICE_METHODS"), unrecognized("X"),
          too_many_entries(1, "SERVICE_METHODS")}},
        {"words inside dependencies and packages",
         service(head +
                 "SERVICE_DEPENDSON { SERVICE_NAME = a b; SERVICE_NAME; } "
                 "SERVICE_PKGS { PKG_NAME = p; PKG_NAME = q r; } " +
                 methods(method)),
         6,
         {too_many_words("SERVICE_NAME", 1), null_value("SERVICE_NAME"),
          too_many_words("PKG_NAME", 1)}},
        {"a keyword of another level",
         service(head + "METHOD_TYPE = START; " + methods(method)),
         6,
         {unrecognized("METHOD_TYPE")}},
    });
}

TEST_F(SchemaTest, RuleListsOfOtherShapes) {
    // Needs two entries and allows three. Fields stand in the order keyword, type, fewest and most
    // entries, fewest and most words, children; -1 for the most words lets "A = 1 2 3 4 5"
    // through.
    KeywordRule a{"A", 1, 2, 3, 0, -1, nullptr};
    KeywordRule any{"*", 1, 0, -1, 0, -1, nullptr};
    // "A" must stand before the star: the first rule that matches is used, so behind it the limits
    // of "A" would not be applied to its entries.
    KeywordRule *rules[] = {&a, &any, nullptr};
    // Too few and missing give the same message by different ways. One "A" is reported by its own
    // count, and the pass over required keywords then finds it present and adds nothing; with no
    // "A" at all, that second pass is the one that speaks.
    run(
        {
            {"too few of a keyword needing two",
             "A = 1; X = 2 3 4 5 6 7;",
             6,
             {too_few_entries(2, "A")}},
            {"three allowed, any number of words", "A = 1; A; A = 1 2 3 4 5;", 0, {}},
            {"four too many", "A; A; A; A;", 6,
             std::vector<std::string>(4, too_many_entries(3, "A"))},
            {"missing keyword needing two", "X = 1;", 6, {too_few_entries(2, "A")}},
        },
        rules);
    // The star matches every key in the first pass, but names no key in the second.
    KeywordRule required_any{"*", 1, 1, -1, 0, -1, nullptr};
    KeywordRule *star_rules[] = {&required_any, nullptr};
    run({{"star required", "X = 1; Y { }", 6, {too_few_entries(1, "*")}}}, star_rules);
    // A list with nothing but its closing null is valid and makes every key unrecognized with code
    // 6, unlike a null pointer in place of the list, which is a bad call.
    KeywordRule *no_rules[] = {nullptr};
    run({{"empty rule list", "A = 1;", 6, {unrecognized("A")}}}, no_rules);
}

TEST_F(SchemaTest, BadCallAndEmptyList) {
    // An empty tree is accepted before the rules are looked at, so even null rules give 0 here.
    // The same null rules with an entry to check give 18 below.
    EXPECT_EQ(hads_check_kvt(nullptr, nullptr), 0);
    EXPECT_EQ(hads_check_kvt(nullptr, list_root_checklist), 0);
    ReadTree parsed = read_tree("A = 1;");
    hads_setcount(parsed.tree.get());
    take_stderr();
    EXPECT_EQ(hads_check_kvt(parsed.tree.get(), nullptr), 18);
    EXPECT_EQ(take_stderr(), debug_lines({bad_call}));
}

TEST_F(SchemaTest, BeginAndEndPlacement) {
    // The placement rules are tried in a fixed order and one message is given at most. "X = 1;
    // BEGIN;" breaks two of them, BEGIN out of place and END missing, and reports only the first.
    const std::string not_first = "Configuration error - BEGIN keyword is found, but not first\n";
    const std::string no_begin =
        "Configuration error - END keyword is found, but BEGIN keyword is not\n";
    const std::string no_end =
        "Configuration error - BEGIN keyword is found, but END keyword is not\n";
    const std::string not_last =
        "Configuration error - both BEGIN and END keywords are found, but END is not last\n";
    // Only the top list counts, and the first END in it decides: in "BEGIN; END; X = 1; END;" that
    // END has entries after it, so the one at the very end does not help.
    struct Case {
        const char *name;
        std::string input;
        int result;
        std::vector<std::string> messages;
    } cases[] = {
        {"empty list", "", 0, {}},
        {"neither", "X = 1;", 0, {}},
        {"frame around an entry", "BEGIN; X = 1; END;", 0, {}},
        {"frame alone", "BEGIN; END;", 0, {}},
        {"BEGIN not first", "X = 1; BEGIN; END;", 7, {not_first}},
        {"BEGIN second and no END", "X = 1; BEGIN;", 7, {not_first}},
        {"END without BEGIN", "X = 1; END;", 7, {no_begin}},
        {"END first", "END; BEGIN;", 7, {not_first}},
        {"BEGIN without END", "BEGIN; X = 1;", 7, {no_end}},
        {"BEGIN alone", "BEGIN;", 7, {no_end}},
        {"END not last", "BEGIN; END; X = 1;", 7, {not_last}},
        {"first END decides", "BEGIN; END; X = 1; END;", 7, {not_last}},
        {"END inside a block does not count", "BEGIN; S { END; }", 7, {no_end}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReadTree parsed = read_tree(c.input);
        ASSERT_EQ(parsed.status, 1);
        EXPECT_EQ(hads_check_end(parsed.tree.get()), c.result);
        // Nothing is dropped from the log before this, so it also shows that reading these texts
        // writes no message of its own.
        EXPECT_EQ(take_stderr(), debug_lines(c.messages));
    }
}

// The keyword comparison of the schema check reads whole words of both texts: every length up
// to three words, with one byte changed at every place, and nothing read beyond the bytes
// compared (ASan would tell).
TEST(SameBytes, FindsEveryDifferenceAtEveryLength) {
    // Lengths that are not a multiple of eight matter most, since there whole words do not fit
    // exactly. Length 0 must count as equal, with pointers that may be null because the vectors
    // are empty.
    for (size_t n = 0; n <= 24; ++n) {
        SCOPED_TRACE(n);
        // Made exactly n bytes long, so that a read past the end leaves the allocation, where ASan
        // can see it; a larger buffer would hide it.
        std::vector<char> a(n);
        for (size_t i = 0; i < n; ++i)
            a[i] = static_cast<char>('A' + i);
        std::vector<char> b = a;
        EXPECT_TRUE(hads::same_bytes(a.data(), b.data(), n));
        for (size_t i = 0; i < n; ++i) {
            // The bytes run from 'A' to at most 'X', so '_' differs from each of them. The byte is
            // put back at the end of the turn, which keeps the texts one byte apart, and a
            // difference missed at one place can't be covered by another.
            b[i] = '_';
            EXPECT_FALSE(hads::same_bytes(a.data(), b.data(), n)) << "at " << i;
            b[i] = a[i];
        }
    }
}

} // namespace
} // namespace kv_test
