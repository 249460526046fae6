// io_shim.cpp: the link-time wrappers of the rewrite's system calls; see io_shim.h.
#include "io_shim.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace io_shim {

namespace {

// Numbers the process's wrapped system calls and makes a chosen one fail or end the process,
// driven by one global record that the wrappers, the Armed object and the query functions share.
// An Armed object stores a fault and a call number in it; each wrapper then asks count() what to
// do before it goes on to the real function. While nothing is armed, calls pass through uncounted.
// The counters and recorded names outlive the Armed object, so a test can read them after its
// scope closes. The preallocation switch is separate and works whether or not a fault is armed.
struct State {
    bool armed = false;
    Fault fault = Fault::fail_once;
    long at = 0;
    int error = 0;
    size_t torn_bytes = 0;
    long calls = 0;
    bool hit = false;
    bool no_preallocation = false;
    // Reserved up front, so that counting never allocates inside a wrapped call.
    std::vector<const char *> names = std::vector<const char *>(4096);
    std::vector<size_t> sizes = std::vector<size_t>(4096);
};
State state;

// What the current call must do.
enum class Act { run, fail, exit, torn };

// Numbers the call from 1 and decides its fate: with at = 3, fail_once picks call 3 alone, while
// fail_from picks 3, 4, 5 and so on. For a failing call errno is set here, so the wrapper only has
// to return its failure value.
Act count(const char *name, size_t size = 0) {
    if (!state.armed)
        return Act::run;
    ++state.calls;
    // Slot 0 stays unused and calls 1 to 4095 are recorded; later ones are still counted and can
    // still meet the fault, but leave no name or size.
    if (static_cast<size_t>(state.calls) < state.names.size()) {
        state.names[static_cast<size_t>(state.calls)] = name;
        state.sizes[static_cast<size_t>(state.calls)] = size;
    }
    bool now =
        state.calls == state.at || (state.fault == Fault::fail_from && state.calls > state.at);
    if (!now)
        return Act::run;
    state.hit = true;
    switch (state.fault) {
    case Fault::fail_once:
    case Fault::fail_from:
        errno = state.error;
        return Act::fail;
    case Fault::exit_at:
        return Act::exit;
    case Fault::torn_exit:
        // Only pwrite passes a size, so at any other call, or at a write of no bytes, a torn exit
        // becomes a plain one.
        return size > 0 ? Act::torn : Act::exit;
    }
    return Act::run;
}

} // namespace

// Disarms first and arms last, so that no call is judged against a half-filled record. Names and
// sizes are not cleared, so entries beyond calls() may stem from an earlier Armed.
Armed::Armed(Fault fault, long at, int error, size_t torn_bytes) {
    state.armed = false;
    state.fault = fault;
    state.at = at;
    state.error = error;
    state.torn_bytes = torn_bytes;
    state.calls = 0;
    state.hit = false;
    state.armed = true;
}

Armed::~Armed() {
    state.armed = false;
}

long calls() {
    return state.calls;
}

bool hit() {
    return state.hit;
}

std::string call_name(long n) {
    if (n <= 0 || static_cast<size_t>(n) >= state.names.size() || state.names[n] == nullptr)
        return "?";
    return state.names[static_cast<size_t>(n)];
}

size_t write_size(long n) {
    if (n <= 0 || static_cast<size_t>(n) >= state.sizes.size())
        return 0;
    return state.sizes[static_cast<size_t>(n)];
}

void set_no_preallocation(bool on) {
    state.no_preallocation = on;
}

} // namespace io_shim

using io_shim::Act;
using io_shim::count;
using io_shim::state;

extern "C" {
// Under the linker's --wrap option a call to open lands in __wrap_open, and __real_open is the
// library's own function.
int __real_open(const char *path, int flags, ...);
int __real_close(int fd);
ssize_t __real_pread(int fd, void *buffer, size_t size, off_t offset);
ssize_t __real_pwrite(int fd, const void *buffer, size_t size, off_t offset);
int __real_fsync(int fd);
int __real_ftruncate(int fd, off_t length);
int __real_fallocate(int fd, int mode, off_t offset, off_t length);
int __real_unlink(const char *path);
int __real_fchmod(int fd, mode_t mode);

int __wrap_open(const char *path, int flags, ...) {
    mode_t mode = 0;
    // The mode argument exists only with these flags, and reading it otherwise would be undefined.
    // O_TMPFILE spans several bits, one shared with O_DIRECTORY, hence the comparison with the
    // whole mask.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    switch (count("open")) {
    case Act::fail:
        return -1;
    case Act::exit:
    case Act::torn:
        // _exit skips destructors, exit handlers and the flushing of stdio buffers, so no cleanup
        // code can tidy the files after the cut.
        _exit(io_shim::kill_status);
    case Act::run:
        break;
    }
    return __real_open(path, flags, mode);
}

// Every other wrapper has this shape: count, then fail, end the process or run the call.
#define KORVIMO_SHIM_PREFIX(name, failed)                                                          \
    switch (count(name)) {                                                                         \
    case Act::fail:                                                                                \
        return failed;                                                                             \
    case Act::exit:                                                                                \
    case Act::torn:                                                                                \
        _exit(io_shim::kill_status);                                                               \
    case Act::run:                                                                                 \
        break;                                                                                     \
    }

int __wrap_close(int fd) {
    // The comma expression closes the descriptor for real before it yields -1, so an injected
    // failure does not leak it.
    KORVIMO_SHIM_PREFIX("close", (__real_close(fd), -1))
    return __real_close(fd);
}

ssize_t __wrap_pread(int fd, void *buffer, size_t size, off_t offset) {
    KORVIMO_SHIM_PREFIX("pread", -1)
    return __real_pread(fd, buffer, size, offset);
}

ssize_t __wrap_pwrite(int fd, const void *buffer, size_t size, off_t offset) {
    switch (count("pwrite", size)) {
    case Act::fail:
        return -1;
    case Act::exit:
        _exit(io_shim::kill_status);
    case Act::torn: {
        // Capped at the size asked: torn_bytes of 10 on a 4-byte write puts down all 4, and 0 puts
        // down nothing before the exit.
        size_t part = state.torn_bytes < size ? state.torn_bytes : size;
        if (part > 0)
            __real_pwrite(fd, buffer, part, offset);
        _exit(io_shim::kill_status);
    }
    case Act::run:
        break;
    }
    return __real_pwrite(fd, buffer, size, offset);
}

int __wrap_fsync(int fd) {
    KORVIMO_SHIM_PREFIX("fsync", -1)
    return __real_fsync(fd);
}

int __wrap_ftruncate(int fd, off_t length) {
    KORVIMO_SHIM_PREFIX("ftruncate", -1)
    return __real_ftruncate(fd, length);
}

// The call is counted before the preallocation switch is looked at, so call numbers include it
// either way and an armed fault wins over EOPNOTSUPP.
int __wrap_fallocate(int fd, int mode, off_t offset, off_t length) {
    KORVIMO_SHIM_PREFIX("fallocate", -1)
    if (state.no_preallocation) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return __real_fallocate(fd, mode, offset, length);
}

int __wrap_unlink(const char *path) {
    KORVIMO_SHIM_PREFIX("unlink", -1)
    return __real_unlink(path);
}

int __wrap_fchmod(int fd, mode_t mode) {
    KORVIMO_SHIM_PREFIX("fchmod", -1)
    return __real_fchmod(fd, mode);
}

} // extern "C"
