// korvimo.h: the tool's private interface: the 2.2 upgrade model, the conversion sections,
// the writers and the remote administration operations.
#ifndef KORVIMO_H
#define KORVIMO_H

#include "hads_config.h"

// ---- Run sequence -------------------------------------------------------------------------

// The whole run of the tool: command line, input preparation, conversion and the three
// writers. Returns the exit status.
int korvimo_main(int argc, char **argv);

// ---- Remote administration: root trust file (/.rhosts) --------------------------------------
// host: the host name an entry is about; peer: the peer's host name, or NULL for the local node.

int ha_dotrhosts_check(const char *host, const char *peer);
int ha_dotrhosts_update(const char *host, const char *peer);
int ha_dotrhosts_remove(const char *host, const char *peer);

// ---- Remote administration: interface control ----------------------------------------------

int ha_netifplumb(const char *ifname);
int ha_netifunplumb(const char *ifname, const char *peer);
int ha_netifup(const char *ifname, const char *host, const char *peer);
int ha_netifuppartial(const char *ifname, const char *host, const char *peer);
int ha_netifdown(const char *ifname, const char *peer);

#endif // KORVIMO_H
