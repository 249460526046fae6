// run_test.cpp: the run as a library call: all three files sent to a directory of the caller's
// own, the conversion that writes nothing, and the step each failure reports.
#include "hads_config.h"
#include "korvimo_command.h"
#include "korvimo_process_values.h"
#include "korvimo_run.h"
#include "test_support.h"
#include "tool_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using korvimo::RunStep;
using tool_test::fatal;

// The statements end at the newline, without the semicolons two_node_hadfconfig writes, because
// the run opens a terminated copy and not this text itself. The first HOSTNAME pair ties phys-a to
// lh-a, the second phys-b to lh-b, and each DISKSETNAME gives a set to one of those logical hosts.
const std::string kHadfconfig = "PRIVATELINK = if1 phys-a phys-a-priv1\n"
                                "PRIVATELINK = if2 phys-a phys-a-priv2\n"
                                "PRIVATELINK = if1 phys-b phys-b-priv1\n"
                                "PRIVATELINK = if2 phys-b phys-b-priv2\n"
                                "HOSTNAME = phys-a lh-a phys-b lh-b\n"
                                "DISKSETNAME = set-a lh-a\n"
                                "DISKSETNAME = set-b lh-b\n";

const std::string kCcdTemplate = "# dynamic CCD template\n"
                                 "LOGIP_fmt:nodelist:iflist:ipaddr:logif\n#\n#\n"
                                 "LOGHOST_fmt:lname:nodelist:dglist:logif:flag\n#\n#\n"
                                 "END\n";

// Only the phys-b line gives a value checked below: its address comes out in the request file as
// 8:0:20:b:0:2.
constexpr const char *kArpTable = "hme0   phys-a   255.255.255.255 SP    08:00:20:0a:00:01\n"
                                  "hme0   phys-b   255.255.255.255       08:00:20:0b:00:02\n";

constexpr const char *kOwnDirectory = "/tmp/run-out";
// This differs from the "nafo0\tqe0\n" a run produces here, so a write to /etc/pnmconfig by
// mistake shows up in a comparison.
constexpr const char *kOldPnm = "nafo0\told\n";

