// korvimo_child.h: the one runner of child commands: a command line through /bin/sh -c, or a
// program with its words and no shell, run to its end within a time limit, with its output read
// through a pipe, sent to a descriptor or left as it is.
#ifndef KORVIMO_CHILD_H
#define KORVIMO_CHILD_H

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korvimo {

// The longest a ping may take before its node is taken as one that did not answer: longer
// than the 20 seconds that a node's ping waits for an answer before it gives up on its own.
constexpr int kPingSeconds = 30;
// The longest any other child command may take (the remote shell and copy, arp, ifconfig).
constexpr int kChildSeconds = 300;

// Runs the command line through /bin/sh -c and waits for it, at most `seconds`: a command
// still running then is ended, with every process it started (the command runs in a process
// group of its own, which gets SIGKILL), and *timed_out (when given) is set. Otherwise as
// system() runs it: output is flushed first, standard input, output and error are this
// process's own, and SIGINT or SIGQUIT that reaches this process while the command runs goes
// to the command instead (unless this process ignores it); the command is killed when this
// process ends. Returns the wait status, or -1 when no shell could be started. Nothing is
// logged. Through the shell because the node's commands are command lines (redirections, the
// peer's commands through rsh), their words quoted with shell_quote.
int run_command_within(const std::string &cmdline, int seconds, bool *timed_out);

// Runs the program argv[0] (a path; no search) with the words argv, without a shell, its
// standard output to stdout_fd when that is >= 0, and waits for it as run_command_within does:
// the same time limit, process group, signals and end with this process. Without a shell
// because the words are file names and labels handed to the program as they stand, with no
// quoting to get wrong. Returns the wait status, or -1 when argv is empty or no child could be
// made (a program that cannot be run exits with status 127). Nothing is logged.
int run_program_within(const std::vector<std::string> &argv, int stdout_fd, int seconds,
                       bool *timed_out);

// run_command_within with kChildSeconds; a command that overruns is logged at level 5 with
// the first word of its command line (the program).
int run_command(const std::string &cmdline);

// True for a wait status of normal termination with exit status 0.
bool exited_ok(int status);

// The output of a command line read through a pipe, within a time limit of `seconds` from
// its start: once it passes, a read gives the end of the output, the command and its process
// group are ended as with run_command_within, and the overrun is logged at level 5 with the
// program. Signals are left as popen leaves them (the command does not get this process's);
// the command is killed when this process ends. The destructor reads the pipe to its end and closes
// it, so the child is always waited for.
class CommandPipe {
  public:
    // Starts the command; check with operator bool.
    explicit CommandPipe(const std::string &cmdline, int seconds = kChildSeconds);
    CommandPipe(const CommandPipe &) = delete;
    CommandPipe &operator=(const CommandPipe &) = delete;
    ~CommandPipe();

    explicit operator bool() const { return fp_ != nullptr; }
    FILE *get() const { return fp_; }
    // Reads and discards what is left of the output.
    void drain();
    // Closes the pipe without reading further and waits for the command (within the limit);
    // returns the wait status (-1 when not open).
    int close();
    // True once the limit has passed and the command was ended.
    bool timed_out() const { return timed_out_; }

  private:
    static ssize_t read_cookie(void *cookie, char *buffer, size_t size);
    void stop_overrun();

    FILE *fp_ = nullptr;
    int fd_ = -1;
    pid_t pid_ = -1;
    std::string program_;
    int seconds_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    bool timed_out_ = false;
};

} // namespace korvimo

#endif // KORVIMO_CHILD_H
