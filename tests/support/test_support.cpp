// test_support.cpp: the private namespace of the test programs, file helpers and the capture
// of standard error; see test_support.h.
#include "test_support.h"

#include "hads_log.h"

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

// The directories that must stay visible at their own paths inside the namespace (the source
// and build trees, wherever the checkout lies).
std::vector<std::string> &kept_dirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

bool is_under(const std::string &path, const std::string &dir) {
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           (dir == "/" || path[dir.size()] == '/'));
}

// Takes the directory of `path` (or `path` when it is one) into kept_dirs(), unless it is
// already there or lies inside a kept one. For a path that does not exist (yet), its
// directory; a path whose directory is absent too is passed over.
void keep_dir(const std::string &path) {
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr && path.rfind('/') != std::string::npos)
        resolved =
            ::realpath(path.substr(0, std::max<size_t>(path.rfind('/'), 1)).c_str(), nullptr);
    if (resolved == nullptr)
        return;
    std::string dir = resolved;
    std::free(resolved);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode))
        dir = dir.substr(0, std::max<size_t>(dir.rfind('/'), 1));
    // A top-level directory (such as /tmp itself) would uncover the host's whole tree there,
    // and nothing of the host's /etc may show through the private one.
    if (dir.rfind('/') == 0 || is_under(dir, "/etc"))
        return;
    auto &dirs = kept_dirs();
    for (const std::string &kept : dirs)
        if (is_under(dir, kept))
            return;
    // A kept directory inside the new one is covered by the new one's bind mount.
    std::erase_if(dirs, [&](const std::string &kept) { return is_under(kept, dir); });
    dirs.push_back(dir);
}

void make_dirs(const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        make_dir(path.substr(0, slash).c_str());
    make_dir(path.c_str());
}

// Mounts an empty tmpfs at `where` and binds every kept directory that lies under it back at
// its own path. The kept directories are held open by descriptor across the mount, opened in
// this mount namespace (a bind mount takes no source from another namespace).
void mount_tmpfs(const char *where) {
    std::vector<std::pair<std::string, int>> covered;
    for (const std::string &kept : kept_dirs()) {
        if (!is_under(kept, where) || kept == where)
            continue;
        int fd = ::open(kept.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            die(kept.c_str());
        covered.emplace_back(kept, fd);
    }
    if (::mount("korvimo-test", where, "tmpfs", 0, "mode=0755") != 0)
        die(where);
    for (const auto &[path, fd] : covered) {
        make_dirs(path);
        std::string source = "/proc/self/fd/" + std::to_string(fd);
        if (::mount(source.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            die(path.c_str());
        ::close(fd);
    }
}

std::string current_dir() {
    char *cwd = ::getcwd(nullptr, 0);
    std::string dir = cwd == nullptr ? std::string() : cwd;
    std::free(cwd);
    return dir;
}

// The namespaces themselves: the host's /tmp, /opt and /etc/opt covered, /etc an overlay.
void enter_namespaces() {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    int flags = CLONE_NEWNS | CLONE_NEWUTS;
    if (uid != 0)
        flags |= CLONE_NEWUSER;
    if (::unshare(flags) != 0)
        die("unshare");
    if (uid != 0) {
        write_proc("/proc/self/setgroups", "deny");
        write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        die("make / private");

    // The overlay's upper layer lives on a tmpfs at /tmp, which a second, empty tmpfs then
    // covers: the tests see an empty /tmp (but for the kept trees) and a writable /etc.
    mount_tmpfs("/tmp");
    make_dir("/tmp/.etc-upper");
    make_dir("/tmp/.etc-work");
    if (::mount("overlay", "/etc", "overlay", 0,
                "lowerdir=/etc,upperdir=/tmp/.etc-upper,workdir=/tmp/.etc-work") != 0)
        die("overlay /etc");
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

} // namespace

void enter_private_namespace(const std::vector<std::string> &keep) {
    keep_dir(KORVIMO_TEST_SOURCE_DIR);
    keep_dir(KORVIMO_TEST_BINARY_DIR);
    keep_dir("/proc/self/exe");
    keep_dir(current_dir());
    for (const std::string &path : keep)
        keep_dir(path);
    enter_namespaces();
}

void cover_with_empty_tmpfs(const std::string &where) {
    mount_tmpfs(where.c_str());
}

std::vector<std::string> paths_in_arguments(int argc, char **argv) {
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.empty())
            continue;
        if (word[0] != '-')
            paths.push_back(word);
        else if (size_t equals = word.find('='); equals != std::string::npos)
            paths.push_back(word.substr(equals + 1));
    }
    return paths;
}

std::string kept_names(const std::string &dir) {
    std::vector<std::string> names;
    for (const std::string &kept : kept_dirs()) {
        if (!is_under(kept, dir) || kept == dir)
            continue;
        size_t start = dir == "/" ? 1 : dir.size() + 1;
        std::string name = kept.substr(start, kept.find('/', start) - start);
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto &name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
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

void log_debug_to_stderr() {
    write_file(HADS_DEBUG_MARKER, "");
    hads_setlog("test", HADS_LOG_STDERR, 0);
}

} // namespace korvimo_test
