// alloc_injection.h: making allocations fail inside the library. malloc, calloc, realloc,
// strdup, strndup, anonymous mmap and the library's own calls of operator new are wrapped at
// link time (link a program with alloc_injection.cpp and the options of
// tests/alloc/CMakeLists.txt); each operation runs with its 1st, 2nd, 3rd... allocation
// failing, once for that allocation alone and once for it and every later one, until it
// completes.
#ifndef KORVIMO_ALLOC_INJECTION_H
#define KORVIMO_ALLOC_INJECTION_H

#include <functional>
#include <initializer_list>

#if defined(__SANITIZE_ADDRESS__)
#define KORVIMO_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVIMO_LSAN 1
#endif
#endif
#ifdef KORVIMO_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace alloc_injection {

// The C allocator hands out the records; operator new serves the library's C++ internals.
enum class Allocator { c, cxx };

// What the wrappers count while armed.
struct Injection {
    bool armed = false;
    Allocator kind = Allocator::c;
    bool persistent = false;
    long fail_at = 0;
    long calls = 0;
    long failures = 0;
    // The string whose copy failed first (strdup, strndup), or NULL.
    const void *first_failed_copy = nullptr;
};
extern Injection injection;

// Fails the fail_at-th allocation (and, persistently, every later one) while it lives.
class Armed {
  public:
    Armed(Allocator kind, long fail_at, bool persistent) {
        injection = Injection{};
        injection.kind = kind;
        injection.fail_at = fail_at;
        injection.persistent = persistent;
        injection.armed = true;
    }
    ~Armed() { injection.armed = false; }
    Armed(const Armed &) = delete;
    Armed &operator=(const Armed &) = delete;
};

// Whether the last Armed injected a failure.
bool injected();

// A failed operator new may be absorbed where the library has a way that needs no memory
// (the list checks, the entry counts); a failed C allocation never is.
bool may_be_absorbed();

// The code of a run with a failure injected: exact for the C allocator; a failed operator new
// may also have been absorbed (0).
void expect_failure_code(int rc, int code);

// In the sanitizer build, fails the test when memory leaked.
void expect_no_leaks();

// In the sanitizer build, hands back what this process freed and the sanitizer still keeps
// (its quarantine, up to 256 MB after thousands of runs), so that a child forked next neither
// copies it nor walks it in its leak check. Call it before each fork of a run.
void prepare_fork();

// Runs one attempt with the fail_at-th allocation failing (Armed); answers whether a failure
// was injected (false: the operation completed untouched).
using Attempt = std::function<bool(Allocator kind, long fail_at, bool persistent)>;

// Fails allocation 1, 2, 3... of the operation in turn, of both allocators (or those of kinds,
// for an operation that has no use for the other) and in both ways, until it completes, and
// prints how many there were.
void fail_each_allocation(const char *operation, const Attempt &attempt,
                          std::initializer_list<Allocator> kinds = {Allocator::c, Allocator::cxx});

} // namespace alloc_injection

#endif // KORVIMO_ALLOC_INJECTION_H
