// korvimo_netif_discovery.h: interface discovery: the /etc/hostname.<interface> files of the
// local node or of the peer read into rows, and the lookup of a host's interface in them.
#ifndef KORVIMO_NETIF_DISCOVERY_H
#define KORVIMO_NETIF_DISCOVERY_H

#include "korvimo_model.h"
#include "korvimo_rows.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// Appends one row (interface, host name) per /etc/hostname.<interface> file: of the local
// node when peer is NULL, else of the peer through the remote shell (its private link's name
// when the peer's own name is refused). 0; 3 out of memory (logged); 19 when a file cannot be
// listed or read, or holds other than one host name line. Of the 19s only a remote shell that
// cannot be started and a local file that cannot be closed are logged. The rows appended
// before a failure stay in the list, which the caller owns (ValuesRowList).
int ha_getnetifsfromfiles(ValuesRow **head, PhysHost *peer);
// The text readers of discovery (each file and listing line comes from the node or the peer):
// The host name a hostname file holds: exactly one line, ended by a newline, shorter than the
// 256-byte buffer, and not beginning with "#" or white space. 0 or 19 (host untouched).
int ha_read_hostname_line(FILE *fp, std::string *host);
// What "PREFIX%s" leaves of `text` (up to a NUL) as the interface name: the first word after
// the prefix; nullopt when text does not begin with the prefix or nothing follows it.
std::optional<std::string> ha_interface_name(std::string_view text, std::string_view prefix);

// The interface (word 0) of the first row whose host name (word 1) is `host`.
std::optional<std::string> ha_hostname_to_netif(const char *host, ValuesRow *rows);

#endif // KORVIMO_NETIF_DISCOVERY_H
