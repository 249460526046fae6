// apply_crash_test.cpp: the korvimoctl program killed (SIGKILL) during an apply at every
// system call it makes once it starts on the plan, and after random delays, and given an I/O
// error at each of those calls; a restore killed at each of its calls too: after every run each
// target is its old or its new file, never a cut one, and a following restore brings back the old
// node exactly. Runs the real program under strace inside the test's private namespace, with
// /var/lib a tmpfs of its own.
#include "apply_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <set>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace apply_test {
namespace {

constexpr char kProgram[] = KORVIMOCTL_PROGRAM;
constexpr char kStrace[] = "/usr/bin/strace";
constexpr char kTrace[] = "/tmp/trace.txt";
constexpr char kOutput[] = "/tmp/run.out";

struct Finished {
    int status = -1;    // exit status, or -1 when killed
    int signal = 0;     // the signal that ended it
    std::string output; // standard output
};

// Runs argv with standard output and error to a file; when kill_after is
// given, sends SIGKILL after that many microseconds.
Finished run_program(const std::vector<std::string> &argv,
                     std::optional<long> kill_after = std::nullopt) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(kOutput, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (argv[0] == kStrace) {
            // The leak checker of a sanitized build needs ptrace itself, which a traced
            // program cannot have.
            const char *options = std::getenv("ASAN_OPTIONS");
            std::string all = options != nullptr ? std::string(options) + ":" : "";
            ::setenv("ASAN_OPTIONS", (all + "detect_leaks=0").c_str(), 1);
        }
        std::vector<char *> words;
        for (const std::string &word : argv)
            words.push_back(const_cast<char *>(word.c_str()));
        words.push_back(nullptr);
        ::execv(words[0], words.data());
        ::_exit(127);
    }
    if (kill_after) {
        ::usleep(static_cast<useconds_t>(*kill_after));
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Finished finished;
    if (WIFEXITED(status))
        finished.status = WEXITSTATUS(status);
    else
        finished.signal = WTERMSIG(status);
    // strace ends itself with the signal that ended the program it traced, or exits 128+N.
    if (finished.status > 128) {
        finished.signal = finished.status - 128;
        finished.status = -1;
    }
    finished.output = korvimo_test::read_file(kOutput);
    return finished;
}

std::vector<std::string> apply_words() {
    return {kProgram, "apply", kPlanDir};
}

// One system call of a traced apply: its name and which call of that name it is.
struct Call {
    std::string name;
    int occurrence;
    std::string line; // as the trace showed it
};

// The calls of one run of `program` from the first that names `start` on; the earlier ones
// (loading the program) come before it touches anything.
std::vector<Call> calls_of(const std::vector<std::string> &program, const std::string &start) {
    std::vector<std::string> words = {kStrace, "-f", "-qq", "-o", kTrace};
    for (const std::string &word : program)
        words.push_back(word);
    Finished traced = run_program(words);
    EXPECT_EQ(traced.status, 0);
    std::string trace = korvimo_test::read_file(kTrace);
    std::map<std::string, int> seen;
    std::vector<Call> calls;
    bool started = false;
    size_t begin = 0;
    while (begin < trace.size()) {
        size_t end = trace.find('\n', begin);
        if (end == std::string::npos)
            end = trace.size();
        std::string line = trace.substr(begin, end - begin);
        begin = end + 1;
        size_t at = line.find_first_not_of("0123456789 ");
        size_t paren = line.find('(', at);
        if (at == std::string::npos || paren == std::string::npos || line[at] == '-' ||
            line[at] == '+' || line[at] == '<')
            continue;
        std::string name = line.substr(at, paren - at);
        int occurrence = ++seen[name];
        started |= name != "execve" && line.find(start) != std::string::npos;
        if (started)
            calls.push_back(Call{name, occurrence, line});
    }
    return calls;
}

std::vector<Call> calls_of_an_apply() {
    return calls_of(apply_words(), kPlanDir);
}

// The strace option that makes `action` (signal=KILL, error=EIO) happen at `call`.
std::string injection_at(const Call &call, const std::string &action) {
    return "inject=" + call.name + ":" + action + ":when=" + std::to_string(call.occurrence);
}

// strace running `words` with `action` at `call`. With `filtered`, a seccomp filter stops the
// traced processes at that system call only instead of at every one, which makes each run
// several times faster (most of all the sanitized program's); strace injects errors there as
// before, but no signal, so the kills run unfiltered.
std::vector<std::string> injected_at(const Call &call, const std::string &action, bool filtered,
                                     const std::vector<std::string> &words) {
    std::vector<std::string> all = {kStrace, "-f"};
    if (filtered)
        all.push_back("--seccomp-bpf");
    all.insert(all.end(), {"-qq", "-o", "/dev/null", "-e", "trace=" + call.name, "-e",
                           injection_at(call, action)});
    all.insert(all.end(), words.begin(), words.end());
    return all;
}

// strace running `words` that kills it at `call`.
std::vector<std::string> killed_at(const Call &call, const std::vector<std::string> &words) {
    return injected_at(call, "signal=KILL", false, words);
}

class ApplyCrashTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { korvimo_test::cover_with_empty_tmpfs("/var/lib"); }
    void SetUp() override {
        if (::access(kStrace, X_OK) != 0)
            GTEST_SKIP() << "no " << kStrace;
        node_ = sample_node();
        reset();
        write_plan(node_);
        before_ = describe(snapshot_before(node_));
        after_ = describe(snapshot_after(node_));
    }
    void reset() {
        remove_tree("/var/lib/korvimo");
        remove_tree("/tmp/conf");
        lay_out(node_);
    }
    // After a run that ended however it ended: each target is old or new; a restore then
    // gives the old node back exactly, stray temporary files included.
    void check_and_restore(const std::string &what) {
        SCOPED_TRACE(what);
        Snapshot now = snapshot();
        for (const auto &[path, held] : now.targets) {
            Held old = snapshot_before(node_).targets[path];
            Held installed = snapshot_after(node_).targets[path];
            EXPECT_TRUE(held == old || held == installed) << path << ": " << describe(held);
            (held == old ? old_targets_ : new_targets_) += 1;
        }
        // Killed before its backup was complete, the apply changed nothing: restore says so.
        Finished restored = run_program({kProgram, "restore"});
        bool none = restored.output == "korvimoctl restore: there is no backup to restore\n";
        EXPECT_TRUE(restored.status == 0 || (restored.status == 1 && none)) << restored.output;
        if (none || restored.output.rfind("nothing to restore", 0) == 0)
            ++nothing_to_restore_;
        EXPECT_EQ(describe(snapshot()), before_);
    }
    Node node_;
    std::string before_, after_;
    int old_targets_ = 0, new_targets_ = 0, nothing_to_restore_ = 0;
};

