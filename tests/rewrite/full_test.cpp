// full_test.cpp: rewrites that grow a file on a full file system: a small tmpfs (space reserved
// with fallocate), the same with reservation taken away, and an ext2 image, which has none:
// each rewrite gives 0 with the new content or 5 with the old content, byte for byte, the old
// length (never grown with NUL bytes) and no journal left.
#include "io_shim.h"
#include "rewrite_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace records_test;
using korvimo_test::file_exists;
using korvimo_test::read_file;
using korvimo_test::write_file;

namespace {

constexpr const char *kMount = "/tmp/full";
const std::string kPath = std::string(kMount) + "/services";
const std::string kFiller = std::string(kMount) + "/filler";

std::string written_text(int n) {
    hads::ConfigPtr config(make_config(rewrite_test::services(n)));
    ::unlink(kPath.c_str());
    ConfigHandle *handle = nullptr;
    EXPECT_EQ(hads_openconfig(kPath.c_str(), &handle, HADS_MODE_NOWAIT), 0);
    EXPECT_EQ(hads_putconfig(handle, config.get()), 0);
    EXPECT_EQ(hads_closeconfig(handle), 0);
    return read_file(kPath);
}

// Fills the file system, then gives `left` bytes back.
void fill_leaving(size_t left) {
    int fd = ::open(kFiller.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'x');
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;)
        size += n;
    ASSERT_EQ(
        ::ftruncate(fd, size > static_cast<off_t>(left) ? size - static_cast<off_t>(left) : 0), 0);
    ::close(fd);
}

struct Outcome {
    int written = 0;
    int refused = 0;
};

// The old file of 10 services is rewritten with 300 on a file system filled to leave from
// nothing up to more than the rewrite needs.
Outcome grow_on_full_file_system(size_t step) {
    std::string before = written_text(10);
    std::string after = written_text(300);
    hads::ConfigPtr grown(make_config(rewrite_test::services(300)));
    Outcome outcome;
    for (size_t left = 0; left <= after.size() + before.size() + 8 * 4096; left += step) {
        SCOPED_TRACE("bytes left " + std::to_string(left));
        ::unlink(kFiller.c_str());
        write_file(kPath, before);
        fill_leaving(left);
        ConfigHandle *handle = nullptr;
        EXPECT_EQ(hads_openconfig(kPath.c_str(), &handle, HADS_MODE_NOWAIT), 0);
        int rc = hads_putconfig(handle, grown.get());
        hads_freehandle(handle);
        EXPECT_FALSE(file_exists(kPath + ".rollback"));
        std::string bytes = read_file(kPath);
        if (rc == 0) {
            ++outcome.written;
            EXPECT_EQ(bytes, after);
        } else {
            ++outcome.refused;
            EXPECT_EQ(rc, HADS_EIO);
            EXPECT_EQ(bytes.size(), before.size());
            EXPECT_EQ(bytes, before);
        }
        if (::testing::Test::HasFailure())
            break;
    }
    ::unlink(kFiller.c_str());
    ::unlink(kPath.c_str());
    return outcome;
}

void report(const char *what, const Outcome &outcome) {
    std::cout << "[ figures ] " << what << ": " << outcome.written + outcome.refused
              << " fill levels, " << outcome.written << " written, " << outcome.refused
              << " refused with 5\n";
}

class TmpfsFull : public testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(kMount, 0755);
        ASSERT_EQ(::mount("korvimo-full", kMount, "tmpfs", 0, "size=1m"), 0)
            << std::strerror(errno);
    }
    void TearDown() override {
        io_shim::set_no_preallocation(false);
        ::umount(kMount);
        ::rmdir(kMount);
    }
};

} // namespace

TEST_F(TmpfsFull, WithSpaceReservation) {
    Outcome outcome = grow_on_full_file_system(4096);
    report("full tmpfs", outcome);
    EXPECT_GT(outcome.written, 0);
    EXPECT_GT(outcome.refused, 0);
}

TEST_F(TmpfsFull, WithoutSpaceReservation) {
    io_shim::set_no_preallocation(true);
    Outcome outcome = grow_on_full_file_system(4096);
    report("full tmpfs, fallocate giving EOPNOTSUPP", outcome);
    EXPECT_GT(outcome.written, 0);
    EXPECT_GT(outcome.refused, 0);
}

namespace {

// An ext2 file system in an image file, on a loop device that goes away at the unmount.
class Ext2Full : public testing::Test {
  protected:
    void SetUp() override {
        const char *image = "/tmp/ext2.img";
        {
            int fd = ::open(image, O_RDWR | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, 1024 * 1024), 0);
            ::close(fd);
        }
        pid_t child = ::fork();
        if (child == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl("/usr/sbin/mke2fs", "mke2fs", "-q", "-F", "-t", "ext2", "-m", "0", image,
                    static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "mke2fs";
        int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0)
            GTEST_SKIP() << "no loop devices here: " << std::strerror(errno);
        int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        ::close(control);
        ASSERT_GE(number, 0);
        std::string device = "/dev/loop" + std::to_string(number);
        int loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(loop, 0) << device;
        int backing = ::open(image, O_RDWR | O_CLOEXEC);
        ASSERT_GE(backing, 0);
        loop_config config{};
        config.fd = static_cast<__u32>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        ASSERT_EQ(::ioctl(loop, LOOP_CONFIGURE, &config), 0) << std::strerror(errno);
        ::close(backing);
        ::mkdir(kMount, 0755);
        int rc = ::mount(device.c_str(), kMount, "ext2", 0, nullptr);
        // Autoclear frees the device at the unmount, or now when the mount failed.
        ::close(loop);
        ASSERT_EQ(rc, 0) << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_)
            ::umount(kMount);
        ::rmdir(kMount);
        ::unlink("/tmp/ext2.img");
    }
    bool mounted_ = false;
};

} // namespace

TEST_F(Ext2Full, WithoutSpaceReservation) {
    // ext2 has no fallocate: the writer finds the lack of space only at the write.
    int fd = ::open(kPath.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fallocate(fd, 0, 0, 4096), 0);
    EXPECT_EQ(errno, EOPNOTSUPP);
    ::close(fd);
    Outcome outcome = grow_on_full_file_system(4096);
    report("full ext2", outcome);
    EXPECT_GT(outcome.written, 0);
    EXPECT_GT(outcome.refused, 0);
}
