// ctl_diagnostics.cpp: korvimoctl's error lines; see ctl_diagnostics.h.
#include "ctl_diagnostics.h"

#include <cstring>

namespace korvimoctl {

// Builds the text of a system error from a message and an errno value, and writes finished error
// lines, flushed at once, to a given stream.
std::string system_error(const std::string &what, int errnum) {
    return what + ": " + std::strerror(errnum);
}

void print_diagnostic(std::ostream &err, std::string_view subcommand, std::string_view text) {
    err << "korvimoctl" << (subcommand.empty() ? "" : " ") << subcommand << ": " << text << "\n"
        << std::flush;
}

} // namespace korvimoctl
