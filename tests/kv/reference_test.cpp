// reference_test.cpp: the library's reader and the reference reader agree, status, tree and
// debug messages, on ten thousand random texts made of the grammar's pieces; and the open's
// sources (a file read in small chunks, text in memory) read them as the stream does.
#include "hads_config_line_places.h"
#include "hads_config_reader.h"
#include "kv_test_util.h"
#include "reference_reader.h"

#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <unistd.h>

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
        ReadTree result = read_tree(text);
        ReferenceResult expected = reference_read(text);
        std::string messages = take_stderr();
        SCOPED_TRACE("round " + std::to_string(round) + ": " + text.substr(0, 200));
        ASSERT_EQ(result.status, expected.status);
        std::string outcome = std::to_string(expected.status);
        if (!expected.messages.empty())
            outcome += " " + expected.messages.back().substr(
                                 0, expected.messages.back().find_first_of("\"("));
        ++outcomes[outcome];
        ASSERT_EQ(tree_text(result.tree.get()), expected.tree);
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

// What one reading gave: status, tree, places (with the problem's line) and messages.
struct Reading {
    int status = -1;
    std::string tree;
    std::string places;
    size_t entry_lines = 0;
    std::string messages;
};

class OpenSourceTest : public DebugLog {
  public:
    using DebugLog::take_stderr;
};

template <class Read> Reading read_with(OpenSourceTest &log, Read read) {
    hads::LinePlaces places;
    KvNode *head = nullptr;
    Reading reading;
    reading.status = read(&head, &places);
    hads::KvChainPtr tree(head);
    reading.tree = tree_text(tree.get());
    reading.places = korvimo_test::tree_lines_text(tree.get(), places) + " problem@" +
                     std::to_string(places.problem_line);
    reading.entry_lines = places.entry_line.size();
    reading.messages = log.take_stderr();
    return reading;
}

void expect_same(const Reading &got, const Reading &expected) {
    EXPECT_EQ(got.status, expected.status);
    EXPECT_EQ(got.tree, expected.tree);
    EXPECT_EQ(got.places, expected.places);
    EXPECT_EQ(got.entry_lines, expected.entry_lines);
    EXPECT_EQ(got.messages, expected.messages);
}

// Chunks from one byte up, so that keywords, values, escapes, comments and line ends straddle
// chunk boundaries everywhere; texts of several random ones, longer than the larger chunks; and
// now and then a pipe.
TEST_F(OpenSourceTest, ReadsRandomTextsAsTheStreamDoes) {
    const char *path = "/tmp/reference.cfg";
    const size_t chunks[] = {1, 2, 3, 5, 8, 61, 1024};
    std::mt19937 random(29);
    std::map<int, int> open_failures;
    for (int round = 0; round < 3000; ++round) {
        std::string text = random_text(random);
        for (int more = static_cast<int>(random() % 4); more > 0; --more)
            text += random_text(random);
        size_t chunk = chunks[static_cast<size_t>(round) % std::size(chunks)];
        SCOPED_TRACE("round " + std::to_string(round) + ", chunk " + std::to_string(chunk) + ": " +
                     text.substr(0, 200));
        korvimo_test::write_file(path, text);
        take_stderr();
        hads::ReadChunkSetting size(chunk);

        Reading stream = read_with(*this, [&](KvNode **head, hads::LinePlaces *places) {
            FILE *file = std::fopen(path, "r");
            int status = hads::parse_config_with_places(file, head, places);
            std::fclose(file);
            return status;
        });
        Reading chunked = read_with(*this, [&](KvNode **head, hads::LinePlaces *places) {
            int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            int status = hads::parse_descriptor(fd, head, places);
            ::close(fd);
            return status;
        });
        Reading kept = read_with(*this, [&](KvNode **head, hads::LinePlaces *places) {
            return hads::parse_text(text, head, places);
        });
        expect_same(chunked, stream);
        expect_same(kept, stream);
        // A pipe cannot seek: it is read from where it stands.
        if (round % 10 == 0 && text.size() < 60000) {
            Reading piped = read_with(*this, [&](KvNode **head, hads::LinePlaces *places) {
                int ends[2];
                EXPECT_EQ(::pipe(ends), 0);
                EXPECT_EQ(::write(ends[1], text.data(), text.size()),
                          static_cast<ssize_t>(text.size()));
                ::close(ends[1]);
                int status = hads::parse_descriptor(ends[0], head, places);
                ::close(ends[0]);
                return status;
            });
            expect_same(piped, stream);
        }

        // A failed read fails the open with the same code ('}' at the top level: 6), messages
        // and line; a read that succeeds leaves the rest to the checks of the tree.
        hads::LinePlaces places;
        ConfigHandle *raw = nullptr;
        int code = hads::open_config_with_places(path, &raw, HADS_MODE_READONLY, &places);
        hads::FreedHandlePtr handle(raw);
        std::string messages = take_stderr();
        if (stream.status != HADS_EOF) {
            EXPECT_EQ(code, stream.status == HADS_OK ? HADS_ECONFIG : stream.status);
            EXPECT_EQ(messages, stream.messages);
            EXPECT_EQ("problem@" + std::to_string(places.problem_line),
                      stream.places.substr(stream.places.rfind("problem@")));
            EXPECT_EQ(handle, nullptr);
            ++open_failures[stream.status];
        }
        if (HasFailure())
            return;
    }
    // Both ways a read fails reach the open often.
    EXPECT_GE(open_failures[HADS_OK], 20);
    EXPECT_GE(open_failures[HADS_ECONFIG], 200);
}

} // namespace
} // namespace kv_test
