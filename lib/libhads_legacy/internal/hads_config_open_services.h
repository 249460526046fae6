// hads_config_open_services.h: the open of a registered services file that also hands out its
// services, decoded once, as the file is read: as records, or as the rows a listing shows (not
// installed; for the project's tools).
#ifndef HADS_CONFIG_OPEN_SERVICES_H
#define HADS_CONFIG_OPEN_SERVICES_H

#include "hads_config.h"

#include <cstddef>
#include <cstring>
#include <memory>

namespace hads {

// hads_openconfig (the same code, locking, debug messages and handle rules) followed by
// hads_get_services on the handle it gives: on HADS_OK, *services and *services_code are what
// that call would give (the records, the caller's to release with hads_freeservices, or NULL
// with its code). The records come from the open's own decoding when it could keep them; only
// otherwise is the tree decoded again. On any other code *services is NULL. services and
// services_code may not be NULL (18 then, with *handle NULL).
int open_config_with_services(const char *path, ConfigHandle **handle, int mode,
                              HadsService ***services, int *services_code);

// What a listing shows of one service, as its record holds it: the name, the state and the
// monitoring (0 or 1), the version (NULL for none), with the lengths of the texts (0 for no
// version), taken while the texts are in the cache: a listing works out its columns' widths
// without going back to them. The texts are not the row's: they point into the tree of the
// handle the rows came with, or into records the rows hold themselves.
struct ServiceRow {
    const char *name;
    const char *version;
    size_t name_length;
    size_t version_length;
    int state;
    int monitored;
};

inline ServiceRow row_of(const HadsService &service) noexcept {
    return ServiceRow{service.name,
                      service.version,
                      service.name != nullptr ? std::strlen(service.name) : 0,
                      service.version != nullptr ? std::strlen(service.version) : 0,
                      service.state,
                      service.monitored};
}

// The rows of a file's services in file order; empty when it has none. Their texts stay valid
// while the handle they came with is open and its tree unchanged.
class ServiceRows {
  public:
    struct Held; // the library's
    ServiceRows() noexcept;
    explicit ServiceRows(std::unique_ptr<Held> held) noexcept;
    ~ServiceRows();
    ServiceRows(ServiceRows &&) noexcept;
    ServiceRows &operator=(ServiceRows &&) noexcept;

    const ServiceRow *begin() const noexcept;
    const ServiceRow *end() const noexcept { return begin() + size(); }
    size_t size() const noexcept;

  private:
    std::unique_ptr<Held> held_;
};

// hads_openconfig as above, with the services as rows: on HADS_OK, *rows_code is what
// hads_get_services would give on the handle, and *rows holds its services when that is
// HADS_OK. The open decodes each service as a trial, keeping only the row's members, which
// point into the handle's tree; only when that trial could not stand for the decoding is the
// tree decoded into records, which the rows then hold. On any other code, or a *rows_code
// other than HADS_OK, *rows is empty. rows and rows_code may not be NULL (18 then, with
// *handle NULL).
int open_config_with_rows(const char *path, ConfigHandle **handle, int mode, ServiceRows *rows,
                          int *rows_code);

} // namespace hads

#endif // HADS_CONFIG_OPEN_SERVICES_H
