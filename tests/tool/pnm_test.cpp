// pnm_test.cpp: /etc/pnmconfig: the adapter groups of the local node, the replacement of the old
// file, the temporary file that never stays, and the failures.
#include "hads_log.h"
#include "korvimo.h"
#include "korvimo_process_values.h"
#include "test_support.h"
#include "tool_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tool_test::fatal;

// These tests call write_pnmconfig directly, so the fixture sets up the log and the local node
// name itself. The comparison of /tmp before and after belongs to every test here, which means a
// test may not leave a file of its own there, and another program writing to /tmp would make it
// fail.
class PnmWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        tool_test::log_to_stderr();
        localnodename = "phys-a";
        tmp_before_ = korvimo_test::list_directory("/tmp");
    }
    void TearDown() override {
        EXPECT_EQ(korvimo_test::list_directory("/tmp"), tmp_before_);
        korvimo_test::remove_file("/etc/pnmconfig");
        localnodename = nullptr;
    }
    int write(UpgradeConfig *config, std::string *log) {
        korvimo_test::StderrCapture capture;
        int rc = write_pnmconfig(config, "/etc/pnmconfig");
        *log = capture.finish();
        return rc;
    }
    std::string tmp_before_;
};

TEST_F(PnmWriter, OneGroupPerPublicLinkOfTheLocalNode) {
    struct Case {
        const char *local;
        int networks;
        std::string content;
    } cases[] = {
        {"phys-a", 3, "nafo0\tqe0\nnafo1\tqe1\nnafo2\tqe2\n"},
        {"phys-b", 1, "nafo0\thme0\n"},
        {"phys-c", 2, ""},
        {"PHYS-A", 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.local);
        // The old text has 40 characters and the longest new content 30, so a file that was
        // overwritten but not cut would show a tail.
        korvimo_test::write_file("/etc/pnmconfig", "old content that is longer than the new\n");
        // The name is compared exactly: "PHYS-A" finds no node, just as the unknown "phys-c" does.
        // Both give an empty file and status 0, not an error.
        localnodename = c.local;
        auto config = tool_test::make_model(c.networks, 1);
        std::string log;
        ASSERT_EQ(write(config.get(), &log), 0);
        EXPECT_EQ(log, "");
        EXPECT_EQ(korvimo_test::read_file("/etc/pnmconfig"), c.content);
    }
}

// The first link has its interface and only the second lacks one. The unchanged old file shows
// that no part of the new content reaches it before all the groups are known.
TEST_F(PnmWriter, ALocalLinkWithoutInterfaceLeavesTheOldFile) {
    korvimo_test::write_file("/etc/pnmconfig", "nafo0\told\n");
    auto config = tool_test::make_model(2, 1);
    (*config->phosts)[0]->publiclinks[1]->netif.reset();
    std::string log;
    EXPECT_EQ(write(config.get(), &log), 19);
    EXPECT_EQ(log, fatal("physical host \"phys-a\" has no interface for \"phys-a-net1\"\n"));
    EXPECT_EQ(korvimo_test::read_file("/etc/pnmconfig"), "nafo0\told\n");
}

TEST_F(PnmWriter, APeerLinkWithoutInterfaceDoesNotMatter) {
    auto config = tool_test::make_model(1, 1);
    (*config->phosts)[1]->publiclinks[0]->netif.reset();
    std::string log;
    EXPECT_EQ(write(config.get(), &log), 0);
    EXPECT_EQ(korvimo_test::read_file("/etc/pnmconfig"), "nafo0\tqe0\n");
}

TEST_F(PnmWriter, APnmconfigThatCannotBeOpened) {
    ASSERT_EQ(mkdir("/etc/pnmconfig", 0755), 0);
    auto config = tool_test::make_model(1, 1);
    std::string log;
    EXPECT_EQ(write(config.get(), &log), 19);
    EXPECT_EQ(log, fatal("cannot open \"/etc/pnmconfig\"\n"));
    // The directory is removed here so that the following tests can write a file at this path.
    ASSERT_EQ(rmdir("/etc/pnmconfig"), 0);
}

} // namespace
