// ctl_state.cpp: the state directory and its lock; see ctl_state.h.
#include "ctl_state.h"
#include "ctl_text.h"

#include "ctl_files.h"
#include "ctl_trust.h"
#include "korvimo_paths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvimoctl {

namespace {

bool safe_directory(int fd, const std::string &path, std::string *error) {
    struct stat st {};
    // The check goes through the open descriptor, so the directory judged is the very one the
    // caller goes on to use, even if the path is renamed meanwhile.
    if (::fstat(fd, &st) != 0) {
        *error = system_error(shown(path), errno);
        return false;
    }
    // The mask 022 picks the write bits of group and others: mode 0755 gives 0 and passes, 0775
    // gives 020 and is refused.
    if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        *error = shown(path) +
                 ": not owned by the superuser alone; korvimoctl will not keep files there";
        return false;
    }
    return true;
}

// Tries mkdir on each prefix of the path in turn and takes EEXIST as success, so there is no gap
// between a test for existence and the making. What already exists is not judged here;
// open_state_directory does that before and after.
bool make_missing(const std::string &path, std::string *error) {
    std::vector<std::string> components = korvimo::path_components(path);
    std::string part; // `path` up to the component made, as written
    for (size_t i = 0; i < components.size(); ++i) {
        part += (i == 0 ? "" : "/") + components[i];
        bool last = i + 1 == components.size();
        if (part.empty() && !last)
            continue; // the root's own "/"
        if (::mkdir(part.c_str(), last ? 0700 : 0755) == 0) {
            std::string directory = korvimo::directory_of(part);
            // A new directory is an entry in its parent, so the parent is synced before the next
            // level is made; otherwise a crash could lose the entry.
            hads::UniqueFd parent(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!parent || !sync_directory(parent.get(), directory, error)) {
                // A failed open writes no message itself, so an *error still empty is filled from
                // errno.
                if (error->empty())
                    *error = system_error(shown(directory), errno);
                return false;
            }
        } else if (errno != EEXIST) {
            *error = system_error("cannot make " + shown(part), errno);
            return false;
        }
    }
    return true;
}

} // namespace

hads::UniqueFd open_state_directory(const std::string &path, bool create, std::string *error) {
    // Must start out empty: make_missing tests it, and a caller without `create` tells a missing
    // directory from a failure by it.
    error->clear();
    if (std::optional<std::string> problem = untrusted_parents(path)) {
        *error = *problem + "; korvimoctl keeps its backups only where no other user can swap them";
        return hads::UniqueFd();
    }
    // Comes after the check of the parents, so that nothing is made below a directory that was
    // refused.
    if (create && !make_missing(path, error))
        return hads::UniqueFd();
    hads::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (create || errno != ENOENT)
            *error = errno == ELOOP ? shown(path) + ": a symbolic link"
                                    : system_error(shown(path), errno);
        return fd;
    }
    if (!safe_directory(fd.get(), path, error))
        return hads::UniqueFd();
    return fd;
}

StateLock::Outcome StateLock::take(int dirfd, std::string *error) {
    // Open for writing because fcntl grants a write lock only on such a descriptor. The file is
    // left in place afterwards; the lock, not the file's existence, is what counts.
    hads::UniqueFd fd(::openat(dirfd, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        *error = system_error(
            std::string("cannot open the lock file ") + kStateDirectory + "/" + kLockName, errno);
        return Outcome::failed;
    }
    // l_start and l_len stay 0, and a length of 0 reaches to the end of the file however long it
    // is, so even an empty file can be locked.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_SETLK, &lock) != 0) {
        // POSIX lets a system report a conflicting lock with either of these two values.
        if (errno == EAGAIN || errno == EACCES)
            return Outcome::busy;
        *error =
            system_error("cannot lock " + std::string(kStateDirectory) + "/" + kLockName, errno);
        return Outcome::failed;
    }
    // The lock lasts only while the descriptor is open, so the member keeps it; on the returns
    // above, the local descriptor closes.
    fd_ = std::move(fd);
    return Outcome::taken;
}

bool lock_state(const std::string &path, LockedState *state, std::string *error) {
    state->dir = open_state_directory(path, true, error);
    if (!state->dir)
        return false;
    switch (state->lock.take(state->dir.get(), error)) {
    case StateLock::Outcome::taken:
        return true;
    // take leaves *error untouched when busy, so the message is set here, while a failed take has
    // already written its own.
    case StateLock::Outcome::busy:
        *error = "another apply or restore is running on this node";
        return false;
    case StateLock::Outcome::failed:
        break;
    }
    return false;
}

// fcntl locks belong to a process: F_GETLK does not report the caller's own lock, and closing any
// descriptor of the file drops it. This is therefore a question for a process that does not hold
// the lock itself.
bool state_is_locked(int dirfd) {
    hads::UniqueFd fd(::openat(dirfd, kLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return false;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // The kernel overwrites `lock` with a conflicting lock, or sets l_type to F_UNLCK when there
    // is none. Asking about a read lock is enough, as a write lock conflicts with it.
    return ::fcntl(fd.get(), F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

} // namespace korvimoctl
