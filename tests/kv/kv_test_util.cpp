// kv_test_util.cpp: tree dump, string parsing and the debug-message fixture of the kv tests.
#include "kv_test_util.h"

#include "kv_invariants.h"

#include "hads_log.h"

#include <cstdio>

namespace kv_test {

namespace {

// Turns trees into one-line text and strings into trees, so that tests can compare both as plain
// strings. dump_list recurses into blocks and serves both dump functions, while parse sends its
// text through a temporary file. The DebugLog fixture brackets each test with the debug marker
// file and a capture of standard error, and expect_parses joins these pieces for a table of cases.
void dump_list(const KvNode *list, bool counts, std::string &out) {
    for (const KvNode *entry = list; entry != nullptr; entry = entry->next) {
        if (entry != list)
            out += ' ';
        out += entry->key;
        if (counts)
            out += "#" + std::to_string(entry->count);
        switch (entry->type) {
        case KV_VALUE:
            // The text is not escaped; the dump stays unambiguous because a sound value never
            // contains a quote.
            out += "=\"" + std::string(static_cast<const char *>(entry->value)) + "\"";
            break;
        case KV_LIST: {
            out += "=(";
            char **words = static_cast<char **>(entry->value);
            for (char **word = words; *word != nullptr; ++word)
                out += std::string(word == words ? "" : " ") + "\"" + *word + "\"";
            out += ")";
            break;
        }
        case KV_BLOCK:
            out += "{";
            dump_list(static_cast<const KvNode *>(entry->value), counts, out);
            out += "}";
            break;
        default:
            // An unknown type shows up in the dump, so a comparison fails with a readable
            // difference.
            out += "?type" + std::to_string(entry->type);
        }
    }
}

} // namespace

std::string dump(const KvNode *list) {
    std::string out;
    dump_list(list, false, out);
    return out;
}

std::string dump_counts(const KvNode *list) {
    std::string out;
    dump_list(list, true, out);
    return out;
}

ParseResult parse(const std::string &text) {
    FILE *stream = std::tmpfile();
    // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void; hence
    // the separate return with status -1.
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr)
        return {-1, nullptr};
    EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), stream), text.size());
    // C requires repositioning between writing and reading the same stream; it also puts the
    // reader at the first byte.
    std::rewind(stream);
    KvNode *head = nullptr;
    int status = hads_parseconfig(stream, &head);
    std::fclose(stream);
    return {status, Tree(head)};
}

std::string debug_lines(const std::vector<std::string> &messages) {
    std::string out;
    // Each message brings its own newline. The prefix contains the program name that SetUp gives
    // to hads_setlog.
    for (const auto &message : messages)
        out += "test:  DEBUG - " + message;
    return out;
}

void DebugLog::SetUp() {
    // The marker exists before hads_setlog is called; TearDown likewise removes it before calling
    // hads_setlog again.
    korvimo_test::write_file(HADS_DEBUG_MARKER, "");
    hads_setlog("test", HADS_LOG_STDERR, 0);
    capture_.emplace();
}

void DebugLog::TearDown() {
    capture_.reset();
    korvimo_test::remove_file(HADS_DEBUG_MARKER);
    hads_setlog("test", HADS_LOG_STDERR, 0);
}

std::string DebugLog::take_stderr() {
    std::string text = capture_->finish();
    // finish() ends the capture, so a new one is started for whatever the test does next.
    capture_.emplace();
    return text;
}

void DebugLog::expect_parses(const std::vector<ParseCase> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ParseResult result = parse(c.input);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(dump(result.tree.get()), c.tree);
        // Also empties the capture, so this must run for every case, even one expecting no
        // messages.
        EXPECT_EQ(take_stderr(), debug_lines(c.messages));
        EXPECT_EQ(invariant_violation(result.tree.get()), "");
    }
}

} // namespace kv_test
