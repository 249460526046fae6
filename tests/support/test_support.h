// test_support.h: what the tests share: the private namespace every test program runs in,
// file helpers and the capture of standard error.
#ifndef KORVIMO_TEST_SUPPORT_H
#define KORVIMO_TEST_SUPPORT_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace korvimo_test {

// Enters private mount and UTS namespaces (and a user namespace mapping the caller to root
// when the caller is not root). Inside them /etc is a writable overlay of the host's /etc
// holding an empty /etc/opt/QELWhadf/hadf, /tmp and /opt are empty tmpfs, and nothing
// written reaches the host. The checkout stays where it is wherever it lies (under /tmp, /opt,
// /mnt, a path with blanks): the source and build trees, the program's own directory, the
// working directory and each existing path in `keep` (a file keeps its directory) are bound
// back at their own paths over the fresh file systems. Called by the test main before any
// test runs; aborts on failure.
void enter_private_namespace(const std::vector<std::string> &keep = {});

// Mounts an empty tmpfs (mode 0755) at `where` in the current mount namespace, as
// enter_private_namespace does for /tmp and /opt: a kept tree under `where` (the checkout)
// is bound back at its own path. For a test that covers a directory of its own (a private
// /opt in a child process, a scratch /mnt); aborts on failure.
void cover_with_empty_tmpfs(const std::string &where);

// The words of a command line that may name files: each word after argv[0] that is not an
// option, and the value of each -NAME=VALUE option (a fuzzer's corpus directories, its
// artifact prefix, its dictionary), for enter_private_namespace to keep.
std::vector<std::string> paths_in_arguments(int argc, char **argv);

// The names directly in `dir` that enter_private_namespace put there to keep a tree
// visible, sorted and joined by blanks as list_directory does: "" unless the checkout lies
// under `dir`.
std::string kept_names(const std::string &dir);

// Lays stand-ins over commands of the host inside the private namespace: each pair is a
// command's path under /usr/bin or /usr/sbin (as /bin/rsh is /usr/bin/rsh here) and the script
// that takes its place. The host's own files are never touched: the directories become
// read-only overlays whose top layer holds the scripts. Call once per program; aborts on
// failure.
void lay_stand_ins(const std::vector<std::pair<std::string, std::string>> &commands);

// Turns the library's level-1 (debug) messages on, to standard error as "test:  DEBUG - ...":
// creates the debug marker file and logs as the program "test".
void log_debug_to_stderr();

// Whole-file helpers; they fail the current test on error.
void write_file(const std::string &path, const std::string &content, int mode = 0644);
std::string read_file(const std::string &path);
// Reads a descriptor to its end, then closes it.
std::string read_and_close(int fd);
bool file_exists(const std::string &path);
void remove_file(const std::string &path);

// A read-only stream that hands out text and then fails every read with EIO, as a disk that
// stops answering; NULL when it cannot be made. Close it with fclose, which also releases the
// text.
FILE *stream_failing_after(const std::string &text);

// Names in a directory, sorted, without . and ..
std::string list_directory(const std::string &path);

// Captures what is written to file descriptor 2 (standard error) while it lives.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;
    // Stops capturing (once) and returns everything written since construction.
    std::string finish();

  private:
    int saved_ = -1;
    int capture_ = -1;
    std::string text_;
    bool done_ = false;
};

} // namespace korvimo_test

#endif // KORVIMO_TEST_SUPPORT_H
