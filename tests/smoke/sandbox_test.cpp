// sandbox_test.cpp: the test programs run in a private namespace: the host's /etc, /tmp and
// /opt are out of reach, and the headers work from C.
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

extern "C" int korvimo_c_header_probe(void);

using namespace korvimo_test;

TEST(Sandbox, HeadersCompileAsC) {
    EXPECT_EQ(korvimo_c_header_probe(), 1);
}

// Empty but for the checkout's own trees, when the checkout lies there.
TEST(Sandbox, TmpAndOptStartEmpty) {
    EXPECT_EQ(list_directory("/tmp"), kept_names("/tmp"));
    EXPECT_EQ(list_directory("/opt"), kept_names("/opt"));
    EXPECT_EQ(list_directory("/etc/opt/QELWhadf/hadf"), "");
}

// The program's own file stays reachable by its path wherever the checkout lies (under /tmp
// too), as the tests' fixture libraries and catalogues in the build tree do.
TEST(Sandbox, BuildTreeStaysVisible) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    EXPECT_TRUE(file_exists(self)) << self;
}

TEST(Sandbox, EtcIsWritable) {
    write_file("/etc/hostname.probe0", "phys-a\n");
    EXPECT_EQ(read_file("/etc/hostname.probe0"), "phys-a\n");
    remove_file("/etc/hostname.probe0");
}
