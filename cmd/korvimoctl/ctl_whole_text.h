// ctl_whole_text.h: an output built whole in memory before any of it is printed, so that memory
// running out while it grows gives the one out-of-memory line and never a text cut short.
#ifndef CTL_WHOLE_TEXT_H
#define CTL_WHOLE_TEXT_H

#include <new>
#include <sstream>
#include <string>

namespace korvimoctl {

// A string stream that says when it failed. A stream swallows what its inserters throw and
// only sets its bad bit; for a string stream that is memory running out, which text() reports.
class WholeText {
  public:
    std::ostream &stream() { return text_; }
    // The text written so far; std::bad_alloc when a write failed.
    std::string text() const {
        if (!text_)
            throw std::bad_alloc();
        return text_.str();
    }

  private:
    std::ostringstream text_;
};

} // namespace korvimoctl

#endif
