// services_refusals_test.cpp: every refusal of `korvimoctl services`: its exit status (the
// registry's code), its one line naming the service, and the file left byte for byte as it was
// (a missing file stays missing).
#include "services_fixtures.h"

#include "hadslist_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace services_test {
namespace {

using korvimo_test::file_exists;
using korvimo_test::read_file;
using korvimo_test::remove_file;
using korvimo_test::write_file;
using registry_test::service_text;

// Puts a known registry in place, provokes one refusal with a real run of the command, and
// compares the exit status, the whole error line and the file's bytes afterwards. For the fixed
// path below, expect_refusal does the run and the comparison, so a caller must set up the file
// before each call. Two tests walk tables of the registry's rules; the others bring about a
// malformed file, a lock, a path that cannot be opened, a missing framework and a full file
// system. Some add a command that must succeed, to show that the refusal came from the condition
// set up.
const std::string kRegistry = "/tmp/registry";

std::string registry_of(const std::string &services) {
    return "BEGIN;\nCKSUM = 00000;\n" + services + "END;\n";
}

// Block files the cases add, by file name under /tmp.
void write_block_files() {
    write_file("/tmp/a.service", block_text("a"));
    // Of the three dependencies only a is in the hand written registry, so the refusal there names
    // zz and yy; with no registry file it names all three, in this order.
    write_file("/tmp/deps.service", block_text("n", "off", "off", {"a", "zz", "yy"}));
    write_file("/tmp/on.service", block_text("n", "on"));
    write_file("/tmp/monitored.service", block_text("n", "off", "on"));
    // Refused like any unknown dependency: n is not yet registered when its own dependencies are
    // looked up, so the message names n itself.
    write_file("/tmp/self.service", block_text("n", "off", "off", {"n"}));
    write_file("/tmp/product.service", block_text("hadf_core"));
    write_file("/tmp/n.service", block_text("n"));
    std::string duplicate = block_text("n");
    // 12 is the length of "/srv/n/start", so exactly the start path is replaced and the rest of
    // the block stays valid. The name n is still free, which leaves the shared program as the
    // reason to refuse.
    duplicate.replace(duplicate.find("/srv/n/start"), 12, "/opt/QELWhadf/bin/core_start");
    write_file("/tmp/duplicate.service", duplicate);
    write_file(
        "/tmp/no-methods.service",
        "SERVICE {\n SERVICE_NAME = n;\n SERVICE_STATE = off;\n SERVICE_APIVERSION = 1;\n}\n");
    std::string colour = block_text("n");
    colour.insert(colour.find('\n', colour.find("SERVICE_NAME")) + 1,
                  "\n\nSERVICE_COLOUR = red;\n");
    write_file("/tmp/colour.service", colour);
}

// One command that must fail and what it must give. The line is kept without its newline, which
// expect_refusal adds, so any further output on standard error fails the comparison.
struct RefusalCase {
    const char *title;
    std::vector<std::string> words; // after "services -f /tmp/registry"
    int status;
    std::string line; // the whole line on standard error
};

// Runs the case on kRegistry and checks that nothing but the one error line came out. The text in
// before is what the file must still hold, byte for byte, so even a rewrite that only tidied the
// spacing or filled in the checksum would show.
void expect_refusal(const RefusalCase &c, const std::string &before) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> words = {"services", "-f", kRegistry};
    words.insert(words.end(), c.words.begin(), c.words.end());
    CtlRun run = run_ctl(words);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.line + "\n");
    EXPECT_EQ(run.out, "");
    // An empty before stands for a file that did not exist, and then the command must not have
    // created one.
    if (before.empty())
        EXPECT_FALSE(file_exists(kRegistry));
    else
        EXPECT_EQ(read_file(kRegistry), before);
}

// Gives each test the same block files, so that a case can name one in an add without writing it
// first.
class Refusals : public ServicesTest {
  protected:
    // The base class goes first, since it prepares the layout that the test starts from; the block
    // files are then added to it.
    void SetUp() override {
        ServicesTest::SetUp();
        write_block_files();
    }
};

