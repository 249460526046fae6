// convert_test.cpp: the conversion of a 1.3 file into the model, section by section: what each
// fills, the order, the preconditions, the 1.3 files that cannot describe two nodes, and the
// addresses of the CDB template.
#include "hads_log.h"
#include "korvimo.h"
#include "korvimo_process_values.h"
#include "test_support.h"
#include "tool_helpers.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using tool_test::fatal;

// Several tests overwrite or remove this file. SetUp writes it anew each time, so they need not
// put it back.
constexpr const char *kCdb = "/tmp/TEMPLATE.cdb";

// The address is the third field, in hexadecimal. The first line has two fields and is passed
// over, the second has capitals and must still give a.b.0.1, and the last repeats a key already
// seen, so ff.ff.ff.ff must not replace the first address found.
const std::string kCdbTemplate = "# the CDB template\n"
                                 "cluster.node.0.hahost 0a.0b.00.09\n"
                                 "cluster.node.0.hahost ip 0A.0B.00.01\n"
                                 "cluster.node.0.phost.0 ip 0a.0b.01.01\n"
                                 "cluster.node.0.phost.1 ip 0a.0b.02.01\n"
                                 "cluster.node.1.hahost ip 0a.0b.00.02\n"
                                 "cluster.node.1.phost.0 ip 0a.0b.01.02\n"
                                 "cluster.node.1.phost.1 ip 0a.0b.02.02\n"
                                 "cluster.node.0.hahost ip ff.ff.ff.ff\n";

// The model is put together from three sources: the keyword file given to convert(), the hostname
// files of both nodes and the CDB template. The fixture supplies the last two with values that
// suit two_node_hadfconfig(), so a test changes just the source it is about.
class Conversion : public ::testing::Test {
  protected:
    void SetUp() override {
        tool_test::log_to_stderr();
        // This global decides which node is the local one. The interfaces of phys-a come from the
        // local hostname files and those of phys-b from the peer's.
        localnodename = "phys-a";
        // A file's suffix is the interface and its content the host name on it: hostname.qe1
        // holding "phys-a-net2" gives qe1 to the link of that name. The two nodes use different
        // interface names, so mixing them up would show.
        tool_test::set_local_hostname_files(
            {{"hostname.qe0", "phys-a\n"}, {"hostname.qe1", "phys-a-net2\n"}});
        tool_test::set_peer_hostname_files(
            {{"hostname.hme0", "phys-b\n"}, {"hostname.hme1", "phys-b-net2\n"}});
        korvimo_test::write_file(kCdb, kCdbTemplate);
    }
    // localnodename is a global of the process and is cleared here, as are the hostname files, so
    // that later tests do not find interfaces left over from this fixture.
    void TearDown() override {
        tool_test::remove_local_hostname_files();
        tool_test::set_peer_hostname_files({});
        localnodename = nullptr;
    }

    // Runs the whole conversion of `hadfconfig`; the log goes to *log.
    int convert(const std::string &hadfconfig, UpgradeConfig *config, std::string *log) {
        // The handle lives for this call only, so the tests look at the model after the keyword
        // tree is gone. The capture starts once the file is open and holds the conversion's
        // messages alone.
        hads::HandlePtr handle = tool_test::open_keyword_file(hadfconfig);
        korvimo_test::StderrCapture capture;
        int rc = convrt_1_x_to_2_2(handle.get(), config, kCdb);
        *log = capture.finish();
        return rc;
    }
};

