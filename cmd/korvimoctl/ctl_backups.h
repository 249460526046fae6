// ctl_backups.h: the backups that apply keeps in /var/lib/korvimo/backups/NAME: manifest.json
// (a manifest of kind "backup") and files/<target path>, the files that apply replaced.
//
// NAME is the UTC time the backup was made, "YYYYMMDDTHHMMSS.uuuuuuZ" (microseconds), so
// names sort by time; a new name always sorts after every existing one, even when the clock
// was set back. A backup is built under "NAME.incomplete" and renamed to NAME once every file
// and the manifest are synced to disk: a directory called NAME is always complete, and apply
// changes no target before that rename. An "incomplete" directory is what an apply killed
// before then left; the next apply removes it.
#ifndef CTL_BACKUPS_H
#define CTL_BACKUPS_H

#include "ctl_files.h"
#include "ctl_manifest.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvimoctl {

inline constexpr char kIncompleteSuffix[] = ".incomplete";

// Whether `name` has the form of a backup's name (nothing else is ever looked up).
bool is_backup_name(std::string_view name);

// A backup as apply made it: its manifest and, for each of its targets, the file that target
// held (its content, mode and owner as the manifest records them; present == false when the
// target did not exist).
struct Backup {
    std::string name;
    Manifest manifest;
    std::vector<FileImage> saved;
};

// Saves a backup in the state directory open on state_dirfd (the caller holds the lock):
// removes incomplete backups left by killed applies, then writes `saved` (one per target of
// `manifest`, of kind "backup") and the manifest, syncs them and makes the backup complete.
// Returns its name; nullopt with *error when it could not be saved (nothing of it is left).
std::optional<std::string> save_backup(int state_dirfd, const Manifest &manifest,
                                       const std::vector<FileImage> &saved, std::string *error);

enum class BackupLookup {
    found,
    missing,    // no backup of that name (or no backup at all)
    incomplete, // only "NAME.incomplete": its apply was killed before it changed anything
    damaged,    // *error says what: a link, a bad manifest, a saved file whose digest differs
};

// Reads the backup `name` (a backup name) whole; each saved file's digest is checked against
// the manifest. Reads only.
BackupLookup load_backup(int state_dirfd, const std::string &name, Backup *backup,
                         std::string *error);

// One entry of the backups' directory.
struct BackupEntry {
    std::string name;
    bool complete = true;
    std::optional<Manifest> manifest; // complete backups whose manifest reads
    std::string problem;              // why the manifest does not read
};

// The backups, oldest first, incomplete ones included; names of any other form are left out.
// An empty list when there is no backups' directory; false with *error when it cannot be read.
bool list_backups(int state_dirfd, std::vector<BackupEntry> *entries, std::string *error);

} // namespace korvimoctl

#endif // CTL_BACKUPS_H
