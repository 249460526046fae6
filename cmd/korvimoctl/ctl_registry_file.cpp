// ctl_registry_file.cpp: opening, writing back and dropping a registered services file through
// the library's handle; see ctl_registry_file.h.
#include "ctl_registry_file.h"

#include "ctl_capture.h"
#include "hads_config_line_places.h"

#include <cerrno>
#include <sys/stat.h>

namespace korvimoctl {

namespace {

// Holds a library handle for the object's lifetime, from the open in the constructor to either
// commit(), which writes back, or the destructor, which only frees. The mode combines two
// independent flags: reading without waiting gives HADS_MODE_READONLY | HADS_MODE_NOWAIT, changing
// with waiting gives 0.
int open_mode(RegistryAccess access, bool wait) {
    int mode = access == RegistryAccess::read ? HADS_MODE_READONLY : 0;
    return wait ? mode : mode | HADS_MODE_NOWAIT;
}

// The line of a refused file's first fault. The places cost a map of every entry, so they
// are asked for by a second, read-only open only after the first one refused the content; its
// messages are the first's again and are not shown twice.
unsigned refused_line(const std::string &path, int code) {
    if (code != HADS_ECONFIG && code != HADS_EBEGINEND && code != HADS_EMETHODS)
        return 0;
    MessageCapture quiet;
    hads::LinePlaces places;
    ConfigHandle *again = nullptr;
    int reopened = hads::open_config_with_places(path.c_str(), &again,
                                                 HADS_MODE_READONLY | HADS_MODE_NOWAIT, &places);
    hads_freehandle(again);
    return reopened == code ? places.problem_line : 0;
}

} // namespace

RegistryFile::RegistryFile(const std::string &path, RegistryAccess access, bool wait) {
    errno = 0;
    open_code_ = hads_openconfig(path.c_str(), &handle_, open_mode(access, wait));
    note_open(path);
}

RegistryFile::RegistryFile(const std::string &path, bool wait, hads::ServiceRows *rows,
                           int *rows_code) {
    errno = 0;
    open_code_ = hads::open_config_with_rows(
        path.c_str(), &handle_, open_mode(RegistryAccess::read, wait), rows, rows_code);
    note_open(path);
}

void RegistryFile::note_open(const std::string &path) {
    open_errno_ = errno;
    if (open_code_ == HADS_OK)
        return;
    hads_freehandle(handle_);
    handle_ = nullptr;
    problem_line_ = refused_line(path, open_code_);
}

RegistryFile::~RegistryFile() {
    hads_freehandle(handle_);
}

int RegistryFile::commit() {
    ConfigHandle *handle = handle_;
    // Cleared first, so the destructor does not free the handle again.
    handle_ = nullptr;
    return hads_closeconfig(handle);
}

bool registry_file_is_missing(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

} // namespace korvimoctl
