// ctl_capture.cpp: messages caught through the log facility's observer; see ctl_capture.h.
#include "ctl_capture.h"

#include "korvimo_errors.h"

#include <new>

namespace korvimoctl {

MessageCapture::MessageCapture()
    : logged_before_(hads::messages_logged()),
      observer_([this](int level, const std::string &text) {
          ++seen_;
          // Noted before anything is copied: the copy may be what fails.
          if (text.find(korvimo::out_of_memory_text()) != std::string::npos)
              memory_ran_out_ = true;
          // A message that cannot be kept is lost: the findings would lack it, so the run
          // counts as one that ran out of memory.
          try {
              std::string line = text;
              if (!line.empty() && line.back() == '\n')
                  line.pop_back();
              messages_.push_back({level, std::move(line)});
          } catch (const std::bad_alloc &) {
              memory_ran_out_ = true;
          }
      }) {}

bool MessageCapture::memory_ran_out() const {
    // The facility hands the observer its text as a std::string: when making that copy fails,
    // the message is lost before the capture sees it, and only the count tells.
    return memory_ran_out_ || hads::messages_logged() - logged_before_ > seen_;
}

std::vector<LoggedMessage> MessageCapture::take() {
    std::vector<LoggedMessage> taken;
    taken.swap(messages_);
    return taken;
}

} // namespace korvimoctl
