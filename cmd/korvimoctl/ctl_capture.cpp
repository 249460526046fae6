// ctl_capture.cpp: messages caught through the log facility's observer; see ctl_capture.h.
#include "ctl_capture.h"

namespace korvimoctl {

MessageCapture::MessageCapture()
    : observer_([this](int level, const std::string &text) {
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
