// kv_test_util.h: what the tree, reader and schema tests share: parsing from a string,
// and a fixture that turns library debug messages on and captures them.
#ifndef KV_TEST_UTIL_H
#define KV_TEST_UTIL_H

#include "hads_config.h"
#include "hads_config_private.h"
#include "test_support.h"
#include "tree_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv_test {

using korvimo_test::tree_text;
using korvimo_test::tree_text_with_counts;

using korvimo_test::read_tree;
using korvimo_test::ReadTree;

// One reader case: the input, and what the reader must give for it.
struct ParseCase {
    const char *name;
    std::string input;
    int status;
    std::string tree;
    std::vector<std::string> messages;
};

// The standard error lines that hads_log writes for debug messages of the program "test".
std::string debug_lines(const std::vector<std::string> &messages);

// Turns on the library's debug messages for the test and captures standard error.
class DebugLog : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Everything written to standard error since the last call (or since SetUp).
    std::string take_stderr();
    // Parses each case's input and checks its status, tree, debug messages and the reader's
    // invariants on the tree.
    void expect_parses(const std::vector<ParseCase> &cases);

  private:
    std::optional<korvimo_test::StderrCapture> capture_;
};

} // namespace kv_test

#endif // KV_TEST_UTIL_H
