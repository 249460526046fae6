// crash_test.cpp: rewrites of the registered services file killed at every system call, in the
// middle of every write and at random moments, and failing with an I/O error at every call:
// the next open always finds the old or the new content whole, and a failed rewrite leaves the
// old content and the handle as they were.
#include "hads_config_buffer.h"
#include "io_shim.h"
#include "rewrite_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace rewrite_test;
using korvimo_test::file_exists;
using korvimo_test::read_file;

namespace {

// Runs the rewrite in a child with the fault armed; true when the shim ended the child.
bool killed_in_child(const Rewrite &rewrite, io_shim::Fault fault, long at, size_t torn = 0) {
    pid_t child = ::fork();
    if (child == 0) {
        int rc;
        {
            io_shim::Armed armed(fault, at, 0, torn);
            rc = rewrite.run();
        }
        _exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == io_shim::kill_status)
        return true;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return false;
}

// The calls one rewrite makes, counted in this process with no fault.
long count_calls(const Rewrite &rewrite) {
    put_registry(rewrite.before);
    long calls;
    {
        io_shim::Armed armed(io_shim::Fault::fail_once, 0);
        EXPECT_EQ(rewrite.run(), 0);
        calls = io_shim::calls();
    }
    EXPECT_EQ(read_file(HADS_SERVICES_FILE), rewrite.after);
    return calls;
}

struct Tally {
    int old_content = 0;
    int new_content = 0;
    void add(int which) { (which == 0 ? old_content : new_content) += which >= 0 ? 1 : 0; }
    int total() const { return old_content + new_content; }
};

void report(const char *what, const Tally &tally) {
    std::cout << "[ figures ] " << what << ": " << tally.total() << " (old content "
              << tally.old_content << ", new content " << tally.new_content << ")\n";
}

// The rewrites of a small registry and of one that the journal copies in several pieces of its
// copy buffer.
std::vector<Rewrite> small_and_large_rewrites() {
    std::vector<Rewrite> rewrites = registry_rewrites(12);
    for (Rewrite &rewrite : registry_rewrites(400)) {
        EXPECT_GT(rewrite.before.size(), 2 * hads::io_chunk);
        rewrites.push_back(rewrite);
    }
    return rewrites;
}

} // namespace

TEST(Kill, AtEverySystemCallOfARewrite) {
    Tally tally;
    for (const Rewrite &rewrite : small_and_large_rewrites()) {
        SCOPED_TRACE(rewrite.what);
        long calls = count_calls(rewrite);
        for (long at = 1; at <= calls; ++at) {
            SCOPED_TRACE("killed at call " + std::to_string(at) + ", " + io_shim::call_name(at));
            put_registry(rewrite.before);
            if (killed_in_child(rewrite, io_shim::Fault::exit_at, at))
                tally.add(expect_whole(rewrite));
            if (::testing::Test::HasFailure())
                return;
        }
        put_registry(rewrite.before);
        EXPECT_FALSE(killed_in_child(rewrite, io_shim::Fault::exit_at, calls + 1));
        EXPECT_EQ(expect_whole(rewrite), 1);
    }
    report("kills at a system call", tally);
    EXPECT_GT(tally.old_content, 0);
    EXPECT_GT(tally.new_content, 0);
}

