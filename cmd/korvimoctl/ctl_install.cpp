// ctl_install.cpp: atomic replacement and removal of targets, and the all-or-nothing install;
// see ctl_install.h.
#include "ctl_install.h"
#include "ctl_text.h"
#include "korvimo_paths.h"
#include "korvimo_temp_file.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace korvimoctl {

namespace {

constexpr size_t kRandomLength = 6;

using korvimo::TempFile;

bool create_temporary(int dirfd, const std::string &path, std::optional<TempFile> *file,
                      std::string *error) {
    std::string directory = korvimo::directory_of(path);
    std::string name_template = temporary_prefix_of(path) + std::string(kRandomLength, 'X');
    int failure = 0;
    std::optional<TempFile> made =
        TempFile::create_at(dirfd, directory, name_template, 0600, &failure);
    if (!made) {
        *error = system_error("cannot create a new file in " + shown(directory), failure);
        return false;
    }
    file->emplace(std::move(*made));
    return true;
}

// The owner first: changing it clears set-id bits that the mode then sets again.
bool fill_temporary(TempFile &file, const std::string &path, const FileImage &image,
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

// For /etc/hosts the prefix ".hosts.korvimoctl-" has 18 characters, so only names of exactly 24
// match. The six last characters are not looked at.
bool is_leftover_of(const std::string &name, const std::string &prefix) {
    return name.size() == prefix.size() + kRandomLength &&
           name.compare(0, prefix.size(), prefix) == 0;
}

// A new file holding `image` in the directory open on dirfd, under a temporary name; none when
// the image is absent.
bool prepare_image(int dirfd, const std::string &path, const FileImage &image,
                   std::optional<TempFile> *file, std::string *error) {
    if (!image.present)
        return true;
    return create_temporary(dirfd, path, file, error) && fill_temporary(**file, path, image, error);
}

// One change made ready: its directory open, the new and the old file each written under a
// temporary name, so that installing it and putting it back are a rename (or a removal) each,
// which need no memory.
struct PreparedChange {
    hads::UniqueFd dirfd;
    std::string base;
    std::optional<TempFile> after;  // none: the target is to be removed
    std::optional<TempFile> before; // none: the target was absent
};

bool prepare_change(const Change &change, PreparedChange *prepared, std::string *error) {
    std::string directory = korvimo::directory_of(change.path);
    prepared->base = korvimo::base_name(change.path);
    prepared->dirfd = hads::UniqueFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!prepared->dirfd) {
        *error = system_error("cannot open the directory " + shown(directory), errno);
        return false;
    }
    return prepare_image(prepared->dirfd.get(), change.path, change.after, &prepared->after,
                         error) &&
           prepare_image(prepared->dirfd.get(), change.path, change.before, &prepared->before,
                         error);
}

// Puts `file` (or nothing, when there is none) at the target and syncs the directory. 0, or the
// errno of the failure; *touched once the target itself may have changed.
int put_in_place(PreparedChange &change, std::optional<TempFile> &file, bool *touched) {
    *touched = true;
    if (file) {
        if (::renameat(change.dirfd.get(), file->name().c_str(), change.dirfd.get(),
                       change.base.c_str()) != 0)
            return errno;
        file->keep();
        file.reset();
    } else if (::unlinkat(change.dirfd.get(), change.base.c_str(), 0) != 0 && errno != ENOENT) {
        return errno;
    }
    return ::fsync(change.dirfd.get()) == 0 ? 0 : errno;
}

} // namespace

std::string temporary_prefix_of(const std::string &path) {
    return "." + korvimo::base_name(path) + ".korvimoctl-";
}

void remove_leftover_temporaries(const std::string &path) {
    std::string directory = korvimo::directory_of(path);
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
    std::vector<PreparedChange> prepared(changes.size());
    for (size_t i = 0; i < changes.size(); ++i) {
        if (!prepare_change(changes[i], &prepared[i], &outcome.error))
            return outcome; // nothing changed: the temporaries go with `prepared`
    }
    // From here on nothing allocates until every target is installed or put back.
    size_t touched = 0; // the targets that may have changed
    size_t failed = 0;
    int failure = 0;
    for (size_t i = 0; i < prepared.size() && failure == 0; ++i) {
        bool changed = false;
        failure = put_in_place(prepared[i], prepared[i].after, &changed);
        if (changed)
            touched = i + 1;
        failed = i;
    }
    if (failure == 0) {
        outcome.installed = true;
        return outcome;
    }
    size_t put_back_failed = 0;
    int put_back_failure = 0;
    for (size_t i = touched; i > 0; --i) {
        bool changed = false;
        int error = put_in_place(prepared[i - 1], prepared[i - 1].before, &changed);
        if (error != 0 && put_back_failure == 0) {
            put_back_failure = error;
            put_back_failed = i - 1;
        }
    }
    outcome.error = system_error("cannot install " + shown(changes[failed].path), failure);
    if (put_back_failure != 0) {
        outcome.put_back = false;
        outcome.put_back_error =
            system_error(shown(changes[put_back_failed].path), put_back_failure);
    }
    return outcome;
}

} // namespace korvimoctl
