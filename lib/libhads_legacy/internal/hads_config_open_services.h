// hads_config_open_services.h: the open of a registered services file that also hands out its
// decoded records, decoded once, as the file is read (not installed; for the project's tools).
#ifndef HADS_CONFIG_OPEN_SERVICES_H
#define HADS_CONFIG_OPEN_SERVICES_H

#include "hads_config.h"

namespace hads {

// hads_openconfig (the same code, locking, debug messages and handle rules) followed by
// hads_get_services on the handle it gives: on HADS_OK, *services and *services_code are what
// that call would give (the records, the caller's to release with hads_freeservices, or NULL
// with its code). The records come from the open's own decoding when it could keep them; only
// otherwise is the tree decoded again. On any other code *services is NULL. services and
// services_code may not be NULL (18 then, with *handle NULL).
int open_config_with_services(const char *path, ConfigHandle **handle, int mode,
                              HadsService ***services, int *services_code);

} // namespace hads

#endif // HADS_CONFIG_OPEN_SERVICES_H
