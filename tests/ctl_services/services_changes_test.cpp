// services_changes_test.cpp: every change of `korvimoctl services` gives, byte for byte, the file
// that the same call of the library's C interface gives.
#include "services_fixtures.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace services_test {
namespace {

using korvimo_test::file_exists;
using korvimo_test::read_file;
using korvimo_test::remove_file;
using korvimo_test::write_file;
using registry_test::Service;

// The two files start each comparison with the same text. One is then changed by the command and
// the other through the C interface, and their bytes are compared.
const std::string kByCommand = "/tmp/registry-by-command";
const std::string kByC = "/tmp/registry-by-c";
const std::string kBlockFile = "/tmp/c.service";

// Every field a record can hold, slots written out of order and in lower case, a "null" path.
const std::string kFullBlock = R"(# the c service
SERVICE {
    SERVICE_NAME = c; SERVICE_STATE = off; SERVICE_MONITORED = off; SERVICE_APIVERSION = 1;
    SERVICE_VERSION = 3.0;
    SERVICE_DEPENDSON { SERVICE_NAME = a; SERVICE_NAME = b; }
    SERVICE_PKGS { PKG_NAME = QELWc; PKG_NAME = QELWcu; }
    SERVICE_METHODS {
        SERVICE_BASEDIR = /opt/c;
        SERVICE_METHOD { METHOD_TYPE = stop; METHOD_PATH = bin/stop; METHOD_TIMEOUT = 45; }
        SERVICE_METHOD { METHOD_TYPE = START; METHOD_PATH = /opt/c/bin/start; }
        SERVICE_METHOD { METHOD_TYPE = FM_CHECK; METHOD_PATH = null; }
    }
}
)";

// Builds a list of heap strings ended by a null pointer. calloc zeroes one slot more than there
// are words, so two words give three slots and the last stays null. Nothing in this function frees
// the array or its strings; they go to whoever takes the pointer.
char **words(std::initializer_list<const char *> list) {
    char **array = static_cast<char **>(std::calloc(list.size() + 1, sizeof(char *)));
    std::size_t i = 0;
    for (const char *word : list)
        array[i++] = strdup(word);
    return array;
}

// The record of kFullBlock, built by hand as a C caller builds it.
void fill_full_record(Service &c) {
    // FM_CHECK is not set here although kFullBlock has a slot for it: its path is "null", and the
    // test expects such a slot to leave the same file as no slot at all.
    c.depends_on({"a", "b"}).basedir("/opt/c");
    c.method(&HadsMethodSet::start, "/opt/c/bin/start").method(&HadsMethodSet::stop, "bin/stop");
    // Only the stop method has a METHOD_TIMEOUT in the block, so only its timeout is set by hand.
    c->methods.stop.timeout = 45;
    // Heap copies, like the strings from words(), rather than pointers to literals.
    c->version = strdup("3.0");
    c->pkgs = words({"QELWc", "QELWcu"});
}

// A null handle is allowed and makes the library work on the default services file; the test of
// the default file calls it that way.
int add_full_record(ConfigHandle *handle) {
    Service c("c");
    fill_full_record(c);
    return hads_add_service(handle, c.get());
}

// Gives a function that makes the update when it is called with a handle, so a table can hold the
// change before any file is open. The record carries both switches, and a caller must repeat the
// one that is to stay: monitoring "a", which is on, is (1, 1), not (0, 1). The closure keeps the
// name as a pointer, so the text must outlive it; the callers pass literals.
std::function<int(ConfigHandle *)> update_to(const char *name, int state, int monitored) {
    return [=](ConfigHandle *handle) {
        Service wanted(name);
        wanted.state(state).monitored(monitored);
        return hads_update_service(handle, wanted.get());
    };
}

// As in update_to, the name is captured as a pointer and must outlive the returned function.
std::function<int(ConfigHandle *)> removal_of(const char *name) {
    return [=](ConfigHandle *handle) { return hads_remove_service(handle, name); };
}

struct ChangeCase {
    const char *title;
    std::vector<std::string> words; // after "services -f FILE"
    // The same change for the C side; change_through_c opens and closes the file around it.
    std::function<int(ConfigHandle *)> change;
};

class Changes : public ServicesTest {};

// The services are picked so that each change is allowed in the hand written registry: "b" can go
// on because "a" is on, nothing depends on "e", and "d" can be removed because others do not
// depend on it, though it depends on "m" itself.
TEST_F(Changes, EachSubcommandGivesTheFileOfTheSameCCall) {
    const std::vector<ChangeCase> cases = {
        {"add a record with every field", {"add", kBlockFile}, add_full_record},
        {"switch on a service whose dependency is on", {"on", "b"}, update_to("b", 1, 0)},
        {"switch off a service nothing depends on", {"off", "e"}, update_to("e", 0, 0)},
        {"monitor an on service, keeping it on", {"monitor", "a"}, update_to("a", 1, 1)},
        {"unmonitor an off service", {"unmonitor", "m"}, update_to("m", 0, 0)},
        {"remove an off service", {"remove", "u"}, removal_of("u")},
        {"remove an off service that depends on another", {"remove", "d"}, removal_of("d")},
    };
    write_file(kBlockFile, kFullBlock);
    for (const ChangeCase &c : cases) {
        SCOPED_TRACE(c.title);
        // Both files are written anew for each case, so no case builds on the one before.
        write_file(kByCommand, hand_written_registry());
        write_file(kByC, hand_written_registry());
        std::vector<std::string> words = {"services", "-f", kByCommand};
        words.insert(words.end(), c.words.begin(), c.words.end());
        CtlRun run = run_ctl(words);
        EXPECT_EQ(run.status, 0) << run.err;
        // A change that succeeds is silent on both streams.
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(change_through_c(kByC, c.change), 0);
        EXPECT_EQ(read_file(kByCommand), read_file(kByC));
        // Without this, a case in which neither side changed anything would pass the comparison
        // above.
        EXPECT_NE(read_file(kByCommand), hand_written_registry());
    }
}

