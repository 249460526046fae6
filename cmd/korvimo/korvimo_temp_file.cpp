// korvimo_temp_file.cpp: temporary files and the table of live names that a signal removes;
// see korvimo_temp_file.h.
#include "korvimo_temp_file.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace korvimo {

namespace {

// Creates uniquely named temporary files and notes their paths in a fixed, process-wide table,
// from which a signal handler unlinks them when a signal ends the process. A TempFile claims a
// slot when it is constructed and gives it up once its name is dropped, kept or removed. drop_name
// has to be called while the TempFile still holds its descriptor, so before take_stream or close.
constexpr size_t kSlots = 16;
constexpr size_t kPathMax = 256;

struct CleanupSlot {
    volatile sig_atomic_t used;
    pid_t owner;
    // A plain array, since a handler may interrupt the program anywhere and cannot rely on a
    // std::string or the heap.
    char path[kPathMax];
};
std::array<CleanupSlot, kSlots> cleanup_slots;
bool handlers_installed = false;

extern "C" void remove_temp_files_and_reraise(int sig) {
    for (auto &slot : cleanup_slots) {
        // A forked child inherits the table; the owner test keeps a signal to the child from
        // deleting its parent's files.
        if (slot.used && slot.owner == getpid())
            unlink(slot.path);
    }
    // With the default action back, the raised signal ends the process, so its parent sees a death
    // by that signal and not a normal exit.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Every signal whose default action ends the process and that a handler can catch: the
// files go whichever of them ends the run (SIGKILL and SIGSTOP cannot be caught).
std::vector<int> terminating_signals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        signals.push_back(sig);
    return signals;
}

void install_handlers() {
    if (handlers_installed)
        return;
    // The signals are examined once in a process; a disposition changed later is not looked at
    // again.
    handlers_installed = true;
    for (int sig : terminating_signals()) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_DFL)
            continue; // keep what the caller chose (an ignored signal stays ignored)
        struct sigaction action {};
        action.sa_handler = remove_temp_files_and_reraise;
        sigfillset(&action.sa_mask); // one handler at a time removes the files
        sigaction(sig, &action, nullptr);
    }
}

