// ccd_test.cpp: the dynamic CCD file: the template copy and its marker lines, the logical-host
// entries with their link numbers, the data-service entries, the pdbapps mask and the failures.
#include "hads_log.h"
#include "korvimo.h"
#include "korvimo_process_values.h"
#include "test_support.h"
#include "tool_helpers.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

using tool_test::fatal;
using tool_test::Service;

// Both paths are fixed, so two processes that run these tests on one file system at the same time
// would overwrite each other's files.
constexpr const char *kTemplate = "/tmp/dynamic.ccd.tmpl";
constexpr const char *kOutput = "/tmp/dynamic.ccd";

// A marker line and the two template lines of its block.
std::string block(const std::string &marker) {
    // The marker's last four characters, "_fmt", are cut off for the comment line: "LOGIP_fmt"
    // gives the lines "LOGIP_fmt:fields", "LOGIP comment" and "#". With the block at the end of a
    // template, whatever follows these three lines in the output was generated.
    return marker + ":fields\n" + marker.substr(0, marker.size() - 4) + " comment\n#\n";
}

// The fixture keeps the writer's surroundings in a known state: the log on stderr, the global
// pkg_basedir and the services file. Tests that need services overwrite that file before they run
// the writer, because the writer takes the services from the file and not from the model.
class CcdWriter : public ::testing::Test {
  protected:
    // The services file is written even though it lists nothing. An empty file means no services
    // and the run succeeds, whereas a file that is not there makes write_ccdfile fail.
    void SetUp() override {
        tool_test::log_to_stderr();
        pkg_basedir = "/";
        tool_test::write_services_file({});
    }
    // pkg_basedir is a global of the process, so it is reset here and does not carry over into
    // tests outside this fixture.
    void TearDown() override {
        pkg_basedir = nullptr;
        korvimo_test::remove_file(HADS_SERVICES_FILE);
        korvimo_test::remove_file(kTemplate);
        korvimo_test::remove_file(kOutput);
    }

    // Writes the template, runs the writer and returns the text after the template's lines
    // (the generated entries of one marker block at its end).
    int write(UpgradeConfig *config, const std::string &tmpl, std::string *log = nullptr) {
        // The template is written before the capture begins, so the captured text covers the
        // writer's run and not the preparation.
        korvimo_test::write_file(kTemplate, tmpl);
        korvimo_test::StderrCapture capture;
        int rc = write_ccdfile(config, kTemplate, kOutput);
        std::string text = capture.finish();
        // Without a log pointer the run must be silent, and any message fails the test. A test
        // that expects a message has to pass a pointer and compare the text itself, even when the
        // return code is already checked.
        if (log != nullptr)
            *log = text;
        else
            EXPECT_EQ(text, "");
        return rc;
    }
    // Checks that the output begins with the whole template and returns the rest. This suits only
    // templates whose marker block comes last, since entries inserted further up would break the
    // prefix.
    std::string entries_after(const std::string &tmpl) {
        std::string out = korvimo_test::read_file(kOutput);
        EXPECT_EQ(out.substr(0, tmpl.size()), tmpl);
        // substr throws when its start lies beyond the end of the string. An output shorter than
        // the template is therefore returned whole, and the caller's comparison shows what was
        // written.
        return out.size() >= tmpl.size() ? out.substr(tmpl.size()) : out;
    }
    // The entries of one marker with these services and this model.
    std::string entries_of(const std::string &marker, const std::vector<Service> &services,
                           UpgradeConfig *config) {
        // The services must be in place before write() runs. The list replaces that of an earlier
        // call, so a loop over markers can call this repeatedly with one model.
        tool_test::write_services_file(services);
        std::string tmpl = block(marker);
        EXPECT_EQ(write(config, tmpl), 0);
        return entries_after(tmpl);
    }
};

