// ctl_alloc_test.cpp: whole korvimoctl runs, from the building of the command line to the last
// line printed, with allocation 1, 2, 3... failing in turn, once alone and once with every later
// one, of the C allocator and of operator new, in
// a child process per run: each run ends with its usual outcome or with one line saying that
// memory ran out and status 1 (services: 3); it leaks nothing, leaves no plan directory and
// changes no target. The wrappers are those of tests/alloc.
#include "alloc_injection.h"
#include "apply_fixture.h"
#include "ctl_guard.h"
#include "ctl_whole_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using alloc_injection::Allocator;
using apply_test::kPlanDir;

constexpr char kOut[] = "/tmp/alloc-run.out";
constexpr char kErr[] = "/tmp/alloc-run.err";
constexpr char kNewPlan[] = "/tmp/new-plan";
constexpr char kInputs[] = "/tmp/inputs";

struct Outcome {
    int status = -1;
    int signal = 0;
    bool injected = false;
    bool leaked = false;
    std::string out, err;
};

struct Report {
    int status;
    bool injected;
    bool leaked;
};

// Runs korvimoctl WORDS in a child; `prepare` runs there first, unarmed.
Outcome run_child(const std::vector<std::string> &words, const std::function<void()> &prepare,
                  Allocator kind, long fail_at, bool persistent) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    // Nothing of this process's buffered output may reach the child's.
    std::cout.flush();
    std::fflush(nullptr);
    alloc_injection::prepare_fork();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        prepare();
        int out = ::open(kOut, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(kErr, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>("korvimoctl"));
        for (const std::string &word : words)
            argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        Report report{};
        {
            alloc_injection::Armed armed(kind, fail_at, persistent);
            report.status =
                korvimoctl::run_korvimoctl_guarded(static_cast<int>(words.size() + 1), argv.data());
        }
        report.injected = alloc_injection::injected();
#ifdef KORVIMO_LSAN
        report.leaked = __lsan_do_recoverable_leak_check() != 0;
#endif
        (void)!::write(pipe_fds[1], &report, sizeof report);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    Report report{};
    bool reported = ::read(pipe_fds[0], &report, sizeof report) == sizeof report;
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome run;
    run.status = report.status;
    run.injected = report.injected;
    run.leaked = report.leaked;
    if (!reported && WIFEXITED(status)) {
        // Ended by the terminate handler (memory ran out inside a noexcept function): only an
        // injected failure gets there, and the process ends without a leak check.
        run.status = WEXITSTATUS(status);
        run.injected = true;
    } else if (!reported) {
        run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    run.out = korvimo_test::read_file(kOut);
    run.err = korvimo_test::read_file(kErr);
    return run;
}

// One subcommand under test: its words, what each child does first, what its usual outcome is
// and what must hold after any run.
struct Subject {
    const char *name;
    std::vector<std::string> words;
    std::function<void()> prepare;
    std::function<bool(const Outcome &)> usual;      // the outcome without a failure
    std::function<void(const Outcome &)> after_each; // checks after every run
    int failed_status = 1;
    // korvimoctl's own code allocates only through operator new; korvimo's library through both.
    std::vector<Allocator> kinds = {Allocator::cxx};
    // A failed allocation inside korvimo's steps that they report only as the problem it
    // causes is counted, not failed: check cannot yet tell it from that problem.
    bool misreports_counted = false;
    // What korvimo's child commands print on standard error in the usual run (here the shell's
    // word that the node has no ping): those lines may come before the one line.
    std::string child_lines = {};
    // 1: every allocation fails in turn. n: allocations 1, n + 1, 2n + 1... and the last n of
    // the run (the sandbox's runs, whose child commands cost tens of milliseconds each).
    long stride = 1;
};

// Standard error without the leading lines that are lines of `child_lines`.
std::string without_child_lines(std::string err, const std::string &child_lines) {
    for (size_t end = err.find('\n'); end != std::string::npos; end = err.find('\n')) {
        std::string first = err.substr(0, end + 1);
        if (first.rfind("korvimoctl", 0) == 0 || child_lines.find(first) == std::string::npos)
            break;
        err.erase(0, end + 1);
    }
    return err;
}

// Counts the outcomes of every run of a subject.
struct Tally {
    long runs = 0, usual = 0, out_of_memory = 0, misreported = 0;
};

void fail_everywhere(const Subject &subject, Tally *tally) {
    auto attempt = [&](Allocator kind, long fail_at, bool persistent) {
        Outcome run = run_child(subject.words, subject.prepare, kind, fail_at, persistent);
        ++tally->runs;
        EXPECT_EQ(run.signal, 0) << "died; stderr: " << run.err;
        EXPECT_FALSE(run.leaked);
        std::string line = std::string(": ") + std::strerror(ENOMEM) + "\n";
        std::string err = without_child_lines(run.err, subject.child_lines);
        // The guard's line ends with the host's text; services' own says so in its words.
        const std::string code = "(code 3)\n";
        bool says_so =
            (err.size() >= line.size() &&
             err.compare(err.size() - line.size(), line.size(), line) == 0) ||
            (err.find(": out of memory") != std::string::npos && err.size() >= code.size() &&
             err.compare(err.size() - code.size(), code.size(), code) == 0);
        bool one_line = run.out.empty() && err.find('\n') == err.size() - 1 &&
                        err.rfind("korvimoctl", 0) == 0 && says_so;
        if (run.injected && one_line) {
            EXPECT_EQ(run.status, subject.failed_status);
            ++tally->out_of_memory;
        } else if (run.injected && subject.misreports_counted && !subject.usual(run)) {
            EXPECT_EQ(run.status, subject.failed_status);
            ++tally->misreported;
        } else {
            EXPECT_TRUE(subject.usual(run))
                << "status " << run.status << "\nstdout: " << run.out << "\nstderr: " << run.err;
            ++tally->usual;
        }
        subject.after_each(run);
        return run.injected && !::testing::Test::HasFailure();
    };
    // A skipped allocation counts as failed; the first tried one past the end of the run ends
    // the walk, after the ones since the last tried one, which are the run's last.
    auto strided = [&](Allocator kind, long fail_at, bool persistent) {
        if (subject.stride <= 1)
            return attempt(kind, fail_at, persistent);
        if (fail_at % subject.stride != 1)
            return true;
        if (attempt(kind, fail_at, persistent))
            return true;
        for (long last = std::max(2L, fail_at - subject.stride + 1); last < fail_at; ++last)
            if (!attempt(kind, last, persistent))
                break;
        return false;
    };
    for (Allocator kind : subject.kinds) {
        if (kind == Allocator::c)
            alloc_injection::fail_each_allocation(subject.name, strided, {Allocator::c});
        else
            alloc_injection::fail_each_allocation(subject.name, strided, {Allocator::cxx});
    }
}

// Runs fail_everywhere on each subject until one fails, and prints the outcomes of each.
void fail_each(const std::vector<Subject> &subjects) {
    std::map<std::string, Tally> tallies;
    for (const Subject &subject : subjects) {
        SCOPED_TRACE(subject.name);
        fail_everywhere(subject, &tallies[subject.name]);
        if (::testing::Test::HasFailure())
            break;
    }
    for (const auto &[name, tally] : tallies)
        std::printf("[ outcomes ] %s: %ld runs, %ld with the usual outcome, %ld ended with one "
                    "out-of-memory line, %ld failed allocations reported as other problems\n",
                    name.c_str(), tally.runs, tally.usual, tally.out_of_memory, tally.misreported);
}

// The node's rsh and arp as the host's own answer here, without asking the host's name service:
// rsh knows neither host of the sample cluster, arp lists its table in the Linux form. The
// host's commands looked the names up on every run, and a lost answer held a run for seconds.
constexpr const char *kRshStandIn = R"(#!/bin/sh
[ "$1" = -n ] || exit 2
echo "$2: Unknown host" >&2
exit 1
)";
constexpr const char *kArpStandIn = R"(#!/bin/sh
[ "$*" = -a ] || exit 2
echo '? (192.0.2.1) at 02:fc:00:00:00:05 [ether] on eth0'
)";