// The expected lines follow from the states and dependencies in hand_written_registry. For "off
// a", both b and e depend on a, but b is off, so only e is named, with code 11. For "on d", the
// dependency m is registered but off, so it is named in the same way. Changing a state or
// dependency in that registry changes these answers.
TEST_F(Refusals, EachRuleOfTheRegistryGivesItsCodeAndOneLineAndChangesNothing) {
    const std::string f = kRegistry;
    const std::vector<RefusalCase> cases = {
        {"add a registered name",
         {"add", "/tmp/a.service"},
         10,
         "korvimoctl services: add a: not registered: a service of that name is already "
         "registered in " +
             f + " (code 10)"},
        {"add with dependencies not registered",
         {"add", "/tmp/deps.service"},
         11,
         "korvimoctl services: add n: not registered: it depends on services that are not "
         "registered: zz, yy (code 11)"},
        {"add a service that is on",
         {"add", "/tmp/on.service"},
         12,
         "korvimoctl services: add n: not registered: a new service is registered off "
         "(SERVICE_STATE off) (code 12)"},
        {"add a monitored service",
         {"add", "/tmp/monitored.service"},
         6,
         "korvimoctl services: add n: not registered: a new service is registered unmonitored "
         "(SERVICE_MONITORED off) (code 6)"},
        {"add a service depending on itself",
         {"add", "/tmp/self.service"},
         11,
         "korvimoctl services: add n: not registered: it depends on services that are not "
         "registered: n (code 11)"},
        {"add an installed product's service",
         {"add", "/tmp/product.service"},
         9,
         "korvimoctl services: add hadf_core: not registered: it is a service of the installed "
         "product hadf (code 9)"},
        {"add a service running a product's program",
         {"add", "/tmp/duplicate.service"},
         14,
         "korvimoctl services: add n: not registered: a method of it runs a program of the "
         "service hadf_core of the installed product hadf (or a relative method path without "
         "SERVICE_BASEDIR cannot be compared with its methods) (code 14)"},
        // The library's code for the record, as the C interface decodes it: 15, not the
        // schema's 6 for a missing SERVICE_METHODS.
        {"add a block without SERVICE_METHODS",
         {"add", "/tmp/no-methods.service"},
         15,
         "korvimoctl services: add: /tmp/no-methods.service:1: Configuration error - bad "
         "\"SERVICE_METHODS\" (code 15)"},
        {"add a block with an unknown keyword on its fifth line",
         {"add", "/tmp/colour.service"},
         6,
         "korvimoctl services: add: /tmp/colour.service:5: Unrecognized keyword - "
         "\"SERVICE_COLOUR\" (code 6)"},
        {"switch on a service not registered",
         {"on", "x"},
         10,
         "korvimoctl services: on x: not changed: it is not registered in " + f + " (code 10)"},
        {"switch on an on service",
         {"on", "a"},
         10,
         "korvimoctl services: on a: not changed: it is on already (code 10)"},
        {"switch off an off service",
         {"off", "u"},
         10,
         "korvimoctl services: off u: not changed: it is off already (code 10)"},
        {"monitor a monitored service",
         {"monitor", "m"},
         10,
         "korvimoctl services: monitor m: not changed: it is monitored already (code 10)"},
        {"unmonitor a service without SERVICE_MONITORED",
         {"unmonitor", "u"},
         10,
         "korvimoctl services: unmonitor u: not changed: it is unmonitored already (code 10)"},
        {"switch on while a dependency is off",
         {"on", "d"},
         11,
         "korvimoctl services: on d: not switched on: a service it depends on is not on: m "
         "(code 11)"},
        {"switch off while a dependent is on",
         {"off", "a"},
         11,
         "korvimoctl services: off a: not switched off: a service that depends on it is on: e "
         "(code 11)"},
        {"remove an on service",
         {"remove", "e"},
         12,
         "korvimoctl services: remove e: not removed: it is on (switch it off first) or its "
         "state cannot be read (code 12)"},
        {"remove a service others depend on",
         {"remove", "m"},
         11,
         "korvimoctl services: remove m: not removed: other registered services depend on it: d "
         "(code 11)"},
        {"remove a service not registered",
         {"remove", "x"},
         10,
         "korvimoctl services: remove x: not removed: it is not registered in " + f + " (code 10)"},
        {"show a service not registered",
         {"show", "x"},
         10,
         "korvimoctl services: show x: it is not registered in " + f + " (code 10)"},
        {"names are compared exactly",
         {"show", "A"},
         10,
         "korvimoctl services: show A: it is not registered in " + f + " (code 10)"},
    };
    for (const RefusalCase &c : cases) {
        // Written anew for each case, so that a command which wrongly changed the file fails its
        // own case only and does not upset those after it.
        write_file(kRegistry, hand_written_registry());
        expect_refusal(c, hand_written_registry());
    }
}

