// hads_guard.h: the guard of the library's C interface (internal, not installed): no
// exception crosses it, whatever C++ code runs behind it.
#ifndef HADS_GUARD_H
#define HADS_GUARD_H

#include "hads_config.h"

#include <new>

namespace hads {

// Runs the body of an extern "C" operation that returns a result code: memory running out
// inside C++ code gives HADS_ENOMEM, the code of a failed malloc, and any other exception
// HADS_EINTERNAL.
template <class Body> int guarded(Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return HADS_ENOMEM;
    } catch (...) {
        return HADS_EINTERNAL;
    }
}

} // namespace hads

#endif // HADS_GUARD_H