class Run : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tests compare captured standard error with whole log lines, so the log has to go
        // there before anything runs.
        tool_test::log_to_stderr();
        korvimo_test::write_file("/tmp/in.cf", kHadfconfig);
        korvimo_test::write_file("/tmp/TEMPLATE.cdb", "cluster.node.0.hahost ip 0a.00.00.01\n");
        korvimo_test::write_file("/tmp/ccd.tmpl", kCcdTemplate);
        korvimo_test::write_file("/etc/pnmconfig", kOldPnm);
        // mkdir fails when the directory already exists, so this also checks that the TearDown of
        // the test before emptied and removed it. A failed ASSERT here skips the test body, while
        // TearDown still runs.
        ASSERT_EQ(mkdir("/tmp/pkg", 0755), 0);
        ASSERT_EQ(mkdir(kOwnDirectory, 0755), 0);
        tool_test::write_services_file({});
        // The local node has qe0 and the peer hme0. The different names show whose hostname file a
        // value in the output came from.
        tool_test::set_local_hostname_files({{"hostname.qe0", "phys-a\n"}});
        tool_test::set_peer_hostname_files({{"hostname.hme0", "phys-b\n"}});
        tool_test::set_network({"phys-a", "phys-b"}, kArpTable);
        // The length counts the six characters of "phys-a" without the terminating null. The call
        // needs the privilege to set the host name.
        ASSERT_EQ(sethostname("phys-a", 6), 0);
        // Taken last, so that the input files and both directories made above belong to the
        // expected state. Whatever is added to /tmp by the set-up later than this would count as
        // left over by the run.
        tmp_before_ = korvimo_test::list_directory("/tmp");
    }
    void TearDown() override {
        for (const char *name : {"ccd", "pnmconfig", "request"})
            korvimo_test::remove_file(std::string(kOwnDirectory) + "/" + name);
        // /tmp/ccd and /tmp/request appear only in the test that runs the command, but the list is
        // the same for all tests.
        for (const char *path : {"/tmp/in.cf", "/tmp/TEMPLATE.cdb", "/tmp/ccd.tmpl", "/tmp/ccd",
                                 "/tmp/request", "/etc/pnmconfig", HADS_SERVICES_FILE})
            korvimo_test::remove_file(path);
        // rmdir removes only an empty directory, so the files have to go first. Its result is not
        // checked here; a directory that stays makes mkdir fail in the next SetUp.
        rmdir(kOwnDirectory);
        rmdir("/tmp/pkg");
        tool_test::remove_local_hostname_files();
        tool_test::set_peer_hostname_files({});
        tool_test::set_network({}, "");
        // Both globals are set by a conversion and outlive it. Clearing them keeps one test's node
        // name and base directory out of the next.
        localnodename = nullptr;
        pkg_basedir = nullptr;
    }

    // Each call builds a new value, so a failure case can change one field without touching the
    // inputs of the other cases. The last member names the local node.
    static korvimo::RunInputs inputs() {
        return {"/tmp/TEMPLATE.cdb", "/tmp/ccd.tmpl", "/tmp/pkg/", "/tmp/in.cf", "phys-a"};
    }
    // The members are filled by position: CCD file, PNM configuration, request file. The file
    // names must stay the ones own_files and TearDown go through.
    static korvimo::RunTargets own_targets() {
        std::string dir = kOwnDirectory;
        return {dir + "/ccd", dir + "/pnmconfig", dir + "/request"};
    }
    static std::string own_file(const char *name) {
        return korvimo_test::read_file(std::string(kOwnDirectory) + "/" + name);
    }
    // The names come back in the order the writers run, not in directory order, so a test can
    // compare them with a literal list. A run stopped at the PNM configuration gives {"ccd"}.
    static std::vector<std::string> own_files() {
        std::vector<std::string> found;
        for (const char *name : {"ccd", "pnmconfig", "request"}) {
            if (korvimo_test::file_exists(std::string(kOwnDirectory) + "/" + name))
                found.push_back(name);
        }
        return found;
    }

    // Nothing of the run's own (the terminated copy, the PNM writer's file) stays in /tmp.
    void expect_tmp_unchanged() const {
        EXPECT_EQ(korvimo_test::list_directory("/tmp"), tmp_before_);
    }

    std::string tmp_before_;
};

// The run sent to a directory of its own writes there the files the command writes to -c,
// /etc/pnmconfig and -r, byte for byte, and touches none of the command's targets.
TEST_F(Run, AllThreeFilesGoToTheCallersDirectory) {
    korvimo_test::StderrCapture capture;
    korvimo::RunResult result = korvimo::run_upgrade(inputs(), own_targets());
    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.failed, RunStep::none);
    EXPECT_EQ(korvimo_test::read_file("/etc/pnmconfig"), kOldPnm);
    EXPECT_FALSE(korvimo_test::file_exists("/tmp/ccd"));
    EXPECT_FALSE(korvimo_test::file_exists("/tmp/request"));
    // The adapter is taken from the local /etc/hostname.qe0; the peer's hme0 has no place in this
    // node's file.
    EXPECT_EQ(own_file("pnmconfig"), "nafo0\tqe0\n");
    // This has to come before the command below, which puts ccd and request into /tmp.
    expect_tmp_unchanged();

    // The same inputs as inputs(), given as options. No option names the PNM configuration, which
    // the command writes to /etc/pnmconfig. The node name is not among the words either; SetUp has
    // set the host name to phys-a.
    std::vector<std::string> words = {"korvimo",           "-c", "/tmp/ccd",      "-d",
                                      "/tmp/TEMPLATE.cdb", "-h", "/tmp/ccd.tmpl", "-r",
                                      "/tmp/request",      "-p", "/tmp/pkg/",     "/tmp/in.cf"};
    // The pointers lead into the strings of words, so that vector must not change or go away until
    // the command has returned.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    // The closing null is not counted: argc is 12 and argv[12] is null, as for a real main.
    argv.push_back(nullptr);
    korvimo_test::StderrCapture command_capture;
    EXPECT_EQ(run_korvimo_command(static_cast<int>(words.size()), argv.data()), 0);
    EXPECT_EQ(command_capture.finish(), "");
    EXPECT_EQ(own_file("ccd"), korvimo_test::read_file("/tmp/ccd"));
    EXPECT_EQ(own_file("pnmconfig"), korvimo_test::read_file("/etc/pnmconfig"));
    EXPECT_EQ(own_file("request"), korvimo_test::read_file("/tmp/request"));
    // The arp table lists phys-b at 08:00:20:0b:00:02, and each octet is written without its
    // leading zero. The peer's address is searched for because the file holds other lines too.
    EXPECT_NE(own_file("request").find("PHYS1=8:0:20:b:0:2\n"), std::string::npos);
}

