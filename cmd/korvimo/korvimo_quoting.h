// korvimo_quoting.h: shell quoting: one word for the local shell, and the command line that
// has the peer run a command through the remote shell.
#ifndef KORVIMO_QUOTING_H
#define KORVIMO_QUOTING_H

#include <string>
#include <string_view>

namespace korvimo {

// One single-quoted shell word whose value is exactly `word`: each ' becomes '\''.
std::string shell_quote(std::string_view word);

// The local command line that has the peer run `/sbin/sh -c REMOTE` through `/bin/rsh -n`.
// REMOTE is a command line for the peer's /sbin/sh (names inside it quoted with shell_quote);
// it is quoted once for the peer's login shell, which rsh hands the joined words to, and the
// whole is quoted for the local shell. local_redirect ("2>&1", "2>/dev/null" or empty) applies
// to rsh itself.
std::string peer_command(std::string_view peer, std::string_view remote,
                         std::string_view local_redirect);

} // namespace korvimo

#endif // KORVIMO_QUOTING_H