// The node of the sandbox's sample cluster, where a test of the runs that succeed runs itself.
constexpr char kSandboxNode[] = "/.sandbox/node";

bool in_sandbox() {
    return ::access(kSandboxNode, F_OK) == 0;
}

// The test's own stand-ins, outside the sandbox; its node has the cluster's commands.
class NodeCommands : public ::testing::Environment {
  public:
    void SetUp() override {
        if (in_sandbox())
            return;
        korvimo_test::lay_stand_ins(
            {{"/usr/bin/rsh", kRshStandIn}, {"/usr/sbin/arp", kArpStandIn}});
    }
};
[[maybe_unused]] ::testing::Environment *const node_commands =
    ::testing::AddGlobalTestEnvironment(new NodeCommands);

void copy_file(const std::string &from, const std::string &to) {
    korvimo_test::write_file(to, korvimo_test::read_file(from));
}

class CtlAllocTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(::mount("alloc-test", "/var/lib", "tmpfs", 0, "mode=0755"), 0)
            << std::strerror(errno);
    }
    void SetUp() override {
        node_ = apply_test::sample_node();
        reset();
        apply_test::write_plan(node_);
        before_ = apply_test::describe(apply_test::snapshot_before(node_));
        after_ = apply_test::describe(apply_test::snapshot_after(node_));
    }
    void reset() {
        apply_test::remove_tree("/var/lib/korvimo");
        apply_test::remove_tree("/tmp/conf");
        apply_test::remove_tree(kNewPlan);
        apply_test::lay_out(node_);
    }
    std::string targets() { return apply_test::describe(apply_test::snapshot()); }
    void check_and_plan(const std::vector<Allocator> &kinds);
    std::vector<Subject> commands_on_the_state();
    void fail_each_of(std::initializer_list<const char *> names);
    apply_test::Node node_;
    std::string before_, after_;
};

