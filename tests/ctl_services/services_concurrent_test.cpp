// services_concurrent_test.cpp: sixteen processes of the command at once, each adding,
// switching and removing its own services with --wait: the file ends with every change and a
// good checksum.
#include "services_fixtures.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace services_test {
namespace {

using korvimo_test::write_file;

const std::string kRegistry = "/tmp/registry";
constexpr int kProcesses = 16;

// The commands of process i, each of which must succeed: s_i and t_i (which depends on s_i)
// are added, switched on, t_i monitored; then by i % 4: 0 both switched off and removed, 1 t_i
// unmonitored, 2 t_i switched off and removed, 3 nothing more.
std::vector<std::vector<std::string>> commands_of(int i) {
    std::string s = "s" + std::to_string(i), t = "t" + std::to_string(i);
    std::vector<std::vector<std::string>> commands = {{"add", "/tmp/" + s + ".service"},
                                                      {"add", "/tmp/" + t + ".service"},
                                                      {"on", s},
                                                      {"on", t},
                                                      {"monitor", t}};
    if (i % 4 == 0 || i % 4 == 2) {
        commands.push_back({"off", t});
        commands.push_back({"remove", t});
    }
    if (i % 4 == 0) {
        commands.push_back({"off", s});
        commands.push_back({"remove", s});
    }
    if (i % 4 == 1)
        commands.push_back({"unmonitor", t});
    return commands;
}

std::vector<std::string> expected_services() {
    std::vector<std::string> expected = {"a on unmonitored",  "b off unmonitored",
                                         "e on unmonitored",  "m off monitored",
                                         "d off unmonitored", "u off unmonitored"};
    for (int i = 0; i < kProcesses; ++i) {
        std::string n = std::to_string(i);
        if (i % 4 != 0)
            expected.push_back("s" + n + " on unmonitored");
        if (i % 4 == 1)
            expected.push_back("t" + n + " on unmonitored");
        if (i % 4 == 3)
            expected.push_back("t" + n + " on monitored");
    }
    std::sort(expected.begin(), expected.end());
    return expected;
}

// Runs the commands of process i once the start pipe closes; exits with the number of
// commands that did not succeed.
[[noreturn]] void run_process(int i, int start) {
    char byte;
    (void)!read(start, &byte, 1);
    int failed = 0;
    for (std::vector<std::string> words : commands_of(i)) {
        words.insert(words.begin(), {"services", "--wait", "-f", kRegistry});
        CtlRun run = run_ctl(words);
        if (run.status != 0) {
            std::fprintf(stderr, "process %d: %s %s: %d %s", i, words[4].c_str(), words[5].c_str(),
                         run.status, run.err.c_str());
            ++failed;
        }
    }
    _exit(failed);
}

class Concurrent : public ServicesTest {};

TEST_F(Concurrent, SixteenProcessesWaitingForTheLockLoseNoChange) {
    write_file(kRegistry, hand_written_registry());
    for (int i = 0; i < kProcesses; ++i) {
        std::string n = std::to_string(i);
        write_file("/tmp/s" + n + ".service", block_text("s" + n));
        write_file("/tmp/t" + n + ".service",
                   block_text("t" + n, "off", "off", {("s" + n).c_str()}));
    }
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(start[1]);
            run_process(i, start[0]);
        }
        children.push_back(pid);
    }
    close(start[0]);
    close(start[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a process had failing commands (above)";
    }
    ConfigHandle *handle = nullptr;
    ASSERT_EQ(hads_openconfig(kRegistry.c_str(), &handle, HADS_MODE_READONLY), 0);
    std::vector<std::string> found = registry_test::registered(handle);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected_services());
    EXPECT_EQ(hads_iscksum_ok(handle), 1);
    hads_closeconfig(handle);
}

} // namespace
} // namespace services_test