// The options may follow the subcommand as well, and --wait makes no difference to a file
// nobody else holds.
TEST_F(Changes, OptionsAfterTheSubcommandAndWaitingGiveTheSameFile) {
    write_file(kByCommand, hand_written_registry());
    write_file(kByC, hand_written_registry());
    CtlRun run = run_ctl({"services", "on", "b", "--wait", "-f", kByCommand});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(change_through_c(kByC, update_to("b", 1, 0)), 0);
    EXPECT_EQ(read_file(kByCommand), read_file(kByC));
}

// There is only one default file, so the two sides cannot work next to each other as in the other
// tests: the command goes first, its result is kept in memory, and the file is reset before the C
// call.
TEST_F(Changes, WithoutAFileOptionTheDefaultFileChangesAsTheCCallWithoutAHandleChangesIt) {
    using registry_test::kServicesFile;
    write_file(kBlockFile, kFullBlock);
    struct DefaultCase {
        std::vector<std::string> words;
        // Takes no handle, because each of these calls passes a null one itself.
        std::function<int()> call;
    };
    const std::vector<DefaultCase> cases = {
        {{"add", kBlockFile}, [] { return add_full_record(nullptr); }},
        {{"on", "b"}, [] { return update_to("b", 1, 0)(nullptr); }},
        {{"remove", "u"}, [] { return hads_remove_service(nullptr, "u"); }},
    };
    for (const DefaultCase &c : cases) {
        SCOPED_TRACE(c.words[0]);
        write_file(kServicesFile, hand_written_registry());
        std::vector<std::string> words = {"services"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        CtlRun run = run_ctl(words);
        EXPECT_EQ(run.status, 0) << run.err;
        // Must be read before the file is reset two steps on, which wipes out the command's
        // result.
        std::string by_command = read_file(kServicesFile);
        write_file(kServicesFile, hand_written_registry());
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(by_command, read_file(kServicesFile));
    }
}

// Neither file exists at the start: one is removed here and the fixture begins without a default
// file. The C call is given a null handle and creates the default file, which is then the model
// for the command's file.
TEST_F(Changes, AnAddToAMissingFileCreatesItAsTheCCallDoes) {
    using registry_test::kServicesFile;
    write_file(kBlockFile, block_text("n"));
    remove_file(kByCommand);
    CtlRun run = run_ctl({"services", "-f", kByCommand, "add", kBlockFile});
    EXPECT_EQ(run.status, 0) << run.err;
    Service n("n");
    EXPECT_EQ(hads_add_service(nullptr, n.get()), 0);
    EXPECT_EQ(read_file(kByCommand), read_file(kServicesFile));
    // The contents alone would not show a file created with other permissions, so the type and
    // permission bits are compared as well.
    struct stat by_command {
    }, by_c{};
    ASSERT_EQ(stat(kByCommand.c_str(), &by_command), 0);
    ASSERT_EQ(stat(kServicesFile.c_str(), &by_c), 0);
    EXPECT_EQ(by_command.st_mode, by_c.st_mode);
}

// A refused change on the way leaves the file as the changes before it made it.
TEST_F(Changes, ASequenceOfChangesEndsAsTheSameSequenceOfCCalls) {
    write_file(kByCommand, hand_written_registry());
    write_file(kByC, hand_written_registry());
    // "n" depends on "b", so the order of the steps matters: "b" has to be on before "n" can be
    // switched on, and "n" has to be registered before that.
    write_file(kBlockFile, block_text("n", "off", "off", {"b"}));
    // The exit status of each run is ignored because the last step, switching "a" off, is meant to
    // be refused. A step that went wrong earlier shows in the comparison of the files.
    for (const auto &words : std::vector<std::vector<std::string>>{
             {"on", "b"}, {"add", kBlockFile}, {"on", "n"}, {"monitor", "n"}, {"off", "a"}}) {
        std::vector<std::string> line = {"services", "-f", kByCommand};
        line.insert(line.end(), words.begin(), words.end());
        (void)run_ctl(line);
    }
    EXPECT_EQ(change_through_c(kByC, update_to("b", 1, 0)), 0);
    EXPECT_EQ(change_through_c(kByC,
                               [](ConfigHandle *handle) {
                                   Service n("n");
                                   n.depends_on({"b"});
                                   return hads_add_service(handle, n.get());
                               }),
              0);
    EXPECT_EQ(change_through_c(kByC, update_to("n", 1, 0)), 0);
    // The state is given again as 1, since a record with 0 would ask for "n" to be switched off.
    EXPECT_EQ(change_through_c(kByC, update_to("n", 1, 1)), 0);
    // a cannot go off while b and e, which depend on it, are on: both refuse.
    EXPECT_EQ(change_through_c(kByC, update_to("a", 0, 0)), 11);
    EXPECT_EQ(read_file(kByCommand), read_file(kByC));
    EXPECT_TRUE(file_exists(kByCommand));
}

} // namespace
} // namespace services_test
