// korvimo_remote.h: the remote administration operations: the root trust file (/.rhosts) and
// interface control, on the local node or on the peer through the remote shell.
#ifndef KORVIMO_REMOTE_H
#define KORVIMO_REMOTE_H

// Common to all eight: peer is the peer's host name, or NULL for the local node; a peer name
// beginning with "-" is refused. Results: 0 done, 19 refused or failed; nothing else. No
// exception leaves them; memory running out is logged at level 5 with the host's text and
// gives 19. Child commands run through /bin/sh (the peer's through /bin/rsh -n and its
// /sbin/sh), every name quoted as one word; they are waited for. Nothing is handed out, and
// no temporary file outlives the call.

// ---- Root trust file (/.rhosts) --------------------------------------------------------------
// host: the host name an entry is about (NULL: 19).

// 0 when a line of the node's /.rhosts has host as its first word ("+host" counts, "+" alone
// names no host); 19 when none has, or the file cannot be read. Changes nothing.
int ha_dotrhosts_check(const char *host, const char *peer);

// Adds the line "host root" unless ha_dotrhosts_check finds one (then 0 at once). Refused
// (19): an empty host, one beginning with "+" or holding white space. Locally the line is
// appended (a last line without its newline is ended first; a missing file is created). On
// the peer the file is read whole through rsh into a private temporary file, the line added,
// and the copy sent back with rcp; a peer file that cannot be read whole is not replaced. A
// failure of the temporary file is logged at level 5. A failing write back may leave the
// file with part of the new content.
int ha_dotrhosts_update(const char *host, const char *peer);

// Removes every entry for host: 0 when there is none or all are gone. The temporary file is
// made first, so its failure (logged at level 5) gives 19 even for a host without an entry.
// Locally the file is rewritten in place (it keeps its inode, owner and mode); on the peer the
// lines whose first word is not host (exactly) are sent back with rcp, lines without a word
// dropped. A file that cannot be read whole is left as it is.
int ha_dotrhosts_remove(const char *host, const char *peer);

// ---- Interface control ---------------------------------------------------------------------
// ifname: an interface name (NULL or one beginning with "-": 19). Each runs /sbin/ifconfig on
// the node, both of its outputs to /dev/null, and succeeds when it exits with status 0; the
// operation's name and each command line are logged at debug level.

// "ifconfig IFNAME plumb" on the local node.
int ha_netifplumb(const char *ifname);
// "ifconfig IFNAME unplumb"; a logical interface (a name with ":") is refused.
int ha_netifunplumb(const char *ifname, const char *peer);
// Plumbs the interface, then "ifconfig IFNAME NAME netmask + broadcast + -trailers up" with the
// host name recorded in the node's /etc/hostname.IFNAME for a physical interface, else host.
// Refused: a "/" in ifname, a given or recorded name beginning with "-", a recorded name that
// differs from a given one, neither of the two. A local physical interface without a recorded
// name gets host recorded after it is up (a failure of that write gives 19, the interface
// staying up).
int ha_netifup(const char *ifname, const char *host, const char *peer);
// "ifconfig IFNAME HOST up"; host is required and must not begin with "-".
int ha_netifuppartial(const char *ifname, const char *host, const char *peer);
// "ifconfig IFNAME down".
int ha_netifdown(const char *ifname, const char *peer);

#endif // KORVIMO_REMOTE_H
