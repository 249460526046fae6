// child_process.cpp: the pipes between a test and its child process, and the lock holder's
// handshake over them.
#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace korvimo_test {

// Forks a child that runs the body and talks to its parent over two pipes, one for each direction.
// Each side closes the ends it does not use, so that a read can see end of file once the other
// side has gone. The lock holder builds its handshake on this: 'y' or 'n' comes up, and closing
// the downward pipe is the release.
Child::Child(const std::function<int(Child &)> &body) {
    if (::pipe(to_child_) != 0 || ::pipe(to_parent_) != 0)
        ADD_FAILURE() << "pipe";
    pid_ = ::fork();
    if (pid_ == 0) {
        in_child_ = true;
        ::close(to_child_[1]);
        ::close(to_parent_[0]);
        int status = body(*this);
        // _Exit skips destructors and exit handlers, so the test state copied by fork is not torn
        // down in the child too.
        std::_Exit(status);
    }
    ::close(to_child_[0]);
    ::close(to_parent_[1]);
}

Child::~Child() {
    if (!in_child_ && pid_ > 0) {
        ::close(to_child_[1]);
        to_child_[1] = -1;
        wait();
    }
}

void Child::send(char c) {
    int fd = in_child_ ? to_parent_[1] : to_child_[1];
    if (::write(fd, &c, 1) != 1 && !in_child_)
        ADD_FAILURE() << "write to child";
}

char Child::receive() {
    int fd = in_child_ ? to_child_[0] : to_parent_[0];
    char c = '\0';
    return ::read(fd, &c, 1) == 1 ? c : '\0';
}

int Child::wait() {
    if (pid_ <= 0)
        return -1;
    // Closing first wakes a child blocked in receive(); otherwise both sides could wait forever.
    if (to_child_[1] >= 0) {
        ::close(to_child_[1]);
        to_child_[1] = -1;
    }
    int status = 0;
    pid_t pid = pid_;
    pid_ = -1;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

LockHolder::LockHolder(const Hold &hold)
    : child_([&hold](Child &self) {
          bool held = hold([&self] {
              self.send('y');
              // Returns '\0' at end of file, when the parent's destructor closes its end.
              self.receive();
          });
          if (!held)
              self.send('n');
          return 0;
      }) {
    EXPECT_EQ(child_.receive(), 'y');
}

} // namespace korvimo_test
