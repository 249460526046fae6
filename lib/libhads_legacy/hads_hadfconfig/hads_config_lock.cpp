// hads_config_lock.cpp: the lock table of the process's keyword-file descriptors and of the one
// record lock per file they share; see hads_config_lock.h.
#include "hads_config_lock.h"

#include "hads_config.h"
#include "hads_support.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hads {

namespace {

// Ordered by strength: a lock covers every request of a kind not stronger than its own.
enum class Hold { none = 0, shared = 1, exclusive = 2 };

// One descriptor opened for a handle. Records are plain and zero-filled (calloc), so that no
// step after the open of the descriptor allocates and every failure can still park it.
struct Descriptor {
    int fd;
    FILE *stream; // NULL until fdopen succeeds
    bool in_use;  // its handle is not released yet
    bool counted; // its handle's lock is granted and counted in readers or writers
    bool writer;
    Descriptor *next;
};

// One file (device and inode) on which the process has descriptors.
struct LockedFile {
    dev_t dev;
    ino_t ino;
    Hold held;   // what the kernel grants the process now
    int readers; // handles with a granted shared need
    int writers; // handles with a granted exclusive need
    int in_use;  // descriptors whose handles are not released, open requests included
    bool busy;   // a thread is changing the kernel lock with the lock table mutex released
    Descriptor *descriptors;
    LockedFile *next;
};

std::mutex lock_table_mutex;
std::condition_variable lock_table_settled;
LockedFile *lock_table_files = nullptr;

// A forked child holds none of its parent's record locks, and none of the parent's threads
// that may be changing one: the child's lock table must say so.
void lock_table_prepare_fork() {
    lock_table_mutex.lock();
}
void lock_table_parent_after_fork() {
    lock_table_mutex.unlock();
}
void lock_table_child_after_fork() {
    for (LockedFile *file = lock_table_files; file != nullptr; file = file->next) {
        file->held = Hold::none;
        file->busy = false;
    }
    lock_table_mutex.unlock();
}

// Called under the lock table mutex. Installing can fail for want of memory; the next open of a
// file tries again.
void install_fork_handlers() {
    static bool installed = false;
    if (!installed)
        installed = pthread_atfork(lock_table_prepare_fork, lock_table_parent_after_fork,
                                   lock_table_child_after_fork) == 0;
}

short lock_type(Hold hold) {
    switch (hold) {
    case Hold::exclusive:
        return F_WRLCK;
    case Hold::shared:
        return F_RDLCK;
    case Hold::none:
        break;
    }
    return F_UNLCK;
}

// The whole file, from offset 0 to its end whatever its length.
bool set_file_lock(int fd, Hold hold, bool wait) {
    struct flock request {};
    request.l_type = lock_type(hold);
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;
    return ::fcntl(fd, wait ? F_SETLKW : F_SETLK, &request) == 0;
}

// The process's own locks never conflict with its requests: only other processes' count.
bool other_process_conflicts(int fd, Hold hold) {
    struct flock request {};
    request.l_type = lock_type(hold);
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;
    return ::fcntl(fd, F_GETLK, &request) != 0 || request.l_type != F_UNLCK;
}

LockedFile *find_file(dev_t dev, ino_t ino) {
    for (LockedFile *file = lock_table_files; file != nullptr; file = file->next)
        if (file->dev == dev && file->ino == ino)
            return file;
    return nullptr;
}

Descriptor *find_descriptor(const FILE *stream, LockedFile **owner) {
    for (LockedFile *file = lock_table_files; file != nullptr; file = file->next)
        for (Descriptor *d = file->descriptors; d != nullptr; d = d->next)
            if (d->stream == stream && d->in_use) {
                *owner = file;
                return d;
            }
    return nullptr;
}

Hold needed_hold(const LockedFile &file) {
    if (file.writers > 0)
        return Hold::exclusive;
    return file.readers > 0 ? Hold::shared : Hold::none;
}

// Weakens the lock to what the granted handles need (an exclusive lock falls back to shared
// when its last writer goes). Weakening never conflicts, so it never waits. With no granted
// handle left but open requests pending, the lock stays as it is until they finish. A thread
// that is changing the lock right now never holds it exclusive, so there is nothing to weaken.
void settle_hold(LockedFile *file) {
    Hold want = needed_hold(*file);
    if (file->busy || want == Hold::none || want >= file->held)
        return;
    if (set_file_lock(file->descriptors->fd, want, false))
        file->held = want;
}

void close_descriptors(LockedFile *file) {
    Descriptor *d = file->descriptors;
    while (d != nullptr) {
        Descriptor *next = d->next;
        if (d->stream != nullptr)
            std::fclose(d->stream);
        else
            ::close(d->fd);
        std::free(d);
        d = next;
    }
    std::free(file);
}

void unlink_file(LockedFile *file) {
    for (LockedFile **link = &lock_table_files; *link != nullptr; link = &(*link)->next)
        if (*link == file) {
            *link = file->next;
            return;
        }
}

// Called with the lock table mutex held. The descriptors are closed under the mutex too: a new
// handle on the same file opened meanwhile would otherwise see its fresh lock dropped by the
// late close.
void release_descriptor(LockedFile *file, Descriptor *d) {
    d->in_use = false;
    --file->in_use;
    if (d->counted) {
        if (d->writer)
            --file->writers;
        else
            --file->readers;
        d->counted = false;
    }
    if (file->in_use == 0) {
        unlink_file(file);
        close_descriptors(file);
        return;
    }
    settle_hold(file);
}

void grant(LockedFile *file, Descriptor *d, bool exclusive) {
    d->counted = true;
    d->writer = exclusive;
    if (exclusive)
        ++file->writers;
    else
        ++file->readers;
    settle_hold(file);
}

} // namespace

