// ctl_capture.h: the messages of korvimo and its library caught as they are logged, so that a
// check can report them in its own form instead of letting them reach standard error.
#ifndef CTL_CAPTURE_H
#define CTL_CAPTURE_H

#include "hads_log_observer.h"

#include <cstddef>
#include <string>
#include <vector>

namespace korvimoctl {

struct LoggedMessage {
    int level;        // 1 debug ... 5 fatal (0 comes as 4)
    std::string text; // without its trailing newline
};

// While it lives, every message logged in the process (debug ones too) is kept here and none
// reaches a destination.
class MessageCapture {
  public:
    MessageCapture();
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    // The messages logged since the last call, in order.
    std::vector<LoggedMessage> take();

    // Whether any message logged in this thread while it lived, at any level, carried the
    // host's text for memory running out, or was lost for want of memory (on its way to the
    // capture or in it).
    bool memory_ran_out() const;

  private:
    std::vector<LoggedMessage> messages_;
    bool memory_ran_out_ = false;
    std::size_t logged_before_; // hads::messages_logged() when the capture began
    std::size_t seen_ = 0;      // the messages that reached the capture
    hads::ScopedLogObserver observer_;
};

} // namespace korvimoctl

#endif // CTL_CAPTURE_H
