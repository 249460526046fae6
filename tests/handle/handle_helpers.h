// handle_helpers.h: what the handle tests share: trees from text, owners of trees and handles,
// the debug log on standard error, and a child process driven through pipes.
#ifndef HANDLE_HELPERS_H
#define HANDLE_HELPERS_H

#include "hads_config.h"
#include "hads_config_private.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace handle_test {

using TreePtr = hads::KvChainPtr;
// Released without closing: nothing is written back.
using HandlePtr = hads::FreedHandlePtr;

// The tree the reader builds from text; fails the test when the text does not parse.
TreePtr parse_text(const std::string &text);

// Level-1 messages go to standard error as "test:  DEBUG - ..." from now on.
void enable_debug_log();

// Copies a file of tests/handle/golden.
std::string golden(const std::string &name);

// Inode number of a file, or 0.
ino_t inode_of(const std::string &path);

// A child process running body(child) and exiting with its result. Parent and child talk with
// single characters over two pipes, so that each side waits exactly as long as needed.
class Child {
  public:
    explicit Child(const std::function<int(Child &)> &body);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    void send(char c); // to the other side
    char receive();    // from the other side; '\0' when it has gone
    int wait();        // the child's exit status, or -1
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int to_child_[2] = {-1, -1};
    int to_parent_[2] = {-1, -1};
    bool in_child_ = false;
};

// What another process sees when it asks for a lock of this kind on the whole file: F_UNLCK
// when it would be granted, else the type of the conflicting lock. Sets *holder to its pid.
short probe_lock(const std::string &path, short type, pid_t *holder = nullptr);

// Whether /proc/locks shows a request of process pid blocked on the file.
bool has_blocked_request(pid_t pid, const std::string &path);

} // namespace handle_test

#endif // HANDLE_HELPERS_H
