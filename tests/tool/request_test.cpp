// request_test.cpp: the request file up to a failing address lookup, and the reading of ARP
// table lines in both layouts.
#include "hads_log.h"
#include "korvimo.h"
#include "test_support.h"
#include "tool_helpers.h"

#include <gtest/gtest.h>

namespace {

using tool_test::fatal;

// The numbers are hexadecimal, and the address may be the fourth word or, after a flags word, the
// fifth. In the third case the flags word "A" is itself a hexadecimal digit and must not be taken
// for the start of the address. A host of 255 characters is accepted, and one of 256 makes the
// line no entry.
TEST(ArpLine, Layouts) {
    struct Case {
        std::string line;
        // An empty value means that the line is no entry. The loop then goes on to the next case,
        // so the numbers and fits given in such a row are not compared.
        std::optional<std::string> host;
        std::vector<uint32_t> numbers;
        // True when each number is at most 0xff. "100" is read as 0x100 and does not fit, while
        // "0ff" does, so the value counts and not the number of digits. "123456789" needs more
        // than 32 bits and is held at 0xffffffff.
        bool fits;
    } cases[] = {
        {"hme0   phys-b               255.255.255.255          08:00:20:aa:bb:cc\n",
         "phys-b",
         {8, 0, 0x20, 0xaa, 0xbb, 0xcc},
         true},
        {"hme0   phys-a               255.255.255.255 SPLA     08:00:20:11:22:33\n",
         "phys-a",
         {8, 0, 0x20, 0x11, 0x22, 0x33},
         true},
        {"hme0 phys-a 255.255.255.255 A 02:04:06:0a:0b:0c",
         "phys-a",
         {2, 4, 6, 0xa, 0xb, 0xc},
         true},
        {"le0 host mask 1:2:3:4:5:6 trailing words\n", "host", {1, 2, 3, 4, 5, 6}, true},
        {"le0 host mask 0ff:0:0:0:0:0\n", "host", {0xff, 0, 0, 0, 0, 0}, true},
        {"le0 host mask 100:0:0:0:0:0\n", "host", {0x100, 0, 0, 0, 0, 0}, false},
        {"le0 host mask 1:2:3:4:5:123456789\n", "host", {1, 2, 3, 4, 5, 0xffffffff}, false},
        {"le0 " + std::string(255, 'h') + " mask 1:2:3:4:5:6\n",
         std::string(255, 'h'),
         {1, 2, 3, 4, 5, 6},
         true},
        {"le0 " + std::string(256, 'h') + " mask 1:2:3:4:5:6\n", std::nullopt, {}, true},
        {"Net to Media Table: IPv4\n", std::nullopt, {}, true},
        {"Device   IP Address               Mask      Flags      Phys Addr\n",
         std::nullopt,
         {},
         true},
        {"------ -------------------- --------------- -------- ---------------\n",
         std::nullopt,
         {},
         true},
        {"le0 host mask 1:2:3:4:5\n", std::nullopt, {}, true},
        {"le0 host mask 1: 2:3:4:5:6\n", "host", {1, 2, 3, 4, 5, 6}, true},
        {"le0 host mask 1 :2:3:4:5:6\n", std::nullopt, {}, true},
        {"\n", std::nullopt, {}, true},
    };
    for (const Case &c : cases) {
        // The trace is cut to 80 characters because two of the lines carry host names of 255 and
        // 256 characters.
        SCOPED_TRACE(c.line.substr(0, 80));
        std::optional<korvimo::ArpEntry> entry = korvimo::parse_arp_line(c.line);
        // This has to be an ASSERT: the lines below read both the entry and the expected host, and
        // one of them would be empty if they disagreed.
        ASSERT_EQ(entry.has_value(), c.host.has_value());
        if (!entry)
            continue;
        EXPECT_EQ(entry->host, *c.host);
        EXPECT_EQ(std::vector<uint32_t>(entry->numbers, entry->numbers + 6), c.numbers);
        EXPECT_EQ(entry->fits, c.fits);
    }
}

// The hosts that answer and the ARP table are given through set_network. TearDown sets both to
// empty, so a test that needs an answering host must say so itself.
class RequestWriter : public ::testing::Test {
  protected:
    void SetUp() override { tool_test::log_to_stderr(); }
    void TearDown() override {
        korvimo_test::remove_file(kPath);
        tool_test::set_network({}, "");
    }
    static constexpr const char *kPath = "/tmp/request";
};

// phys-a has a flags word and phys-b has none, so both layouts occur in one table, below header
// lines that must be passed over.
constexpr const char *kArpTable =
    "Net to Media Table\n"
    "Device   IP Address               Mask      Flags   Phys Addr\n"
    "------ -------------------- --------------- ----- ---------------\n"
    "hme0   phys-a               255.255.255.255 SP    08:00:20:0a:00:01\n"
    "hme0   phys-b               255.255.255.255       08:00:20:0b:00:02\n";

// The address of a host that answers ping and is in the table; a host that does not answer
// gets none, even when the table lists it.
TEST_F(RequestWriter, AddressesOfAnsweringHostsOnly) {
    // The two failures have different causes: phys-b is in the table but does not answer, and
    // phys-c answers but is not in the table. The address found is written without leading zeros,
    // so 08:00:20:0a:00:01 becomes 8:0:20:a:0:1.
    tool_test::set_network({"phys-a", "phys-c"}, kArpTable);
    struct Case {
        const char *host;
        int result;
        const char *address;
    } cases[] = {
        {"phys-a", 0, "8:0:20:a:0:1"},
        {"phys-b", 19, ""},
        {"phys-c", 19, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        // The old value shows that a failed lookup empties the string and does not leave the
        // address of an earlier host in it.
        std::string address = "stale";
        EXPECT_EQ(findetheraddr(c.host, &address), c.result);
        EXPECT_EQ(address, c.address);
    }
}

// Node 0's address is found, node 1 does not answer, so the file ends at node 1's name lines.
TEST_F(RequestWriter, AnAddressThatIsNotFoundEndsTheFile) {
    tool_test::set_network({"phys-a"}, kArpTable);
    auto config = tool_test::make_model(1, 1);
    korvimo_test::StderrCapture capture;
    EXPECT_EQ(write_requestfile(config.get(), kPath), 19);
    EXPECT_EQ(tool_test::log_lines(capture.finish()),
              fatal("unable to determine phys-b's ethernet address\n"));
    // In IF00 and IF01 the first digit is the node and the second the private link. Node 1 gets
    // its name and architecture, then the lookup fails where PHYS1 would follow, and its IF lines
    // are missing as well.
    EXPECT_EQ(korvimo_test::read_file(kPath),
              "CLUSTNAME=lh-a_lh-b\nNET_IF_TYPE=ether\nNODE0=phys-a\n"
              "NODEARCH0=other\nPHYS0=8:0:20:a:0:1\nIF00=if1\nIF01=if2\n"
              "NODE1=phys-b\nNODEARCH1=other\n");
}

TEST_F(RequestWriter, ARequestFileThatCannotBeOpened) {
    auto config = tool_test::make_model(1, 1);
    korvimo_test::StderrCapture capture;
    // The directory does not exist, so creating the file fails and the log holds the open error
    // alone, with no message about an address.
    EXPECT_EQ(write_requestfile(config.get(), "/tmp/no-such-dir/request"), 19);
    EXPECT_EQ(capture.finish(), fatal("cannot open \"/tmp/no-such-dir/request\"\n"));
}

// The name starts like an option and carries quotes and two forms of command substitution. The
// result 19 is also what a host without an answer gets, so the absence of /tmp/pwned is the check
// that shows no shell acted on the name.
TEST_F(RequestWriter, AHostileNodeNameRunsNothing) {
    std::string address = "stale";
    EXPECT_EQ(
        findetheraddr("-c'; touch /tmp/pwned; '$(touch /tmp/pwned)`touch /tmp/pwned`", &address),
        19);
    EXPECT_EQ(address, "");
    EXPECT_FALSE(korvimo_test::file_exists("/tmp/pwned"));
}

} // namespace