// The template holds near misses: marker and entry names without a colon, a first field with one
// letter too many (DS_QEL_fmtx), a line of 1500 characters, which is more than the 1023 allowed
// for an entry, and marker text that follows a NUL byte instead of starting a line. None of them
// may change the copy. The mask is still set, to 160 when no service is registered.
TEST_F(CcdWriter, ATemplateWithoutMarkersIsCopiedByteForByte) {
    auto config = tool_test::make_model(2, 2);
    std::string tmpl =
        "# dynamic CCD\n\nLOGIP_fmt\nLOGIP\nDS_QEL_fmtx:y\n" + std::string(1500, 'x') + "\nnul";
    // The NUL is added as a single character because appending a C string would stop at it. The
    // marker text appended next thus sits in the middle of the line that begins with "nul".
    tmpl += '\0';
    tmpl += "LOGIP_fmt:byte\nlast line without newline";
    ASSERT_EQ(write(config.get(), tmpl), 0);
    EXPECT_EQ(korvimo_test::read_file(kOutput), tmpl);
    EXPECT_EQ(config->pdbapps, 160u);
}

// The line before an inserted entry is ended first; a block after which no entry comes (no
// service is registered) stays as the template has it.
TEST_F(CcdWriter, TheLineBeforeAnEntryIsEnded) {
    // In this template the unterminated line is the second line of the marker's block, so the
    // entry comes directly after it. Without the added newline the two would run together into one
    // line.
    auto config = tool_test::make_model(1, 1);
    std::string tmpl = "LOGHOST_MSTATE_fmt:x\none\nlast line without newline";
    ASSERT_EQ(write(config.get(), tmpl), 0);
    EXPECT_EQ(korvimo_test::read_file(kOutput), tmpl + "\nLOGHOST_MSTATE:lh-a:1\n");
    std::string without_entries = "DS_STATE_fmt:x\none\nlast line without newline";
    ASSERT_EQ(write(config.get(), without_entries), 0);
    EXPECT_EQ(korvimo_test::read_file(kOutput), without_entries);
}