// apply, restore, backups and the commands that end before any work.
std::vector<Subject> CtlAllocTest::commands_on_the_state() {
    auto unchanged = [this](const Outcome &run) {
        if (run.status != 0) {
            EXPECT_EQ(targets(), before_) << run.err;
        }
    };
    return {
        {"apply",
         {"apply", kPlanDir},
         [&] { reset(); },
         [&](const Outcome &r) {
             return r.status == 0 && r.out.size() > 23 && targets() == after_;
         },
         unchanged},
        {"restore",
         {"restore"},
         [&] {
             reset();
             int status = korvimoctl::run_korvimoctl_guarded(
                 3,
                 std::vector<char *>{const_cast<char *>("korvimoctl"), const_cast<char *>("apply"),
                                     const_cast<char *>(kPlanDir), nullptr}
                     .data());
             if (status != 0)
                 ::_exit(99);
         },
         [&](const Outcome &r) { return r.status == 0 && targets() == before_; },
         [&](const Outcome &run) {
             if (run.status != 0) {
                 EXPECT_EQ(targets(), after_) << run.err;
             }
         }},
        {"backups",
         {"backups"},
         [&] { reset(); },
         [](const Outcome &r) { return r.status == 0 && r.out.empty(); },
         [](const Outcome &) {}},
        {"--version",
         {"--version"},
         [] {},
         [](const Outcome &r) { return r.status == 0 && r.out.rfind("korvimoctl ", 0) == 0; },
         [](const Outcome &) {}},
        {"a usage error",
         {"frobnicate"},
         [] {},
         [](const Outcome &r) { return r.status == 2 && !r.err.empty(); },
         [](const Outcome &) {}},
        {"services list of no file",
         {"services", "-f", "/tmp/no-registry", "list"},
         [] {},
         [](const Outcome &r) { return r.status != 0 && r.status != 3 && r.out.empty(); },
         [](const Outcome &) {},
         3},
    };
}

// Runs fail_each on the subjects of commands_on_the_state() with these names.
void CtlAllocTest::fail_each_of(std::initializer_list<const char *> names) {
    std::vector<Subject> subjects;
    for (Subject &subject : commands_on_the_state())
        for (const char *name : names)
            if (std::strcmp(subject.name, name) == 0)
                subjects.push_back(std::move(subject));
    ASSERT_EQ(subjects.size(), names.size());
    fail_each(subjects);
}

