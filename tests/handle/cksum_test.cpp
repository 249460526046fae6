// cksum_test.cpp: the CKSUM checksum against the system's own sum program, signed bytes, the
// check of a stored checksum and the handle's checksum state.
#include "handle_helpers.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace handle_test;
using korvimo_test::StderrCapture;

namespace {

// The first field of what `sum` prints for a file holding text.
unsigned system_sum(const std::string &text) {
    korvimo_test::write_file("/tmp/sum-input", text);
    FILE *pipe = ::popen("sum /tmp/sum-input", "r");
    // The ASSERT macros return without a value, so a function that returns a number has to use
    // EXPECT.
    EXPECT_NE(pipe, nullptr);
    unsigned value = 0;
    // Reads only the checksum and leaves the block count that follows. %u reads decimal, so
    // leading zeros do no harm.
    EXPECT_EQ(std::fscanf(pipe, "%u", &value), 1);
    EXPECT_EQ(::pclose(pipe), 0);
    return value;
}

struct SumCase {
    const char *file;
    const char *keys_and_values; // written out by hand, frame entries left out
};

// Each key is followed by its values, with no blanks, "=", ";" or braces between them. A block
// adds its own key before its contents, and a frame entry is dropped together with its value, as
// the x of END = x shows.
const SumCase sum_cases[] = {
    {"HOSTNAME = a b c d;", "HOSTNAMEabcd"},
    {"", ""},
    {"BEGIN; CKSUM = 12345; END;", ""},
    {"BEGIN; CKSUM = 1; SYSLOG = local3; CLUSTERNAME = demo; END;", "SYSLOGlocal3CLUSTERNAMEdemo"},
    {"SERVICE { SERVICE_NAME = nfs; SERVICE_METHODS { SERVICE_METHOD { METHOD_TYPE = START; "
     "METHOD_PATH = /opt/nfs/start; } } }",
     "SERVICESERVICE_NAMEnfsSERVICE_METHODSSERVICE_METHODMETHOD_TYPESTARTMETHOD_PATH/opt/nfs/"
     "start"},
    // Frame keywords are left out at every depth.
    {"S { END = x; A = 1; B { BEGIN; CKSUM = 7; D = x y; } }", "SA1BDxy"},
    {"EMPTY {} LONG = ~!@$%^&*()_+=-`[]|:',./<>? ;", "EMPTYLONG~!@$%^&*()_+=-`[]|:',./<>?"},
};

} // namespace

TEST(Checksum, EqualsTheSystemSumOfKeysAndValues) {
    for (const SumCase &c : sum_cases) {
        SCOPED_TRACE(c.file);
        hads::KvChainPtr tree = parse_text(c.file);
        EXPECT_EQ(hads_get_cksum(tree.get(), 0), system_sum(c.keys_and_values));
    }
}

// Pins the algorithm without the sum program. H is 72; O gives 72 / 2 + 79 = 115; S gives 57 +
// 32768 + 83 = 32908, as the low bit of 115 moves to the top; the d at the end gives 4767 + 100 =
// 4867.
TEST(Checksum, ExampleTreeGives4867) {
    hads::KvChainPtr tree = parse_text("BEGIN; HOSTNAME = a b c d; END;");
    EXPECT_EQ(hads_get_cksum(tree.get(), 0), 4867u);
}

TEST(Checksum, RunningSumContinuesOverLists) {
    hads::KvChainPtr first = parse_text("SYSLOG = local3;");
    hads::KvChainPtr second = parse_text("CLUSTERNAME = demo;");
    // The inner call runs first and its result is the starting sum of the outer one, so two lists
    // sum like one joined text.
    EXPECT_EQ(hads_get_cksum(second.get(), hads_get_cksum(first.get(), 0)),
              system_sum("SYSLOGlocal3CLUSTERNAMEdemo"));
}

TEST(Checksum, HighBytesCountAsNegative) {
    // A = 65; then (65 >> 1) + 32768 * 1 + (0xFF - 256) = 32799. Unsigned bytes would give
    // 33055, which is what the system's sum says.
    hads::KvChainPtr tree = parse_text("A = \xff;");
    EXPECT_EQ(hads_get_cksum(tree.get(), 0), 32799u);
    EXPECT_EQ(system_sum("A\xff"), 33055u);
}

