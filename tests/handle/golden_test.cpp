// golden_test.cpp: files through a read-write open and a close come out in the canonical
// layout byte for byte (golden/input_N -> golden/output_N, again unchanged on a second pass);
// refused files (golden/bad_input_N) give the code and messages of golden/error_N and stay as
// they were.
#include "handle_helpers.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace handle_test;
using korvimo_test::read_file;
using korvimo_test::StderrCapture;
using korvimo_test::write_file;

namespace {

const char *const work_file = "/tmp/golden.cfg";

int open_and_close(const std::string &path) {
    ConfigHandle *handle = nullptr;
    int code = hads_openconfig(path.c_str(), &handle, HADS_MODE_NOWAIT);
    if (code != HADS_OK) {
        hads_closeconfig(handle);
        return code;
    }
    return hads_closeconfig(handle);
}

} // namespace

TEST(Golden, InputsComeOutCanonical) {
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE("input_" + std::to_string(n));
        write_file(work_file, golden("input_" + std::to_string(n)));
        std::string expected = golden("output_" + std::to_string(n));
        ASSERT_EQ(open_and_close(work_file), HADS_OK);
        EXPECT_EQ(read_file(work_file), expected);
        ASSERT_EQ(open_and_close(work_file), HADS_OK);
        EXPECT_EQ(read_file(work_file), expected) << "second pass";
    }
}

TEST(Golden, BadInputsAreRefusedAndLeftAlone) {
    log_debug_to_stderr();
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE("bad_input_" + std::to_string(n));
        std::string input = golden("bad_input_" + std::to_string(n));
        std::string error = golden("error_" + std::to_string(n));
        size_t newline = error.find('\n');
        int expected_code = std::stoi(error.substr(0, newline));
        std::string expected_messages = error.substr(newline + 1);
        write_file(work_file, input);

        StderrCapture capture;
        int code = open_and_close(work_file);
        EXPECT_EQ(capture.finish(), expected_messages);
        EXPECT_EQ(code, expected_code);
        EXPECT_EQ(read_file(work_file), input);
    }
}