// A line is a marker when its first non-empty field, ended by a colon, is exactly the marker's
// name. Leading colons are skipped, so "::LOGHOST_MSTATE_fmt:x" counts, while a missing colon, a
// blank before the colon or an extra letter in front makes it an ordinary line.
TEST_F(CcdWriter, MarkerRecognition) {
    auto config = tool_test::make_model(1, 1);
    struct Case {
        std::string marker_line;
        bool marker;
    } cases[] = {
        {"LOGHOST_MSTATE_fmt\n", false},    {"LOGHOST_MSTATE_fmt:\n", true},
        {"LOGHOST_MSTATE_fmt:a:b\n", true}, {"::LOGHOST_MSTATE_fmt:x\n", true},
        {"LOGHOST_MSTATE_fmt :x\n", false}, {"XLOGHOST_MSTATE_fmt:x\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.marker_line);
        std::string tmpl = c.marker_line + "one\ntwo\nafter\n";
        ASSERT_EQ(write(config.get(), tmpl), 0);
        // The entry belongs after the marker's two block lines and before "after". For a line that
        // is no marker the output equals the template.
        std::string expected =
            c.marker ? c.marker_line + "one\ntwo\nLOGHOST_MSTATE:lh-a:1\nafter\n" : tmpl;
        EXPECT_EQ(korvimo_test::read_file(kOutput), expected);
    }
}

// Link numbers run through the logical hosts of one network before going on to the next. With two
// logical hosts, lh-a has 1 on the first network and 2 + 1 = 3 on the second, and lh-b has 2 and
// 4. LOGHOST lists the same numbers per host. The master comes first in the host and interface
// lists, so the two lines of a network have them in opposite order. LOGHOST_DS needs a service to
// give an entry, so it stays empty here.
TEST_F(CcdWriter, LogicalHostEntries) {
    auto config = tool_test::make_model(2, 2);
    struct Case {
        const char *marker;
        std::string entries;
    } cases[] = {
        {"LOGIP_fmt", "LOGIP:phys-a,phys-b:qe0,hme0:lh-a-net0:1\n"
                      "LOGIP:phys-b,phys-a:hme0,qe0:lh-b-net0:2\n"
                      "LOGIP:phys-a,phys-b:qe1,hme1:lh-a-net1:3\n"
                      "LOGIP:phys-b,phys-a:hme1,qe1:lh-b-net1:4\n"},
        {"LOGHOST_fmt", "LOGHOST:lh-a:phys-a,phys-b:set-a:1,3:1\n"
                        "LOGHOST:lh-b:phys-b,phys-a:set-b:2,4:1\n"},
        {"LOGHOST_CM_fmt", "LOGHOST_CM:lh-a:phys-a\nLOGHOST_CM:lh-b:phys-b\n"},
        {"LOGHOST_MSTATE_fmt", "LOGHOST_MSTATE:lh-a:1\nLOGHOST_MSTATE:lh-b:1\n"},
        {"LOGHOST_DS_fmt", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.marker);
        EXPECT_EQ(entries_of(c.marker, {}, config.get()), c.entries);
    }
}

// The shared name on the second network makes the numbers there start again at each host's
// ordinal. lh-a gets 1,1 instead of 1,3, and lh-b gets 2,2 instead of 2,4, although the links of
// its own master were not renamed.
TEST_F(CcdWriter, LinkNumbersRestartFromTheOrdinalWhenAMasterSharesTheName) {
    auto config = tool_test::make_model(2, 2);
    // lh-a's master carries lh-a's own name on network 1.
    (*config->phosts)[0]->publiclinks[1]->name = "lh-a";
    EXPECT_EQ(entries_of("LOGHOST_fmt", {}, config.get()),
              "LOGHOST:lh-a:phys-a,phys-b:set-a:1,1:1\n"
              "LOGHOST:lh-b:phys-b,phys-a:set-b:2,2:1\n");
}

// With a single network the number list has one element and no comma. The 1 after the last colon
// is a separate field.
TEST_F(CcdWriter, OnePublicNetworkGivesOneNumber) {
    auto config = tool_test::make_model(1, 1);
    EXPECT_EQ(entries_of("LOGHOST_fmt", {}, config.get()),
              "LOGHOST:lh-a:phys-a,phys-b:set-a:1:1\n");
}

// The logical host is the outer loop and the service the inner one, in the order of the services
// file: 2 hosts and 3 services give 6 lines.
TEST_F(CcdWriter, LoghostDsListsEveryServiceForEveryLogicalHost) {
    auto config = tool_test::make_model(1, 2);
    EXPECT_EQ(entries_of("LOGHOST_DS_fmt", {{"s1"}, {"s2"}, {"s3"}}, config.get()),
              "LOGHOST_DS:lh-a:s1\nLOGHOST_DS:lh-a:s2\nLOGHOST_DS:lh-a:s3\n"
              "LOGHOST_DS:lh-b:s1\nLOGHOST_DS:lh-b:s2\nLOGHOST_DS:lh-b:s3\n");
}

// A known service with neither packages nor timeouts. It shows the defaults: the zeros given here
// come out as 60 for START and STOP, and DS_QEL names the package QELWtv although none is
// registered.
Service nfs() {
    Service s{"nfs"};
    s.methods = {{"START", "/opt/hadf/nfs_start", 0}, {"STOP", "/opt/hadf/nfs_stop", 0}};
    return s;
}

// A known service with values of its own. START and STOP keep their 120 while ABORT, given as 0,
// becomes 15. DS_QEL takes the first package, QELWtvora. The basedir /opt/ora appears in no
// expected line, because the entries use the service's directory under /opt/QELWcluster/ha.
Service oracle() {
    Service s{"oracle"};
    s.monitored = "on";
    s.basedir = "/opt/ora";
    s.pkgs = {"QELWtvora", "QELWother"};
    s.methods = {{"START", "bin/ora_start", 120},
                 {"STOP", "bin/ora_stop", 120},
                 {"ABORT", "bin/ora_abort", 0}};
    return s;
}

// A service the writer has no built-in knowledge of. It gets no DS_QEL line, its zero timeouts
// stay 0 and its method paths are the basedir followed directly by the registered path, so
// "/bin/go" gives /opt/app/bin/go and "chk" gives /opt/appchk.
Service app() {
    Service s{"app"};
    s.state = "off";
    s.basedir = "/opt/app";
    s.dependson = {"oracle", "nfs"};
    s.methods = {{"START", "/bin/go", 300}, {"STOP", "/bin/halt", 0}, {"FM_CHECK", "chk", 30}};
    return s;
}

// The ten timeouts of a DS_QEL line are those of the service's DS_METHOD_PATH, DS_NM_PATH and
// DS_FM_PATH lines in turn, 3 + 3 + 4. For oracle these are 120:120:15, then 60:60:15, then
// 60:60:60:60. A change to a default therefore has to be made in several rows. DS_PKG_LIST stays
// empty after the name even for oracle, which has packages.
TEST_F(CcdWriter, DataServiceEntries) {
    auto config = tool_test::make_model(1, 1);
    std::vector<Service> services = {nfs(), oracle(), app()};
    struct Case {
        const char *marker;
        std::string entries;
    } cases[] = {
        {"DS_QEL_fmt",
         "DS_QEL:nfs:tavellar_ha.hadf:1.2:QELWtv:/ha/nfs/:60:60:15:60:60:15:60:60:60:60\n"
         "DS_QEL:oracle:tavellar_ha.oracle:1.2:QELWtvora:/ha/oracle/"
         ":120:120:15:60:60:15:60:60:60:60\n"},
        {"DS_STATE_fmt", "DS_STATE:nfs:1\nDS_STATE:oracle:1\nDS_STATE:app:0\n"},
        {"DS_INFO_fmt", "DS_INFO:nfs:0:1::/opt/QELWcluster/ha/nfs\n"
                        "DS_INFO:oracle:1:1::/opt/QELWcluster/ha/oracle\n"
                        "DS_INFO:app:0:1::/opt/app\n"},
        {"DS_METHOD_PATH_fmt",
         "DS_METHOD_PATH:nfs:/opt/QELWcluster/ha/nfs/hadf:60:/opt/QELWcluster/ha/nfs/hadf:60::15\n"
         "DS_METHOD_PATH:oracle:/opt/QELWcluster/ha/oracle/ora_start:120:"
         "/opt/QELWcluster/ha/oracle/ora_stop:120:/opt/QELWcluster/ha/oracle/ora_abort:15\n"
         "DS_METHOD_PATH:app:/opt/app/bin/go:300:/opt/app/bin/halt:0::0\n"},
        {"DS_NM_PATH_fmt", "DS_NM_PATH:nfs::60::60::15\nDS_NM_PATH:oracle::60::60::15\n"
                           "DS_NM_PATH:app::0::0::0\n"},
        {"DS_FM_PATH_fmt", "DS_FM_PATH:nfs::60::60::60::60\nDS_FM_PATH:oracle::60::60::60::60\n"
                           "DS_FM_PATH:app::0::0::0:/opt/appchk:30\n"},
        {"DS_DEPSVC_LIST_fmt",
         "DS_DEPSVC_LIST:nfs:\nDS_DEPSVC_LIST:oracle:\nDS_DEPSVC_LIST:app:oracle,nfs\n"},
        {"DS_PKG_LIST_fmt", "DS_PKG_LIST:nfs:\nDS_PKG_LIST:oracle:\nDS_PKG_LIST:app:\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.marker);
        EXPECT_EQ(entries_of(c.marker, services, config.get()), c.entries);
    }
    // Eight runs with one model and the same services leave the mask at 1184, the value a single
    // run gives for oracle and nfs in PdbappsMask. Running the writer again does not add to it.
    EXPECT_EQ(config->pdbapps, 1184u);
}

// The value is 160 plus one bit or more for certain names. oracle with nfs adds 1024, nshttp with
// nsmail adds 8192 once for both, and the four names of the fourth row add 1024 + 2048 + 4096 +
// 8192 = 15360, which gives 15520. app, sap and tivoli add nothing.
TEST_F(CcdWriter, PdbappsMask) {
    struct Case {
        std::vector<std::string> names;
        uint32_t mask;
    } cases[] = {
        {{}, 160},
        {{"oracle", "nfs"}, 1184},
        {{"nshttp", "nsmail"}, 8352},
        {{"oracle", "informix", "sybase", "dns"}, 15520},
        {{"app", "sap", "tivoli"}, 160},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.names));
        std::vector<Service> services;
        for (const std::string &name : c.names) {
            Service s{name};
            s.pkgs = {"QELWtvpkg"};
            services.push_back(s);
        }
        tool_test::write_services_file(services);
        auto config = tool_test::make_model(1, 1);
        // The template has no marker, so the mask must come from the registered services and not
        // from the entries written.
        ASSERT_EQ(write(config.get(), "no markers\n"), 0);
        EXPECT_EQ(config->pdbapps, c.mask);
    }
}