TEST(Kill, InTheMiddleOfEveryWrite) {
    Tally tally;
    for (const Rewrite &rewrite : registry_rewrites(12)) {
        SCOPED_TRACE(rewrite.what);
        long calls = count_calls(rewrite);
        for (long at = 1; at <= calls; ++at) {
            size_t size = io_shim::write_size(at);
            if (size == 0)
                continue;
            // 32 cuts from the first byte to the last but one.
            for (int cut = 0; cut < 32; ++cut) {
                size_t bytes = 1 + (size - 1) * static_cast<size_t>(cut) / 32;
                SCOPED_TRACE("write " + std::to_string(at) + " cut after " + std::to_string(bytes) +
                             " of " + std::to_string(size) + " bytes");
                put_registry(rewrite.before);
                EXPECT_TRUE(killed_in_child(rewrite, io_shim::Fault::torn_exit, at, bytes));
                tally.add(expect_whole(rewrite));
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
    report("kills in the middle of a write", tally);
    EXPECT_GT(tally.old_content, 0);
}

// A writer rewriting the file over and over, killed with SIGKILL after a random delay.
TEST(Kill, AtRandomMoments) {
    std::vector<Rewrite> rewrites = registry_rewrites(150);
    const Rewrite &add = rewrites[0];
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> delay_us(0, 6000);
    Tally tally;
    int with_journal = 0;
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        put_registry(add.before);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            if (::write(ready[1], "r", 1) != 1)
                _exit(1);
            // Back and forth between the two contents until killed.
            for (;;) {
                add.run();
                write_services(services(150));
            }
        }
        ::close(ready[1]);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        with_journal += file_exists(journal_of(HADS_SERVICES_FILE)) ? 1 : 0;
        tally.add(expect_whole(add));
        if (::testing::Test::HasFailure())
            return;
    }
    report("SIGKILLs at random moments", tally);
    std::cout << "[ figures ] of them left a journal to recover: " << with_journal << "\n";
}

namespace {

bool is_failure_code(const char *what, int rc, const std::string &call) {
    // The handle's own open may fail: 4, or when reading the file fails 5 (6 when the bytes
    // read end inside a keyword, see read_error_test.cpp); a rewrite gives 5, a registry update
    // whose final write fails 17.
    if (call == "pread" && (rc == 5 || rc == 6))
        return true;
    if (std::string(what) == "add")
        return rc == 4 || rc == 5;
    return rc == 4 || rc == 17;
}

} // namespace

TEST(IoErrors, AtEveryCallOfARewrite) {
    int injections = 0;
    int recovered_at_open = 0;
    for (const Rewrite &rewrite : small_and_large_rewrites()) {
        SCOPED_TRACE(rewrite.what);
        for (int error : {EIO, ENOSPC})
            for (io_shim::Fault fault : {io_shim::Fault::fail_once, io_shim::Fault::fail_from}) {
                bool persistent = fault == io_shim::Fault::fail_from;
                SCOPED_TRACE(std::string(persistent ? "every call from " : "one call, ") +
                             std::strerror(error));
                for (long at = 1;; ++at) {
                    put_registry(rewrite.before);
                    int rc;
                    std::string name;
                    {
                        io_shim::Armed armed(fault, at, error);
                        rc = rewrite.run();
                        name = io_shim::call_name(at);
                    }
                    SCOPED_TRACE("call " + std::to_string(at) + ", " + name);
                    if (!io_shim::hit()) {
                        EXPECT_EQ(rc, 0);
                        EXPECT_EQ(read_file(HADS_SERVICES_FILE), rewrite.after);
                        break;
                    }
                    ++injections;
                    if (rc == 0) {
                        // Only the directory sync after the commit may fail unseen.
                        EXPECT_EQ(read_file(HADS_SERVICES_FILE), rewrite.after);
                        EXPECT_FALSE(file_exists(journal_of(HADS_SERVICES_FILE)));
                    } else if (!persistent) {
                        EXPECT_TRUE(is_failure_code(rewrite.what, rc, name)) << rc;
                        // The old content is back, byte for byte, and nothing is left beside.
                        EXPECT_EQ(read_file(HADS_SERVICES_FILE), rewrite.before);
                        EXPECT_FALSE(file_exists(journal_of(HADS_SERVICES_FILE)));
                    } else {
                        EXPECT_TRUE(is_failure_code(rewrite.what, rc, name)) << rc;
                        // The disk failed the putting back too: the journal keeps the old
                        // content for the next open.
                        bool journal = file_exists(journal_of(HADS_SERVICES_FILE));
                        recovered_at_open += journal ? 1 : 0;
                        if (!journal) {
                            EXPECT_EQ(read_file(HADS_SERVICES_FILE), rewrite.before);
                        }
                        EXPECT_EQ(expect_whole(rewrite), 0);
                    }
                    if (::testing::Test::HasFailure())
                        return;
                }
            }
    }
    std::cout << "[ figures ] I/O errors injected: " << injections
              << "; failed rewrites whose journal the next open put back: " << recovered_at_open
              << "\n";
}

// A failed hads_putkv leaves the handle exactly as it was: its own tree, its checksum state,
// and the caller's tree still the caller's.
TEST(IoErrors, AFailedWriteLeavesTheHandleAsItWas) {
    std::vector<Rewrite> rewrites = registry_rewrites(6);
    const Rewrite &add = rewrites[0];
    std::string grown_text = add.after;
    int failures = 0;
    for (long at = 1;; ++at) {
        put_registry(add.before);
        ConfigHandle *handle = nullptr;
        ASSERT_EQ(hads_openconfig(nullptr, &handle, HADS_MODE_NOWAIT), 0);
        KvNode *own = handle->kvtree;
        std::string own_text = korvimo_test::tree_statements_text(own);
        uint32_t badcksum = handle->badcksum;
        hads::KvChainPtr tree(records_test::parse(grown_text));
        int rc;
        {
            io_shim::Armed armed(io_shim::Fault::fail_once, at, EIO);
            rc = hads_putkv(handle, tree.get());
        }
        bool hit = io_shim::hit();
        if (rc == 0) {
            EXPECT_EQ(handle->kvtree, tree.get());
            tree.release();
        } else {
            ++failures;
            EXPECT_EQ(rc, HADS_EIO);
            EXPECT_EQ(handle->kvtree, own);
            EXPECT_EQ(korvimo_test::tree_statements_text(handle->kvtree), own_text);
            EXPECT_EQ(handle->badcksum, badcksum);
            EXPECT_EQ(read_file(HADS_SERVICES_FILE), add.before);
        }
        hads_freehandle(handle);
        if (!hit)
            break;
    }
    EXPECT_GT(failures, 5);
}
