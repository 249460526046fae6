// ctl_install.cpp: atomic replacement and removal of targets, and the all-or-nothing install;
// see ctl_install.h.
#include "ctl_install.h"
#include "ctl_text.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvimoctl {

namespace {

constexpr size_t kRandomLength = 6;
constexpr int kCreateTries = 100;

std::string random_letters() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandomLength];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's randomness the name is still unique enough with O_EXCL retries.
        for (size_t i = 0; i < kRandomLength; ++i)
            bytes[i] = static_cast<unsigned char>(::getpid() + i * 7 + ::time(nullptr));
    }
    std::string text;
    for (unsigned char byte : bytes)
        text += alphabet[byte % (sizeof alphabet - 1)];
    return text;
}

// A new file under a temporary name in a directory, removed unless kept.
class TemporaryFile {
  public:
    TemporaryFile(int dirfd, std::string name, hads::UniqueFd fd)
        : dirfd_(dirfd), name_(std::move(name)), fd_(std::move(fd)) {}
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    ~TemporaryFile() {
        fd_.reset();
        if (!kept_)
            ::unlinkat(dirfd_, name_.c_str(), 0);
    }
    int fd() const { return fd_.get(); }
    const std::string &name() const { return name_; }
    // Closes the descriptor; false with errno set when the close reports an error.
    bool close() { return ::close(fd_.release()) == 0; }
    void keep() { kept_ = true; }

  private:
    int dirfd_;
    std::string name_;
    hads::UniqueFd fd_;
    bool kept_ = false;
};

bool create_temporary(int dirfd, const std::string &path, std::unique_ptr<TemporaryFile> *file,
                      std::string *error) {
    for (int tries = 0; tries < kCreateTries; ++tries) {
        std::string name = temporary_prefix_of(path) + random_letters();
        hads::UniqueFd fd(::openat(dirfd, name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            *file = std::make_unique<TemporaryFile>(dirfd, name, std::move(fd));
            return true;
        }
        if (errno != EEXIST) {
            *error = system_error("cannot create a new file in " + shown(parent_of(path)), errno);
            return false;
        }
    }
    *error = system_error("cannot create a new file in " + shown(parent_of(path)), EEXIST);
    return false;
}

// The owner first: changing it clears set-id bits that the mode then sets again.
bool fill_temporary(TemporaryFile &file, const std::string &path, const FileImage &image,
                    std::string *error) {
    std::string what = "cannot write the new " + shown(path);
    if (!write_all(file.fd(), image.content))
        return (*error = system_error(what, errno)), false;
    if (::fchown(file.fd(), image.uid, image.gid) != 0)
        return (*error = system_error("cannot give the new " + shown(path) + " its owner", errno)),
               false;
    if (::fchmod(file.fd(), image.mode) != 0)
        return (*error = system_error("cannot give the new " + shown(path) + " its mode", errno)),
               false;
    if (::fsync(file.fd()) != 0)
        return (*error = system_error("cannot sync the new " + shown(path), errno)), false;
    if (!file.close())
        return (*error = system_error(what, errno)), false;
    return true;
}

bool replace_with(int dirfd, const std::string &path, const FileImage &image, bool *replaced,
                  std::string *error) {
    std::unique_ptr<TemporaryFile> file;
    if (!create_temporary(dirfd, path, &file, error))
        return false;
    if (!fill_temporary(*file, path, image, error))
        return false;
    *replaced = true;
    if (::renameat(dirfd, file->name().c_str(), dirfd, base_of(path).c_str()) != 0) {
        *error = system_error("cannot rename the new file over " + shown(path), errno);
        return false;
    }
    file->keep();
    return true;
}

bool remove_target(int dirfd, const std::string &path, bool *replaced, std::string *error) {
    *replaced = true;
    if (::unlinkat(dirfd, base_of(path).c_str(), 0) != 0 && errno != ENOENT) {
        *error = system_error("cannot remove " + shown(path), errno);
        return false;
    }
    return true;
}

bool is_leftover_of(const std::string &name, const std::string &prefix) {
    return name.size() == prefix.size() + kRandomLength &&
           name.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::string temporary_prefix_of(const std::string &path) {
    return "." + base_of(path) + ".korvimoctl-";
}

bool install_image(const std::string &path, const FileImage &image, bool *replaced,
                   std::string *error) {
    std::string directory = parent_of(path);
    hads::UniqueFd dirfd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirfd) {
        *error = system_error("cannot open the directory " + shown(directory), errno);
        return false;
    }
    bool done = image.present ? replace_with(dirfd.get(), path, image, replaced, error)
                              : remove_target(dirfd.get(), path, replaced, error);
    return done && sync_directory(dirfd.get(), directory, error);
}

void remove_leftover_temporaries(const std::string &path) {
    std::string directory = parent_of(path);
    hads::UniqueFd dirfd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirfd)
        return;
    int listing = ::dup(dirfd.get());
    if (listing < 0)
        return;
    hads::DirPtr entries(::fdopendir(listing));
    if (!entries) {
        ::close(listing);
        return;
    }
    std::string prefix = temporary_prefix_of(path);
    bool removed = false;
    while (struct dirent *entry = ::readdir(entries.get())) {
        struct stat st {};
        if (!is_leftover_of(entry->d_name, prefix) ||
            ::fstatat(dirfd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        removed |= ::unlinkat(dirfd.get(), entry->d_name, 0) == 0;
    }
    if (removed)
        ::fsync(dirfd.get());
}

InstallOutcome install_all(const std::vector<Change> &changes) {
    InstallOutcome outcome;
    for (const Change &change : changes)
        remove_leftover_temporaries(change.path);
    size_t touched = 0;
    for (; touched < changes.size(); ++touched) {
        bool replaced = false;
        if (!install_image(changes[touched].path, changes[touched].after, &replaced,
                           &outcome.error)) {
            if (replaced)
                ++touched;
            break;
        }
    }
    if (touched == changes.size() && outcome.error.empty()) {
        outcome.installed = true;
        return outcome;
    }
    while (touched > 0) {
        const Change &change = changes[--touched];
        bool replaced = false;
        std::string error;
        if (!install_image(change.path, change.before, &replaced, &error) && outcome.put_back) {
            outcome.put_back = false;
            outcome.put_back_error = error;
        }
    }
    return outcome;
}

} // namespace korvimoctl
