// netif_test.cpp: interface discovery from the hostname files of the local node and of the
// peer, and the lookup of a host's interface.
#include "hads_log.h"
#include "korvimo.h"
#include "test_support.h"
#include "tool_helpers.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;
using Rows = std::vector<std::pair<std::string, std::string>>;

Rows rows_of(const ValuesRow *row) {
    Rows rows;
    for (; row != nullptr; row = row->next) {
        std::string host =
            row->words[0] != nullptr && row->words[1] != nullptr ? row->words[1] : "<none>";
        rows.emplace_back(row->words[0] != nullptr ? row->words[0] : "<none>", host);
    }
    return rows;
}

// The order of the local rows is not part of what is tested, so they are sorted before the
// comparison. The peer tests compare the rows as they come.
Rows sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

class LocalDiscovery : public ::testing::Test {
  protected:
    // Messages must go to stderr for the capture in AnUnusableFileFailsTheDiscovery to prove that
    // there are none.
    void SetUp() override { tool_test::log_to_stderr(); }
    void TearDown() override { tool_test::remove_local_hostname_files(); }
};

TEST_F(LocalDiscovery, OneRowPerHostnameFile) {
    // "hostname." has no interface after the dot and gives no row. Only the first word of a line
    // is the host, so if2 gets "phys-a-net3". A line with nothing on it still gives a row, but one
    // without a host.
    tool_test::set_local_hostname_files({{"hostname.if0", "phys-a\n"},
                                         {"hostname.if1", "phys-a-net2\n"},
                                         {"hostname.", "ignored\n"},
                                         {"hostname.if2", "phys-a-net3 with words\n"},
                                         {"hostname.if3", "\n"}});
    ValuesRowList rows;
    ASSERT_EQ(ha_getnetifsfromfiles(rows.address(), nullptr), 0);
    EXPECT_EQ(
        sorted(rows_of(rows.get())),
        (Rows{
            {"if0", "phys-a"}, {"if1", "phys-a-net2"}, {"if2", "phys-a-net3"}, {"if3", "<none>"}}));
    EXPECT_EQ(ha_hostname_to_netif("phys-a-net2", rows.get()), "if1");
    EXPECT_EQ(ha_hostname_to_netif("phys-a", rows.get()), "if0");
    EXPECT_EQ(ha_hostname_to_netif("phys-b", rows.get()), std::nullopt);
    // The list still holds if3, whose host is missing. An empty or null name must not match that
    // row, and a search for an unknown host has to get past it.
    EXPECT_EQ(ha_hostname_to_netif("", rows.get()), std::nullopt);
    EXPECT_EQ(ha_hostname_to_netif(nullptr, rows.get()), std::nullopt);
    EXPECT_EQ(ha_hostname_to_netif("phys-a", nullptr), std::nullopt);
}

TEST_F(LocalDiscovery, NoHostnameFilesGiveNoRows) {
    tool_test::remove_local_hostname_files();
    ValuesRowList rows;
    // A local node without hostname files is a success with an empty list. For a peer the same
    // state is a failure, see APeerWithoutHostnameFilesFails.
    EXPECT_EQ(ha_getnetifsfromfiles(rows.address(), nullptr), 0);
    EXPECT_EQ(rows.get(), nullptr);
}

