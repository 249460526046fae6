// sandbox_test.cpp: the test programs run in a private namespace: the host's /etc, /tmp and
// /opt are out of reach, and the headers work from C.
#include "test_support.h"

#include <gtest/gtest.h>

extern "C" int korvimo_c_header_probe(void);

using namespace korvimo_test;

TEST(Sandbox, HeadersCompileAsC) {
    EXPECT_EQ(korvimo_c_header_probe(), 1);
}

TEST(Sandbox, TmpAndOptStartEmpty) {
    EXPECT_EQ(list_directory("/tmp"), "");
    EXPECT_EQ(list_directory("/opt"), "");
    EXPECT_EQ(list_directory("/etc/opt/QELWhadf/hadf"), "");
}

TEST(Sandbox, EtcIsWritable) {
    write_file("/etc/hostname.probe0", "phys-a\n");
    EXPECT_EQ(read_file("/etc/hostname.probe0"), "phys-a\n");
    remove_file("/etc/hostname.probe0");
}