// The conversion builds the model and writes nothing: none of the targets, no temporary file.
TEST_F(Run, ConvertInputWritesNothing) {
    std::unique_ptr<UpgradeConfig> model;
    korvimo_test::StderrCapture capture;
    korvimo::RunResult result = korvimo::convert_input(inputs(), &model);
    EXPECT_EQ(capture.finish(), "");
    // ASSERT stops the test here, since the checks below dereference the model.
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.failed, RunStep::none);
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->phosts.has_value());
    ASSERT_EQ(model->phosts->size(), 2u);
    // The names of the two logical hosts in HOSTNAME order, joined by an underscore.
    EXPECT_EQ(model->clustername, "lh-a_lh-b");
    EXPECT_EQ(own_files(), std::vector<std::string>{});
    EXPECT_EQ(korvimo_test::read_file("/etc/pnmconfig"), kOldPnm);
    EXPECT_EQ(std::string(localnodename), "phys-a");
    EXPECT_EQ(std::string(pkg_basedir), "/tmp/pkg/");
    // Checked before the writers run, so that it speaks for the conversion alone.
    expect_tmp_unchanged();

    // The writers then run one by one with that model.
    korvimo_test::StderrCapture write_capture;
    // The writers only borrow the model; the test still owns it.
    result = korvimo::write_outputs(model.get(), inputs(), own_targets());
    EXPECT_EQ(write_capture.finish(), "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(own_files(), (std::vector<std::string>{"ccd", "pnmconfig", "request"}));
}

