// ctl_check_peer_test.cpp: the comparisons of check --peer: which entries of two 1.3 files and
// which fields of two nodes' services count as differences, and the place each is told at.
#include "ctl_check_peer.h"

#include <gtest/gtest.h>

using namespace korvimoctl;

namespace {

// The first word names the node in a message, the second is the place put before the line number.
// The peer's place already carries its node's name, so "phys-b:/h:2" comes out without the message
// adding anything.
const FileSide kHere{"this node", "/h"};
const FileSide kPeer{"phys-b", "phys-b:/h"};

// The check name does not appear in the text of a finding, so it is compared here. The checks are
// EXPECTs: a wrong finding is reported and its text still joins the list for the caller.
std::vector<std::string> texts(const Findings &findings) {
    std::vector<std::string> all;
    for (const Finding &finding : findings.all()) {
        EXPECT_EQ(finding.check, "peer");
        EXPECT_EQ(finding.severity, Severity::problem);
        all.push_back(finding_text(finding));
    }
    return all;
}

TEST(CheckPeer, EntriesOfA13File) {
    std::vector<EntryLine> entries =
        entries_of("# comment\n\nHOSTNAME  a\tb \n   # indented comment\nSYSLOG local0");
    // A fatal check, because the indexing below would read past the end of a shorter vector.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].words, (std::vector<std::string>{"HOSTNAME", "a", "b"}));
    EXPECT_EQ(entries[0].line, 3u);
    EXPECT_EQ(entries[1].words, (std::vector<std::string>{"SYSLOG", "local0"}));
    EXPECT_EQ(entries[1].line, 5u);
}

TEST(CheckPeer, DifferingEntriesAtTheirPlaces) {
    struct Case {
        const char *name;
        const char *here;
        const char *peer;
        std::vector<std::string> found;
    } cases[] = {
        {"other comment lines, blank lines and blanks", "A 1\n# x\nB  2\n", "\nA 1\nB\t2 \n", {}},
        {"a '#' after the words is one more word",
         "B 2\n",
         "B 2 #\n",
         {"/h:1: \"B 2\" is not in the file of phys-b",
          "phys-b:/h:1: \"B 2 #\" is not in the file of this node"}},
        {"identical", "A 1\nB 2\n", "A 1\n\nB 2\n", {}},
        {"one changed entry",
         "A 1\nB 2\nC 3\n",
         "A 1\nB 9\nC 3\n",
         {"/h:2: \"B 2\" is not in the file of phys-b",
          "phys-b:/h:2: \"B 9\" is not in the file of this node"}},
        {"a moved entry counts where it left and where it arrived",
         "A\nB\nC\n",
         "B\nC\nA\n",
         {"/h:1: \"A\" is not in the file of phys-b",
          "phys-b:/h:3: \"A\" is not in the file of this node"}},
        {"an entry on the peer only",
         "A\n",
         "A\nZ\n",
         {"phys-b:/h:2: \"Z\" is not in the file of this node"}},
        {"bytes of the peer escaped",
         "A\n",
         "A\x1b[1m\n",
         {"/h:1: \"A\" is not in the file of phys-b",
          "phys-b:/h:1: \"A\\033[1m\" is not in the file of this node"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Findings findings;
        // Each list goes with its own side, and a message about one side's entry names the other
        // node: "B 9" has its place on phys-b and is missing from this node.
        compare_entries(entries_of(c.here), kHere, entries_of(c.peer), kPeer, &findings);
        EXPECT_EQ(texts(findings), c.found);
    }
}

TEST(CheckPeer, LongFilesComparedFromTheFirstDifference) {
    std::string here;
    std::string peer;
    for (int i = 0; i < 3000; ++i) {
        here += "E " + std::to_string(i) + "\n";
        peer += "E " + std::to_string(i == 2999 ? -1 : i) + "\n";
    }
    Findings findings;
    compare_entries(entries_of(here), kHere, entries_of(peer), kPeer, &findings);
    EXPECT_EQ(texts(findings), (std::vector<std::string>{
                                   "/h:3000: \"E 2999\" is not in the file of phys-b",
                                   "phys-b:/h:3000: \"E -1\" is not in the file of this node"}));
}

// Both fields have defaults so that a case spells out just what it varies. Their order matters:
// differing fields are told in it, SERVICE_STATE before METHOD START.
ServiceFields service(const std::string &name, unsigned line, const std::string &state = "1",
                      const std::string &start = "bin/start 0") {
    return {name, line, {{"SERVICE_STATE", state}, {"METHOD START", start}}};
}

// The line of a service is its place and not part of the comparison: nfs at 9 here and at 12 on
// the peer is no difference. A differing field is told once, at this node's line, with both values
// in the message. A difference in order belongs to no single line, so its place is the bare path
// followed by both lists of names.
TEST(CheckPeer, DifferingServicesAtTheirPlaces) {
    const FileSide here{"this node", "/s"};
    const FileSide peer{"phys-b", "phys-b:/s"};
    struct Case {
        const char *name;
        std::vector<ServiceFields> here;
        std::vector<ServiceFields> peer;
        std::vector<std::string> found;
    } cases[] = {
        {"the same", {service("nfs", 9)}, {service("nfs", 12)}, {}},
        {"one more here, one more there",
         {service("nfs", 9), service("oracle", 60)},
         {service("nfs", 9), service("web", 70)},
         {"/s:60: service oracle is not registered on phys-b",
          "phys-b:/s:70: service web is not registered on this node"}},
        {"fields differ, each one told",
         {service("nfs", 9, "1", "bin/start 0")},
         {service("nfs", 9, "0", "bin/start 30")},
         {"/s:9: service nfs: SERVICE_STATE is \"1\" on this node, \"0\" on phys-b",
          "/s:9: service nfs: METHOD START is \"bin/start 0\" on this node, \"bin/start 30\" on "
          "phys-b"}},
        {"the same services in another order",
         {service("nfs", 9), service("oracle", 60)},
         {service("oracle", 9), service("nfs", 60)},
         {"/s: the services are registered in another order: nfs, oracle on this node, oracle, "
          "nfs on phys-b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Findings findings;
        compare_services(c.here, here, c.peer, peer, &findings);
        EXPECT_EQ(texts(findings), c.found);
    }
}

} // namespace
