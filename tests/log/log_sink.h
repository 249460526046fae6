// log_sink.h: what the log tests read: a datagram socket bound at /dev/log (inside the test's
// private /dev) for the system log, and the output of a function run in a child process.
#ifndef KORVIMO_LOG_SINK_H
#define KORVIMO_LOG_SINK_H

#include <functional>
#include <string>

namespace korvimo_test {

// Receives what syslog(3) sends. The first use overlays /dev privately and binds /dev/log.
class SyslogSink {
  public:
    static SyslogSink &instance();
    // Drops every datagram waiting.
    void clear();
    // The next datagram, or "" when none arrives within timeout_ms.
    std::string next(int timeout_ms = 2000);

  private:
    SyslogSink();
    int fd_ = -1;
};

// What a child process wrote to standard output and standard error.
struct ChildOutput {
    std::string out;
    std::string err;
};

// Runs fn in a child process and returns what it wrote.
ChildOutput output_of_child(const std::function<void()> &fn);

// Makes the mount point's content writable in this namespace: an overlay whose upper layer is
// private to the test program.
void overlay_privately(const std::string &dir);

} // namespace korvimo_test

#endif