TEST(Checksum, ARunningSumWiderThan16BitsIsRotatedAsANumberFirst) {
    // 0x10001 >> 1 = 0x8000, plus 1 << 15 for its low bit, plus 'A' (65): 0x10041, cut to 65.
    hads::KvChainPtr tree = parse_text("A;");
    EXPECT_EQ(hads_get_cksum(tree.get(), 0x10001), 65u);
    // Without entries the starting sum comes back as it is, not even cut to 16 bits.
    EXPECT_EQ(hads_get_cksum(nullptr, 0x12345), 0x12345u);
}

TEST(Checksum, HandBuiltEntriesWithoutKeyOrValueAddNothing) {
    // A value without a key is skipped too: zzz must not show up in the sum.
    KvNode nameless{nullptr, 0, KV_VALUE, const_cast<char *>("zzz"), nullptr};
    KvNode empty{const_cast<char *>("A"), 0, KV_VALUE, nullptr, &nameless};
    EXPECT_EQ(hads_get_cksum(&empty, 0), system_sum("A"));
}

// Code 6 means that the CKSUM entry is missing or unreadable, 8 that its number differs from the
// sum passed in. That sum is the caller's and is not computed from the tree, so the files need no
// matching contents. Numbers are compared, not text: 04867 equals 4867.
TEST(CheckCksum, CodesAndMessages) {
    struct Case {
        const char *file;
        uint32_t sum;
        int code;
        const char *message;
    } cases[] = {
        {"BEGIN; CKSUM = 04867; END;", 4867, 0, ""},
        {"CKSUM = 4867;", 4867, 0, ""},
        {"BEGIN; END;", 0, 6, "test:  DEBUG - Configuration warning - cannot find CKSUM keyword\n"},
        {"CKSUM { }", 0, 6, "test:  DEBUG - Configuration warning - invalid CKSUM keyword\n"},
        {"CKSUM = 1 2;", 0, 6, "test:  DEBUG - Configuration warning - invalid CKSUM keyword\n"},
        {"CKSUM = 12a;", 0, 6,
         "test:  DEBUG - Configuration warning - unexpected byte in CKSUM value\n"},
        {"CKSUM = -1;", 0, 6,
         "test:  DEBUG - Configuration warning - unexpected byte in CKSUM value\n"},
        {"CKSUM = 01234;", 4867, 8,
         "test:  DEBUG - Configuration warning - checksum mismatch (CKSUM=01234, "
         "expected=04867)\n"},
        // A number too large for 32 bits must not wrap round onto the sum.
        {"CKSUM = 4294971163;", 4867, 8,
         "test:  DEBUG - Configuration warning - checksum mismatch (CKSUM=4294967295, "
         "expected=04867)\n"},
        // Only the first CKSUM counts.
        {"CKSUM = 00007; CKSUM = 00008;", 7, 0, ""},
    };
    // Without this the DEBUG messages would not reach the capture below.
    log_debug_to_stderr();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        hads::KvChainPtr tree = parse_text(c.file);
        // Starts after the parse, so that only messages of the check are compared.
        StderrCapture capture;
        EXPECT_EQ(hads_check_cksum(tree.get(), c.sum), c.code);
        EXPECT_EQ(capture.finish(), c.message);
    }
}

// badcksum becomes 0 when the stored sum matches, the stored number when it does not, and 99999,
// more than 16 bits can hold, when there is no readable CKSUM. A stored 00000 also gives 0,
// although the real sum is 4867.
TEST(SetCksum, BadcksumFollowsTheStoredValue) {
    struct Case {
        const char *file;
        uint32_t badcksum;
    } cases[] = {
        {"BEGIN; CKSUM = 04867; HOSTNAME = a b c d; END;", 0},
        {"BEGIN; CKSUM = 01234; HOSTNAME = a b c d; END;", 1234},
        {"BEGIN; CKSUM = 00000; HOSTNAME = a b c d; END;", 0},
        {"BEGIN; HOSTNAME = a b c d; END;", 99999},
        {"BEGIN; CKSUM = 4x; HOSTNAME = a b c d; END;", 99999},
        {"BEGIN; CKSUM { } END;", 99999},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ConfigHandle handle{};
        // No case expects 5, so a call that leaves the field alone fails.
        handle.badcksum = 5;
        // The handle is a plain local that frees nothing, so the released tree has to be freed by
        // hand at the end of the loop.
        handle.kvtree = parse_text(c.file).release();
        EXPECT_EQ(hads_set_cksum(&handle), &handle);
        EXPECT_EQ(handle.badcksum, c.badcksum);
        hads_freekv(handle.kvtree);
    }
    EXPECT_EQ(hads_set_cksum(nullptr), nullptr);
}