// Checks the members in the order the sections fill them, since later ones point into earlier
// ones: controllers to subnets, links to controllers, logical hosts to physical hosts and
// disksets. The pointers are compared by identity, because an equal copy would not do.
TEST_F(Conversion, ATwoNodeClusterGivesTheCompleteModel) {
    UpgradeConfig config;
    std::string log;
    ASSERT_EQ(convert(tool_test::two_node_hadfconfig(), &config, &log), 0) << log;
    EXPECT_EQ(log, "");

    ASSERT_EQ(config.hadisksets->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const HaDiskset &set = *(*config.hadisksets)[i];
        EXPECT_EQ(set.name, i == 0 ? "set-a" : "set-b");
        EXPECT_EQ(set.type, "DISKSET_TYPE_QMV");
        EXPECT_EQ(set.setname, set.name);
    }
    // Two private networks and two public ones make four. Ids start at 1, so the element at index
    // i has id i + 1, and each controller belongs to the subnet at its own index.
    ASSERT_EQ(config.subnets->size(), 4u);
    ASSERT_EQ(config.netctlrs->size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*config.subnets)[i]->id, i + 1);
        EXPECT_EQ((*config.subnets)[i]->protocol, "PROTOCOL_TYPE_INET_V4");
        EXPECT_EQ((*config.netctlrs)[i]->id, i + 1);
        EXPECT_EQ((*config.netctlrs)[i]->subnet, (*config.subnets)[i].get());
    }
    // Controllers 0 and 1 are the private ones and 2 and 3 the public ones. The checks below rely
    // on this order.
    NetCtlr *ctlr[4];
    for (size_t i = 0; i < 4; ++i)
        ctlr[i] = (*config.netctlrs)[i].get();

    ASSERT_EQ(config.phosts->size(), 2u);
    const PhysHost &a = *(*config.phosts)[0];
    const PhysHost &b = *(*config.phosts)[1];
    EXPECT_EQ(a.name, "phys-a");
    EXPECT_EQ(b.name, "phys-b");
    // Both hosts must refer to the same controller objects, which is how the model says that their
    // links are on one network.
    for (const PhysHost *host : {&a, &b}) {
        SCOPED_TRACE(host->name);
        ASSERT_EQ(host->privlinks.size(), 2u);
        EXPECT_EQ(host->privlinks[0]->netif, "if1");
        EXPECT_EQ(host->privlinks[0]->name, host->name + "-priv1");
        EXPECT_EQ(host->privlinks[0]->netctlr, ctlr[0]);
        EXPECT_EQ(host->privlinks[1]->netif, "if2");
        EXPECT_EQ(host->privlinks[1]->netctlr, ctlr[1]);
        ASSERT_EQ(host->publiclinks.size(), 2u);
        EXPECT_EQ(host->publiclinks[0]->name, host->name);
        EXPECT_EQ(host->publiclinks[0]->netctlr, ctlr[2]);
        EXPECT_EQ(host->publiclinks[1]->name, host->name + "-net2");
        EXPECT_EQ(host->publiclinks[1]->netctlr, ctlr[3]);
    }
    EXPECT_EQ(a.publiclinks[0]->netif, "qe0");
    EXPECT_EQ(a.publiclinks[1]->netif, "qe1");
    EXPECT_EQ(b.publiclinks[0]->netif, "hme0");
    EXPECT_EQ(b.publiclinks[1]->netif, "hme1");

    // The bytes are written without leading zeros, so "0a.0b.01.01" becomes a.b.1.1. Node 0 of the
    // template is the first physical host and node 1 the second, and phost.0 and phost.1 are its
    // private links in order.
    EXPECT_EQ(a.hahostaddr, "a.b.0.1");
    EXPECT_EQ(a.privlinks[0]->addr, "a.b.1.1");
    EXPECT_EQ(a.privlinks[1]->addr, "a.b.2.1");
    EXPECT_EQ(b.hahostaddr, "a.b.0.2");
    EXPECT_EQ(b.privlinks[0]->addr, "a.b.1.2");
    EXPECT_EQ(b.privlinks[1]->addr, "a.b.2.2");

    ASSERT_EQ(config.lhosts->size(), 2u);
    const char *names[] = {"lh-a", "lh-b"};
    for (size_t i = 0; i < 2; ++i) {
        const LogHost &lhost = *(*config.lhosts)[i];
        SCOPED_TRACE(lhost.name);
        EXPECT_EQ(lhost.name, names[i]);
        EXPECT_EQ(lhost.ordinal, i + 1);
        EXPECT_EQ(lhost.master, (*config.phosts)[i].get());
        // This is the address of the array inside config and not of a copy, so the pointer is good
        // only as long as config stays where it is.
        EXPECT_EQ(lhost.phosts, &*config.phosts);
        EXPECT_EQ(lhost.diskset, (*config.hadisksets)[i].get());
        ASSERT_EQ(lhost.publiclinks.size(), 2u);
        EXPECT_EQ(lhost.publiclinks[0]->name, names[i]);
        EXPECT_EQ(lhost.publiclinks[1]->name, std::string(names[i]) + "-net2");
        EXPECT_EQ(lhost.publiclinks[0]->netctlr, ctlr[2]);
        EXPECT_EQ(lhost.publiclinks[1]->netctlr, ctlr[3]);
        // A logical host's links get neither an interface nor a number from the conversion.
        // Interfaces belong to the physical hosts' links.
        for (const auto &link : lhost.publiclinks) {
            EXPECT_EQ(link->netif, std::nullopt);
            EXPECT_EQ(link->lognum, 0u);
        }
    }
    EXPECT_EQ(config.clustername, "lh-a_lh-b");
    // The conversion does not touch the mask. It is write_ccdfile that sets it.
    EXPECT_EQ(config.pdbapps, 0u);
}