// Each input failure names its step, logs the command's message and leaves no model and no file.
TEST_F(Run, ConvertInputReportsTheFailingStep) {
    // A case changes one field of good inputs. change is a plain function pointer, so its lambdas
    // cannot capture; they may also write the file the case needs. log is the complete expected
    // output, not a part of it.
    struct Case {
        const char *what;
        void (*change)(korvimo::RunInputs *);
        RunStep step;
        std::string log;
    } cases[] = {
        {"unreadable template", [](korvimo::RunInputs *in) { in->ccd_template = "/tmp/none"; },
         RunStep::templates, fatal("cannot read template file:  \"/tmp/none\"\n")},
        {"missing 1.3 file", [](korvimo::RunInputs *in) { in->hadfconfig = "/tmp/none.cf"; },
         RunStep::copy_input, fatal("cannot open \"/tmp/none.cf\"\n")},
        {"1.3 file refused by the schema",
         [](korvimo::RunInputs *in) {
             // The other HOSTNAME line has two pairs, this one three names. The file can be
             // copied, so the failure comes at the open, and the message names the caller's file
             // rather than the copy.
             korvimo_test::write_file("/tmp/bad.cf", kHadfconfig + "HOSTNAME = a b c\n");
             in->hadfconfig = "/tmp/bad.cf";
         },
         RunStep::open_input, fatal("cannot open \"/tmp/bad.cf\"\n")},
        {"no base directory", [](korvimo::RunInputs *in) { in->pkg_basedir.reset(); },
         RunStep::base_directory, fatal("no package base directory given (option -p)\n")},
        {"conversion",
         [](korvimo::RunInputs *in) {
             // These words pass the schema but give no disksets, so the failure comes only in the
             // conversion. It logs two lines: the function that gave up, then the file being
             // parsed.
             korvimo_test::write_file("/tmp/bad.cf", "HOSTNAME = phys-a lh-a phys-b lh-b\n");
             in->hadfconfig = "/tmp/bad.cf";
         },
         RunStep::conversion,
         fatal("add_hadisksets:  internal error\n") +
             fatal("an unrecoverable error occured while parsing \"/tmp/bad.cf\"\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        korvimo::RunInputs in = inputs();
        c.change(&in);
        // The model starts out set, so the null check below proves that a failed conversion clears
        // what the caller passed in.
        auto model = std::make_unique<UpgradeConfig>();
        korvimo_test::StderrCapture capture;
        korvimo::RunResult result = korvimo::convert_input(in, &model);
        EXPECT_EQ(capture.finish(), c.log);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.failed, c.step);
        EXPECT_EQ(model, nullptr);
        EXPECT_EQ(own_files(), std::vector<std::string>{});
        // /tmp/bad.cf is the test's own file and was not there when SetUp listed /tmp, so it has
        // to go before the comparison.
        korvimo_test::remove_file("/tmp/bad.cf");
        expect_tmp_unchanged();
    }
}

// The first failing writer names its step; the files of the writers before it stay, the ones
// after it are not written.
TEST_F(Run, WriteOutputsReportsTheFailingWriter) {
    std::unique_ptr<UpgradeConfig> model;
    // One conversion serves all cases: a failed write must leave the model fit for the next call.
    ASSERT_EQ(korvimo::convert_input(inputs(), &model).status, 0);
    std::string dir = kOwnDirectory;
    // written lists the files of the writers that ran before the failing one. Each log has two
    // lines, the writer's reason and then the step's own message. The PNM case passes the
    // directory itself as the file, which cannot be opened for writing.
    struct Case {
        const char *what;
        korvimo::RunTargets targets;
        RunStep step;
        std::string log;
        std::vector<std::string> written;
    } cases[] = {
        {"CCD file in a missing directory",
         {"/tmp/none/ccd", dir + "/pnmconfig", dir + "/request"},
         RunStep::ccd_file,
         fatal("cannot open \"/tmp/none/ccd\"\n") + fatal("unable to create the CCD database\n"),
         {}},
        {"PNM configuration that is a directory",
         {dir + "/ccd", dir, dir + "/request"},
         RunStep::pnm_config,
         fatal("cannot open \"" + dir + "\"\n") + fatal("unable to create the PNM configuration\n"),
         {"ccd"}},
        {"request file in a missing directory",
         {dir + "/ccd", dir + "/pnmconfig", "/tmp/none/request"},
         RunStep::request_file,
         fatal("cannot open \"/tmp/none/request\"\n") +
             fatal("unable to create \"/tmp/none/request\"\n"),
         {"ccd", "pnmconfig"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        korvimo_test::StderrCapture capture;
        korvimo::RunResult result = korvimo::write_outputs(model.get(), inputs(), c.targets);
        EXPECT_EQ(capture.finish(), c.log);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.failed, c.step);
        EXPECT_EQ(own_files(), c.written);
        // Without this, files of one case would be counted in the next: the PNM case leaves ccd
        // behind.
        for (const char *name : {"ccd", "pnmconfig", "request"})
            korvimo_test::remove_file(dir + "/" + name);
        expect_tmp_unchanged();
    }
}

} // namespace
