// handle_helpers.h: what the handle tests share: trees from text, the owner of trees, the
// debug log on standard error and lock probes (children: child_process.h).
#ifndef HANDLE_HELPERS_H
#define HANDLE_HELPERS_H

#include "child_process.h"
#include "hads_config.h"
#include "hads_config_private.h"
#include "test_support.h"
#include "tree_text.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace handle_test {

// The tree the reader builds from text; fails the test when the text does not parse.
hads::KvChainPtr parse_text(const std::string &text);

using korvimo_test::log_debug_to_stderr;

// Copies a file of tests/handle/golden.
std::string golden(const std::string &name);

// Inode number of a file, or 0.
ino_t inode_of(const std::string &path);

using korvimo_test::Child;

// What another process sees when it asks for a lock of this kind on the whole file: F_UNLCK
// when it would be granted, else the type of the conflicting lock. Sets *holder to its pid.
short probe_lock(const std::string &path, short type, pid_t *holder = nullptr);

// Whether /proc/locks shows a request of process pid blocked on the file.
bool has_blocked_request(pid_t pid, const std::string &path);

} // namespace handle_test

#endif // HANDLE_HELPERS_H
