// korvimo_remote_operation.cpp: the peer names a remote operation takes; see
// korvimo_remote_operation.h.
#include "korvimo_remote_operation.h"

namespace korvimo {

bool looks_like_option(std::string_view name) {
    return !name.empty() && name.front() == '-';
}

bool is_usable_peer(const char *peer) {
    return peer == nullptr || !looks_like_option(peer);
}

} // namespace korvimo
