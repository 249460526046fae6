// ctl_trust.h: whether a place that root reads a plan or a backup from, or writes one to, can
// be changed or swapped by another user, checked as ssh and the like check the files they trust.
#ifndef CTL_TRUST_H
#define CTL_TRUST_H

#include <optional>
#include <string>
#include <sys/stat.h>

namespace korvimoctl {

// Why the entry that `st` describes (named `name` in the message) is not the superuser's alone:
// not owned by uid 0, or (but for a symbolic link) writable by others or by a group other than
// gid 0. nullopt when it is.
std::optional<std::string> untrusted_entry(const struct stat &st, const std::string &name);

// Why another user could swap what the absolute `path` names: a directory from "/" down to the
// parent of `path` that is not owned by uid 0, or that others or a group other than gid 0 can
// write without the sticky bit. A symbolic link on the way must be owned by uid 0 too, and what
// it points at is checked the same way. nullopt when no other user can; the
// message names the directory and says why (a directory that cannot be examined is refused;
// the walk ends without a problem at the first one that does not exist).
std::optional<std::string> untrusted_parents(const std::string &path);

// Why something in the directory open on dirfd (named `name`), or the directory itself, could
// be changed by another user: every entry below it, at any depth, no link followed, must pass
// untrusted_entry. nullopt when all do.
std::optional<std::string> untrusted_tree(int dirfd, const std::string &name);

} // namespace korvimoctl

#endif // CTL_TRUST_H
