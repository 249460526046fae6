// test_support.cpp: the private namespace of the test programs, file helpers and the capture
// of standard error; see test_support.h.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvimo_test {

namespace {

// Call this straight after the failing call, while errno still holds the reason. _Exit skips
// destructors and exit handlers, and status 2 tells a broken sandbox from failed tests, for which
// the runner returns 1.
[[noreturn]] void die(const char *what) {
    std::fprintf(stderr, "test sandbox: %s: %s\n", what, std::strerror(errno));
    std::_Exit(2);
}

// Sends the text in a single write, because the kernel accepts an ID map in one piece and only
// once; a short write therefore counts as a failure.
void write_proc(const char *path, const std::string &text) {
    int fd = ::open(path, O_WRONLY);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        die(path);
    ::close(fd);
}

void make_dir(const char *path) {
    if (::mkdir(path, 0755) != 0 && errno != EEXIST)
        die(path);
}

void mount_tmpfs(const char *where) {
    if (::mount("korvimo-test", where, "tmpfs", 0, "mode=0755") != 0)
        die(where);
}

} // namespace

void enter_private_namespace() {
    // Both IDs must be read before unshare: in a new user namespace without a map they would read
    // as the overflow ID.
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    int flags = CLONE_NEWNS | CLONE_NEWUTS;
    if (uid != 0)
        flags |= CLONE_NEWUSER;
    if (::unshare(flags) != 0)
        die("unshare");
    if (uid != 0) {
        // setgroups has to be denied first, or the kernel refuses an unprivileged write to
        // gid_map. For user 1000 the map reads "0 1000 1": ID 0 inside is 1000 outside, for a
        // range of one.
        write_proc("/proc/self/setgroups", "deny");
        write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    // Where the host's mounts are shared, the mounts below would otherwise spread back to it.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        die("make / private");

    // The overlay's upper layer lives on a tmpfs at /tmp, which a second, empty tmpfs then
    // covers: the tests see an empty /tmp and a writable /etc.
    mount_tmpfs("/tmp");
    make_dir("/tmp/.etc-upper");
    make_dir("/tmp/.etc-work");
    if (::mount("overlay", "/etc", "overlay", 0,
                "lowerdir=/etc,upperdir=/tmp/.etc-upper,workdir=/tmp/.etc-work") != 0)
        die("overlay /etc");
    // The mounted overlay keeps hold of its upper and work directories, so covering their paths
    // does not disturb it.
    mount_tmpfs("/tmp");
    if (::chmod("/tmp", 01777) != 0)
        die("chmod /tmp");
    mount_tmpfs("/opt");
    // As an ordinary user the overlay cannot copy up the host's directories, so /etc/opt gets
    // a tmpfs of its own.
    make_dir("/etc/opt");
    mount_tmpfs("/etc/opt");
    make_dir("/etc/opt/QELWhadf");
    make_dir("/etc/opt/QELWhadf/hadf");
}

void lay_stand_ins(const std::vector<std::pair<std::string, std::string>> &commands) {
    // The scripts live on a tmpfs of the namespace's own, outside the /tmp that tests inspect.
    mount_tmpfs("/mnt");
    std::vector<std::string> dirs;
    for (const auto &[path, script] : commands) {
        // For /usr/sbin/foo this gives dir /usr/sbin, layer /mnt/sbin and file /mnt/sbin/foo. A
        // path without a slash or in a deeper directory fails the check below.
        std::string dir = path.substr(0, path.rfind('/'));
        if (dir != "/usr/bin" && dir != "/usr/sbin")
            die(path.c_str());
        std::string layer = "/mnt" + dir.substr(std::string("/usr").size());
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) {
            dirs.push_back(dir);
            make_dir(layer.c_str());
        }
        std::string file = layer + path.substr(dir.size());
        // O_EXCL turns a command listed twice into a failure instead of a silent overwrite.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0755);
        if (fd < 0 ||
            ::write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size()))
            die(file.c_str());
        ::close(fd);
    }
    // The leftmost lowerdir is the top layer, so a script hides the host's command of the same
    // name while the other commands stay visible.
    for (const std::string &dir : dirs) {
        std::string options = "lowerdir=/mnt" + dir.substr(std::string("/usr").size()) + ":" + dir;
        if (::mount("overlay", dir.c_str(), "overlay", MS_RDONLY, options.c_str()) != 0)
            die(dir.c_str());
    }
}

void write_file(const std::string &path, const std::string &content, int mode) {
    // The mode given to open is cut by the umask and ignored for an existing file, hence the
    // fchmod below. A failed ASSERT leaves this function only, not the calling test.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::fchmod(fd, static_cast<mode_t>(mode));
    ::close(fd);
}

std::string read_and_close(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

std::string read_file(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
    return fd < 0 ? std::string() : read_and_close(fd);
}

bool file_exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void remove_file(const std::string &path) {
    ::unlink(path.c_str());
}

namespace {

// The cookie of stream_failing_after: what is still to hand out.
struct FailingSource {
    std::string text;
    size_t offset = 0;
};

// Hands out what is left, at most size bytes at a time. Once offset reaches the end it returns -1,
// since 0 would mean end of file; with an empty text the first read already fails.
ssize_t read_then_fail(void *cookie, char *buffer, size_t size) {
    auto *source = static_cast<FailingSource *>(cookie);
    if (source->offset == source->text.size()) {
        errno = EIO;
        return -1;
    }
    size_t n = std::min(size, source->text.size() - source->offset);
    std::memcpy(buffer, source->text.data() + source->offset, n);
    source->offset += n;
    return static_cast<ssize_t>(n);
}

int release_source(void *cookie) {
    delete static_cast<FailingSource *>(cookie);
    return 0;
}

} // namespace

FILE *stream_failing_after(const std::string &text) {
    auto *source = new FailingSource{text};
    // The two null members are write and seek. When no stream is made, release_source is not
    // called, so the source is freed here.
    FILE *stream = fopencookie(source, "r", {read_then_fail, nullptr, nullptr, release_source});
    if (stream == nullptr)
        delete source;
    return stream;
}

std::string list_directory(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(path.c_str())) {
        while (dirent *entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto &name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    capture_ = ::memfd_create("stderr-capture", MFD_CLOEXEC);
    saved_ = ::dup(2);
    if (capture_ < 0 || saved_ < 0 || ::dup2(capture_, 2) < 0)
        die("capture stderr");
}

StderrCapture::~StderrCapture() {
    finish();
}

std::string StderrCapture::finish() {
    // The destructor calls this too. After the first call the descriptors are closed, so a
    // repeated call must only return the kept text.
    if (done_)
        return text_;
    done_ = true;
    // Flushed while descriptor 2 still points to the capture. Both descriptors share one file
    // offset, so it goes back to the start before reading.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    ::lseek(capture_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(capture_, buffer, sizeof buffer)) > 0)
        text_.append(buffer, static_cast<size_t>(n));
    ::close(capture_);
    return text_;
}

} // namespace korvimo_test