// The file has no DISKSETNAME entry, so the diskset section fails with 19 and the conversion ends
// there. The unset members show that the later sections were not entered, not even with the
// entries they could have used.
TEST_F(Conversion, WithoutDisksetsOnlyTheFirstSectionRuns) {
    UpgradeConfig config;
    std::string log;
    EXPECT_EQ(
        convert("PRIVATELINK = if1 phys-a pa;\nHOSTNAME = phys-a lh-a phys-b -;\n", &config, &log),
        19);
    EXPECT_EQ(log, fatal("add_hadisksets:  internal error\n"));
    EXPECT_FALSE(config.subnets);
    EXPECT_FALSE(config.phosts);
}

TEST_F(Conversion, AFailingPhysicalHostSectionStopsTheConversion) {
    std::string hadf = tool_test::two_node_hadfconfig();
    // This changes the interface of phys-b's second private link to if3, which phys-a does not
    // have. There are still four entries, so the count is right and the pairing is what fails.
    hadf.replace(hadf.find("if2 phys-b"), 3, "if3");
    UpgradeConfig config;
    std::string log;
    EXPECT_EQ(convert(hadf, &config, &log), 6);
    EXPECT_EQ(log, fatal("add_phosts:  bad HA1.3 hadfconfig file\n"));
    EXPECT_FALSE(config.lhosts);
    EXPECT_FALSE(config.clustername);
}