// The registry's answer for a file that does not exist is that of an empty registry; the
// command gives it without creating the file.
TEST_F(Refusals, AMissingFileStaysMissing) {
    const std::string f = kRegistry;
    // The changing commands are answered by the registry's rules, as if the file were empty (10,
    // 11 or 12), while list and show report the failed open itself with code 4.
    const std::vector<RefusalCase> cases = {
        {"add with a dependency",
         {"add", "/tmp/deps.service"},
         11,
         "korvimoctl services: add n: not registered: it depends on services that are not "
         "registered: a, zz, yy (code 11)"},
        {"add a service that is on",
         {"add", "/tmp/on.service"},
         12,
         "korvimoctl services: add n: not registered: a new service is registered off "
         "(SERVICE_STATE off) (code 12)"},
        {"switch on",
         {"on", "a"},
         10,
         "korvimoctl services: on a: not changed: it is not registered in " + f + " (code 10)"},
        {"unmonitor",
         {"unmonitor", "a"},
         10,
         "korvimoctl services: unmonitor a: not changed: it is not registered in " + f +
             " (code 10)"},
        {"remove",
         {"remove", "a"},
         10,
         "korvimoctl services: remove a: not removed: it is not registered in " + f + " (code 10)"},
        {"list",
         {"list"},
         4,
         "korvimoctl services: list: " + f +
             " cannot be opened: No such file or directory (code 4)"},
        {"show",
         {"show", "a"},
         4,
         "korvimoctl services: show a: " + f +
             " cannot be opened: No such file or directory (code 4)"},
    };
    for (const RefusalCase &c : cases) {
        // Removed before each case, so that a file created by one command cannot hide what the
        // next one does.
        remove_file(kRegistry);
        expect_refusal(c, "");
    }
}

// Runs five commands on each of five malformed files. Reading and changing commands must give the
// same status and the same description of the fault; the changing ones also say that nothing was
// changed.
TEST_F(Refusals, AFileTheLibraryRefusesToOpenIsNeverWritten) {
    const std::string f = kRegistry;
    const std::string invalid = f + " is not a valid registered services file (its syntax, an "
                                    "entry against the keyword rules, or a service record that "
                                    "does not decode)";
    // What is expected of one malformed file whichever command meets it; the loop below adds the
    // parts of the line that depend on the command.
    struct BadFile {
        const char *title;
        std::string text;
        int status;
        std::string what;
        unsigned line; // of the first fault, which the text names; 0: none
    };
    std::string without_stop = service_text("s", "off");
    // Cuts from the STOP method to the end of the text, so the next line has to close
    // SERVICE_METHODS and SERVICE again. The search text must match the output of service_text
    // exactly, tabs included: if it is not found, erase throws std::out_of_range.
    without_stop.erase(without_stop.find("\t\tSERVICE_METHOD { METHOD_TYPE = STOP"));
    without_stop += "\t}\n}\n";
    const std::vector<BadFile> files = {
        {"syntax error", registry_of(service_text("a", "off")) + "lower = 1;\n", 6, invalid, 14},
        {"unknown keyword", registry_of("FOO = 1;\n"), 6, invalid, 3},
        {"two services of one name",
         registry_of(service_text("a", "off") + service_text("a", "off")), 6, invalid, 0},
        {"BEGIN not first", "CLUSTERNAME = x;\nBEGIN;\nEND;\n", 7,
         f + " has BEGIN or END out of place", 2},
        {"a service without STOP", registry_of(without_stop), 15,
         "a service registered in " + f +
             " lacks its SERVICE_METHODS block or its start or stop method",
         8},
    };
    for (const BadFile &file : files) {
        SCOPED_TRACE(file.title);
        for (const std::vector<std::string> &words :
             std::vector<std::vector<std::string>>{{"list"},
                                                   {"show", "a"},
                                                   {"add", "/tmp/n.service"},
                                                   {"on", "a"},
                                                   {"remove", "a"}}) {
            write_file(kRegistry, file.text);
            bool changes = words[0] != "list" && words[0] != "show";
            // An add is reported under the name inside its block file, n, not under the path
            // given; list has no subject, and the other commands name their second word.
            std::string subject = words[0] == "add" ? "n" : words.size() > 1 ? words[1] : "";
            expect_refusal(
                {words[0].c_str(), words, file.status,
                 "korvimoctl services: " + words[0] + (subject.empty() ? "" : " " + subject) +
                     ": " + file.what +
                     (file.line != 0 ? ", first at line " + std::to_string(file.line) : "") +
                     (changes ? "; nothing was changed" : "") + " (code " +
                     std::to_string(file.status) + ")"},
                file.text);
        }
    }
}

