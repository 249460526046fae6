// driver_test.cpp: the run of the tool in process: the command line, the preparation of the
// 1.3 file, the run sequence and its messages, and a run that writes the CCD file and
// /etc/pnmconfig before the request file stops at the address lookup.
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

// The text does not list -p. A command line that is otherwise complete but lacks -p gets a message
// of its own, which InputFailures checks.
const std::string kUsage =
    "USAGE:  korvimo -c <dynamic CCD output file> -d <CDB template> -h <dynamic CCD "
    "template> -r <keyword,value output file> <hadfconfig file>\n";

// A 1.3 file as the cluster has it: one entry a line, nothing that ends an entry.
const std::string kHadfconfig = "# cluster of two nodes\n"
                                "PRIVATELINK = if1 phys-a phys-a-priv1\n"
                                "PRIVATELINK = if2 phys-a phys-a-priv2\n"
                                "\n"
                                "PRIVATELINK = if1 phys-b phys-b-priv1\n"
                                "PRIVATELINK = if2 phys-b phys-b-priv2\n"
                                "HOSTNAME = phys-a lh-a phys-b lh-b\n"
                                "DISKSETNAME = set-a lh-a\n"
                                "DISKSETNAME = set-b lh-b\n";

// Each _fmt block ends with two "#" lines, and the entries of a block are expected right after the
// second one. The DS_STATE block gets no entry in these tests and must come through unchanged.
const std::string kCcdTemplate = "# dynamic CCD template\n"
                                 "LOGIP_fmt:nodelist:iflist:ipaddr:logif\n#\n#\n"
                                 "LOGHOST_fmt:lname:nodelist:dglist:logif:flag\n#\n#\n"
                                 "DS_STATE_fmt:name:state\n#\n#\n"
                                 "END\n";

// Each test calls the command as a function inside the test process and looks at its exit status,
// its stderr text and the files it leaves. The paths are fixed ones in /tmp and /etc, so two of
// these tests must not run at the same time on one file system.
class Driver : public ::testing::Test {
  protected:
    // The files describe phys-a as the local node with adapter qe0 and phys-b as its peer with
    // hme0. The names agree with the HOSTNAME entry of kHadfconfig, and the expected CCD and PNM
    // contents below follow from them.
    void SetUp() override {
        korvimo_test::write_file("/tmp/in.cf", kHadfconfig);
        korvimo_test::write_file("/tmp/TEMPLATE.cdb", "cluster.node.0.hahost ip 0a.00.00.01\n");
        korvimo_test::write_file("/tmp/ccd.tmpl", kCcdTemplate);
        mkdir("/tmp/pkg", 0755);
        tool_test::write_services_file({});
        tool_test::set_local_hostname_files({{"hostname.qe0", "phys-a\n"}});
        tool_test::set_peer_hostname_files({{"hostname.hme0", "phys-b\n"}});
        // The length 6 counts the letters of "phys-a" without the terminating zero. Setting the
        // host name needs privilege, and a refusal here ends the test before its body runs.
        ASSERT_EQ(sethostname("phys-a", 6), 0);
    }
    void TearDown() override {
        // The list holds outputs as well as inputs, so a file written by one test cannot satisfy a
        // file_exists check in the next.
        for (const char *path : {"/tmp/in.cf", "/tmp/TEMPLATE.cdb", "/tmp/ccd.tmpl", "/tmp/ccd",
                                 "/tmp/request", "/etc/pnmconfig", HADS_SERVICES_FILE})
            korvimo_test::remove_file(path);
        rmdir("/tmp/pkg");
        tool_test::remove_local_hostname_files();
        tool_test::set_peer_hostname_files({});
        // These process-wide pointers outlive a run made in process, so they are cleared before
        // another test can start with the values of this one.
        localnodename = nullptr;
        pkg_basedir = nullptr;
    }

    // The words are taken by value because argv needs writable strings. The pointers lead into
    // this copy and are good only until the function returns, while the caller's table of cases
    // stays unchanged.
    int run(std::vector<std::string> words, std::string *log) {
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        // As for main, a null pointer closes argv and is not counted: argc comes from words, not
        // from argv.
        argv.push_back(nullptr);
        korvimo_test::StderrCapture capture;
        int status = run_korvimo_command(static_cast<int>(words.size()), argv.data());
        *log = capture.finish();
        return status;
    }

