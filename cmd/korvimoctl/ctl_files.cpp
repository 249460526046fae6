// ctl_files.cpp: descriptor-level reads and synced writes without following links; see
// ctl_files.h.
#include "ctl_files.h"
#include "ctl_text.h"
#include "korvimo_paths.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvimoctl {

// Reads, writes and removes files through descriptors, without following a symbolic link in the
// last name or in the parts walked below a directory. Names below a directory must be free of
// empty, "." and ".." parts; they are split and opened part by part, each from the descriptor of
// the one before, so the walk stays below the start. Reads share one loop with a size cap. Writes
// go to new files only and are synced, and a write that fails removes the file it made.
bool plain_relative(const std::string &relative) {
    for (const std::string &part : korvimo::path_components(relative)) {
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return true;
}

// For a/b/c it opens a below dirfd, b below a, and then c with the caller's flags. The flags may
// not ask for creation, since no mode is passed to openat. dirfd stays the caller's to close.
hads::UniqueFd open_below(int dirfd, const std::string &relative, int flags) {
    if (!plain_relative(relative)) {
        errno = EINVAL;
        return hads::UniqueFd();
    }
    std::vector<std::string> parts = korvimo::path_components(relative);
    hads::UniqueFd directory;
    int at = dirfd;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        hads::UniqueFd next(
            ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return next;
        // The move closes the level above, which the openat just done still needed.
        directory = std::move(next);
        at = directory.get();
    }
    return hads::UniqueFd(::openat(at, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
}

namespace {

// The one reading loop: read(buffer, size) gives what read(2) does (0 at the end, < 0 on a
// failure with errno set).
template <class ReadSome> WholeRead read_chunks(ReadSome read, size_t cap, std::string *text) {
    text->clear();
    char buffer[65536];
    for (;;) {
        ssize_t got = read(buffer, sizeof buffer);
        if (got == 0)
            return WholeRead::read;
        if (got < 0)
            return WholeRead::failed;
        text->append(buffer, static_cast<size_t>(got));
        // Tested after the append: a text of exactly cap bytes passes, and at most one buffer
        // beyond the cap is held.
        if (text->size() > cap)
            return WholeRead::too_large;
    }
}

} // namespace

WholeRead read_whole(int fd, size_t cap, std::string *text) {
    return read_chunks(
        [fd](char *buffer, size_t size) {
            for (;;) {
                ssize_t got = ::read(fd, buffer, size);
                if (got >= 0 || errno != EINTR)
                    return got;
            }
        },
        cap, text);
}

WholeRead read_whole(FILE *fp, size_t cap, std::string *text) {
    return read_chunks(
        [fp](char *buffer, size_t size) -> ssize_t {
            size_t got = std::fread(buffer, 1, size, fp);
            // fread gives 0 both at the end and on an error. Bytes that came before an error are
            // handed over first; the error flag stays set and fails the next empty read.
            if (got == 0 && std::ferror(fp) != 0)
                return -1;
            return static_cast<ssize_t>(got);
        },
        cap, text);
}

bool read_open_file(int fd, const std::string &name, FileImage *image, std::string *error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = system_error(shown(name), errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = shown(name) + ": not a regular file";
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > kLargestFile) {
        *error = shown(name) + ": larger than korvimoctl handles";
        return false;
    }
    std::string content;
    // The cap is applied again here because the file can grow after fstat.
    switch (read_whole(fd, kLargestFile, &content)) {
    case WholeRead::read:
        break;
    case WholeRead::too_large:
        *error = shown(name) + ": larger than korvimoctl handles";
        return false;
    case WholeRead::failed:
        *error = system_error(shown(name), errno);
        return false;
    }
    // The image is filled only now, so a failure above leaves the caller's as it was.
    image->present = true;
    image->content = std::move(content);
    image->mode = st.st_mode & 07777;
    image->uid = st.st_uid;
    image->gid = st.st_gid;
    return true;
}

bool read_target(const std::string &path, FileImage *image, std::string *error) {
    // O_NONBLOCK: a FIFO put in a target's place must not hang the command.
    hads::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // A missing file is an answer and not an error: the caller gets a fresh image and true.
        if (errno == ENOENT) {
            *image = FileImage{};
            return true;
        }
        *error =
            errno == ELOOP ? shown(path) + ": a symbolic link" : system_error(shown(path), errno);
        return false;
    }
    return read_open_file(fd.get(), path, image, error);
}

bool write_all(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A short write goes on from where it stopped: of 10 bytes with 4 taken, the next call
        // offers 6.
        done += static_cast<size_t>(put);
    }
    return true;
}

hads::UniqueFd create_new_file(int dirfd, const std::string &name) {
    return hads::UniqueFd(
        ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// *created lets the caller tell a file that could not be made from one that could not be written;
// errno holds the cause in both cases.
bool write_new_file(int dirfd, const std::string &name, const std::string &data, bool *created) {
    hads::UniqueFd fd = create_new_file(dirfd, name);
    *created = static_cast<bool>(fd);
    if (!fd)
        return false;
    bool written = write_all(fd.get(), data) && ::fsync(fd.get()) == 0;
    // Kept now, because the close and the unlink below can overwrite errno.
    int problem = errno;
    // close can report a late write error, so its result counts. release() gives the descriptor
    // up, so that fd does not close it a second time.
    if (written && ::close(fd.release()) != 0) {
        written = false;
        problem = errno;
    }
    if (!written) {
        fd.reset();
        ::unlinkat(dirfd, name.c_str(), 0);
        errno = problem;
    }
    return written;
}

bool sync_directory(int dirfd, const std::string &name, std::string *error) {
    if (::fsync(dirfd) != 0) {
        *error = system_error("sync " + shown(name), errno);
        return false;
    }
    return true;
}

bool write_new_file_below(int dirfd, const std::string &relative, const std::string &data,
                          std::string *error) {
    if (!plain_relative(relative)) {
        *error = shown(relative) + ": not a plain relative name";
        return false;
    }
    std::vector<std::string> parts = korvimo::path_components(relative);
    hads::UniqueFd directory;
    int at = dirfd;
    std::string walked;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        walked += (walked.empty() ? "" : "/") + parts[i];
        bool made = ::mkdirat(at, parts[i].c_str(), 0700) == 0;
        // A name that exists already is accepted here; the openat below then refuses it if it is a
        // link or no directory.
        if (!made && errno != EEXIST) {
            *error = system_error("make " + shown(walked), errno);
            return false;
        }
        // The entry of a new directory is sure to last through a crash only once its parent is
        // synced.
        if (made && !sync_directory(at, walked, error))
            return false;
        hads::UniqueFd next(
            ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            *error = system_error(shown(walked), errno);
            return false;
        }
        directory = std::move(next);
        at = directory.get();
    }
    bool created = false;
    if (!write_new_file(at, parts.back(), data, &created)) {
        *error = system_error((created ? "write " : "create ") + shown(relative), errno);
        return false;
    }
    return sync_directory(at, parts.size() > 1 ? walked : relative, error);
}

bool remove_tree_at(int dirfd, const std::string &name) {
    hads::UniqueFd fd(
        ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // What does not open as a directory, a symbolic link included, is unlinked itself; a name
    // already gone counts as removed.
    if (!fd)
        return ::unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT;
    // closedir closes the descriptor that fdopendir takes over, while fd is still needed to reach
    // the children, hence the copy.
    int listing = ::dup(fd.get());
    hads::DirPtr entries(listing >= 0 ? ::fdopendir(listing) : nullptr);
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return false;
    }
    bool all = true;
    while (struct dirent *entry = ::readdir(entries.get())) {
        std::string child = entry->d_name;
        // &= does not short-circuit: after one child fails the others are still removed, and the
        // directory itself is then left in place.
        if (child != "." && child != "..")
            all &= remove_tree_at(fd.get(), child);
    }
    return all && ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0;
}

} // namespace korvimoctl