// Without --wait a command must give up at once with code 2. The two inner scopes keep the holders
// apart, so that the writer's hold is over before the reader's begins.
TEST_F(Refusals, AFileHeldByAnotherProcessGivesTwoAtOnce) {
    write_file(kRegistry, hand_written_registry());
    const std::string held = kRegistry + " is locked by another process (--wait waits for it)";
    {
        korvimo_test::LockHolder writer(
            registry_test::holding_open(kRegistry.c_str(), HADS_MODE_NOWAIT, false));
        // The changes chosen would be allowed on a free file: b depends only on a, which is on,
        // and u is off with nothing depending on it. The lock is therefore the one reason to
        // refuse, and it stops list and show too.
        for (const std::vector<std::string> &words :
             std::vector<std::vector<std::string>>{{"list"},
                                                   {"show", "a"},
                                                   {"add", "/tmp/n.service"},
                                                   {"on", "b"},
                                                   {"remove", "u"}}) {
            bool changes = words[0] != "list" && words[0] != "show";
            std::string subject = words[0] == "add" ? "n" : words.size() > 1 ? words[1] : "";
            expect_refusal({words[0].c_str(), words, 2,
                            "korvimoctl services: " + words[0] +
                                (subject.empty() ? "" : " " + subject) + ": " + held +
                                (changes ? "; nothing was changed" : "") + " (code 2)"},
                           hand_written_registry());
        }
    }
    {
        // A holder that only reads still keeps a change out, but not another reader, which the
        // show below proves by succeeding while the hold lasts.
        korvimo_test::LockHolder reader(registry_test::holding_open(
            kRegistry.c_str(), HADS_MODE_READONLY | HADS_MODE_NOWAIT, false));
        expect_refusal({"switch while read",
                        {"on", "b"},
                        2,
                        "korvimoctl services: on b: " + held + "; nothing was changed (code 2)"},
                       hand_written_registry());
        CtlRun run = run_ctl({"services", "-f", kRegistry, "show", "a"});
        EXPECT_EQ(run.status, 0) << "readers share the file";
    }
}

// Checks the results itself instead of through expect_refusal, because these cases need other
// registry paths after -f.
TEST_F(Refusals, FilesThatCannotBeOpenedOrRead) {
    mkdir("/tmp/dir", 0755);
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string line;
    };
    // A directory can be opened for reading but not for writing. So "on" already fails at the
    // open, with code 4, while list gets past it and fails at the first read, with code 5. In the
    // last case the block file is missing, so there is no service name to report after "add".
    const std::vector<Case> cases = {
        {{"services", "-f", "/tmp/nowhere/registry", "add", "/tmp/n.service"},
         4,
         "korvimoctl services: add n: /tmp/nowhere/registry cannot be opened: No such file or "
         "directory; nothing was changed (code 4)"},
        {{"services", "-f", "/tmp/dir", "on", "a"},
         4,
         "korvimoctl services: on a: /tmp/dir cannot be opened: Is a directory; nothing was "
         "changed (code 4)"},
        {{"services", "-f", "/tmp/dir", "list"},
         5,
         "korvimoctl services: list: read error on /tmp/dir (code 5)"},
        {{"services", "-f", kRegistry, "add", "/tmp/absent.service"},
         4,
         "korvimoctl services: add: /tmp/absent.service: cannot be opened: No such file or "
         "directory (code 4)"},
    };
    write_file(kRegistry, hand_written_registry());
    for (const Case &c : cases) {
        // Word 3 is the command, after "services", "-f" and the path.
        SCOPED_TRACE(c.words[3]);
        CtlRun run = run_ctl(c.words);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.line + "\n");
    }
    // The failed add must not have made the missing directory, and the good registry must have
    // survived the add whose block file was absent.
    EXPECT_FALSE(file_exists("/tmp/nowhere"));
    EXPECT_EQ(read_file(kRegistry), hand_written_registry());
}

