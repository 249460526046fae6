// ctl_backups.cpp: saving, reading and listing the backups; see ctl_backups.h.
#include "ctl_backups.h"
#include "ctl_text.h"

#include "ctl_digest.h"
#include "ctl_state.h"
#include "ctl_targets.h"
#include "ctl_trust.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvimoctl {

namespace {

// fill_backup writes this file after the saved copies, and load_backup reads it before them to
// learn which copies to expect.
constexpr char kManifestName[] = "manifest.json";
constexpr size_t kNameLength = 23; // YYYYMMDDTHHMMSS.uuuuuuZ

// The length test must come first: for a text shorter than `end` the subtraction would wrap to a
// huge position and substr would throw.
bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Microseconds since the epoch of a backup name.
std::optional<int64_t> time_of_name(std::string_view name) {
    // The form is checked here because sscanf is laxer: %4d would accept a sign or leading blanks,
    // and its count of 7 says nothing about the closing Z.
    if (!is_backup_name(name))
        return std::nullopt;
    std::tm parts{};
    unsigned micro = 0;
    // A string_view need not end in a null character, which sscanf requires.
    std::string text(name);
    if (std::sscanf(text.c_str(), "%4d%2d%2dT%2d%2d%2d.%6uZ", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &micro) != 7)
        return std::nullopt;
    // struct tm counts years from 1900 and months from 0, so 2024 and 06 become 124 and 5.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the fields as UTC and normalises those out of range, so a name with month 13
    // still yields a time. "19700101T000001.000005Z" gives 1 * 1000000 + 5 = 1000005.
    return static_cast<int64_t>(timegm(&parts)) * 1000000 + micro;
}

// The inverse of time_of_name: 1000005 splits into second 1 and microsecond 5 and gives
// "19700101T000001.000005Z". The zero padding keeps the width at 23 for four-digit years, which
// is_backup_name requires and which makes text order equal time order.
std::string name_of_time(int64_t micro) {
    std::time_t seconds = static_cast<std::time_t>(micro / 1000000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &parts);
    std::snprintf(text + length, sizeof text - length, ".%06" PRId64 "Z", micro % 1000000);
    return text;
}

int64_t now_in_microseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Every name in a directory but "." and "..".
bool names_in(int dirfd, std::vector<std::string> *names) {
    // fdopendir takes over the descriptor it is given, so a duplicate goes in and the caller's
    // dirfd stays open. The two share one read position, hence the rewind below: without it a
    // second listing through the same dirfd would start where the first one ended.
    int listing = ::dup(dirfd);
    hads::DirPtr entries(listing >= 0 ? ::fdopendir(listing) : nullptr);
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return false;
    }
    ::rewinddir(entries.get());
    while (struct dirent *entry = ::readdir(entries.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names->push_back(name);
    }
    return true;
}

// The name of the backup a directory entry holds: the entry without its incomplete suffix.
std::string backup_name_of(const std::string &entry) {
    // sizeof counts the terminating null of the suffix array, so 1 is taken off. An entry without
    // the suffix comes back unchanged, which list_backups uses to tell the two kinds apart.
    return ends_with(entry, kIncompleteSuffix)
               ? entry.substr(0, entry.size() - (sizeof kIncompleteSuffix - 1))
               : entry;
}

// With `create` the directory is made if needed, and a failure sets *error. Without it, a
// directory that does not exist gives an empty descriptor and leaves *error untouched; load_backup
// and list_backups read that as "no backups yet", so *error must be empty on entry.
hads::UniqueFd open_backups_directory(int state_dirfd, bool create, std::string *error) {
    if (create) {
        // A new directory is made durable by syncing its parent; otherwise a crash could lose the
        // name and with it the backups inside. One that exists already needs no sync.
        if (::mkdirat(state_dirfd, kBackupsName, 0700) == 0) {
            if (!sync_directory(state_dirfd, kStateDirectory, error))
                return hads::UniqueFd();
        } else if (errno != EEXIST) {
            *error = system_error(
                std::string("cannot make ") + kStateDirectory + "/" + kBackupsName, errno);
            return hads::UniqueFd();
        }
    }
    hads::UniqueFd fd(
        ::openat(state_dirfd, kBackupsName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd && (create || errno != ENOENT))
        *error = system_error(std::string(kStateDirectory) + "/" + kBackupsName, errno);
    return fd;
}

// Clears what a killed run left behind. It relies on the caller holding the state lock, since a
// directory still being filled looks the same. Entries that are not a backup name plus the suffix
// are left alone.
bool remove_incomplete_backups(int backups_fd, std::string *error) {
    std::vector<std::string> names;
    if (!names_in(backups_fd, &names)) {
        *error = system_error("cannot read the backups' directory", errno);
        return false;
    }
    bool removed = false;
    for (const std::string &name : names) {
        if (!ends_with(name, kIncompleteSuffix) || !is_backup_name(backup_name_of(name)))
            continue;
        if (!remove_tree_at(backups_fd, name)) {
            *error = system_error("cannot remove the incomplete backup " + name, errno);
            return false;
        }
        removed = true;
    }
    // The sync is skipped when nothing was removed.
    return !removed || sync_directory(backups_fd, kBackupsName, error);
}

// A time after every backup there is, so that the newest name is the latest backup.
std::string next_name(int backups_fd) {
    int64_t when = now_in_microseconds();
    std::vector<std::string> names;
    names_in(backups_fd, &names);
    for (const std::string &name : names) {
        // Incomplete entries count as taken too, because the suffix is stripped first.
        std::optional<int64_t> taken = time_of_name(backup_name_of(name));
        // With the clock at 100 and backups at 150 and 120, the first moves `when` to 151 and the
        // second leaves it there. A clock set back therefore cannot make a new backup sort before
        // an older one.
        if (taken && *taken >= when)
            when = *taken + 1;
    }
    return name_of_time(when);
}

// Writes the saved copies first and the manifest last. An absent target gets no file; the manifest
// alone records that it was absent. saved[i] must belong to targets[i].
bool fill_backup(int dirfd, const Manifest &manifest, const std::vector<FileImage> &saved,
                 std::string *error) {
    for (size_t i = 0; i < manifest.targets.size(); ++i) {
        if (saved[i].present &&
            !write_new_file_below(dirfd, manifest.targets[i].file, saved[i].content, error))
            return false;
    }
    return write_new_file_below(dirfd, kManifestName, manifest_to_json(manifest), error) &&
           sync_directory(dirfd, "the backup", error);
}

// Lets a caller set the message and return in one expression. `what` may be built from *error
// itself, as the string is complete before the assignment.
BackupLookup damaged(const std::string &what, std::string *error) {
    *error = what;
    return BackupLookup::damaged;
}

bool read_below(int dirfd, const std::string &relative, FileImage *image, std::string *error) {
    // O_NONBLOCK keeps the open from waiting for a writer if the entry is a FIFO.
    hads::UniqueFd fd = open_below(dirfd, relative, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        *error = system_error(shown(relative), errno);
        return false;
    }
    return read_open_file(fd.get(), relative, image, error);
}

std::optional<Manifest> read_backup_manifest(int dirfd, std::string *error) {
    FileImage file;
    if (!read_below(dirfd, kManifestName, &file, error))
        return std::nullopt;
    std::optional<Manifest> manifest = manifest_from_json(file.content, error);
    if (!manifest)
        return std::nullopt;
    // Plans and backups share one manifest format, so the kind is what keeps a plan from being
    // read as a backup.
    if (manifest->kind != "backup") {
        *error = "the manifest is not a backup's";
        return std::nullopt;
    }
    if (std::optional<std::string> wrong = targets_problem(*manifest)) {
        *error = *wrong;
        return std::nullopt;
    }
    return manifest;
}

} // namespace

// Checks form, not calendar: digits everywhere but 'T' at 8, '.' at 15 and 'Z' at 22, so month 13
// passes. A slash cannot pass, which lets load_backup use a name given by the user as a single
// directory entry.
bool is_backup_name(std::string_view name) {
    if (name.size() != kNameLength)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool fits = i == 8    ? c == 'T'
                    : i == 15 ? c == '.'
                    : i == 22 ? c == 'Z'
                              : (c >= '0' && c <= '9');
        if (!fits)
            return false;
    }
    return true;
}

