// kv_test_util.cpp: string parsing and the debug-message fixture of the kv tests.
#include "kv_test_util.h"

#include "kv_invariants.h"

#include "hads_log.h"

#include <cstdio>

namespace kv_test {

// Runs tables of reader cases with standard error captured, comparing status, tree, messages and
// invariants; the capture lasts from SetUp to TearDown and is renewed at each reading.
std::string debug_lines(const std::vector<std::string> &messages) {
    std::string out;
    for (const auto &message : messages)
        out += "test:  DEBUG - " + message;
    return out;
}

void DebugLog::SetUp() {
    korvimo_test::log_debug_to_stderr();
    capture_.emplace();
}

void DebugLog::TearDown() {
    capture_.reset();
    korvimo_test::remove_file(HADS_DEBUG_MARKER);
    hads_setlog("test", HADS_LOG_STDERR, 0);
}

std::string DebugLog::take_stderr() {
    // Finishing ends the capture, so a new one must start at once. Without it, later messages
    // would go uncaught and the next call would finish a capture already ended.
    std::string text = capture_->finish();
    capture_.emplace();
    return text;
}

void DebugLog::expect_parses(const std::vector<ParseCase> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReadTree result = read_tree(c.input);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(tree_text(result.tree.get()), c.tree);
        EXPECT_EQ(take_stderr(), debug_lines(c.messages));
        EXPECT_EQ(invariant_violation(result.tree.get()), "");
    }
}

} // namespace kv_test
