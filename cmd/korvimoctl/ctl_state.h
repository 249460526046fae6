// ctl_state.h: korvimoctl's own directory on the node (/var/lib/korvimo) and the lock that
// lets one apply or restore run at a time.
#ifndef CTL_STATE_H
#define CTL_STATE_H

#include "hads_support.h"

#include <optional>
#include <string>

namespace korvimoctl {

inline constexpr char kStateDirectory[] = "/var/lib/korvimo";
inline constexpr char kLockName[] = "lock";       // the lock file in the state directory
inline constexpr char kBackupsName[] = "backups"; // the backups' directory in it

// Opens the state directory at the absolute `path`. It must be a directory, not a link, owned
// by the caller and writable by nobody else, below directories that no other user can swap it
// in (ctl_trust.h's untrusted_parents). With `create`, missing directories on the way are
// made (0755, the state directory itself 0700) and synced into their parents. An invalid fd
// with *error on failure; without `create` a missing directory is an invalid fd with *error
// empty.
hads::UniqueFd open_state_directory(const std::string &path, bool create, std::string *error);

// The exclusive lock of apply and restore: an fcntl write lock on the whole lock file, which
// the kernel drops when the process ends, however it ends, so no stale lock survives a kill.
class StateLock {
  public:
    enum class Outcome { taken, busy, failed };
    // Takes the lock in the state directory open on dirfd, without waiting. busy when another
    // process holds it; failed with *error when the lock file cannot be made or locked.
    Outcome take(int dirfd, std::string *error);

  private:
    hads::UniqueFd fd_;
};

// The state directory open (made when missing) with the lock taken.
struct LockedState {
    hads::UniqueFd dir;
    StateLock lock;
};

// Opens the state directory at `path` and takes its lock. false with *error, the whole
// message, on failure: "another apply or restore is running on this node" when it is held.
bool lock_state(const std::string &path, LockedState *state, std::string *error);

// Whether an apply or restore holds the lock of the state directory open on dirfd right now
// (the kernel is asked, no lock is taken; a missing lock file means none).
bool state_is_locked(int dirfd);

} // namespace korvimoctl

#endif // CTL_STATE_H
