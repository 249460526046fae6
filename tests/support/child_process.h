// child_process.h: a child process driven through pipes, and one built on it that holds a lock
// (a record lock, a handle, a state directory) for as long as a test needs another owner.
#ifndef KORVIMO_TEST_CHILD_PROCESS_H
#define KORVIMO_TEST_CHILD_PROCESS_H

#include <functional>
#include <sys/types.h>

namespace korvimo_test {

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

// A child process that takes a lock and keeps it until this object is destroyed. The child runs
// hold(wait): hold takes the lock, calls wait() once it has it (wait returns when the holder is
// destroyed), lets go and returns true; or returns false, without calling wait, when it cannot
// take the lock. The constructor returns once the child holds the lock, and fails the test when
// it could not take it.
class LockHolder {
  public:
    using Hold = std::function<bool(const std::function<void()> &wait)>;
    explicit LockHolder(const Hold &hold);

  private:
    Child child_;
};

} // namespace korvimo_test

#endif // KORVIMO_TEST_CHILD_PROCESS_H