// One case per few subjects, each a ctest test of its own, so that ctest spreads their
// thousands of runs (minutes under the sanitizers).
// A stream only sets its bad bit when a write runs out of memory; a check whose findings grew
// past the string's first buffer then printed the part written before ("/usr/sbin/ping:").
TEST(WholeTextAlloc, AWriteThatRanOutOfMemoryGivesNoTextCutShort) {
    korvimoctl::WholeText text;
    {
        alloc_injection::Armed armed(Allocator::cxx, 1, true);
        text.stream() << "/usr/sbin/ping: no such command" << '\n';
    }
    ASSERT_TRUE(alloc_injection::injected());
    EXPECT_THROW(text.text(), std::bad_alloc);
    korvimoctl::WholeText whole;
    whole.stream() << "/usr/sbin/ping: no such command" << '\n';
    EXPECT_EQ(whole.text(), "/usr/sbin/ping: no such command\n");
}

TEST_F(CtlAllocTest, ApplyEndsWithOneLineAndChangesNothing) {
    fail_each_of({"apply"});
}

TEST_F(CtlAllocTest, RestoreEndsWithOneLineAndChangesNothing) {
    fail_each_of({"restore"});
}

TEST_F(CtlAllocTest, BackupsAndVersionEndWithOneLine) {
    fail_each_of({"backups", "--version"});
}

TEST_F(CtlAllocTest, UsageErrorsEndWithOneLine) {
    fail_each_of({"a usage error", "services list of no file"});
}

// check and plan on the sample cluster's node phys-a, whose peer cannot be reached here: the
// run goes through the command line, the templates, the 1.3 file, the conversion up to the peer
// and the findings; plan's directory must never be left.
void CtlAllocTest::check_and_plan(const std::vector<Allocator> &kinds) {
    std::string examples = std::string(KORVIMO_SOURCE_DIR) + "/examples/phys-a/etc/opt";
    ::mkdir(kInputs, 0755);
    copy_file(examples + "/QELWcluster/conf/TEMPLATE.ccd", std::string(kInputs) + "/TEMPLATE.ccd");
    copy_file(examples + "/QELWcluster/conf/TEMPLATE.cdb", std::string(kInputs) + "/TEMPLATE.cdb");
    copy_file(examples + "/QELWhadf/hadf/hadfconfig", std::string(kInputs) + "/hadfconfig");
    std::vector<std::string> options = {"-c",
                                        "/tmp/conf/ccd.database",
                                        "-d",
                                        std::string(kInputs) + "/TEMPLATE.cdb",
                                        "-h",
                                        std::string(kInputs) + "/TEMPLATE.ccd",
                                        "-p",
                                        "/",
                                        "-r",
                                        "/tmp/conf/upgrade.request",
                                        std::string(kInputs) + "/hadfconfig"};
    std::vector<std::string> check = {"check"};
    check.insert(check.end(), options.begin(), options.end());
    std::vector<std::string> plan = {"plan", "-o", kNewPlan};
    plan.insert(plan.end(), options.begin(), options.end());
    Outcome baseline_check = run_child(
        check, [] {}, Allocator::c, 1L << 40, false);
    Outcome baseline_plan = run_child(
        plan, [&] { reset(); }, Allocator::c, 1L << 40, false);
    ASSERT_EQ(baseline_check.signal, 0);
    auto same_as = [](const Outcome &baseline) {
        return [baseline](const Outcome &r) {
            return r.status == baseline.status && r.out == baseline.out && r.err == baseline.err;
        };
    };
    auto no_plan_left = [&](const Outcome &run) {
        if (run.status != 0) {
            struct stat st {};
            EXPECT_NE(::lstat(kNewPlan, &st), 0) << "the plan directory was left";
        }
        EXPECT_EQ(targets(), before_);
    };
    const std::vector<Subject> subjects = {
        {"check", check, [&] { reset(); }, same_as(baseline_check), no_plan_left, 1, kinds, false,
         baseline_check.err},
        {"plan", plan, [&] { reset(); }, same_as(baseline_plan), no_plan_left, 1, kinds, false,
         baseline_plan.err},
    };
    fail_each(subjects);
    apply_test::remove_tree(kInputs);
}

TEST_F(CtlAllocTest, CheckAndPlanWithCAllocationsFailingEndWithOneLineAndLeaveNoPlan) {
    check_and_plan({Allocator::c});
}

