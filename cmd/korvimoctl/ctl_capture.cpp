// ctl_capture.cpp: messages caught through the log facility's observer; see ctl_capture.h.
#include "ctl_capture.h"

#include "korvimo_errors.h"

namespace korvimoctl {

MessageCapture::MessageCapture()
    : observer_([this](int level, const std::string &text) {
          // Noted before anything is copied: the copy may be what fails.
          if (text.find(korvimo::out_of_memory_text()) != std::string::npos)
              memory_ran_out_ = true;
          std::string line = text;
          if (!line.empty() && line.back() == '\n')
              line.pop_back();
          messages_.push_back({level, std::move(line)});
      }) {}

std::vector<LoggedMessage> MessageCapture::take() {
    std::vector<LoggedMessage> taken;
    taken.swap(messages_);
    return taken;
}

} // namespace korvimoctl