// Builds the backup under a name with the incomplete suffix and renames it once the contents are
// written and synced. A run killed midway thus leaves an entry that load_backup reports as
// incomplete and the next save removes.
std::optional<std::string> save_backup(int state_dirfd, const Manifest &manifest,
                                       const std::vector<FileImage> &saved, std::string *error) {
    hads::UniqueFd backups = open_backups_directory(state_dirfd, true, error);
    if (!backups || !remove_incomplete_backups(backups.get(), error))
        return std::nullopt;
    std::string name;
    std::string building;
    // If the name is taken after all, the loop asks next_name again, which lists the directory
    // afresh. Other errors end the save.
    for (;;) {
        name = next_name(backups.get());
        building = name + kIncompleteSuffix;
        if (::mkdirat(backups.get(), building.c_str(), 0700) == 0) {
            // Its contents are synced below; without this its name could be lost with them.
            if (sync_directory(backups.get(), kBackupsName, error))
                break;
            ::unlinkat(backups.get(), building.c_str(), AT_REMOVEDIR);
            return std::nullopt;
        }
        if (errno != EEXIST) {
            *error = system_error("cannot make the backup directory " + building, errno);
            return std::nullopt;
        }
    }
    hads::UniqueFd dirfd(
        ::openat(backups.get(), building.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Follows the directory through the rename, so that the cleanup at the end removes it under
    // the name it then has.
    std::string current = building;
    bool complete = false;
    if (!dirfd) {
        *error = system_error("cannot open the backup directory " + building, errno);
    } else if (fill_backup(dirfd.get(), manifest, saved, error)) {
        if (::renameat(backups.get(), building.c_str(), backups.get(), name.c_str()) == 0) {
            current = name;
            // The rename counts only once the directory is synced. If that fails, the backup
            // already has its final name but is still removed, and the apply stops before changing
            // a target.
            complete = sync_directory(backups.get(), kBackupsName, error);
        } else {
            *error = system_error("cannot complete the backup " + name, errno);
        }
    }
    if (complete)
        return name;
    // No target has changed yet: the backup goes, whichever name it has by now.
    remove_tree_at(backups.get(), current);
    ::fsync(backups.get());
    return std::nullopt;
}

// Fills *backup completely only for `found`; on `damaged` it may hold the name and some images.
// `missing` and `incomplete` come without a message, `damaged` with one in *error.
BackupLookup load_backup(int state_dirfd, const std::string &name, Backup *backup,
                         std::string *error) {
    if (!is_backup_name(name))
        return BackupLookup::missing;
    hads::UniqueFd backups = open_backups_directory(state_dirfd, false, error);
    if (!backups)
        return error->empty() ? BackupLookup::missing : BackupLookup::damaged;
    hads::UniqueFd dirfd(
        ::openat(backups.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirfd) {
        if (errno != ENOENT)
            return damaged(errno == ELOOP || errno == ENOTDIR ? name + " is not a directory"
                                                              : system_error(name, errno),
                           error);
        // The plain name does not exist, so look for the same name with the suffix: that is a save
        // which never reached its rename, reported differently from a name never used.
        struct stat st {};
        std::string incomplete = name + kIncompleteSuffix;
        bool left = ::fstatat(backups.get(), incomplete.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        return left ? BackupLookup::incomplete : BackupLookup::missing;
    }
    // This check comes before the manifest is read, because the manifest decides which paths,
    // modes and owners a restore applies.
    if (std::optional<std::string> wrong = untrusted_tree(dirfd.get(), name))
        return damaged(*wrong + "; restore reads only a backup that no user but the superuser can "
                                "change",
                       error);
    std::optional<Manifest> manifest = read_backup_manifest(dirfd.get(), error);
    if (!manifest)
        return damaged(name + "/" + kManifestName + ": " + *error, error);
    backup->name = name;
    backup->saved.clear();
    for (const ManifestTarget &target : manifest->targets) {
        FileImage image;
        if (target.current.present) {
            if (!read_below(dirfd.get(), target.file, &image, error))
                return damaged(name + ": " + *error, error);
            // A copy altered or cut short since the save is caught here, before a restore could
            // install it.
            if (sha256_of_text(image.content) != target.current.sha256)
                return damaged(name + ": the saved copy of " + shown(target.path) +
                                   " is not the file the manifest records",
                               error);
            // Mode and owner come from the manifest, since fill_backup hands over only the content
            // when it writes a copy.
            image.mode = target.current.mode;
            image.uid = target.current.uid;
            image.gid = target.current.gid;
        }
        // Absent targets get an image as well, keeping saved[i] in step with targets[i].
        backup->saved.push_back(std::move(image));
    }
    backup->manifest = std::move(*manifest);
    return BackupLookup::found;
}

// A backups directory that does not exist yet is an empty list and returns true; false means it
// could not be opened or read. One damaged backup does not fail the listing: its entry carries the
// problem instead.
bool list_backups(int state_dirfd, std::vector<BackupEntry> *entries, std::string *error) {
    entries->clear();
    error->clear();
    hads::UniqueFd backups = open_backups_directory(state_dirfd, false, error);
    if (!backups)
        return error->empty();
    std::vector<std::string> names;
    if (!names_in(backups.get(), &names)) {
        *error = system_error("cannot read the backups' directory", errno);
        return false;
    }
    // Names have a fixed width with the largest unit first, so sorting them as text puts the
    // oldest first.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        BackupEntry entry;
        entry.name = backup_name_of(name);
        entry.complete = entry.name == name;
        if (!is_backup_name(entry.name))
            continue;
        // An incomplete entry is listed without a manifest or a problem, since its manifest may
        // not have been written.
        if (entry.complete) {
            hads::UniqueFd dirfd(::openat(backups.get(), name.c_str(),
                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!dirfd)
                entry.problem = "not a directory";
            else
                entry.manifest = read_backup_manifest(dirfd.get(), &entry.problem);
        }
        entries->push_back(std::move(entry));
    }
    return true;
}

} // namespace korvimoctl