TEST_F(ApplyCrashTest, KilledAtEverySystemCallTheNodeIsOldOrNewAndRestoreGivesTheOldOne) {
    std::vector<Call> calls = calls_of_an_apply();
    ASSERT_GT(calls.size(), 50u);
    int killed = 0;
    for (const Call &call : calls) {
        reset();
        Finished run = run_program(killed_at(call, apply_words()));
        killed += run.signal == SIGKILL;
        check_and_restore(call.name + " " + std::to_string(call.occurrence));
        if (HasFailure())
            break;
    }
    std::printf("kills at %zu system calls (%d killed): targets found old %d, new %d times; "
                "%d restores had nothing to do\n",
                calls.size(), killed, old_targets_, new_targets_, nothing_to_restore_);
    EXPECT_GE(killed * 10, static_cast<int>(calls.size()) * 9);
}

TEST_F(ApplyCrashTest, ARestoreKilledAtEverySystemCallCanBeRunAgain) {
    ASSERT_EQ(run_program(apply_words()).status, 0);
    std::vector<std::string> restore = {kProgram, "restore"};
    std::vector<Call> calls = calls_of(restore, "/var/lib/korvimo");
    ASSERT_GT(calls.size(), 50u);
    int killed = 0;
    for (const Call &call : calls) {
        reset();
        ASSERT_EQ(run_program(apply_words()).status, 0);
        Finished run = run_program(killed_at(call, restore));
        killed += run.signal == SIGKILL;
        check_and_restore(call.name + " " + std::to_string(call.occurrence));
        if (HasFailure())
            break;
    }
    std::printf("restores killed at %zu system calls (%d killed): targets found old %d, new %d "
                "times\n",
                calls.size(), killed, old_targets_, new_targets_);
    EXPECT_GE(killed * 10, static_cast<int>(calls.size()) * 9);
}

TEST_F(ApplyCrashTest, KilledAfterRandomDelaysTheNodeIsOldOrNewAndRestoreGivesTheOldOne) {
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run_program(apply_words()).status, 0);
    long took = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - started)
                    .count();
    reset();
    std::mt19937 random(20261220);
    std::uniform_int_distribution<long> delay(0, took + took / 2);
    constexpr int kRuns = 200;
    int killed = 0;
    for (int i = 0; i < kRuns; ++i) {
        reset();
        long after = delay(random);
        Finished run = run_program(apply_words(), after);
        killed += run.signal == SIGKILL;
        check_and_restore("killed after " + std::to_string(after) + " us");
        if (HasFailure())
            break;
    }
    std::printf("%d runs killed after 0..%ld us (%d died of the kill): targets found old %d, new "
                "%d times; %d restores had nothing to do\n",
                kRuns, took + took / 2, killed, old_targets_, new_targets_, nothing_to_restore_);
}