TEST_F(Refusals, WithoutAProductFrameworkAnAddGivesSixteen) {
    write_file(kRegistry, hand_written_registry());
    // The checks run in the helper's process, apart from whatever this one has already loaded of
    // the framework library.
    hadslist_test::in_fresh_process([] {
        expect_refusal({"no framework",
                        {"add", "/tmp/n.service"},
                        16,
                        "korvimoctl services: add n: not registered: no product framework is "
                        "installed (/opt/QELWhadf/lib/libhadslist.so) (code 16)"},
                       hand_written_registry());
        // The refused add left the file as it was, so b is still off and its dependency a on, and
        // the switch is allowed.
        CtlRun run = run_ctl({"services", "-f", kRegistry, "on", "b"});
        EXPECT_EQ(run.status, 0) << "switching needs no framework: " << run.err;
    });
}

// A SERVICE block with ten long method paths: a record several pages long.
std::string long_block() {
    std::string text =
        "SERVICE { SERVICE_NAME = big; SERVICE_STATE = off; SERVICE_APIVERSION = 1;\n"
        "SERVICE_METHODS {\n";
    // Each path is a slash, 1000 filler letters and the method type, so the ten paths differ and
    // together exceed 10,000 bytes.
    for (const char *type : {"START", "STOP", "ABORT", "START_NET", "STOP_NET", "ABORT_NET",
                             "FM_INIT", "FM_START", "FM_STOP", "FM_CHECK"})
        text += std::string("SERVICE_METHOD { METHOD_TYPE = ") + type + "; METHOD_PATH = /" +
                std::string(1000, type[0] == 'F' ? 'f' : 's') + type + "; }\n";
    return text + "} }\n";
}

// Returns void because the ASSERT macros leave the function with a plain return.
void fill_file_system(const std::string &filler) {
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string chunk(4096, 'x');
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    // A write of a whole chunk can fail while a few bytes are still free, so single bytes take up
    // the remainder.
    while (write(fd, "x", 1) > 0) {
    }
    // Shows that the loop ended because space ran out and not through some other write error.
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
}

TEST_F(Refusals, AWriteThatFailsOnAFullFileSystemGivesSeventeen) {
    mkdir("/tmp/full", 0755);
    // A small file system of its own can be filled quickly without touching the rest of /tmp.
    // Mounting needs the privilege to do so, and without it the test stops here.
    ASSERT_EQ(mount("full", "/tmp/full", "tmpfs", 0, "size=128k"), 0) << std::strerror(errno);
    const std::string registry = "/tmp/full/registry";
    // The registry has to be written before the filler takes the space. The block file lies
    // outside the mount, so it is complete and readable when the command runs.
    write_file(registry, hand_written_registry());
    write_file("/tmp/big.service", long_block());
    fill_file_system("/tmp/full/filler");
    // The record is far longer than any slack left in the registry's last page, so writing it
    // needs new space, which is refused. A short record might still have fitted.
    CtlRun run = run_ctl({"services", "-f", registry, "add", "/tmp/big.service"});
    EXPECT_EQ(run.status, 17);
    EXPECT_EQ(run.err, "korvimoctl services: add big: the change could not be written to " +
                           registry + ": No space left on device (code 17)\n");
    // The checks after the mount do not leave the test early when they fail, so the unmount is
    // still reached.
    umount("/tmp/full");
}

} // namespace
} // namespace services_test
