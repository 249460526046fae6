// hads_config_registry.h: what the registry queries and updates share inside the library:
// the service lookups in a handle's tree and the owner of the handle an operation opens itself.
#ifndef HADS_CONFIG_REGISTRY_H
#define HADS_CONFIG_REGISTRY_H

#include "hads_config.h"
#include "hads_config_private.h"

// The top-level SERVICE entry whose SERVICE_NAME is `name`, or NULL.
KvNode *find_kvservice(ConfigHandle *handle, const char *name);

// The link after which a new SERVICE entry goes: the `next` of the last SERVICE entry, or the
// head of the tree when none is registered. NULL without a handle.
KvNode **find_nextkvservicep(ConfigHandle *handle);

#include <memory>

namespace hads {

// Open modes of the registry: queries read without waiting, updates write without waiting.
inline constexpr int kQueryMode = HADS_MODE_READONLY | HADS_MODE_NOWAIT;
inline constexpr int kUpdateMode = HADS_MODE_NOWAIT;

// The handle one registry operation works on: the caller's, left open, or the default file
// opened for this operation alone and closed when the operation ends, whatever the outcome.
class RegistryHandle {
  public:
    // Opens the default file with `mode` unless `given` is a handle; open_code() tells how
    // that went (0 for a caller's handle).
    RegistryHandle(ConfigHandle *given, int mode);
    ~RegistryHandle();
    RegistryHandle(const RegistryHandle &) = delete;
    RegistryHandle &operator=(const RegistryHandle &) = delete;

    ConfigHandle *get() const { return handle_; }
    int open_code() const { return open_code_; }

    // Closes a handle opened here (a read-write one is written back) and gives the close's
    // code; 0 for a caller's handle, which stays open.
    int close();

  private:
    ConfigHandle *handle_ = nullptr;
    bool owned_ = false;
    int open_code_ = 0;
};

// A predicate's answer for a failed open: -2 when the lock was refused, else -1.
inline int failed_open_answer(int code) {
    return code == HADS_ELOCK ? -2 : -1;
}

} // namespace hads

#endif // HADS_CONFIG_REGISTRY_H