// Operator new failing while the command-line library looks korvimo's words up as subcommand
// names (its lookup is noexcept but copies each word longer than 15 bytes) reaches
// std::terminate, whose handler ends with the one line. Its 5,000 runs take several times as
// long under the sanitizers, so it runs in the plain build only; the C allocator's case above
// checks check's and plan's leaks there.
TEST_F(CtlAllocTest, CheckAndPlanWithOperatorNewFailingEndWithOneLine) {
#ifdef KORVIMO_LSAN
    GTEST_SKIP() << "runs in the build without sanitizers";
#endif
    check_and_plan({Allocator::cxx});
}

// ---- Runs that succeed: in the sandbox's sample cluster ---------------------------------------
// There the peer answers and the node has its commands, so check finds nothing, plan writes its
// plan and services read the registry: memory running out is met while the plan is written
// and printed and while each JSON document is built. The test program runs itself inside the
// sandbox (tests/e2e/sandbox) on phys-a (with an /opt for its main to cover); there it first
// lifts the covers its own main laid over /tmp, /opt and /etc, so that it sees the node's
// files.

constexpr char kRegistry[] = "/etc/opt/QELWhadf/hadf/.hadfconfig_services";

void lift_test_namespace_covers() {
    for (const char *cover : {"/etc/opt", "/opt", "/tmp", "/etc", "/tmp"})
        ASSERT_EQ(::umount2(cover, MNT_DETACH), 0) << cover << ": " << std::strerror(errno);
}

