// hads_config_owners.h: owners of what the keyword configuration library hands out, shared by
// the library, the tool and the tests (internal, not installed): an open handle, a chain of
// entries and decoded records, each released by the library's own routine.
#ifndef HADS_CONFIG_OWNERS_H
#define HADS_CONFIG_OWNERS_H

#include "hads_config.h"

#include <memory>

namespace hads {

// A handle from hads_openconfig or hads_prepconfig, closed with hads_closeconfig (which writes
// a writable handle's tree back). Call release() and close it yourself where the result of the
// close matters.
struct HandleCloser {
    void operator()(ConfigHandle *handle) const noexcept { hads_closeconfig(handle); }
};
using HandlePtr = std::unique_ptr<ConfigHandle, HandleCloser>;

// A handle released with hads_freehandle, which writes nothing back: one still being built, or
// one whose file must stay as it is whatever its mode.
struct HandleFreer {
    void operator()(ConfigHandle *handle) const noexcept { hads_freehandle(handle); }
};
using FreedHandlePtr = std::unique_ptr<ConfigHandle, HandleFreer>;

struct KvChainDeleter {
    void operator()(KvNode *entry) const noexcept { hads_freekv(entry); }
};
// A chain of entries: the entry and everything after it along next.
using KvChainPtr = std::unique_ptr<KvNode, KvChainDeleter>;

struct ConfigDeleter {
    void operator()(HadsConfig *config) const noexcept { hads_freeconfig(config); }
};
// A decoded services array (NULL-terminated) with its records.
struct ServicesDeleter {
    void operator()(HadsService **services) const noexcept { hads_freeservices(services); }
};
struct ServiceDeleter {
    void operator()(HadsService *service) const noexcept { hads_freeservice(service); }
};
using ConfigPtr = std::unique_ptr<HadsConfig, ConfigDeleter>;
using ServicesPtr = std::unique_ptr<HadsService *, ServicesDeleter>;
using ServicePtr = std::unique_ptr<HadsService, ServiceDeleter>;

} // namespace hads

#endif // HADS_CONFIG_OWNERS_H
