// log_sink.cpp: the system-log receiver and the child-process output capture of the log tests.
#include "log_sink.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvimo_test {

void overlay_privately(const std::string &dir) {
    static int count = 0;
    static bool scratch_mounted = false;
    if (!scratch_mounted) {
        cover_with_empty_tmpfs("/mnt");
        scratch_mounted = true;
    }
    std::string base = "/mnt/" + std::to_string(count++);
    std::string upper = base + "-upper", work = base + "-work";
    ASSERT_EQ(::mkdir(upper.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    std::string options = "lowerdir=" + dir + ",upperdir=" + upper + ",workdir=" + work;
    ASSERT_EQ(::mount("overlay", dir.c_str(), "overlay", 0, options.c_str()), 0)
        << dir << ": " << std::strerror(errno);
}

SyslogSink &SyslogSink::instance() {
    static SyslogSink sink;
    return sink;
}

SyslogSink::SyslogSink() {
    // The overlay must come first, so that the unlink below is recorded in the private upper layer
    // and the real /dev/log survives.
    overlay_privately("/dev");
    ::unlink("/dev/log");
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0)
        << std::strerror(errno);
    ::chmod("/dev/log", 0666);
}

void SyslogSink::clear() {
    while (!next(0).empty()) {
    }
}

std::string SyslogSink::next(int timeout_ms) {
    pollfd waiting{fd_, POLLIN, 0};
    // A timeout gives 0 and an error gives -1; both become "".
    if (::poll(&waiting, 1, timeout_ms) != 1)
        return "";
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

ChildOutput output_of_child(const std::function<void()> &fn) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        return {"pipe failed", "pipe failed"};
    // Text still buffered here would be copied by the fork and flushed by the child into the
    // captured pipe.
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Descriptors 1 and 2 are now the child's only write ends, so its exit ends both streams.
        for (int fd : {out[0], out[1], err[0], err[1]})
            ::close(fd);
        fn();
        // _exit does not flush stdio buffers.
        std::fflush(nullptr);
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(err[1]);
    // Outputs stay small (a few lines), so reading one pipe after the other cannot block.
    ChildOutput output;
    output.out = read_and_close(out[0]);
    output.err = read_and_close(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return output;
}

} // namespace korvimo_test