int lock_table_open(const char *path, int flags, FILE **stream) {
    *stream = nullptr;
    CPtr<Descriptor> slot(static_cast<Descriptor *>(std::calloc(1, sizeof(Descriptor))));
    CPtr<LockedFile> spare(static_cast<LockedFile *>(std::calloc(1, sizeof(LockedFile))));
    if (!slot || !spare)
        return HADS_ENOMEM;
    int fd = ::open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return HADS_EOPEN;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return HADS_EOPEN;
    }

    std::lock_guard<std::mutex> guard(lock_table_mutex);
    install_fork_handlers();
    LockedFile *file = find_file(st.st_dev, st.st_ino);
    if (file == nullptr) {
        file = spare.release();
        file->dev = st.st_dev;
        file->ino = st.st_ino;
        file->next = lock_table_files;
        lock_table_files = file;
    }
    Descriptor *d = slot.release();
    d->fd = fd;
    d->in_use = true;
    d->next = file->descriptors;
    file->descriptors = d;
    ++file->in_use;

    d->stream = ::fdopen(fd, (flags & O_ACCMODE) == O_RDONLY ? "r" : "r+");
    if (d->stream == nullptr) {
        release_descriptor(file, d);
        return HADS_ENOMEM;
    }
    *stream = d->stream;
    return HADS_OK;
}

int lock_table_lock(FILE *stream, bool exclusive, bool wait) {
    Hold want = exclusive ? Hold::exclusive : Hold::shared;
    std::unique_lock<std::mutex> guard(lock_table_mutex);
    LockedFile *file = nullptr;
    Descriptor *d = find_descriptor(stream, &file);
    if (d == nullptr || d->counted)
        return HADS_ELOCK;
    for (;;) {
        // One writer per file, in the process as between processes: a second read-write handle
        // would write its own stale tree over the first one's changes.
        if (exclusive && file->writers > 0)
            return HADS_ELOCK;
        if (file->held >= want) {
            grant(file, d, exclusive);
            return HADS_OK;
        }
        if (!file->busy)
            break;
        // Another thread of the process is changing the lock, perhaps waiting for other
        // processes to let go. A request that must not wait fails at once if one of them
        // holds a conflicting lock; else the other thread's change is about to be granted.
        if (!wait && other_process_conflicts(d->fd, want))
            return HADS_ELOCK;
        lock_table_settled.wait(guard);
    }

    // The kernel call may block for as long as other processes hold the file; other threads
    // keep using the lock table meanwhile, and the busy mark keeps them off this file's lock.
    file->busy = true;
    guard.unlock();
    bool granted = set_file_lock(d->fd, want, wait);
    guard.lock();
    file->busy = false;
    lock_table_settled.notify_all();
    if (!granted)
        return HADS_ELOCK;
    file->held = want;
    grant(file, d, exclusive);
    return HADS_OK;
}

void lock_table_release(FILE *stream) {
    if (stream == nullptr)
        return;
    std::lock_guard<std::mutex> guard(lock_table_mutex);
    LockedFile *file = nullptr;
    Descriptor *d = find_descriptor(stream, &file);
    if (d == nullptr) {
        std::fclose(stream);
        return;
    }
    release_descriptor(file, d);
}

} // namespace hads
