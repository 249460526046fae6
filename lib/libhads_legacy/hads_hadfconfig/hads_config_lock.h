// hads_config_lock.h: the process's record locks on keyword files, kept in one lock table so that
// the handles of one process share a single lock per file instead of undoing each other's.
#ifndef HADS_CONFIG_LOCK_H
#define HADS_CONFIG_LOCK_H

#include <cstdio>

namespace hads {

// A record lock belongs to the process, and closing any descriptor of the file drops every lock
// the process holds on it. So every descriptor a handle opens is entered in the lock table the
// moment it exists, and is closed only when no handle of the process is left on that file
// (device and inode); until then a released handle's stream is parked, still open. The lock
// on a file is the strongest that its live handles need: exclusive while a read-write handle
// is open, else shared.

// Opens path with the open(2) flags (O_RDONLY, O_RDWR, O_RDWR | O_CREAT; new files get 0666
// less the umask) as a stream ("r" or "r+") owned by the lock table.
// Returns HADS_OK and the stream, 3 when memory runs out, 4 when the file cannot be opened (errno
// tells why).
int lock_table_open(const char *path, int flags, FILE **stream);

// Makes the process's lock on the stream's file cover what this handle needs: shared, or
// exclusive. wait: block until other processes let go, else fail at once on conflict.
// An exclusive request is refused while another handle of the process holds the file
// exclusive, whatever wait says: the process holds one read-write handle per file at most.
// Returns HADS_OK, or 2 when the lock is refused (the stream then still belongs to the lock table).
int lock_table_lock(FILE *stream, bool exclusive, bool wait);

// Gives a handle's stream back. The descriptor is closed once the last handle of the process
// on that file is released; before that the lock is weakened to what the others need. A stream
// the lock table does not know is closed at once.
void lock_table_release(FILE *stream);

} // namespace hads

#endif // HADS_CONFIG_LOCK_H