// Runs this test alone inside the sandbox; its output is this one's. 77: no sandbox here.
int run_in_sandbox(const std::string &test) {
    std::string source = KORVIMO_SOURCE_DIR;
    char self[4096];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 125;
    std::string program(self, static_cast<size_t>(length));
    std::vector<std::string> words = {source + "/tests/e2e/sandbox/sandbox-run",
                                      "--sbin",
                                      program,
                                      source + "/tests/e2e/cases/full_run/world",
                                      "--",
                                      "/bin/sh",
                                      "-c",
                                      "/bin/mkdir -p /opt && exec \"$0\" \"$1\"",
                                      "/usr/sbin/" + program.substr(program.rfind('/') + 1),
                                      "--gtest_filter=CtlAllocInSandbox." + test};
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// What korvimo's options and operand are on the sample cluster's phys-a.
std::vector<std::string> sample_words(std::vector<std::string> words) {
    for (const char *word :
         {"-c", "/etc/opt/QELWcluster/conf/ccd.database", "-d",
          "/etc/opt/QELWcluster/conf/TEMPLATE.cdb", "-h", "/etc/opt/QELWcluster/conf/TEMPLATE.ccd",
          "-p", "/", "-r", "/etc/opt/QELWcluster/conf/upgrade.request",
          "/etc/opt/QELWhadf/hadf/hadfconfig"})
        words.emplace_back(word);
    return words;
}

std::string node_targets() {
    std::string text;
    for (const char *path : {"/etc/opt/QELWcluster/conf/ccd.database", "/etc/pnmconfig",
                             "/etc/opt/QELWcluster/conf/upgrade.request", kRegistry}) {
        struct stat st {};
        text += std::string(path) + "\n" +
                (::lstat(path, &st) == 0 ? korvimo_test::read_file(path) : "(absent)") + "\n";
    }
    return text;
}

// The stride of the sandbox's runs: KORVIMO_ALLOC_SANDBOX_STRIDE, 16 when unset. Every
// allocation in turn (1) costs about 270 s a subject, since each run starts the node's child
// commands; the allocations of check and plan before the plan is written are failed one by one
// in the cases above.
long sandbox_stride() {
    const char *given = std::getenv("KORVIMO_ALLOC_SANDBOX_STRIDE");
    long stride = given != nullptr ? std::atol(given) : 16;
    return stride >= 1 ? stride : 1;
}

// Each subject after a baseline run that must give `baseline_status`; the C allocator fails in
// every build, operator new (several times the runs, each with the node's child commands) in
// the build without sanitizers only.
void fail_each_in_sandbox(std::vector<Subject> subjects, int baseline_status) {
    for (Subject &subject : subjects) {
        subject.stride = sandbox_stride();
        Outcome baseline = run_child(subject.words, subject.prepare, Allocator::c, 1L << 40, false);
        ASSERT_EQ(baseline.status, baseline_status) << subject.name << ": " << baseline.err;
        ASSERT_TRUE(baseline.err.empty()) << subject.name << ": " << baseline.err;
        subject.usual = [baseline, usual = subject.usual](const Outcome &r) {
            return r.status == baseline.status && r.out == baseline.out && r.err.empty() &&
                   usual(r);
        };
#ifdef KORVIMO_LSAN
        subject.kinds = {Allocator::c};
#else
        subject.kinds = {Allocator::c, Allocator::cxx};
#endif
    }
    fail_each(subjects);
}

#define KORVIMO_IN_SANDBOX(test)                                                                   \
    do {                                                                                           \
        if (!in_sandbox()) {                                                                       \
            int status = run_in_sandbox(test);                                                     \
            if (status == 77)                                                                      \
                GTEST_SKIP() << "no private namespaces for the sandbox here";                      \
            EXPECT_EQ(status, 0) << "the runs inside the sandbox failed (their output above)";     \
            return;                                                                                \
        }                                                                                          \
        lift_test_namespace_covers();                                                              \
        if (::testing::Test::HasFatalFailure())                                                    \
            return;                                                                                \
    } while (false)

// plan on the sample cluster succeeds; a run that fails leaves no plan directory, and no run
// changes the node's targets.
Subject succeeding_plan(const char *name, std::vector<std::string> words,
                        const std::string &targets) {
    return {name, sample_words(std::move(words)), [] { apply_test::remove_tree(kNewPlan); },
            [](const Outcome &) {
                struct stat st {};
                return ::lstat((std::string(kNewPlan) + "/plan.json").c_str(), &st) == 0;
            },
            [targets](const Outcome &run) {
                struct stat st {};
                if (run.status != 0) {
                    EXPECT_NE(::lstat(kNewPlan, &st), 0) << "the plan directory was left";
                }
                EXPECT_EQ(node_targets(), targets);
            }};
}

TEST(CtlAllocInSandbox, PlanThatSucceedsEndsWithOneLineAndLeavesNoPlan) {
    KORVIMO_IN_SANDBOX("PlanThatSucceedsEndsWithOneLineAndLeavesNoPlan");
    fail_each_in_sandbox(
        {succeeding_plan("plan (succeeding)", {"plan", "-o", kNewPlan}, node_targets())}, 0);
}

TEST(CtlAllocInSandbox, PlanJsonThatSucceedsEndsWithOneLineAndLeavesNoPlan) {
    KORVIMO_IN_SANDBOX("PlanJsonThatSucceedsEndsWithOneLineAndLeavesNoPlan");
    fail_each_in_sandbox({succeeding_plan("plan --json (succeeding)",
                                          {"plan", "--json", "-o", kNewPlan}, node_targets())},
                         0);
}

TEST(CtlAllocInSandbox, CheckJsonWithoutProblemsEndsWithOneLine) {
    KORVIMO_IN_SANDBOX("CheckJsonWithoutProblemsEndsWithOneLine");
    const std::string targets = node_targets();
    fail_each_in_sandbox({{"check --json (no problem)", sample_words({"check", "--json"}), [] {},
                           [](const Outcome &) { return true; },
                           [&](const Outcome &) { EXPECT_EQ(node_targets(), targets); }}},
                         0);
}

TEST(CtlAllocInSandbox, ServicesJsonEndsWithOneLineAndChangesNothing) {
    KORVIMO_IN_SANDBOX("ServicesJsonEndsWithOneLineAndChangesNothing");
    const std::string targets = node_targets();
    auto any = [](const Outcome &) { return true; };
    auto unchanged = [&](const Outcome &) { EXPECT_EQ(node_targets(), targets); };
    fail_each_in_sandbox(
        {
            {"services --json list",
             {"services", "-f", kRegistry, "--json", "list"},
             [] {},
             any,
             unchanged,
             3},
            {"services --json show",
             {"services", "-f", kRegistry, "--json", "show", "oracle"},
             [] {},
             any,
             unchanged,
             3},
        },
        0);
}

} // namespace
