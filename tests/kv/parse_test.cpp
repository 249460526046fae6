// parse_test.cpp: the reader's grammar: entries, word lists, quotes, escapes, blocks, comments,
// the keyword and value limits and every syntax error with its debug message.
#include "kv_invariants.h"
#include "kv_test_util.h"

#include <string>
#include <vector>

namespace kv_test {
namespace {

// Pins down the reader's grammar with tables of short inputs and the exact tree and messages each
// must give. The tests pass their tables to run, and the shared fixture parses and compares them;
// the functions below build the expected messages. Status 1 stands for input read to its end, 0
// for a stop at a stray closing brace and 6 for a refusal. Whatever the status, the tree holds the
// top-level entries completed before the stop.
class ParseTest : public DebugLog {
  protected:
    void run(const std::vector<ParseCase> &cases) { expect_parses(cases); }
};

std::string not_followed(const std::string &key) {
    return "Keyword \"" + key + "\" is not followed by whitespace\n";
}

// The key is that of the innermost block still open, not of the entry being read: "S { A = 1 }"
// names S, although the input ends inside the value of A.
std::string eof_in_list(const std::string &key) {
    return "Unexpected EOF encountered while parsing list (keyword=\"" + key + "\")\n";
}

// Expected when the input ends right after a backslash in a value. A top-level value that merely
// lacks its semicolon gives no message.
std::string eof_in_value(const std::string &key) {
    return "Unexpected EOF encountered while scanning for value (keyword=\"" + key + "\")\n";
}

// The character goes in as the raw byte, so the case for '\xe9' expects that byte itself in the
// message.
std::string illegal(char c) {
    return std::string("Illegal character ('") + c + "') found while scanning for keyword\n";
}

TEST_F(ParseTest, EmptyInputAndFiller) {
    // Between entries, white space, semicolons and backslashes are skipped. A closing brace there
    // stops the reader with 0, so B = 2 after it is not read.
    run({
        {"empty stream", "", 1, "", {}},
        {"comments, blanks and semicolons", "# a comment\n \t;;\r\n\v\f# last", 1, "", {}},
        {"backslashes between entries", "\\\\ \\;", 1, "", {}},
        {"comment ends at its newline", "# x = y;\nA = 1;", 1, "A=\"1\"", {}},
        {"stray closing brace at the top", "A = 1; } B = 2;", 0, "A=\"1\"", {}},
    });
}

TEST_F(ParseTest, ValuesAndWordLists) {
    // One word prints as a string and several as a list. Equals signs are skipped only before the
    // first word: "= = =x" gives x, but "x = y" gives three words. Inside a value, '#' and braces
    // are ordinary characters too.
    run({
        {"frame keyword", "BEGIN;", 1, "BEGIN=\"\"", {}},
        {"leading zero kept", "CKSUM = 01234;", 1, "CKSUM=\"01234\"", {}},
        {"white space runs", "HOSTNAME = a b   c\td;", 1, "HOSTNAME=(\"a\" \"b\" \"c\" \"d\")", {}},
        {"without equals sign", "KEY value;", 1, "KEY=\"value\"", {}},
        {"without blanks", "KEY=value;", 1, "KEY=\"value\"", {}},
        {"equals signs before the value", "KEY = = =x;", 1, "KEY=\"x\"", {}},
        {"equals sign inside the value", "KEY = x = y;", 1, "KEY=(\"x\" \"=\" \"y\")", {}},
        {"blank before the semicolon", "KEY = x   ;", 1, "KEY=\"x\"", {}},
        {"empty after equals sign", "KEY = ;", 1, "KEY=\"\"", {}},
        {"newlines inside the value", "KEY = a\n\n  b\n;", 1, "KEY=(\"a\" \"b\")", {}},
        {"no comment inside a value", "KEY = a#b;", 1, "KEY=\"a#b\"", {}},
        {"comment sign after a blank", "KEY = a # b;", 1, "KEY=(\"a\" \"#\" \"b\")", {}},
        {"closing brace inside a value", "KEY = a}b;", 1, "KEY=\"a}b\"", {}},
        {"opening brace inside a value", "KEY = a{b;", 1, "KEY=\"a{b\"", {}},
        {"entries in file order", "A = 1; B = 2;;; A = 3;", 1, "A=\"1\" B=\"2\" A=\"3\"", {}},
        {"bytes above 127 kept", "KEY = \xe9t\xc3\xa9;", 1, "KEY=\"\xe9t\xc3\xa9\"", {}},
        {"control characters kept", "KEY = a\x01\x7f;", 1, "KEY=\"a\x01\x7f\"", {}},
    });
}

TEST_F(ParseTest, QuotesOnlySeparate) {
    // A quote acts as a blank, so quoting cannot keep "x y" together as one word, and a backslash
    // before the quote does not change that.
    run({
        {"two quoted words", "KEY = \"x y\";", 1, "KEY=(\"x\" \"y\")", {}},
        {"one quoted word", "KEY = \"x\";", 1, "KEY=\"x\"", {}},
        {"empty quotes", "KEY = \"\";", 1, "KEY=\"\"", {}},
        {"quote between letters", "KEY = a\"b;", 1, "KEY=(\"a\" \"b\")", {}},
        {"quote next to a blank", "KEY = a \" b;", 1, "KEY=(\"a\" \"b\")", {}},
        {"escaped quote still a blank", "KEY = a\\\"b;", 1, "KEY=(\"a\" \"b\")", {}},
    });
}

TEST_F(ParseTest, Backslashes) {
    // A backslash is dropped and the next character keeps its usual role, so "a\; B = 1;" still
    // ends the value at the semicolon. The exception is a second backslash, which becomes part of
    // the value. Right after a keyword that pair is an error, as a backslash cannot end a keyword.
    run({
        {"backslash before semicolon after keyword", "KEY\\;", 1, "KEY=\"\"", {}},
        {"backslash before equals sign", "KEY\\=x;", 1, "KEY=\"x\"", {}},
        {"backslash before blank after keyword", "KEY\\ x;", 1, "KEY=\"x\"", {}},
        {"escaped semicolon still ends the value", "KEY = a\\; B = 1;", 1, "KEY=\"a\" B=\"1\"", {}},
        {"escaped backslash", "KEY = a\\\\b;", 1, "KEY=\"a\\b\"", {}},
        {"escaped backslash first", "KEY = \\\\;", 1, "KEY=\"\\\"", {}},
        {"escaped letter", "KEY = \\ab;", 1, "KEY=\"ab\"", {}},
        {"escaped newline is white space", "KEY = a\\\nb;", 1, "KEY=(\"a\" \"b\")", {}},
        {"escaped brace still opens a block", "S = \\{ A = 1; };", 1, "S{A=\"1\"}", {}},
        {"two backslashes after keyword", "KEY\\\\x;", 6, "", {not_followed("KEY")}},
        {"end of input after escape", "A = 1; KEY = a\\", 6, "A=\"1\"", {eof_in_value("KEY")}},
        {"end of input after escape at start", "KEY\\", 6, "", {not_followed("KEY")}},
    });
}

TEST_F(ParseTest, Blocks) {
    // A brace opens a block only where a value would start, so the keyword needs a blank or an
    // equals sign before it. A closing brace counts only between entries: in "A = 1 }" it joins
    // the value and the block stays open. An error inside a block drops the whole block, even its
    // finished entries.
    run({
        {"nested blocks", "S { A = 1; B { D = x y; } }", 1, "S{A=\"1\" B{D=(\"x\" \"y\")}}", {}},
        {"semicolon after closing brace", "S { A = 1; }; T = 2;", 1, "S{A=\"1\"} T=\"2\"", {}},
        {"empty block", "S { } A = 1;", 1, "S{} A=\"1\"", {}},
        {"block after equals sign", "S = { A = 1; }", 1, "S{A=\"1\"}", {}},
        {"block without blank after brace", "S {A=1;}", 1, "S{A=\"1\"}", {}},
        {"comment inside a block", "S { # }\n A = 1; }", 1, "S{A=\"1\"}", {}},
        {"brace glued to the keyword", "S{ A = 1; }", 6, "", {not_followed("S")}},
        {"closing brace collected into the value", "S { A = 1 }", 6, "", {eof_in_list("S")}},
        {"end of input in an empty block", "A = 1; S {", 6, "A=\"1\"", {eof_in_list("S")}},
        {"innermost open block reported", "S { B { D = x;", 6, "", {eof_in_list("B")}},
        {"end of input in a block's comment", "S { A = 1; # }", 6, "", {eof_in_list("S")}},
        {"syntax error inside a block", "A = 1; S { B = 2; x }", 6, "A=\"1\"", {illegal('x')}},
    });
}

TEST_F(ParseTest, LastEntryWithoutSemicolon) {
    // An unfinished last entry at the top level is dropped and the status is still 1, so "END"
    // without its semicolon leaves only BEGIN in the tree.
    run({
        {"END without semicolon", "BEGIN;\nEND\n", 1, "BEGIN=\"\"", {}},
        {"value without semicolon", "A = 1; B = x y", 1, "A=\"1\"", {}},
        {"keyword and blank only", "A = 1; B ", 1, "A=\"1\"", {}},
    });
}

TEST_F(ParseTest, SyntaxErrors) {
    // Which message appears depends on whether a keyword has begun. "1B" fails on its first
    // character as illegal, while "KEY1" has already collected KEY and fails on what follows it.
    run({
        {"lower-case keyword", "lower = 1;", 6, "", {illegal('l')}},
        {"digit starts no keyword", "A = 1; 1B = 2;", 6, "A=\"1\"", {illegal('1')}},
        {"equals sign between entries", "= x;", 6, "", {illegal('=')}},
        {"quote between entries", "\"A\" = 1;", 6, "", {illegal('"')}},
        {"opening brace between entries", "{ }", 6, "", {illegal('{')}},
        {"byte above 127 between entries", "\xe9", 6, "", {illegal('\xe9')}},
        {"digit inside a keyword", "KEY1 = x;", 6, "", {not_followed("KEY")}},
        {"lower case inside a keyword", "KEYx = x;", 6, "", {not_followed("KEY")}},
        {"end of input after keyword", "KEY", 6, "", {not_followed("KEY")}},
        {"quote right after keyword", "KEY\"x\";", 6, "", {not_followed("KEY")}},
        {"escaped quote right after keyword", "KEY\\\"x\";", 6, "", {not_followed("KEY")}},
        {"entries before the error stay",
         "A = 1; B = 2; C-",
         6,
         "A=\"1\" B=\"2\"",
         {not_followed("C")}},
    });
}

TEST_F(ParseTest, KeywordLength) {
    // 1023 characters is the longest keyword accepted. At 1024 the refusal carries no message,
    // even when the input ends there and a shorter keyword would be reported as not followed by
    // white space.
    std::string longest(1023, 'K');
    std::string too_long(1024, 'K');
    run({
        {"1023 characters", longest + " = x;", 1, longest + "=\"x\"", {}},
        {"1024 characters", too_long + " = x;", 6, "", {}},
        {"1024 characters at end of input", too_long, 6, "", {}},
    });
}

// The message names the whole keyword; the log cuts its line at 1023 characters.
TEST_F(ParseTest, LongestKeywordInMessage) {
    std::string longest(1023, 'K');
    // The digit cannot continue a keyword, so it forces the message that quotes all 1023
    // characters.
    ReadTree result = read_tree(longest + "1");
    EXPECT_EQ(result.status, 6);
    std::string line = take_stderr();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. Only 900 characters of the keyword are compared, well short of the cut.
    EXPECT_EQ(line.rfind("test:  DEBUG - Keyword \"" + longest.substr(0, 900), 0), 0u) << line;
}

TEST_F(ParseTest, ValueLength) {
    std::string longest(1023, 'v');
    std::string full(1024, 'v');
    std::string words; // 1023 characters in 512 words
    std::string word_list;
    // 511 times "a " is 1022 characters, and the final "b" makes 1023 characters and 511 + 1 = 512
    // words.
    for (int i = 0; i < 511; ++i) {
        words += "a ";
        word_list += "\"a\" ";
    }
    words += "b";
    word_list = "K=(" + word_list + "\"b\")";
    // Separators between words count towards the 1023, as the word cases show with only 512
    // letters. Trailing white space does not count: 1023 characters and a blank pass. The last
    // case puts x in front of the first word, so the length grows to 1024 while the number of
    // words stays 512.
    run({
        {"1023 characters", "K = " + longest + ";", 1, "K=\"" + longest + "\"", {}},
        {"1023 characters and a blank", "K = " + longest + " ;", 1, "K=\"" + longest + "\"", {}},
        {"1023 characters and white space",
         "K = " + longest + " \t\n ;",
         1,
         "K=\"" + longest + "\"",
         {}},
        {"1024 characters", "K = " + full + ";", 6, "", {}},
        {"1024 characters and a blank", "K = " + full + " ;", 6, "", {}},
        {"1025 characters", "K = " + full + "v;", 6, "", {}},
        {"1023 characters in 512 words", "K = " + words + ";", 1, word_list, {}},
        {"1024 characters in 512 words", "K = x" + words + ";", 6, "", {}},
    });
}

} // namespace
} // namespace kv_test