TEST_F(LocalDiscovery, AnUnusableFileFailsTheDiscovery) {
    // A usable file is exactly one line that ends with a newline and does not begin with "#", a
    // blank or a tab. The limit is 254 characters before the newline, 255 with it; one more fails.
    // A file with only a newline passes in OneRowPerHostnameFile, but a file of no bytes fails
    // here.
    struct Case {
        const char *what;
        std::string content;
        int result;
    } cases[] = {
        {"comment", "#phys-a\n", 19},
        {"leading blank", " phys-a\n", 19},
        {"leading tab", "\tphys-a\n", 19},
        {"second line", "phys-a\nphys-b\n", 19},
        {"second line without newline", "phys-a\nx", 19},
        {"empty file", "", 19},
        {"no newline", "phys-a", 19},
        {"255 characters", std::string(255, 'h') + "\n", 19},
        {"254 characters", std::string(254, 'h') + "\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tool_test::set_local_hostname_files({{"hostname.if0", c.content}});
        ValuesRowList rows;
        korvimo_test::StderrCapture capture;
        EXPECT_EQ(ha_getnetifsfromfiles(rows.address(), nullptr), c.result);
        // The discovery itself logs nothing. The caller learns of the failure from the result
        // alone.
        EXPECT_EQ(capture.finish(), "");
    }
}

// The peer has one private link, which gives the discovery a second name to try. Tests may change
// peer_ freely, because the framework builds a new fixture object for each of them.
class PeerDiscovery : public ::testing::Test {
  protected:
    void SetUp() override {
        tool_test::log_to_stderr();
        peer_.name = "phys-b";
        auto link = std::make_unique<PrivLink>();
        link->name = "phys-b-priv1";
        link->netif = "if1";
        peer_.privlinks.push_back(std::move(link));
    }
    void TearDown() override { tool_test::set_peer_hostname_files({}); }
    PhysHost peer_;
};

TEST_F(PeerDiscovery, ReadsTheFilesThroughTheRemoteShell) {
    tool_test::set_peer_hostname_files(
        {{"hostname.hme0", "phys-b\n"}, {"hostname.hme1", "phys-b-net2\n"}});
    ValuesRowList rows;
    ASSERT_EQ(ha_getnetifsfromfiles(rows.address(), &peer_), 0);
    EXPECT_EQ(rows_of(rows.get()), (Rows{{"hme0", "phys-b"}, {"hme1", "phys-b-net2"}}));
    // One call lists the files and one more reads each file, so two files make three calls.
    EXPECT_EQ(tool_test::peer_hosts_asked(), "phys-b\nphys-b\nphys-b\n");
}

TEST_F(PeerDiscovery, ARefusalIsAskedAgainThroughThePrivateLink) {
    tool_test::set_peer_hostname_files({{"hostname.hme0", "phys-b\n"}});
    tool_test::refuse_peer("phys-b");
    ValuesRowList rows;
    ASSERT_EQ(ha_getnetifsfromfiles(rows.address(), &peer_), 0);
    EXPECT_EQ(rows_of(rows.get()), (Rows{{"hme0", "phys-b"}}));
    // After the refusal the private name is used for the rest of the work, the listing and the one
    // file, and phys-b is not asked again.
    EXPECT_EQ(tool_test::peer_hosts_asked(), "phys-b\nphys-b-priv1\nphys-b-priv1\n");
}

TEST_F(PeerDiscovery, ASecondRefusalEndsWithNoRows) {
    tool_test::set_peer_hostname_files({{"hostname.hme0", "phys-b\n"}});
    tool_test::refuse_peer("phys-b");
    tool_test::refuse_peer("phys-b-priv1");
    ValuesRowList rows;
    // With both names refused the result is still 0, so a caller has to look at the list to see
    // that nothing was found. A peer that answers but has no files gives 19 instead.
    EXPECT_EQ(ha_getnetifsfromfiles(rows.address(), &peer_), 0);
    EXPECT_EQ(rows.get(), nullptr);
}

TEST_F(PeerDiscovery, APeerWithoutHostnameFilesFails) {
    tool_test::set_peer_hostname_files({});
    ValuesRowList rows;
    EXPECT_EQ(ha_getnetifsfromfiles(rows.address(), &peer_), 19);
}

TEST_F(PeerDiscovery, AnUnusableFileOnThePeerFails) {
    tool_test::set_peer_hostname_files(
        {{"hostname.hme0", "phys-b\n"}, {"hostname.hme1", "#phys-b-net2\n"}});
    ValuesRowList rows;
    EXPECT_EQ(ha_getnetifsfromfiles(rows.address(), &peer_), 19);
    // The row read before the bad file stays in the list, so a failed result does not mean an
    // empty list.
    EXPECT_EQ(rows_of(rows.get()), (Rows{{"hme0", "phys-b"}}));
}

// Names from the peer and from the 1.3 file reach the commands as single words and run
// nothing: a broken quoting would make the stand-in's shells create /tmp/pwned.
TEST_F(PeerDiscovery, HostileNamesArriveAsOneWord) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The hostile names run touch with a relative path. Working in /tmp fixes where a file from a
    // local shell would appear.
    ASSERT_EQ(chdir("/tmp"), 0);
    // The name mixes a closing quote, a semicolon, $( ) and backquotes, so that quoting which
    // handles just one of them is caught. The expected interface is the part after "hostname." up
    // to the first blank, "a';touch".
    const std::string hostile_file = "hostname.a';touch pwned;'$(touch pwned)`touch pwned`";
    tool_test::set_peer_hostname_files({{hostile_file, "phys-b\n"}});
    // The leading "-" also checks that the host name is not taken for an option of the command.
    peer_.name = "-x'; touch pwned; '\"$(touch pwned)\" b";
    ValuesRowList rows;
    EXPECT_EQ(ha_getnetifsfromfiles(rows.address(), &peer_), 0);
    EXPECT_EQ(rows_of(rows.get()), (Rows{{"a';touch", "phys-b"}}));
    // Two calls, the listing and one file, each with the complete name on one line. A name split
    // at its blanks or expanded by a shell would look different here.
    EXPECT_EQ(tool_test::peer_hosts_asked(), peer_.name + "\n" + peer_.name + "\n");
    EXPECT_FALSE(korvimo_test::file_exists("/tmp/pwned"));
    EXPECT_FALSE(korvimo_test::file_exists("/tmp/peer/pwned"));
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_EQ(chdir(cwd), 0);
}

} // namespace
