// ctl_registry_file.h: one registered services file opened through the library for one
// subcommand: its handle, written back only when a change was made, dropped untouched otherwise.
#ifndef CTL_REGISTRY_FILE_H
#define CTL_REGISTRY_FILE_H

#include "hads_config.h"
#include "hads_config_open_services.h"

#include <string>

namespace korvimoctl {

// How the file is opened: to read or to change, failing at once or waiting for the lock.
enum class RegistryAccess { read, change };

class RegistryFile {
  public:
    // Opens path with hads_openconfig: read-only (mode 1) or read-write (mode 0), and with mode
    // flag 2 unless wait is set. open_code() is the open's result code and open_errno() the
    // system's reason for a code 4. A handle that the open hands back with a refusal (its
    // records did not decode) is dropped at once, so the file is never written.
    RegistryFile(const std::string &path, RegistryAccess access, bool wait);
    // Opens path to read, as above, decoding its services once, as the file is read: when
    // open_code() is 0, *rows_code is what hads_get_services gives on the handle and *rows
    // holds the services' rows when that is 0 (hads::open_config_with_rows); their texts
    // live as long as this object. Otherwise *rows is empty.
    RegistryFile(const std::string &path, bool wait, hads::ServiceRows *rows, int *rows_code);
    ~RegistryFile();
    RegistryFile(const RegistryFile &) = delete;
    RegistryFile &operator=(const RegistryFile &) = delete;

    int open_code() const { return open_code_; }
    int open_errno() const { return open_errno_; }
    // For an open refused for the file's content (codes 6, 7, 15): the line of the entry the
    // library's first reason is about, 0 when it has none (hads::LinePlaces::problem_line).
    unsigned problem_line() const { return problem_line_; }
    // The open handle, or NULL when the open failed. It stays this object's.
    ConfigHandle *handle() const { return handle_; }

    // Writes the handle's tree back and releases it (hads_closeconfig): 0, or the close's code.
    // Without a call, the destructor releases the handle without writing anything
    // (hads_freehandle), so the file keeps every byte it had.
    int commit();

  private:
    // After an open: keeps errno, and for a refusal drops the handle and finds the line.
    void note_open(const std::string &path);

    ConfigHandle *handle_ = nullptr;
    int open_code_ = 0;
    int open_errno_ = 0;
    unsigned problem_line_ = 0;
};

// Whether path names nothing yet (stat answers ENOENT): a registry that a change would create.
bool registry_file_is_missing(const std::string &path);

} // namespace korvimoctl

#endif // CTL_REGISTRY_FILE_H
