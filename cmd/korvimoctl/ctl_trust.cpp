// ctl_trust.cpp: ownership and permission checks of plan and backup directories and of the
// directories above them; see ctl_trust.h.
#include "ctl_trust.h"

#include "ctl_files.h"
#include "ctl_text.h"
#include "korvimo_paths.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace korvimoctl {

namespace {

// How many symbolic links a path may pass through, as the kernel allows.
constexpr int kMostLinks = 40;

std::string octal_mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Group write is harmless when the group is the superuser's own (gid 0), as korvimo's writers
// leave their files under the file-creation mask 002.
bool others_can_write(const struct stat &st) {
    return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
}

std::optional<std::string> wrong_owner(const struct stat &st, const std::string &name) {
    if (st.st_uid == 0)
        return std::nullopt;
    return in_quotes(name) + " is owned by uid " + std::to_string(st.st_uid) +
           ", not by the superuser";
}

std::optional<std::string> untrusted_parent(const struct stat &st, const std::string &name) {
    if (std::optional<std::string> owner = wrong_owner(st, name))
        return owner;
    if (others_can_write(st) && (st.st_mode & S_ISVTX) == 0)
        return in_quotes(name) + " can be written by other users (mode " + octal_mode(st.st_mode) +
               ") without the sticky bit";
    return std::nullopt;
}

// Checks `directory` (absolute, already trusted itself) down to the parent of its descendant
// `rest`; `links` counts the symbolic links followed so far. *reached is the directory the walk
// ends in.
std::optional<std::string> check_down(std::string directory, const std::string &rest, int *links,
                                      std::string *reached);

std::optional<std::string> follow_link(const std::string &link, int *links, std::string *reached) {
    if (++*links > kMostLinks)
        return in_quotes(link) + ": too many symbolic links";
    std::vector<char> target(PATH_MAX + 1);
    ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
    if (length < 0)
        return system_error(in_quotes(link), errno);
    std::string to(target.data(), static_cast<size_t>(length));
    std::string start = to.front() == '/' ? "/" : korvimo::directory_of(link);
    std::string rest = to.front() == '/' ? to.substr(1) : to;
    // The link's target: each directory on the way to it, then the target itself as a parent.
    if (std::optional<std::string> problem = check_down(start, rest + "/.", links, reached))
        return problem;
    return std::nullopt;
}

std::optional<std::string> check_down(std::string directory, const std::string &rest, int *links,
                                      std::string *reached) {
    std::vector<std::string> parts = korvimo::path_components(rest);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string &part = parts[i];
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            directory = korvimo::directory_of(directory);
            continue;
        }
        std::string next = korvimo::joined_path(directory, part);
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            // What does not exist below a trusted directory only its owner can make.
            if (errno == ENOENT)
                break;
            return system_error(in_quotes(next), errno);
        }
        if (S_ISLNK(st.st_mode)) {
            // Another user's link in a directory with the sticky bit is theirs to replace.
            if (std::optional<std::string> owner = wrong_owner(st, next))
                return owner;
            if (std::optional<std::string> problem = follow_link(next, links, &directory))
                return problem;
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return in_quotes(next) + " is not a directory";
        if (std::optional<std::string> problem = untrusted_parent(st, next))
            return problem;
        directory = next;
    }
    *reached = directory;
    return std::nullopt;
}

} // namespace

std::optional<std::string> untrusted_entry(const struct stat &st, const std::string &name) {
    if (std::optional<std::string> owner = wrong_owner(st, name))
        return owner;
    if (!S_ISLNK(st.st_mode) && others_can_write(st))
        return in_quotes(name) + " can be written by other users (mode " + octal_mode(st.st_mode) +
               ")";
    return std::nullopt;
}

std::optional<std::string> untrusted_parents(const std::string &path) {
    struct stat root {};
    if (::stat("/", &root) != 0)
        return system_error("\"/\"", errno);
    if (std::optional<std::string> problem = untrusted_parent(root, "/"))
        return problem;
    int links = 0;
    std::string reached;
    return check_down("/", path.empty() ? path : path.substr(1), &links, &reached);
}

std::optional<std::string> untrusted_tree(int dirfd, const std::string &name) {
    struct stat st {};
    if (::fstat(dirfd, &st) != 0)
        return system_error(in_quotes(name), errno);
    if (std::optional<std::string> problem = untrusted_entry(st, name))
        return problem;
    int listing = ::dup(dirfd);
    hads::DirPtr entries(listing >= 0 ? ::fdopendir(listing) : nullptr);
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return system_error(in_quotes(name), errno);
    }
    ::rewinddir(entries.get());
    while (struct dirent *entry = ::readdir(entries.get())) {
        std::string child = entry->d_name;
        if (child == "." || child == "..")
            continue;
        std::string child_name = korvimo::joined_path(name, child);
        struct stat child_st {};
        if (::fstatat(dirfd, child.c_str(), &child_st, AT_SYMLINK_NOFOLLOW) != 0)
            return system_error(in_quotes(child_name), errno);
        if (!S_ISDIR(child_st.st_mode)) {
            if (std::optional<std::string> problem = untrusted_entry(child_st, child_name))
                return problem;
            continue;
        }
        hads::UniqueFd below(
            ::openat(dirfd, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!below)
            return system_error(in_quotes(child_name), errno);
        if (std::optional<std::string> problem = untrusted_tree(below.get(), child_name))
            return problem;
    }
    return std::nullopt;
}

} // namespace korvimoctl
