// io_shim.h: the system calls a rewrite makes (open, close, pread, pwrite, fsync, ftruncate,
// fallocate, unlink, fchmod), wrapped at link time so that a test can make the n-th of them
// fail with an error, or end the process there (after writing only part of its bytes, for a
// write), and can take space reservation away.
#ifndef REWRITE_IO_SHIM_H
#define REWRITE_IO_SHIM_H

#include <cstddef>
#include <string>

namespace io_shim {

enum class Fault {
    fail_once, // the n-th call fails with `error`
    fail_from, // the n-th call and every later one fail with `error`
    exit_at,   // the process ends with kill_status at the n-th call, before it runs
    torn_exit, // at the n-th call, a write writes `torn_bytes` of its bytes, then the process ends
};

// The status a process ended by the shim exits with.
inline constexpr int kill_status = 77;

// Counts the wrapped calls and applies the fault while it lives.
class Armed {
  public:
    Armed(Fault fault, long at, int error = 0, size_t torn_bytes = 0);
    ~Armed();
    Armed(const Armed &) = delete;
    Armed &operator=(const Armed &) = delete;
};

// Calls counted by the last (or the current) Armed, and whether its fault was applied.
long calls();
bool hit();
// The wrapped function that the n-th call went to, e.g. "pwrite".
std::string call_name(long n);

// While set, fallocate fails with EOPNOTSUPP, as on file systems without preallocation.
void set_no_preallocation(bool on);

// Bytes asked of the n-th call, when it was a write (else 0).
size_t write_size(long n);

} // namespace io_shim

#endif // REWRITE_IO_SHIM_H
