// process_test.cpp: updates between real processes: a held lock refuses an update at once, and
// many processes updating at the same time lose nothing and leave a good checksum.
#include "registry_fixtures.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace registry_test {
namespace {

using korvimo_test::read_file;

// Checks registry updates against other processes that use the same file. The first test keeps the
// file held elsewhere and expects the updates to be refused with code 2 and the file to stay
// unchanged. The second forks children that add, switch on and remove services concurrently,
// retrying on code 2, and report their final codes through pipes. The parent derives the expected
// registry from those codes and compares it with what is registered.
class BetweenProcesses : public RegistryTest {};

TEST_F(BetweenProcesses, UpdateWhileAnotherProcessHoldsTheFileFailsAtOnce) {
    // A reader's hold must refuse updates just as an updater's does.
    for (int mode : {HADS_MODE_READONLY, 0}) {
        SCOPED_TRACE(mode == 0 ? "held for update" : "held for reading");
        write_registry(service_text("a", "off") + service_text("b", "off"));
        make_canonical();
        std::string before = read_file(kServicesFile);
        {
            // The holder is confined to this block, so its destructor has run before the file is
            // read for the comparison.
            korvimo_test::LockHolder holder(holding_open(nullptr, mode, true));
            Service n("n"), on("a");
            on.state(1);
            EXPECT_EQ(hads_add_service(nullptr, n.get()), 2);
            EXPECT_EQ(hads_add_service_common(nullptr, n.get()), 2);
            EXPECT_EQ(hads_update_service(nullptr, on.get()), 2);
            EXPECT_EQ(hads_remove_service(nullptr, "b"), 2);
        }
        EXPECT_EQ(read_file(kServicesFile), before);
    }
}

// Retries an update refused for the lock, with a short random pause, a bounded number of times.
template <class Update> int retry_on_lock(Update update, std::mt19937 &random) {
    // Starting at 2 lets the loop begin. Another result, success or refusal, ends it at once;
    // after 5000 refusals the 2 itself is returned and shows up in the report. Pauses run from 200
    // to 1999 microseconds, so the sleeps total at most about ten seconds.
    int rc = 2;
    for (int attempt = 0; attempt < 5000 && rc == 2; ++attempt) {
        rc = update();
        if (rc == 2)
            std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 1800));
    }
    return rc;
}

// Each child registers its own three services (the second needing the first), switches the
// first on, removes the third, and reports
// every final code as a line "service operation code".
void run_registrant(int id, int report) {
    // The seed differs between children, so that their pauses do not fall into step and make them
    // collide again and again.
    std::mt19937 random(static_cast<unsigned>(id * 7919 + getpid()));
    const std::string prefix = "p" + std::to_string(id);
    std::string lines;
    auto note = [&](const std::string &service, const char *operation, int rc) {
        lines += service + " " + operation + " " + std::to_string(rc) + "\n";
    };
    // The order matters: b depends on a, so a has to be registered first. Nothing depends on c,
    // which leaves it free to be removed later.
    for (const char *suffix : {"a", "b", "c"}) {
        std::string name = prefix + suffix;
        Service service(name.c_str());
        if (suffix[0] == 'b')
            service.depends_on({(prefix + "a").c_str()});
        note(name, "add",
             retry_on_lock([&] { return hads_add_service(nullptr, service.get()); }, random));
    }
    Service on((prefix + "a").c_str());
    on.state(1);
    note(prefix + "a", "on",
         retry_on_lock([&] { return hads_update_service(nullptr, on.get()); }, random));
    note(prefix + "c", "remove",
         retry_on_lock([&] { return hads_remove_service(nullptr, (prefix + "c").c_str()); },
                       random));
    (void)!write(report, lines.data(), lines.size());
}

TEST_F(BetweenProcesses, SixteenProcessesUpdatingAtOnceLoseNothing) {
    make_canonical();
    constexpr int kProcesses = 16;
    std::vector<std::pair<pid_t, int>> children;
    for (int id = 0; id < kProcesses; ++id) {
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(report[0]);
            run_registrant(id, report[1]);
            // _exit ends the child without running the exit handlers and stream flushes inherited
            // from the test program.
            _exit(0);
        }
        // The parent must drop its copy of the write end; otherwise the read loop below would not
        // see end of file after the child exits.
        close(report[1]);
        children.emplace_back(pid, report[0]);
    }

    std::map<std::string, std::map<std::string, int>> results;
    // Children are drained one after another. Each report is five short lines, which fit in a
    // pipe's buffer, so a child whose turn comes late is not blocked on its write.
    for (auto [pid, fd] : children) {
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        char service[64], operation[16];
        int rc = 0, used = 0;
        // %n stores how many characters were consumed and is not counted in the result, so three
        // conversions mean a full line and p moves on to the next. The widths leave room for the
        // terminating null in both buffers.
        for (const char *p = text.c_str();
             std::sscanf(p, "%63s %15s %d\n%n", service, operation, &rc, &used) == 3; p += used)
            results[service][operation] = rc;
    }
    ASSERT_EQ(results.size(), 3u * kProcesses);

    std::set<std::string> expected;
    for (const auto &[service, codes] : results) {
        SCOPED_TRACE(service);
        for (const auto &[operation, rc] : codes)
            EXPECT_EQ(rc, 0) << operation << " did not get through";
        // Expectations follow the reported codes, so a failed update is flagged above without also
        // distorting the registry comparison. When all succeed, child 0 contributes "p0a on
        // unmonitored" and "p0b off unmonitored", and p0c is absent.
        bool added = codes.at("add") == 0;
        bool on = codes.count("on") != 0 && codes.at("on") == 0;
        bool removed = codes.count("remove") != 0 && codes.at("remove") == 0;
        if (added && !removed)
            expected.insert(service + (on ? " on" : " off") + " unmonitored");
    }
    std::vector<std::string> found = registered();
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
    // The set comparison ignores order but also hides duplicates; comparing sizes catches a
    // service registered twice.
    EXPECT_EQ(found.size(), expected.size());
    EXPECT_EQ(hads_iscksum_ok(nullptr), 1);
}

} // namespace
} // namespace registry_test
