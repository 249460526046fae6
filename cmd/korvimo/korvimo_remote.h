// korvimo_remote.h: the remote administration operations: the root trust file (/.rhosts) and
// interface control, on the local node or on the peer through the remote shell.
#ifndef KORVIMO_REMOTE_H
#define KORVIMO_REMOTE_H

// ---- Root trust file (/.rhosts) --------------------------------------------------------------
// host: the host name an entry is about; peer: the peer's host name, or NULL for the local node.

int ha_dotrhosts_check(const char *host, const char *peer);
int ha_dotrhosts_update(const char *host, const char *peer);
int ha_dotrhosts_remove(const char *host, const char *peer);

// ---- Interface control ---------------------------------------------------------------------

int ha_netifplumb(const char *ifname);
int ha_netifunplumb(const char *ifname, const char *peer);
int ha_netifup(const char *ifname, const char *host, const char *peer);
int ha_netifuppartial(const char *ifname, const char *host, const char *peer);
int ha_netifdown(const char *ifname, const char *peer);

#endif // KORVIMO_REMOTE_H
