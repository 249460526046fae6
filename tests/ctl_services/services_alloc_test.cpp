// services_alloc_test.cpp: `korvimoctl services` with its C allocations failing, the 1st, the
// 2nd, ... until the subcommand completes, once for that allocation alone and once for it and
// every later one, through the allocation wrappers of tests/alloc (malloc, calloc, realloc,
// strdup and strndup wrapped at link time), so the library's allocations and the command's own
// fail; the command runs in this process. Whatever fails, a change either is made whole (status 0)
// or leaves the file byte for byte as it was, and a failure prints one line.
#include "alloc_injection.h"
#include "ctl_commands.h"
#include "registry_fixtures.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace services_alloc_test {
namespace {

using korvimo_test::read_file;
using korvimo_test::StderrCapture;
using korvimo_test::write_file;
using registry_test::service_text;

const std::string kRegistry = "/tmp/registry";

const std::string kStart = "BEGIN;\nCKSUM = 00000;\n" + service_text("a", "on") +
                           service_text("b", "off", "off", {"a"}) +
                           service_text("e", "on", "off", {"a"}) + service_text("u", "off") +
                           service_text("m", "on", "on") + "END;\n";

// Runs korvimoctl in this process with standard output thrown away; the status and what it
// printed on standard error.
struct InProcess {
    int status;
    std::string err;
};

InProcess run_in_process(std::vector<std::string> words) {
    words.insert(words.begin(), "korvimoctl");
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    StderrCapture capture;
    int status = korvimoctl::run_korvimoctl(static_cast<int>(words.size()), argv.data());
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return {status, capture.finish()};
}

struct AllocCase {
    std::vector<std::string> words; // after "services -f /tmp/registry"
    int status;                     // without any failure
};

class Allocation : public registry_test::RegistryTest {};

TEST_F(Allocation, AFailedAllocationNeverLeavesAPartChangeOrMoreThanOneLine) {
    write_file("/tmp/n.service", service_text("n", "off", "off", {"a"}));
    write_file("/tmp/x.service", service_text("x", "off", "off", {"zz"}));
    const std::vector<AllocCase> cases = {
        {{"add", "/tmp/n.service"}, 0},
        {{"add", "/tmp/x.service"}, 11},
        {{"on", "b"}, 0},
        {{"off", "e"}, 0},
        {{"monitor", "a"}, 0},
        {{"remove", "u"}, 0},
        {{"remove", "a"}, 12},
        {{"list"}, 0},
        {{"show", "b"}, 0},
    };
    long out_of_memory = 0;
    long runs = 0;
    for (const AllocCase &c : cases) {
        std::vector<std::string> words = {"services", "-f", kRegistry};
        words.insert(words.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : ""));
        write_file(kRegistry, kStart);
        ASSERT_EQ(run_in_process(words).status, c.status);
        const std::string after = read_file(kRegistry);
        for (bool persistent : {false, true}) {
            for (long fail_at = 1;; ++fail_at) {
                SCOPED_TRACE((persistent ? "from allocation " : "allocation ") +
                             std::to_string(fail_at));
                write_file(kRegistry, kStart);
                std::optional<alloc_injection::Armed> armed;
                armed.emplace(alloc_injection::Allocator::c, fail_at, persistent);
                InProcess run = run_in_process(words);
                armed.reset();
                ++runs;
                std::string now = read_file(kRegistry);
                if (run.status == 0)
                    EXPECT_EQ(now, after);
                else
                    EXPECT_EQ(now, kStart);
                if (run.status != 0) {
                    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
                    EXPECT_EQ(run.err.rfind("korvimoctl services: ", 0), 0u) << run.err;
                }
                // Memory running out is told as such, never as a rule of the registry: 3, or
                // 17 with the system's words for it when the rewrite of the changed file ran
                // out (its I/O buffers).
                bool told_as_memory =
                    run.status == 3 ||
                    (run.status == 17 && run.err.find(std::strerror(ENOMEM)) != std::string::npos);
                EXPECT_TRUE(run.status == 0 || told_as_memory || run.status == c.status)
                    << run.status << " " << run.err;
                if (run.status == 3)
                    ++out_of_memory;
                if (!alloc_injection::injected()) {
                    EXPECT_EQ(run.status, c.status) << "completed without a failure";
                    break;
                }
            }
        }
    }
    EXPECT_GT(out_of_memory, 0);
    std::printf("%ld runs with a failing allocation, %ld of them ended with status 3\n", runs,
                out_of_memory);
}

} // namespace
} // namespace services_alloc_test
