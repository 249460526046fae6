// reference_test.cpp: the library's reader and the reference reader agree, status, tree and
// debug messages, on ten thousand random texts made of the grammar's pieces.
#include "kv_test_util.h"
#include "reference_reader.h"

#include <map>
#include <random>
#include <string>

namespace kv_test {
namespace {

class ReferenceTest : public DebugLog {};

// Pieces that reach every rule of the grammar and its limits when strung together at random.
std::string random_text(std::mt19937 &random) {
    static const std::string pieces[] = {"A",
                                         "B",
                                         "KEY",
                                         "S",
                                         "_",
                                         "Z_Q",
                                         " ",
                                         " ",
                                         "\t",
                                         "\n",
                                         "\r",
                                         "\v",
                                         ";",
                                         ";",
                                         "=",
                                         "{",
                                         "}",
                                         "\"",
                                         "\\",
                                         "#",
                                         "x",
                                         "y z",
                                         "1",
                                         "-",
                                         std::string(1, '\0'),
                                         "\xe9",
                                         "A = 1;",
                                         "S { ",
                                         "} ",
                                         "B = x y;",
                                         "# c\n",
                                         "K = \"a b\";",
                                         "\\\\",
                                         "\\;",
                                         "\\{",
                                         "\\\n"};
    std::string text;
    int length = static_cast<int>(random() % 60);
    for (int i = 0; i < length; ++i) {
        switch (random() % 200) {
        case 0: // the longest keyword and one character more
            text += std::string(1023 + random() % 2, 'K') + " = v;";
            break;
        case 1: // values at their limit, as one word or as words
            text += "V = " + std::string(1022 + random() % 4, 'v') + (random() % 2 ? " ;" : ";");
            break;
        case 2:
            text += "W =";
            for (int w = 0; w < 511 + static_cast<int>(random() % 3); ++w)
                text += " a";
            text += ";";
            break;
        case 3: // nesting around its bound
            for (int d = 0, n = 60 + static_cast<int>(random() % 8); d < n; ++d)
                text += "N { ";
            break;
        default:
            text += pieces[random() % std::size(pieces)];
        }
    }
    if (random() % 20 == 0) // an escape at the very end
        text += "E = \\";
    return text;
}

TEST_F(ReferenceTest, AgreesOnRandomTexts) {
    std::mt19937 random(13);
    std::map<std::string, int> outcomes;
    for (int round = 0; round < 10000; ++round) {
        std::string text = random_text(random);
        ParseResult result = parse(text);
        ReferenceResult expected = reference_read(text);
        std::string messages = take_stderr();
        SCOPED_TRACE("round " + std::to_string(round) + ": " + text.substr(0, 200));
        ASSERT_EQ(result.status, expected.status);
        std::string outcome = std::to_string(expected.status);
        if (!expected.messages.empty())
            outcome += " " + expected.messages.back().substr(
                                 0, expected.messages.back().find_first_of("\"("));
        ++outcomes[outcome];
        ASSERT_EQ(dump(result.tree.get()), expected.tree);
        // The log cuts long lines; the messages of the longest keywords are left out.
        bool long_message = false;
        for (const auto &message : expected.messages)
            long_message = long_message || message.size() > 900;
        if (!long_message) {
            ASSERT_EQ(messages, debug_lines(expected.messages));
        }
    }
    // Every way of ending turns up, so that the texts reach every rule.
    std::string seen;
    for (const auto &[outcome, times] : outcomes)
        seen += outcome + ": " + std::to_string(times) + "\n";
    EXPECT_EQ(outcomes.size(), 10u) << seen;
    for (const auto &[outcome, times] : outcomes)
        EXPECT_GE(times, 20) << seen;
}

} // namespace
} // namespace kv_test
