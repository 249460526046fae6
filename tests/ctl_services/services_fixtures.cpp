// services_fixtures.cpp: running korvimoctl, holding a lock from another process and the hand
// written registries of the services tests.
#include "services_fixtures.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace services_test {

namespace {

// Runs the command in a forked child whose two output streams go to files under /tmp, then reads
// those files back and deletes them, so that a run leaves only its CtlRun. The other helpers build
// registry and block text from the registry tests' own service writer, or make one change through
// the C interface between an open and a close.
std::string captured(const char *path) {
    std::string text = korvimo_test::read_file(path);
    korvimo_test::remove_file(path);
    return text;
}

} // namespace

CtlRun run_ctl(const std::vector<std::string> &words) {
    static int serial = 0;
    // Calls in one process differ by serial; test processes forked together inherit the same
    // serial and differ by process id.
    std::string out = "/tmp/ctl-out-" + std::to_string(getpid()) + "-" + std::to_string(serial);
    std::string err = "/tmp/ctl-err-" + std::to_string(getpid()) + "-" + std::to_string(serial);
    ++serial;
    std::vector<std::string> argv_words = {"korvimoctl"};
    argv_words.insert(argv_words.end(), words.begin(), words.end());
    std::vector<char *> argv;
    // The pointers lead into argv_words, so that vector must not change before the exec.
    for (std::string &word : argv_words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 126 means the output files could not be set up, 127 that the exec failed; _exit skips
        // the exit handlers inherited from the test program.
        if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
            _exit(126);
        execv(KORVIMOCTL_PATH, argv.data());
        _exit(127);
    }
    CtlRun run;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "korvimoctl could not be run";
        return run;
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = captured(out.c_str());
    run.err = captured(err.c_str());
    return run;
}

std::string hand_written_registry() {
    using registry_test::service_text;
    return "# registered by hand\nBEGIN ;\n  CKSUM = 00000;\n\n" + service_text("a", "on") +
           "CLUSTERNAME=x;\n" + service_text("b", "off", "off", {"a"}) +
           service_text("e", "on", "off", {"a"}) + service_text("m", "off", "on") +
           service_text("d", "off", "off", {"m"}) + service_text("u", "off", "") + "END;\n";
}

int change_through_c(const std::string &path, const std::function<int(ConfigHandle *)> &change) {
    ConfigHandle *handle = nullptr;
    int rc = hads_openconfig(path.c_str(), &handle, HADS_MODE_NOWAIT);
    EXPECT_EQ(rc, 0) << "open of " << path;
    // After a failed open the handle is freed, not closed, and change is not called. After a good
    // one the close runs whatever code change gave.
    if (rc != 0) {
        hads_freehandle(handle);
        return rc;
    }
    rc = change(handle);
    EXPECT_EQ(hads_closeconfig(handle), 0) << "close of " << path;
    return rc;
}

std::string block_text(const std::string &name, const std::string &state,
                       const std::string &monitored, std::initializer_list<const char *> depends) {
    return registry_test::service_text(name, state, monitored, depends);
}

} // namespace services_test