// The line is dropped when its first two non-empty fields are DS_QEL and nfs and a colon follows
// the second. Repeated and leading colons are skipped. "DS_QEL:nfs" with nothing but the newline
// after it is kept, and so are lines that have no second field at all.
TEST_F(CcdWriter, TheTemplatesOwnDsQelLineForNfsIsDropped) {
    auto config = tool_test::make_model(1, 1);
    struct Case {
        std::string line;
        bool kept;
    } cases[] = {
        {"DS_QEL:nfs:old:fields\n", false},
        {"DS_QEL::nfs:old\n", false},
        {"::DS_QEL:nfs:old\n", false},
        {"DS_QEL:oracle:old\n", true},
        {"DS_QEL:nfs\n", true},
        {"DS_QEL:nfsx:old\n", true},
        {"DS_QEL:", true},
        {"DS_QEL::::", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string tmpl = "before\n" + c.line;
        ASSERT_EQ(write(config.get(), tmpl), 0);
        EXPECT_EQ(korvimo_test::read_file(kOutput), c.kept ? tmpl : "before\n");
    }
}

// Both lines would be treated differently elsewhere: the first would be dropped as the template's
// own nfs line, and the second would open a LOGHOST_CM block. As lines of a block they are copied
// unread, so just the one LOGHOST_MSTATE entry appears, ahead of "end".
TEST_F(CcdWriter, TheTwoLinesAfterAMarkerAreNotExamined) {
    auto config = tool_test::make_model(1, 1);
    std::string tmpl = "LOGHOST_MSTATE_fmt:x\nDS_QEL:nfs:kept\nLOGHOST_CM_fmt:kept\nend\n";
    ASSERT_EQ(write(config.get(), tmpl), 0);
    EXPECT_EQ(korvimo_test::read_file(kOutput),
              "LOGHOST_MSTATE_fmt:x\nDS_QEL:nfs:kept\nLOGHOST_CM_fmt:kept\n"
              "LOGHOST_MSTATE:lh-a:1\nend\n");
}

// Each fault returns 19, and the output keeps what was copied before it: a cut block stays as far
// as it goes, while a line without any field or one beginning with NUL is left out. write() is
// called without a log pointer, which is what checks the silence. The mask stays 0 because the run
// did not complete.
TEST_F(CcdWriter, TemplateFaultsEndWithoutMessage) {
    struct Case {
        const char *what;
        std::string tmpl;
        std::string output;
    } cases[] = {
        {"block cut after one line", "a\nLOGHOST_fmt:x\none\n", "a\nLOGHOST_fmt:x\none\n"},
        {"block cut at the marker", "LOGHOST_fmt:x\n", "LOGHOST_fmt:x\n"},
        {"a last line of colons", "a\n:::", "a\n"},
        {"a line beginning with NUL", std::string("a\n\0b\n", 5), "a\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto config = tool_test::make_model(1, 1);
        EXPECT_EQ(write(config.get(), c.tmpl), 19);
        EXPECT_EQ(korvimo_test::read_file(kOutput), c.output);
        EXPECT_EQ(config->pdbapps, 0u);
    }
}

// These faults show only when the entry itself is built, so the template up to the end of the
// block is already in the output. The entry is not written in part, and copying stops before the
// template's next line.
TEST_F(CcdWriter, EntriesThatCannotBeFormedEndTheRun) {
    struct Case {
        const char *what;
        std::string marker;
        std::function<void(UpgradeConfig *)> change;
        std::vector<Service> services;
        std::string message;
    } cases[] = {
        {"public link without interface",
         "LOGIP_fmt",
         [](UpgradeConfig *c) { (*c->phosts)[1]->publiclinks[0]->netif.reset(); },
         {},
         "physical host \"phys-b\" has no interface for \"phys-b-net0\"\n"},
        {"logical host without diskset",
         "LOGHOST_fmt",
         [](UpgradeConfig *c) { (*c->lhosts)[0]->diskset = nullptr; },
         {},
         "logical host \"lh-a\" has no diskset\n"},
        {"interface list too long",
         "LOGIP_fmt",
         [](UpgradeConfig *c) { (*c->phosts)[0]->publiclinks[0]->netif = std::string(1020, 'i'); },
         {},
         "the entry for \"lh-a\" is longer than 1023 characters\n"},
        {"known service without package",
         "DS_QEL_fmt",
         [](UpgradeConfig *) {},
         {Service{"oracle"}},
         "data service \"oracle\" has no package name of six characters or more\n"},
        {"known service with a short package",
         "DS_QEL_fmt",
         [](UpgradeConfig *) {},
         {[] {
             // Five characters, one fewer than the shortest package name accepted.
             Service s{"sybase"};
             s.pkgs = {"QELWt"};
             return s;
         }()},
         "data service \"sybase\" has no package name of six characters or more\n"},
        {"method path without file name",
         "DS_METHOD_PATH_fmt",
         [](UpgradeConfig *) {},
         {[] {
             // The path has a single component, while the entry of a known service is built from
             // the second one.
             Service s{"dns"};
             s.methods = {{"START", "/start", 0}, {"STOP", "/a/stop", 0}};
             return s;
         }()},
         "data service \"dns\": method path \"/start\" has no file name\n"},
        {"dependency list too long", "DS_DEPSVC_LIST_fmt", [](UpgradeConfig *) {},
         [] {
             // Each dependency name has 4 + 200 = 204 characters, so eight of them with seven
             // commas make 1639, well over the limit, although one alone would fit.
             std::vector<Service> all;
             Service top{"top"};
             for (int i = 0; i < 8; ++i) {
                 all.push_back(Service{"dep" + std::to_string(i) + std::string(200, 'd')});
                 top.dependson.push_back(all.back().name);
             }
             // top goes to the front so that its entry is the first one built. Behind the others,
             // their entries would already be in the output and the comparison with the bare block
             // would fail.
             all.insert(all.begin(), top);
             return all;
         }(),
         "the entry for \"top\" is longer than 1023 characters\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new model because the change damages it.
        auto config = tool_test::make_model(1, 1);
        c.change(config.get());
        tool_test::write_services_file(c.services);
        std::string log;
        EXPECT_EQ(write(config.get(), block(c.marker) + "after\n", &log), 19);
        EXPECT_EQ(log, fatal(c.message));
        // The template goes on with "after", so this also shows that nothing is copied once an
        // entry has failed.
        EXPECT_EQ(korvimo_test::read_file(kOutput), block(c.marker));
    }
}

// The second component of the registered path is used, with repeated slashes counted as one:
// "//opt//x//start" gives x, and both "/a/b/c" and "/a/b" give b. It is placed under the service's
// own directory. An ABORT timeout of 45 is kept, while the zeros become 60.
TEST_F(CcdWriter, AKnownServiceMethodPathNeedsTwoComponents) {
    auto config = tool_test::make_model(1, 1);
    Service dns{"dns"};
    dns.methods = {{"START", "//opt//x//start", 0}, {"STOP", "/a/b/c", 0}, {"ABORT", "/a/b", 45}};
    EXPECT_EQ(entries_of("DS_METHOD_PATH_fmt", {dns}, config.get()),
              "DS_METHOD_PATH:dns:/opt/QELWcluster/ha/dns/x:60:/opt/QELWcluster/ha/dns/b:60:"
              "/opt/QELWcluster/ha/dns/b:45\n");
}

// The old text in the output is the proof: opening the file for writing would have emptied it. The
// services are thus read first, and their absence is logged as a warning, although the call still
// returns a failure.
TEST_F(CcdWriter, WithoutTheServicesFileNeitherFileIsOpened) {
    korvimo_test::remove_file(HADS_SERVICES_FILE);
    auto config = tool_test::make_model(1, 1);
    korvimo_test::write_file(kOutput, "old\n");
    std::string log;
    EXPECT_NE(write(config.get(), "x\n", &log), 0);
    EXPECT_EQ(log, tool_test::warning("can't get at data services\n"));
    EXPECT_EQ(korvimo_test::read_file(kOutput), "old\n");
}

// The template is opened before the output, so a wrong template path leaves an existing output as
// it was. write_ccdfile is called directly because write() creates the template and fixes both
// paths.
TEST_F(CcdWriter, FilesThatCannotBeOpened) {
    auto config = tool_test::make_model(1, 1);
    korvimo_test::write_file(kOutput, "old\n");
    korvimo_test::StderrCapture capture;
    EXPECT_EQ(write_ccdfile(config.get(), "/tmp/no-such-template", kOutput), 19);
    EXPECT_EQ(capture.finish(), fatal("cannot open \"/tmp/no-such-template\"\n"));
    EXPECT_EQ(korvimo_test::read_file(kOutput), "old\n");

    korvimo_test::write_file(kTemplate, "x\n");
    korvimo_test::StderrCapture second;
    EXPECT_EQ(write_ccdfile(config.get(), kTemplate, "/tmp/no-such-dir/out"), 19);
    EXPECT_EQ(second.finish(), fatal("cannot open \"/tmp/no-such-dir/out\"\n"));
}

// A file-size limit below the output's size makes its writes fail (SIGXFSZ ignored: write
// returns EFBIG); the output is a regular file, as every output must be.
TEST_F(CcdWriter, AWriteErrorShowsWhenTheOutputIsClosed) {
    auto config = tool_test::make_model(1, 1);
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += "a template line of no marker\n";
    // The template has 1000 lines of 29 characters, 29000 bytes, and has to be written before the
    // limit drops to 4096 or this write would fail as well.
    korvimo_test::write_file(kTemplate, lines);
    struct sigaction ignore {
    }, old_action{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit limit = old_limit;
    // Just the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    limit.rlim_cur = 4096;
    korvimo_test::StderrCapture capture;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The limit and the signal action are restored straight after this call, ahead of the checks,
    // because both apply to the whole process and would affect whatever the test program writes
    // next.
    int rc = write_ccdfile(config.get(), kTemplate, kOutput);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &old_action, nullptr);
    EXPECT_EQ(rc, 19);
    EXPECT_EQ(capture.finish(), fatal(std::string("cannot close \"") + kOutput + "\" file\n"));
}

// A model whose logical hosts reach a public link that is not there, or have no master, is
// refused before any entry is written: the output stays empty.
TEST_F(CcdWriter, AnIncompleteModelIsRefusedBeforeAnythingIsWritten) {
    // Unlike a missing diskset or interface, which is found while an entry is built, these gaps
    // are found before copying starts. In the rows with one logical host phys-a is the master, so
    // removing a link from phys-b tests the host that is not the master.
    struct Case {
        const char *what;
        int lhosts;
        std::function<void(UpgradeConfig *)> change;
    } cases[] = {
        {"logical host without its own link", 2,
         [](UpgradeConfig *c) { (*c->lhosts)[1]->publiclinks.pop_back(); }},
        {"master without the link", 2,
         [](UpgradeConfig *c) { (*c->phosts)[1]->publiclinks.pop_back(); }},
        {"other host without the link", 1,
         [](UpgradeConfig *c) { (*c->phosts)[1]->publiclinks.pop_back(); }},
        {"logical host without master", 1,
         [](UpgradeConfig *c) { (*c->lhosts)[0]->master = nullptr; }},
    };
    // The ordinary first line would be copied at once if copying had begun, so the empty output
    // also shows that the check comes before the template's first line.
    std::string tmpl = "# head\n" + block("LOGIP_fmt") + block("LOGHOST_fmt");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto config = tool_test::make_model(2, c.lhosts);
        c.change(config.get());
        std::string log;
        EXPECT_EQ(write(config.get(), tmpl, &log), 19);
        EXPECT_EQ(log, fatal("the cluster model is incomplete\n"));
        EXPECT_EQ(korvimo_test::read_file(kOutput), "");
    }
}

} // namespace
