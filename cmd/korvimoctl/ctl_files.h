// ctl_files.h: files read and written through descriptors for apply, restore and the backups:
// no symbolic link followed where a name is looked up, every write checked and synced to disk.
#ifndef CTL_FILES_H
#define CTL_FILES_H

#include "ctl_diagnostics.h"
#include "hads_support.h"

#include <cstdio>
#include <optional>
#include <string>
#include <sys/types.h>

namespace korvimoctl {

// What a path holds, or is to hold: nothing, or a regular file with its content, permission
// bits (07777) and owner.
struct FileImage {
    bool present = false;
    std::string content;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The largest file apply, restore and the plan reader take into memory.
inline constexpr size_t kLargestFile = 64u << 20;

// A relative path every component of which names an entry below the directory: none empty,
// "." or ".." (so it can never lead outside it).
bool plain_relative(const std::string &relative);

// Opens `relative` (one or more components, none empty, "." or "..") below the directory
// dirfd. No component is followed when it is a symbolic link: a link fails with ELOOP (or
// ENOTDIR for a directory component). The last component is opened with `flags` (O_NOFOLLOW
// and O_CLOEXEC added); an invalid fd and errno set on failure.
hads::UniqueFd open_below(int dirfd, const std::string &relative, int flags);

// What reading an input to its end gave.
enum class WholeRead {
    read,      // *text holds all of it
    too_large, // more than the cap came; the rest was left unread
    failed,    // a read failed (errno set)
};

// Reads fd (from its position, reads retried on EINTR) or fp to its end into *text, which is
// replaced: at most `cap` bytes, too_large as soon as more come. The one whole-input reader.
WholeRead read_whole(int fd, size_t cap, std::string *text);
WholeRead read_whole(FILE *fp, size_t cap, std::string *text);

// Reads the regular file open on fd (at most kLargestFile bytes) with its mode and owner.
// false with *error ("NAME: reason", name as given) when it is no regular file, too large or
// unreadable.
bool read_open_file(int fd, const std::string &name, FileImage *image, std::string *error);

// What the absolute `path` holds now: its parent directory is found as any path is (links
// followed), its last component is never followed. A missing file gives present == false;
// false with *error when it is a link, no regular file or cannot be read.
bool read_target(const std::string &path, FileImage *image, std::string *error);

// Writes all of data to fd; false with errno set on failure.
bool write_all(int fd, const std::string &data);

// Creates `name` in the directory dirfd (AT_FDCWD: `name` is a path) as a new file open for
// writing: exclusively (an existing name fails with EEXIST), never through a symbolic link,
// close-on-exec, with permission bits 0600. An invalid fd with errno set on failure. The one
// creation of a new file.
hads::UniqueFd create_new_file(int dirfd, const std::string &name);

// Writes data to a new file `name` in dirfd (create_new_file), synced to disk and closed. false
// with errno set on failure, *created telling whether the file had been made; a file made is
// removed again then. The directory itself is not synced. The one new-file writer.
bool write_new_file(int dirfd, const std::string &name, const std::string &data, bool *created);

// Creates `relative` below dirfd as a new file (exclusively, never through a link) holding
// data, with permission bits 0600, synced to disk, making its missing parent directories
// (0700) on the way; every directory that gets a new entry is synced too. false with *error on
// failure; the file is removed again then (directories made stay: the caller owns the tree).
bool write_new_file_below(int dirfd, const std::string &relative, const std::string &data,
                          std::string *error);

// Syncs the directory open on dirfd; false with *error ("sync NAME: reason") on failure.
bool sync_directory(int dirfd, const std::string &name, std::string *error);

// Removes the directory `name` in dirfd and everything below it, following no link (a link is
// removed as a name). false with errno set when something could not be removed.
bool remove_tree_at(int dirfd, const std::string &name);

} // namespace korvimoctl

#endif // CTL_FILES_H
