// ctl_registry_file.cpp: opening, writing back and dropping a registered services file through
// the library's handle; see ctl_registry_file.h.
#include "ctl_registry_file.h"

#include "hads_config_open_services.h"

#include <cerrno>
#include <sys/stat.h>

namespace korvimoctl {

namespace {

int open_mode(RegistryAccess access, bool wait) {
    int mode = access == RegistryAccess::read ? HADS_MODE_READONLY : 0;
    return wait ? mode : mode | HADS_MODE_NOWAIT;
}

} // namespace

RegistryFile::RegistryFile(const std::string &path, RegistryAccess access, bool wait) {
    errno = 0;
    open_code_ = hads_openconfig(path.c_str(), &handle_, open_mode(access, wait));
    open_errno_ = errno;
    if (open_code_ != HADS_OK) {
        hads_freehandle(handle_);
        handle_ = nullptr;
    }
}

RegistryFile::RegistryFile(const std::string &path, bool wait, HadsService ***services,
                           int *services_code) {
    errno = 0;
    open_code_ = hads::open_config_with_services(
        path.c_str(), &handle_, open_mode(RegistryAccess::read, wait), services, services_code);
    open_errno_ = errno;
    if (open_code_ != HADS_OK) {
        hads_freehandle(handle_);
        handle_ = nullptr;
    }
}

RegistryFile::~RegistryFile() {
    hads_freehandle(handle_);
}

int RegistryFile::commit() {
    ConfigHandle *handle = handle_;
    handle_ = nullptr;
    return hads_closeconfig(handle);
}

bool registry_file_is_missing(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

} // namespace korvimoctl
