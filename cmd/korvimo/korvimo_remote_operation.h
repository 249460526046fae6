// korvimo_remote_operation.h: what every remote administration operation shares: the peer it
// may name and the guard its body runs under.
#ifndef KORVIMO_REMOTE_OPERATION_H
#define KORVIMO_REMOTE_OPERATION_H

#include "hads_config.h"
#include "korvimo_errors.h"

#include <string_view>

namespace korvimo {

// True for a name that a command would take for an option (it begins with "-").
bool looks_like_option(std::string_view name);

// The peer of a remote administration operation: NULL (the local node), or a host name that
// rsh and rcp cannot take for an option.
bool is_usable_peer(const char *peer);

// Runs the body of a remote administration operation: no exception gets out, memory running
// out is logged with the host's text, and any exception gives 19.
template <class Operation> int guarded_operation(Operation operation) noexcept {
    try {
        return guard_memory(operation, HADS_EINTERNAL);
    } catch (...) {
        return HADS_EINTERNAL;
    }
}

} // namespace korvimo

#endif // KORVIMO_REMOTE_OPERATION_H
