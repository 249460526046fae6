// alloc_injection.cpp: the link-time wrappers of the allocators and the loop that fails each
// allocation of an operation in turn; see alloc_injection.h.
#include "alloc_injection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <sys/mman.h>

#ifdef KORVIMO_LSAN
// The sanitizer runtime's own (its header is not installed with every compiler).
extern "C" void __sanitizer_purge_allocator();
#endif

namespace alloc_injection {

Injection injection;

namespace {

bool fail_now(Allocator kind, const void *copied) {
    if (!injection.armed || injection.kind != kind)
        return false;
    ++injection.calls;
    bool fail = injection.calls == injection.fail_at ||
                (injection.persistent && injection.calls > injection.fail_at);
    if (fail && injection.failures++ == 0)
        injection.first_failed_copy = copied;
    return fail;
}

} // namespace

void expect_no_leaks() {
#ifdef KORVIMO_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

void prepare_fork() {
#ifdef KORVIMO_LSAN
    __sanitizer_purge_allocator();
#endif
}

bool injected() {
    return injection.failures > 0;
}

bool may_be_absorbed() {
    return injection.kind == Allocator::cxx;
}

void expect_failure_code(int rc, int code) {
    if (rc == 0)
        EXPECT_TRUE(may_be_absorbed()) << "a failed allocation reported as success";
    else
        EXPECT_EQ(rc, code);
}

// Fails allocation 1, 2, 3... of the operation in turn, of each allocator and in both ways,
// until it completes.
void fail_each_allocation(const char *operation, const Attempt &attempt,
                          std::initializer_list<Allocator> kinds) {
    for (Allocator kind : kinds) {
        SCOPED_TRACE(kind == Allocator::c ? "C allocator" : "operator new");
        for (bool persistent : {false, true}) {
            SCOPED_TRACE(persistent ? "persistent failures" : "transient failure");
            long fail_at = 1;
            for (; fail_at < 100000; ++fail_at) {
                SCOPED_TRACE("allocation " + std::to_string(fail_at));
                if (!attempt(kind, fail_at, persistent))
                    break;
                if (::testing::Test::HasFatalFailure())
                    return;
            }
            // A complete run that allocated nothing would mean the wrappers are not in place.
            if (kind == Allocator::c) {
                EXPECT_GT(fail_at, 1);
            }
            if (!persistent)
                std::cout << "[ allocations ] " << operation
                          << (kind == Allocator::c ? " (C allocator): " : " (operator new): ")
                          << fail_at - 1 << "\n";
        }
    }
    expect_no_leaks();
}

} // namespace alloc_injection

using alloc_injection::Allocator;
using alloc_injection::fail_now;

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
char *__real_strdup(const char *text);
char *__real_strndup(const char *text, size_t length);

void *__real__Znwm(size_t size);
void *__real_mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset);

void *__wrap_malloc(size_t size) {
    return fail_now(Allocator::c, nullptr) ? nullptr : __real_malloc(size);
}
void *__wrap_calloc(size_t count, size_t size) {
    return fail_now(Allocator::c, nullptr) ? nullptr : __real_calloc(count, size);
}
void *__wrap_realloc(void *block, size_t size) {
    return fail_now(Allocator::c, nullptr) ? nullptr : __real_realloc(block, size);
}
char *__wrap_strdup(const char *text) {
    return fail_now(Allocator::c, text) ? nullptr : __real_strdup(text);
}
char *__wrap_strndup(const char *text, size_t length) {
    return fail_now(Allocator::c, text) ? nullptr : __real_strndup(text, length);
}
// An anonymous mapping is memory the library asks the system for (its I/O buffers); a mapping
// of a file is not an allocation.
void *__wrap_mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset) {
    if ((flags & MAP_ANONYMOUS) != 0 && fail_now(Allocator::c, nullptr)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return __real_mmap(address, length, protection, flags, fd, offset);
}
// operator new(size_t), as called from the library's own code (the members of std::string
// that live in the C++ runtime allocate out of reach of the wrapper).
void *__wrap__Znwm(size_t size) {
    if (fail_now(Allocator::cxx, nullptr))
        throw std::bad_alloc();
    return __real__Znwm(size);
}
}