TEST_F(ApplyCrashTest, AnIoErrorAtAnySystemCallLeavesTheNodeAllOldOrAllNew) {
    std::vector<Call> calls = calls_of_an_apply();
    // The calls on files and directories; a failing futex or memory map is no I/O error.
    static const std::set<std::string> kFileCalls = {
        "openat",     "open",       "read",      "write",  "pread64",   "pwrite64", "fstat",
        "newfstatat", "statx",      "lseek",     "fsync",  "fdatasync", "fchown",   "fchmod",
        "rename",     "renameat",   "renameat2", "unlink", "unlinkat",  "mkdir",    "mkdirat",
        "close",      "getdents64", "fcntl",     "dup",    "getrandom"};
    int failed = 0, succeeded = 0, tried = 0, sanitizer_own = 0;
    for (const Call &call : calls) {
        if (kFileCalls.count(call.name) == 0)
            continue;
        ++tried;
        reset();
        std::string inject = injection_at(call, "error=EIO");
        Finished run =
            run_program(injected_at(call, "error=EIO", true, {kProgram, "apply", kPlanDir}));
        SCOPED_TRACE(inject + ", in the trace: " + call.line);
        // A sanitized build's runtime probes memory through a pipe; failing that probe stops
        // the runtime, not the program: the node is then only checked to be old or new.
        if (run.output.find("SanitizerTool: CHECK failed") != std::string::npos) {
            ++sanitizer_own;
            check_and_restore(inject);
            continue;
        }
        EXPECT_TRUE(run.status == 0 || run.status == 1) << "signal " << run.signal;
        EXPECT_EQ(describe(snapshot()), run.status == 0 ? after_ : before_)
            << "status " << run.status << " signal " << run.signal << " output " << run.output;
        (run.status == 0 ? succeeded : failed) += 1;
        check_and_restore(inject);
        if (HasFailure())
            break;
    }
    std::printf("an I/O error at each of %d calls on files (of %zu system calls): %d applies "
                "failed leaving the old node, %d went through whole (%d calls of the sanitizer "
                "runtime)\n",
                tried, calls.size(), failed, succeeded, sanitizer_own);
}

// The argument for power loss: a name that a directory gets survives a power loss only once
// that directory is synced. Traced with the descriptors' paths, an apply on a node that holds a
// backup already syncs the backups' directory after it makes NAME.incomplete and again after
// it renames that to NAME, and both before it renames anything over a target; each file of
// the backup is synced before the rename that completes it.
TEST_F(ApplyCrashTest, AnApplySyncsEveryNameOfItsBackupBeforeItChangesATarget) {
    ASSERT_EQ(run_program(apply_words()).status, 0);
    reset();
    Finished traced = run_program({kStrace, "-f", "-qq", "-y", "-o", kTrace, "-e",
                                   "trace=mkdirat,mkdir,fsync,renameat,renameat2,rename", kProgram,
                                   "apply", kPlanDir});
    ASSERT_EQ(traced.status, 0) << traced.output;
    std::string trace = korvimo_test::read_file(kTrace);
    std::vector<std::string> lines;
    for (size_t begin = 0, end; begin < trace.size(); begin = end + 1) {
        end = trace.find('\n', begin);
        if (end == std::string::npos)
            end = trace.size();
        lines.push_back(trace.substr(begin, end - begin));
    }
    auto first = [&](size_t from, const std::function<bool(const std::string &)> &is) {
        for (size_t i = from; i < lines.size(); ++i)
            if (is(lines[i]))
                return i;
        return lines.size();
    };
    auto has = [](const std::string &line, const char *a, const char *b = "") {
        return line.find(a) != std::string::npos && line.find(b) != std::string::npos;
    };
    const char *backups_sync = "fsync(";
    const char *backups_dir = "</var/lib/korvimo/backups>)";
    size_t made = first(0, [&](const std::string &l) { return has(l, "mkdir", ".incomplete\""); });
    size_t completed =
        first(0, [&](const std::string &l) { return has(l, "rename", ".incomplete\""); });
    size_t target =
        first(0, [&](const std::string &l) { return has(l, "rename", ".korvimoctl-"); });
    ASSERT_LT(made, completed) << trace;
    ASSERT_LT(completed, target) << trace;
    size_t made_synced =
        first(made, [&](const std::string &l) { return has(l, backups_sync, backups_dir); });
    size_t completed_synced =
        first(completed, [&](const std::string &l) { return has(l, backups_sync, backups_dir); });
    EXPECT_LT(made_synced, completed) << trace;
    EXPECT_LT(completed_synced, target) << trace;
}

} // namespace
} // namespace apply_test