// Two results are told apart. A wrong number of PRIVATELINK entries gives 19, while four entries
// that do not describe two nodes with two matching links each give 6. The HOSTNAME and DISKSETNAME
// entries are sound in each case, so the earlier sections pass and the message is that of
// add_phosts.
TEST_F(Conversion, PhysicalHostFailures) {
    const std::string hostnames = "HOSTNAME = phys-a lh-a phys-b lh-b;\nDISKSETNAME = s lh-a;\n";
    struct Case {
        const char *what;
        std::string privatelinks;
        int result;
        std::string message;
    } cases[] = {
        {"three entries",
         "PRIVATELINK = if1 phys-a a1;\nPRIVATELINK = if2 phys-a a2;\n"
         "PRIVATELINK = if1 phys-b b1;\n",
         19, "add_phosts:  internal error\n"},
        {"no entry", "", 19, "add_phosts:  internal error\n"},
        {"three for the first node",
         "PRIVATELINK = if1 phys-a a1;\nPRIVATELINK = if2 phys-a a2;\n"
         "PRIVATELINK = if3 phys-a a3;\nPRIVATELINK = if1 phys-b b1;\n",
         6, "add_phosts:  bad HA1.3 hadfconfig file\n"},
        {"all for one node",
         "PRIVATELINK = if1 phys-a a1;\nPRIVATELINK = if2 phys-a a2;\n"
         "PRIVATELINK = if3 phys-a a3;\nPRIVATELINK = if4 phys-a a4;\n",
         6, "add_phosts:  bad HA1.3 hadfconfig file\n"},
        {"a link without partner",
         "PRIVATELINK = if1 phys-a a1;\nPRIVATELINK = if2 phys-a a2;\n"
         "PRIVATELINK = if1 phys-b b1;\nPRIVATELINK = if3 phys-b b2;\n",
         6, "add_phosts:  bad HA1.3 hadfconfig file\n"},
        {"a node no HOSTNAME entry names",
         "PRIVATELINK = if1 phys-a a1;\nPRIVATELINK = if2 phys-a a2;\n"
         "PRIVATELINK = if1 phys-c c1;\nPRIVATELINK = if2 phys-c c2;\n",
         6, "add_phosts:  bad HA1.3 hadfconfig file\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UpgradeConfig config;
        std::string log;
        EXPECT_EQ(convert(c.privatelinks + hostnames, &config, &log), c.result);
        EXPECT_EQ(log, fatal(c.message));
        EXPECT_FALSE(config.lhosts);
    }
}

// phys-a lists if2 first, so the first controller is the one for if2. phys-b lists if1 first, so
// its second link is the one on that controller. Links are matched by interface name and not by
// position, and each host keeps its links in the order of the file.
TEST_F(Conversion, TheFirstNodesInterfaceOrderDecidesThePrivateControllers) {
    std::string hadf = "PRIVATELINK = if2 phys-a a2;\nPRIVATELINK = if1 phys-a a1;\n"
                       "PRIVATELINK = if1 phys-b b1;\nPRIVATELINK = if2 phys-b b2;\n"
                       "HOSTNAME = phys-a lh-a phys-b -;\nDISKSETNAME = s lh-a;\n";
    UpgradeConfig config;
    std::string log;
    ASSERT_EQ(convert(hadf, &config, &log), 0) << log;
    const PhysHost &a = *(*config.phosts)[0];
    const PhysHost &b = *(*config.phosts)[1];
    NetCtlr *first = (*config.netctlrs)[0].get();
    NetCtlr *second = (*config.netctlrs)[1].get();
    EXPECT_EQ(a.privlinks[0]->netif, "if2");
    EXPECT_EQ(a.privlinks[0]->netctlr, first);
    EXPECT_EQ(b.privlinks[1]->netctlr, first);
    EXPECT_EQ(a.privlinks[1]->netctlr, second);
    EXPECT_EQ(b.privlinks[0]->netctlr, second);
}

// The HOSTNAME entry that counts is the one whose nodes are the physical hosts known from the
// PRIVATELINK entries, wherever it stands in the file. A '-' means there is no second logical
// host. The cluster name is made of the logical host names joined with '_' unless a CLUSTERNAME
// entry gives one.
TEST_F(Conversion, LogicalHostsAndClusterName) {
    struct Case {
        const char *what;
        std::string hostnames;
        std::vector<std::string> lhosts;
        std::vector<std::string> masters;
        std::string clustername;
    } cases[] = {
        {"one logical host",
         "HOSTNAME = phys-a lh-a phys-b -;\nHOSTNAME = pa2 lh-a2 pb2 -;\n",
         {"lh-a"},
         {"phys-a"},
         "lh-a"},
        {"two logical hosts",
         "HOSTNAME = phys-a lh-a phys-b lh-b;\n",
         {"lh-a", "lh-b"},
         {"phys-a", "phys-b"},
         "lh-a_lh-b"},
        {"the second entry names the nodes",
         "HOSTNAME = pa2 lh-x pb2 lh-y;\nHOSTNAME = phys-a lh-a phys-b lh-b;\n",
         {"lh-a", "lh-b"},
         {"phys-a", "phys-b"},
         "lh-a_lh-b"},
        {"a CLUSTERNAME entry",
         "HOSTNAME = phys-a lh-a phys-b lh-b;\nCLUSTERNAME = prod;\n",
         {"lh-a", "lh-b"},
         {"phys-a", "phys-b"},
         "prod"},
    };
    const std::string links = "PRIVATELINK = if1 phys-a a1;\nPRIVATELINK = if2 phys-a a2;\n"
                              "PRIVATELINK = if1 phys-b b1;\nPRIVATELINK = if2 phys-b b2;\n"
                              "DISKSETNAME = set-a lh-a;\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases use various host names, so most links find no hostname file here. That leaves
        // them without an interface and does not stop the conversion.
        tool_test::set_local_hostname_files({});
        tool_test::set_peer_hostname_files({{"hostname.hme0", "phys-b\n"}});
        UpgradeConfig config;
        std::string log;
        ASSERT_EQ(convert(links + c.hostnames, &config, &log), 0) << log;
        ASSERT_EQ(config.lhosts->size(), c.lhosts.size());
        for (size_t i = 0; i < c.lhosts.size(); ++i) {
            EXPECT_EQ((*config.lhosts)[i]->name, c.lhosts[i]);
            EXPECT_EQ((*config.lhosts)[i]->master->name, c.masters[i]);
        }
        EXPECT_EQ(config.clustername, c.clustername);
    }
}

