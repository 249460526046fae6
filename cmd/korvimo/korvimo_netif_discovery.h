// korvimo_netif_discovery.h: interface discovery: the /etc/hostname.<interface> files of the
// local node or of the peer read into rows, and the lookup of a host's interface in them.
#ifndef KORVIMO_NETIF_DISCOVERY_H
#define KORVIMO_NETIF_DISCOVERY_H

#include "korvimo_model.h"
#include "korvimo_rows.h"

#include <optional>
#include <string>

// Appends one row (interface, host name) per /etc/hostname.<interface> file: of the local
// node when peer is NULL, else of the peer through the remote shell. 0, 3 or 19.
int ha_getnetifsfromfiles(ValuesRow **head, PhysHost *peer);
// The interface (word 0) of the first row whose host name (word 1) is `host`.
std::optional<std::string> ha_hostname_to_netif(const char *host, ValuesRow *rows);

#endif // KORVIMO_NETIF_DISCOVERY_H
