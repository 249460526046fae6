// hostile_test.cpp: the reader on malformed and hostile streams: NUL bytes, binary noise,
// megabyte lines and values, deep nesting and read errors in every state of the reader.
#include "kv_invariants.h"
#include "kv_test_util.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace kv_test {
namespace {

// Gives the reader broken, oversized and failing input and checks the status, the entries kept
// before the fault and the debug messages. Most tests are tables handed to expect_parses, which
// parses each string and compares the outcome. The noise and read-error tests call the reader
// themselves, because noise has no predictable tree and a read error needs a stream that fails.
// Captured standard error is drained case by case in the tables, so one case's messages cannot
// count against the next.
class HostileTest : public DebugLog {};

std::string repeat(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// nested(2, "A = 1;") gives "B { B { A = 1;} } ". The blank after each opening brace belongs to
// the repeated piece, as does the one after each closing brace.
std::string nested(int depth, const std::string &inner) {
    return repeat("B { ", depth) + inner + repeat("} ", depth);
}

// The same blocks as the tree printer shows them, without blanks: depth 2 around A="1" gives
// B{B{A="1"}}.
std::string nested_dump(int depth, const std::string &inner) {
    return repeat("B{", depth) + inner + repeat("}", depth);
}

const std::string too_deep = "Blocks nested more than 64 deep (keyword=\"B\")\n";

TEST_F(HostileTest, NulBytes) {
    // Each input passes its length, because a std::string made from a plain literal would stop at
    // the first NUL. "A = 1;", the NUL and "B = 2;" make 6 + 1 + 6 = 13. A length that is too
    // short would cut off the bytes under test.
    expect_parses({
        {"between entries",
         std::string("A = 1;\0B = 2;", 13),
         6,
         "A=\"1\"",
         {"NUL byte found while scanning for keyword\n"}},
        {"inside a value",
         std::string("A = 1; B = x\0y;", 15),
         6,
         "A=\"1\"",
         {"NUL byte found while scanning for value (keyword=\"B\")\n"}},
        {"first in a value",
         std::string("B = \0;", 6),
         6,
         "",
         {"NUL byte found while scanning for value (keyword=\"B\")\n"}},
        {"escaped in a value",
         std::string("B = x\\\0;", 8),
         6,
         "",
         {"NUL byte found while scanning for value (keyword=\"B\")\n"}},
        {"ending a keyword",
         std::string("KEY\0 = x;", 9),
         6,
         "",
         {"Keyword \"KEY\" is not followed by whitespace\n"}},
        {"inside a comment", std::string("# \0 \nA = 1;", 11), 1, "A=\"1\"", {}},
    });
}

// Any byte sequence gives a status and a sound tree that can be released, never a crash.
TEST_F(HostileTest, BinaryNoise) {
    // The fixed seed gives the same 300 inputs on each run, so a failing round can be repeated
    // from its number.
    std::mt19937 random(20261220);
    const std::string alphabet = "AB_x ;={}\"\\#\n\t";
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::string text(static_cast<size_t>(random() % 2000), '\0');
        // Even rounds draw only bytes that mean something to the grammar, which gets them further
        // into blocks and values. Odd rounds draw from all 256 byte values, NUL included.
        bool grammar_bytes = round % 2 == 0;
        for (char &c : text)
            c = grammar_bytes ? alphabet[random() % alphabet.size()]
                              : static_cast<char>(random() % 256);
        ReadTree result = read_tree(text);
        EXPECT_TRUE(result.status == 0 || result.status == 1 || result.status == 6)
            << result.status;
        EXPECT_EQ(invariant_violation(result.tree.get()), "");
        // The results of these three calls are ignored, since noise may break any schema rule.
        // They only have to get through whatever tree came back.
        hads_setcount(result.tree.get());
        hads_check_kvt(result.tree.get(), list_root_checklist);
        hads_check_end(result.tree.get());
    }
    // Throws away the messages of all rounds, as their text is not predicted.
    take_stderr();
}

TEST_F(HostileTest, MegabyteLines) {
    const size_t megabyte = 1 << 20;
    // The limit applies to what is collected, not to what is read. A megabyte of blanks shrinks to
    // one separator, and comments, semicolons and quotes add nothing, so those cases succeed. An
    // overlong keyword or value fails without a message.
    expect_parses({
        {"keyword", std::string(megabyte, 'K'), 6, "", {}},
        {"value", "A = 1; K = " + std::string(megabyte, 'v') + ";", 6, "A=\"1\"", {}},
        {"white space in a value",
         "K = a" + std::string(megabyte, ' ') + "b;",
         1,
         "K=(\"a\" \"b\")",
         {}},
        {"comment", "#" + std::string(megabyte, 'c') + "\nA = 1;", 1, "A=\"1\"", {}},
        {"filler", std::string(megabyte, ';') + "A = 1;", 1, "A=\"1\"", {}},
        {"quotes", "K = " + std::string(megabyte, '"') + "x;", 1, "K=\"x\"", {}},
        {"binary value", "K = " + std::string(megabyte, '\xff') + ";", 6, "", {}},
    });
}

TEST_F(HostileTest, NestingDepth) {
    // The limit is met exactly at 64 and passed at 65, where the whole unfinished outer block is
    // dropped but earlier entries stay. The shallow blocks show that closing a block gives its
    // level back: if depth only grew by 3 a block, the 22nd would reach 66 and fail.
    expect_parses({
        {"64 levels", nested(64, "A = 1;"), 1, nested_dump(64, "A=\"1\""), {}},
        {"65 levels", nested(65, "A = 1;"), 6, "", {too_deep}},
        {"65 levels after good entries", "A = 1; " + nested(65, ""), 6, "A=\"1\"", {too_deep}},
        {"10,000 opening braces", "A = 1; " + repeat("B {", 10000), 6, "A=\"1\"", {too_deep}},
        {"10,000 levels closed", nested(10000, ""), 6, "", {too_deep}},
        {"many shallow blocks",
         repeat(nested(3, ""), 10000),
         1,
         nested_dump(3, "") + repeat(" " + nested_dump(3, ""), 9999),
         {}},
    });
}

TEST_F(HostileTest, ReadErrors) {
    // Here the stream fails after the text instead of ending, which gives 5. The last two cases
    // still give 6, because the broken keyword or escape is reported ahead of the read error.
    struct Case {
        const char *name;
        std::string text;
        int status;
        std::string tree;
        std::vector<std::string> messages;
    } cases[] = {
        {"between entries", "A = 1; ", 5, "A=\"1\"", {}},
        {"in a comment", "A = 1; # x", 5, "A=\"1\"", {}},
        {"inside a value", "A = 1; B = x", 5, "A=\"1\"", {}},
        {"before a value", "A = 1; B ", 5, "A=\"1\"", {}},
        {"inside a block", "A = 1; S { C = 2; ", 5, "A=\"1\"", {}},
        {"after a keyword",
         "A = 1; B",
         6,
         "A=\"1\"",
         {"Keyword \"B\" is not followed by whitespace\n"}},
        {"after an escape",
         "B = x\\",
         6,
         "",
         {"Unexpected EOF encountered while scanning for value (keyword=\"B\")\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *stream = korvimo_test::stream_failing_after(c.text);
        ASSERT_NE(stream, nullptr);
        KvNode *head = nullptr;
        EXPECT_EQ(hads_parseconfig(stream, &head), c.status);
        // Takes the chain whatever the status was, since entries read before the error are handed
        // back and must be released.
        hads::KvChainPtr tree(head);
        std::fclose(stream);
        EXPECT_EQ(tree_text(tree.get()), c.tree);
        EXPECT_EQ(take_stderr(), debug_lines(c.messages));
    }
}

TEST(ParseCall, RefusesMissingArguments) {
    KvNode *head = nullptr;
    EXPECT_EQ(hads_parseconfig(nullptr, &head), 18);
    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    // Uses a real stream, so the null result pointer is the only thing wrong with the call.
    EXPECT_EQ(hads_parseconfig(stream, nullptr), 18);
    std::fclose(stream);
}

} // namespace
} // namespace kv_test