    // InputFailures replaces words by their index here: 4 is the CDB template, 6 the CCD template,
    // 9 and 10 are -p and its directory, and 11 is the 1.3 file. Moving a word means changing
    // those cases too.
    static std::vector<std::string> full_command() {
        return {"/usr/sbin/korvimo", "-c", "/tmp/ccd",     "-d", "/tmp/TEMPLATE.cdb", "-h",
                "/tmp/ccd.tmpl",     "-r", "/tmp/request", "-p", "/tmp/pkg/",         "/tmp/in.cf"};
    }

    // Nothing of the run's own stays in /tmp.
    static void expect_no_copy_left() {
        // The listing of the directory is a single string, so the loop runs once and the search
        // covers all the names in it.
        for (const std::string &name : {korvimo_test::list_directory("/tmp")})
            EXPECT_EQ(name.find("korvimo."), std::string::npos) << name;
    }
};

// Every case must give the usage text alone. None of the named files is set up, so a file message
// in the log would show that the run went on past the command line.
TEST_F(Driver, UsageErrors) {
    struct Case {
        const char *what;
        // Several cases have enough words and are still wrong. "-c twice and no -r" has ten words,
        // four options with arguments and an operand, so counting words or options would not find
        // the missing -r. In "option without argument" the word "in" goes to -p, which leaves -r
        // last with nothing after it.
        std::vector<std::string> words;
    } cases[] = {
        {"nine words", {"korvimo", "-c", "c", "-d", "d", "-h", "h", "-r", "r"}},
        {"no operand", {"korvimo", "-c", "c", "-d", "d", "-h", "h", "-r", "r", "-p", "p"}},
        {"options after the operand",
         {"korvimo", "-c", "c", "-d", "d", "-h", "h", "-r", "r", "in", "-p", "p"}},
        {"-c twice and no -r", {"korvimo", "-c", "c", "-c", "c", "-d", "d", "-h", "h", "in"}},
        {"unknown option", {"korvimo", "-c", "c", "-d", "d", "-h", "h", "-r", "r", "-x", "in"}},
        {"option without argument", {"korvimo", "-c", "c", "-d", "d", "-h", "h", "-p", "in", "-r"}},
        {"two operands", {"korvimo", "-c", "c", "-d", "d", "-h", "h", "-r", "r", "in", "in2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string log;
        EXPECT_EQ(run(c.words, &log), 1);
        EXPECT_EQ(log, fatal(kUsage));
    }
}

// The first case breaks both templates but expects only the CDB message, which fixes the order of
// the checks and the stop at the first failure. /tmp/pkg as the 1.3 file is a directory: its
// message is about the temporary copy, not about opening.
TEST_F(Driver, InputFailures) {
    struct Case {
        const char *what;
        // The changes are applied to full_command(), so the number of words stays at twelve. The
        // "no -p" case therefore repeats -r with the same file instead of dropping two words, and
        // the command line still parses.
        std::vector<std::pair<size_t, std::string>> changes; // word index, new word
        std::string log;
    } cases[] = {
        {"unreadable CDB template",
         {{4, "/tmp/none.cdb"}, {6, "/tmp/none.tmpl"}},
         fatal("cannot read template file:  \"/tmp/none.cdb\"\n")},
        {"unreadable CCD template",
         {{6, "/tmp/none.tmpl"}},
         fatal("cannot read template file:  \"/tmp/none.tmpl\"\n")},
        {"missing 1.3 file", {{11, "/tmp/none.cf"}}, fatal("cannot open \"/tmp/none.cf\"\n")},
        {"1.3 file that cannot be read", {{11, "/tmp/pkg"}}, fatal("cannot create tmp file\n")},
        {"missing base directory",
         {{10, "/tmp/nodir/"}},
         fatal("the directory, \"/tmp/nodir/\", does not exist!\n")},
        {"no -p",
         {{9, "-r"}, {10, "/tmp/request"}},
         fatal("no package base directory given (option -p)\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words = full_command();
        for (const auto &[index, word] : c.changes)
            words[index] = word;
        std::string log;
        EXPECT_EQ(run(words, &log), 1);
        EXPECT_EQ(log, c.log);
        expect_no_copy_left();
        // All these failures come before the first writer, so even the CCD file, which is written
        // first, must be absent.
        EXPECT_FALSE(korvimo_test::file_exists("/tmp/ccd"));
    }
}

// The added HOSTNAME entry has three words where the valid one has four, in pairs of node and
// logical host. The message is the one for a file that cannot be opened, and it names the file
// from the command line, not the temporary copy.
TEST_F(Driver, A13FileThatFailsTheSchemaNamesTheFile) {
    korvimo_test::write_file("/tmp/in.cf", kHadfconfig + "HOSTNAME = a b c\n");
    std::string log;
    EXPECT_EQ(run(full_command(), &log), 1);
    EXPECT_EQ(log, fatal("cannot open \"/tmp/in.cf\"\n"));
    expect_no_copy_left();
}

// The file passes the schema but has no DISKSETNAME entry. The conversion step logs its own
// message first, then the run adds one that names the input file.
TEST_F(Driver, AConversionFailureIsReportedTwice) {
    korvimo_test::write_file("/tmp/in.cf", "HOSTNAME = phys-a lh-a phys-b lh-b\n");
    std::string log;
    EXPECT_EQ(run(full_command(), &log), 1);
    EXPECT_EQ(log, fatal("add_hadisksets:  internal error\n") +
                       fatal("an unrecoverable error occured while parsing \"/tmp/in.cf\"\n"));
    EXPECT_FALSE(korvimo_test::file_exists("/tmp/ccd"));
    expect_no_copy_left();
}

TEST_F(Driver, TheWritersRunInOrderAndFilesWrittenStay) {
    // The old content shows that the PNM file is replaced and not extended.
    korvimo_test::write_file("/etc/pnmconfig", "old\n");
    std::string log;
    EXPECT_EQ(run(full_command(), &log), 1);
    EXPECT_EQ(tool_test::log_lines(log), fatal("unable to determine phys-a's ethernet address\n") +
                                             fatal("unable to create \"/tmp/request\"\n"));
    // The node list starts with the node that the HOSTNAME entry pairs with the logical host, and
    // the interface list keeps the same order: lh-b has phys-b,phys-a and hme0,qe0. The number
    // that ends a LOGIP entry returns as the fourth field of the matching LOGHOST entry, here 1
    // for lh-a and 2 for lh-b.
    EXPECT_EQ(korvimo_test::read_file("/tmp/ccd"),
              "# dynamic CCD template\n"
              "LOGIP_fmt:nodelist:iflist:ipaddr:logif\n#\n#\n"
              "LOGIP:phys-a,phys-b:qe0,hme0:lh-a:1\n"
              "LOGIP:phys-b,phys-a:hme0,qe0:lh-b:2\n"
              "LOGHOST_fmt:lname:nodelist:dglist:logif:flag\n#\n#\n"
              "LOGHOST:lh-a:phys-a,phys-b:set-a:1:1\n"
              "LOGHOST:lh-b:phys-b,phys-a:set-b:2:1\n"
              "DS_STATE_fmt:name:state\n#\n#\n"
              "END\n");
    EXPECT_EQ(korvimo_test::read_file("/etc/pnmconfig"), "nafo0\tqe0\n");
    // The lookup fails for node 0, so the file stops where its PHYS0 line would follow. What was
    // written before the failure stays.
    EXPECT_EQ(korvimo_test::read_file("/tmp/request"),
              "CLUSTNAME=lh-a_lh-b\nNET_IF_TYPE=ether\nNODE0=phys-a\nNODEARCH0=other\n");
    expect_no_copy_left();
}

TEST_F(Driver, APnmFailureStopsBeforeTheRequestFile) {
    // A directory cannot be opened for writing even by root, which makes this failure independent
    // of permissions.
    ASSERT_EQ(mkdir("/etc/pnmconfig", 0755), 0);
    std::string log;
    EXPECT_EQ(run(full_command(), &log), 1);
    EXPECT_EQ(log, fatal("cannot open \"/etc/pnmconfig\"\n") +
                       fatal("unable to create the PNM configuration\n"));
    EXPECT_TRUE(korvimo_test::file_exists("/tmp/ccd"));
    EXPECT_FALSE(korvimo_test::file_exists("/tmp/request"));
    rmdir("/etc/pnmconfig");
}

} // namespace