// A logical host takes the first DISKSETNAME entry that names it: lh-a gets set-1 and set-2 is
// passed over. Having none is accepted here and leaves a null pointer, which write_ccdfile refuses
// when it builds the LOGHOST entry.
TEST_F(Conversion, DisksetsOfLogicalHosts) {
    const std::string base = "PRIVATELINK = if1 phys-a a1;\nPRIVATELINK = if2 phys-a a2;\n"
                             "PRIVATELINK = if1 phys-b b1;\nPRIVATELINK = if2 phys-b b2;\n"
                             "HOSTNAME = phys-a lh-a phys-b lh-b;\n";
    UpgradeConfig config;
    std::string log;
    ASSERT_EQ(
        convert(base + "DISKSETNAME = set-1 lh-a;\nDISKSETNAME = set-2 lh-a;\n", &config, &log), 0)
        << log;
    EXPECT_EQ((*config.lhosts)[0]->diskset, (*config.hadisksets)[0].get());
    EXPECT_EQ((*config.lhosts)[1]->diskset, nullptr);

    // Two entries with one set name still make two disksets. The host's entry leads to a name and
    // the name to the first diskset that has it, so lh-a, named by the second entry, points to the
    // first diskset just like lh-b.
    UpgradeConfig same_names;
    ASSERT_EQ(
        convert(base + "DISKSETNAME = set-1 lh-b;\nDISKSETNAME = set-1 lh-a;\n", &same_names, &log),
        0);
    EXPECT_EQ(same_names.hadisksets->size(), 2u);
    EXPECT_EQ((*same_names.lhosts)[0]->diskset, (*same_names.hadisksets)[0].get());
    EXPECT_EQ((*same_names.lhosts)[1]->diskset, (*same_names.hadisksets)[0].get());
}

// The first entry has no second logical host and the other names lh-b2. The entries describe the
// same hosts on different networks, so they have to agree, and a mixture is a fault of the file
// with result 6. With '-' in both, as in LogicalHostsAndClusterName, the conversion succeeds.
TEST_F(Conversion, HostnameEntriesDisagreeingOnTheSecondLogicalHost) {
    std::string hadf = "PRIVATELINK = if1 phys-a a1;\nPRIVATELINK = if2 phys-a a2;\n"
                       "PRIVATELINK = if1 phys-b b1;\nPRIVATELINK = if2 phys-b b2;\n"
                       "HOSTNAME = phys-a lh-a phys-b -;\nHOSTNAME = pa2 lh-a2 pb2 lh-b2;\n"
                       "DISKSETNAME = set-a lh-a;\n";
    UpgradeConfig config;
    std::string log;
    EXPECT_EQ(convert(hadf, &config, &log), 6);
    EXPECT_EQ(log, fatal("add_lhosts:  bad HA1.3 hadfconfig file\n"));
    EXPECT_FALSE(config.clustername);
}