int claim_slot(const std::string &path) {
    // A path of 255 characters fits with its NUL, one of 256 does not. -1, also given when the
    // table is full, means only that the handler will not know the file; the TempFile works
    // without a slot.
    if (path.size() >= kPathMax)
        return -1;
    install_handlers();
    for (size_t i = 0; i < kSlots; ++i) {
        if (!cleanup_slots[i].used) {
            std::memcpy(cleanup_slots[i].path, path.c_str(), path.size() + 1);
            cleanup_slots[i].owner = getpid();
            // Set last: any earlier, the handler could unlink a half-written path.
            cleanup_slots[i].used = 1;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void release_slot(int slot) {
    if (slot >= 0)
        cleanup_slots[static_cast<size_t>(slot)].used = 0;
}

std::string unique_name(std::string_view name_template) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name(name_template);
    size_t x = name.size();
    // For "/tmp/korvimo.XXXXXX" this stops at 13, just after the dot, and the six characters from
    // there on are replaced.
    while (x > 0 && name[x - 1] == 'X')
        --x;
    for (size_t i = x; i < name.size(); ++i) {
        unsigned char byte = 0;
        while (getrandom(&byte, 1, 0) != 1) {
        }
        // The subtraction leaves out the terminating NUL, so 62 characters remain: byte 100 gives
        // index 38, which is "m".
        name[i] = alphabet[byte % (sizeof alphabet - 1)];
    }
    return name;
}

} // namespace

namespace {

// True where a process's descriptors can be opened again by path (/proc/self/fd/N).
bool descriptors_reopenable() {
    static const bool reopenable = ::access("/proc/self/fd", X_OK) == 0;
    return reopenable;
}

} // namespace

std::optional<TempFile> TempFile::create(std::string_view name_template, int *error) {
    return create_at(AT_FDCWD, "", name_template, 0644, error);
}

std::optional<TempFile> TempFile::create_at(int dirfd, std::string_view directory,
                                            std::string_view name_template, mode_t mode,
                                            int *error) {
    // Everything drop_name() needs is ready before the file exists, so that its name lives
    // for as few instructions as possible.
    install_handlers();
    descriptors_reopenable();
    const bool at_directory = dirfd != AT_FDCWD;
    // Files made by create are open for reading too, which a "w+" stream needs; files made in a
    // given directory are write-only.
    const int access = at_directory ? O_WRONLY : O_RDWR;
    for (;;) {
        std::string name = unique_name(name_template);
        std::string path = at_directory ? std::string(directory) + "/" + name : std::string();
        // O_EXCL makes the call fail with EEXIST if the name exists, even as a symbolic link, so
        // no existing file is opened. The loop then draws a new name; any other error ends it.
        int fd =
            ::openat(dirfd, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (!at_directory)
                return TempFile(std::move(name), std::string(), dirfd, fd);
            return TempFile(std::move(path), std::move(name), dirfd, fd);
        }
        if (errno != EEXIST) {
            if (error != nullptr)
                *error = errno;
            return std::nullopt;
        }
    }
}

TempFile::TempFile(std::string path, std::string name, int dirfd, int fd)
    : path_(std::move(path)), name_(std::move(name)), dirfd_(dirfd), fd_(fd) {
    slot_ = claim_slot(path_);
}

TempFile::TempFile(TempFile &&other) noexcept
    : path_(std::move(other.path_)), name_(std::move(other.name_)), dirfd_(other.dirfd_),
      fd_(std::move(other.fd_)), kept_(std::move(other.kept_)), slot_(other.slot_) {
    // Both strings are cleared and the slot is set to -1 so that the destructor of the moved-from
    // object neither unlinks the file nor frees the slot.
    other.path_.clear();
    other.name_.clear();
    other.slot_ = -1;
}

TempFile::~TempFile() {
    remove();
}

FILE *TempFile::take_stream(const char *mode) {
    FILE *fp = fdopen(fd_.get(), mode);
    // On success the stream owns the descriptor; on failure it stays here and is closed with the
    // TempFile.
    if (fp != nullptr)
        fd_.release();
    return fp;
}

void TempFile::drop_name() {
    // A set name_ marks a file made in a given directory, which keeps its name.
    if (path_.empty() || kept_ || !fd_ || !name_.empty())
        return;
    if (!descriptors_reopenable())
        return;
    // Duplicated before the unlink: this descriptor keeps the nameless file alive after the stream
    // over the first one is closed.
    hads::UniqueFd kept(::dup(fd_.get()));
    if (!kept)
        return;
    unlink(path_.c_str());
    release_slot(slot_);
    slot_ = -1;
    path_ = "/proc/self/fd/" + std::to_string(kept.get());
    kept_ = std::move(kept);
}

bool TempFile::close() {
    // Ownership is given up before the result is known, so a failed close is not repeated by the
    // destructor.
    return ::close(fd_.release()) == 0;
}

void TempFile::keep() {
    // An empty path makes remove() skip the unlink, so the file outlives this object.
    path_.clear();
    name_.clear();
    release_slot(slot_);
    slot_ = -1;
}

void TempFile::remove() {
    // With kept_ set the name is already unlinked and path_ is only a /proc/self/fd name, so there
    // is nothing to unlink; resetting kept_ below lets the data go.
    if (!path_.empty() && !kept_) {
        const std::string &entry = name();
        if (::unlinkat(dirfd_, entry.c_str(), 0) != 0 && errno != ENOENT)
            ::unlinkat(dirfd_, entry.c_str(), 0);
    }
    path_.clear();
    name_.clear();
    kept_.reset();
    release_slot(slot_);
    slot_ = -1;
}

} // namespace korvimo
