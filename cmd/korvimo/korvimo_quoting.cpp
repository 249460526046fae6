// korvimo_quoting.cpp: shell quoting and the peer's command line; see korvimo_quoting.h.
#include "korvimo_quoting.h"

#include <string>

namespace korvimo {

std::string shell_quote(std::string_view word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string peer_command(std::string_view peer, std::string_view remote,
                         std::string_view local_redirect) {
    std::string joined = "/sbin/sh -c " + shell_quote(remote);
    std::string cmdline = "/bin/rsh -n " + shell_quote(peer) + " " + shell_quote(joined);
    if (!local_redirect.empty()) {
        cmdline += ' ';
        cmdline += local_redirect;
    }
    return cmdline;
}

} // namespace korvimo