// The section is called by itself on a model built by hand, whose one physical host appears in no
// HOSTNAME entry. The CLUSTERNAME entry does not help: the matching HOSTNAME entry is required
// even when the name is given.
TEST_F(Conversion, NoHostnameEntryNamesAPhysicalHostForTheClusterName) {
    hads::HandlePtr handle =
        tool_test::open_keyword_file("HOSTNAME = pa lh-a pb lh-b;\nCLUSTERNAME = prod;\n");
    UpgradeConfig config;
    config.phosts.emplace();
    config.phosts->push_back(std::make_unique<PhysHost>());
    config.phosts->back()->name = "phys-a";
    korvimo_test::StderrCapture capture;
    EXPECT_EQ(add_2_2_cluster(handle.get(), &config), 19);
    EXPECT_EQ(capture.finish(), fatal("add_cluster:  internal error\n"));
}

// Sections fill a member once. After a full conversion each of them finds its member set and
// returns 19, so running a section twice cannot double its entries. The last two rows pass a null
// handle and a null model.
TEST_F(Conversion, ASectionRefusesAMemberThatIsSet) {
    UpgradeConfig config;
    std::string log;
    ASSERT_EQ(convert(tool_test::two_node_hadfconfig(), &config, &log), 0) << log;
    hads::HandlePtr handle = tool_test::open_keyword_file(tool_test::two_node_hadfconfig());
    ConfigHandle *h = handle.get();
    struct Case {
        const char *message;
        std::function<int()> section;
    } cases[] = {
        {"add_hadisksets:  internal error\n",
         [&] { return add_hadisksets_1_x_to_2_2(h, &config); }},
        {"add_subnets:  internal error\n", [&] { return add_subnets_1_x_to_2_2(h, &config); }},
        {"add_netctlrs:  internal error\n", [&] { return add_netctlrs_1_x_to_2_2(&config); }},
        {"add_phosts:  internal error\n", [&] { return add_phosts_1_x_to_2_2(h, &config, kCdb); }},
        {"add_lhosts:  internal error\n", [&] { return add_lhosts_1_x_to_2_2(h, &config); }},
        {"add_cluster:  internal error\n", [&] { return add_2_2_cluster(h, &config); }},
        {"add_hadisksets:  internal error\n",
         [&] { return add_hadisksets_1_x_to_2_2(nullptr, &config); }},
        {"add_netctlrs:  internal error\n", [&] { return add_netctlrs_1_x_to_2_2(nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        korvimo_test::StderrCapture capture;
        EXPECT_EQ(c.section(), 19);
        EXPECT_EQ(capture.finish(), fatal(c.message));
    }
    // The sizes and the name are those of the first conversion, so a refused section has left the
    // model as it was.
    EXPECT_EQ(config.hadisksets->size(), 2u);
    EXPECT_EQ(config.subnets->size(), 4u);
    EXPECT_EQ(config.phosts->size(), 2u);
    EXPECT_EQ(config.clustername, "lh-a_lh-b");
}

// Two controllers are private and the public ones follow, one for each HOSTNAME entry. With the
// two entries here four controllers would fit: three leave one public controller for two entries,
// and five leave three. The position picks a name in an entry of four, so 3 is the highest.
TEST_F(Conversion, PublicLinksNeedTheControllers) {
    hads::HandlePtr handle =
        tool_test::open_keyword_file("HOSTNAME = pa la pb lb;\nHOSTNAME = pa2 la2 pb2 lb2;\n");
    UpgradeConfig config;
    RefArray<PublicLink> links;
    struct Case {
        const char *what;
        int position;
        size_t controllers;
    } cases[] = {{"no controllers", 0, 0},
                 {"two controllers", 0, 2},
                 {"position 4", 4, 3},
                 {"more entries than public controllers", 0, 3},
                 {"fewer entries than public controllers", 2, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Zero stands for a member that is not set, which differs from an empty array. In the
        // other cases emplace() replaces the array of the case before, so the counts do not add
        // up.
        if (c.controllers > 0) {
            config.netctlrs.emplace();
            for (size_t i = 0; i < c.controllers; ++i)
                config.netctlrs->push_back(std::make_unique<NetCtlr>());
        } else {
            config.netctlrs.reset();
        }
        korvimo_test::StderrCapture capture;
        EXPECT_EQ(add_publiclinks(handle.get(), &config, c.position, nullptr, &links), 19);
        EXPECT_EQ(capture.finish(), fatal("add_publiclinks:  internal error\n"));
    }
}

// Gaps in the template are not an error. The second field may be any word and text after the
// address is ignored, but "0a.0b" has two bytes instead of four and counts as no address. Whatever
// has no usable line stays unset.
TEST_F(Conversion, AddressesOfAPartialTemplate) {
    korvimo_test::write_file(kCdb, "cluster.node.0.hahost x 0a.0b.00.01\n"
                                   "cluster.node.0.phost.0 x 0a.0b.01.01 trailing\n"
                                   "cluster.node.1.hahost x 0a.0b\n");
    UpgradeConfig config;
    std::string log;
    ASSERT_EQ(convert(tool_test::two_node_hadfconfig(), &config, &log), 0) << log;
    const PhysHost &a = *(*config.phosts)[0];
    const PhysHost &b = *(*config.phosts)[1];
    EXPECT_EQ(a.hahostaddr, "a.b.0.1");
    EXPECT_EQ(a.privlinks[0]->addr, "a.b.1.1");
    EXPECT_EQ(a.privlinks[1]->addr, std::nullopt);
    EXPECT_EQ(b.hahostaddr, std::nullopt);
    EXPECT_EQ(b.privlinks[0]->addr, std::nullopt);
}

// An absent template does stop the conversion, unlike one that merely lacks some addresses.
TEST_F(Conversion, AMissingTemplateCannotConfigureMediators) {
    korvimo_test::remove_file(kCdb);
    UpgradeConfig config;
    std::string log;
    EXPECT_EQ(convert(tool_test::two_node_hadfconfig(), &config, &log), 19);
    EXPECT_EQ(log, fatal("cannot configure mediators\n"));
}

// The one local file names a host that phys-a does not have, so both its public links stay without
// an interface and the conversion still returns 0. The gap matters later, when write_ccdfile
// builds a LOGIP entry from such a link.
TEST_F(Conversion, HostsWhoseNamesNoHostnameFileGivesKeepNoInterface) {
    tool_test::set_local_hostname_files({{"hostname.qe0", "other\n"}});
    UpgradeConfig config;
    std::string log;
    ASSERT_EQ(convert(tool_test::two_node_hadfconfig(), &config, &log), 0) << log;
    for (const auto &link : (*config.phosts)[0]->publiclinks)
        EXPECT_EQ(link->netif, std::nullopt);
}

// The search includes the entry it starts from, so a caller looking for the next one must pass
// first->next, or it would get the same entry again for ever. Keys are compared with their case,
// and a null start, as after the last entry, gives null.
TEST(FindNextKv, FromTheStartEntryOn) {
    hads::HandlePtr handle = tool_test::open_keyword_file(
        "HOSTNAME = a b c d;\nCLUSTERNAME = x;\nHOSTNAME = e f g h;\n");
    KvNode *first = findnextkv("HOSTNAME", handle->kvtree);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(findnextkv("HOSTNAME", first), first);
    KvNode *second = findnextkv("HOSTNAME", first->next);
    ASSERT_NE(second, nullptr);
    // The value of a HOSTNAME entry is an array of words, hence the cast. Its first word tells the
    // second entry from the first.
    EXPECT_EQ(static_cast<char **>(second->value)[0], std::string("e"));
    EXPECT_EQ(findnextkv("HOSTNAME", second->next), nullptr);
    EXPECT_EQ(findnextkv("hostname", handle->kvtree), nullptr);
    EXPECT_EQ(findnextkv("HOSTNAME", nullptr), nullptr);
}

} // namespace
