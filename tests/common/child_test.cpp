// child_test.cpp: the child-command runner: a command keeps its wait status within its limit;
// one that overruns it is ended with every process it started, and the overrun is logged; a
// pipe's reader sees the end of the output then; SIGINT goes to the command as with system();
// no command outlives the process that started it; a program run without a shell gets its
// words as they stand.
#include "hads_log.h"
#include "korvimo_child.h"
#include "korvimo_line_reading.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// True once the process is gone or a zombie (it has ended), looking for up to ten seconds.
bool ends(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text))
            return true;
        size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

pid_t read_pid(const std::string &path) {
    std::string text = korvimo_test::read_file(path);
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

bool killed_by(int status, int sig) {
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

} // namespace

TEST(RunCommandWithin, AnEndedCommandKeepsItsStatus) {
    struct Case {
        const char *cmdline;
        bool exited;
        int code; // exit status, or the signal
    } cases[] = {
        {"true", true, 0},
        {"exit 3", true, 3},
        {"kill -TERM $$", false, SIGTERM},
        {"/nonexistent/command", true, 127},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmdline);
        bool timed_out = true;
        int status = korvimo::run_command_within(c.cmdline, 30, &timed_out);
        EXPECT_FALSE(timed_out);
        ASSERT_NE(status, -1);
        if (c.exited) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.code);
        } else {
            EXPECT_TRUE(killed_by(status, c.code));
        }
    }
}

TEST(RunCommandWithin, AnOverrunEndsTheCommandAndWhatItStarted) {
    bool timed_out = false;
    int status = korvimo::run_command_within(
        "/bin/sleep 300 & echo $! >/tmp/grandchild; /bin/sleep 300", 1, &timed_out);
    EXPECT_TRUE(timed_out);
    EXPECT_TRUE(killed_by(status, SIGKILL));
    pid_t grandchild = read_pid("/tmp/grandchild");
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(ends(grandchild));
    korvimo_test::remove_file("/tmp/grandchild");
}

// As with system(): Ctrl-C while a command runs ends the command, and the caller goes on.
TEST(RunCommandWithin, SigintGoesToTheCommand) {
    pid_t self = ::getpid();
    pid_t sender = ::fork();
    if (sender == 0) {
        ::usleep(300000);
        ::kill(self, SIGINT);
        ::_exit(0);
    }
    bool timed_out = false;
    int status = korvimo::run_command_within("/bin/sleep 20", 20, &timed_out);
    ::waitpid(sender, nullptr, 0);
    EXPECT_FALSE(timed_out);
    EXPECT_TRUE(killed_by(status, SIGINT));
}

// Without a shell, each word reaches the program as it stands: no quoting, globbing or
// expansion.
TEST(RunProgramWithin, TheWordsReachTheProgramAsTheyStand) {
    int ends_of_pipe[2];
    ASSERT_EQ(::pipe(ends_of_pipe), 0);
    bool timed_out = true;
    int status = korvimo::run_program_within(
        {"/usr/bin/printf", "[%s]", "a b", "'q'", "$HOME", "*", "", "-x", "a\nb"}, ends_of_pipe[1],
        30, &timed_out);
    ::close(ends_of_pipe[1]);
    std::string output;
    char buffer[256];
    for (ssize_t got; (got = ::read(ends_of_pipe[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(got));
    ::close(ends_of_pipe[0]);
    EXPECT_FALSE(timed_out);
    ASSERT_TRUE(status != -1 && WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(output, "[a b]['q'][$HOME][*][][-x][a\nb]");
}

TEST(RunProgramWithin, StatusesAndTheTimeLimit) {
    struct Case {
        std::vector<std::string> argv;
        int seconds;
        int status; // the exit status; -2: killed by SIGKILL on the time limit; -1: not run
    } cases[] = {
        {{"/bin/true"}, 30, 0},
        {{"/bin/false"}, 30, 1},
        {{"/nonexistent/program", "x"}, 30, 127},
        {{"true"}, 30, 127}, // a bare name is not searched for
        {{}, 30, -1},
        {{"/bin/sleep", "300"}, 1, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argv.empty() ? "(no words)" : c.argv[0]);
        bool timed_out = false;
        int status = korvimo::run_program_within(c.argv, -1, c.seconds, &timed_out);
        EXPECT_EQ(timed_out, c.status == -2);
        if (c.status == -1) {
            EXPECT_EQ(status, -1);
        } else if (c.status == -2) {
            EXPECT_TRUE(killed_by(status, SIGKILL));
        } else {
            ASSERT_TRUE(status != -1 && WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.status);
        }
    }
}

TEST(CommandPipe, AnOverrunEndsTheOutputAndIsLogged) {
    hads_setlog("korvimo", HADS_LOG_STDERR, 0);
    korvimo_test::StderrCapture capture;
    korvimo::CommandPipe pipe("printf 'first\\n'; /bin/sleep 300; echo never", 1);
    ASSERT_TRUE(pipe);
    EXPECT_EQ(korvimo::read_line(pipe.get()), std::optional<std::string>("first\n"));
    EXPECT_EQ(korvimo::read_line(pipe.get()), std::nullopt);
    EXPECT_TRUE(pipe.timed_out());
    EXPECT_TRUE(killed_by(pipe.close(), SIGKILL));
    EXPECT_EQ(capture.finish(),
              "korvimo:  FATAL ERROR - printf did not end within 1 seconds; it was stopped\n");
}

TEST(CommandPipe, AnEndedCommandGivesItsOutputAndStatus) {
    korvimo::CommandPipe pipe("printf 'a\\nb'; exit 4");
    EXPECT_EQ(korvimo::read_line(pipe.get()), std::optional<std::string>("a\n"));
    EXPECT_EQ(korvimo::read_line(pipe.get()), std::optional<std::string>("b"));
    EXPECT_EQ(korvimo::read_line(pipe.get()), std::nullopt);
    int status = pipe.close();
    EXPECT_FALSE(pipe.timed_out());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

// A caller that ends (killed, or out of memory) takes its command with it.
TEST(CommandPipe, TheCommandEndsWithItsCaller) {
    pid_t caller = ::fork();
    if (caller == 0) {
        korvimo::CommandPipe pipe("echo $$ >/tmp/command; exec /bin/sleep 300");
        while (!korvimo_test::file_exists("/tmp/command") ||
               korvimo_test::read_file("/tmp/command").empty())
            ::usleep(10000);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(caller, &status, 0);
    pid_t command = read_pid("/tmp/command");
    ASSERT_GT(command, 0);
    EXPECT_TRUE(ends(command));
    korvimo_test::remove_file("/tmp/command");
}
