// ctl_check_peer.h: `korvimoctl check --peer`: whether the two nodes of the cluster would write
// the same dynamic CCD file, told by comparing this node's 1.3 file and registered data
// services with the peer's, read through the remote shell.
#ifndef CTL_CHECK_PEER_H
#define CTL_CHECK_PEER_H

#include "ctl_check.h"
#include "ctl_findings.h"

#include <string>
#include <vector>

namespace korvimoctl {

// One entry of a 1.3 file: its words (white space between them does not count) and its
// 1-based line. Blank lines and comment lines ("#" first) are no entries.
struct EntryLine {
    std::vector<std::string> words;
    unsigned line = 0;
};

// The entries of a 1.3 file's text.
std::vector<EntryLine> entries_of(const std::string &text);

// Where a file lies for the findings: the local file as its path, the peer's as "PEER:PATH".
struct FileSide {
    std::string label; // "this node" or the peer's name
    std::string place; // the file of the findings
};

// Adds one problem (check "peer") for each entry that only one of the two files holds, in
// the order of the files, at the entry's own place: `local` and `peer` are compared as
// sequences, so that a moved entry counts where it left and where it arrived.
void compare_entries(const std::vector<EntryLine> &local, const FileSide &local_side,
                     const std::vector<EntryLine> &peer, const FileSide &peer_side,
                     Findings *findings);

// One registered data service as the CCD writer reads it: its name, the line of its SERVICE
// block and each of its fields as "KEYWORD value".
struct ServiceFields {
    std::string name;
    unsigned line = 0;
    std::vector<std::pair<std::string, std::string>> fields;
};

// Adds one problem for a service registered on one node only, one for each field that differs
// between the two nodes' records of a service, and one when both register the same services in
// another order (the CCD file lists them in the registry's order).
void compare_services(const std::vector<ServiceFields> &local, const FileSide &local_side,
                      const std::vector<ServiceFields> &peer, const FileSide &peer_side,
                      Findings *findings);

// The peer comparison of check --peer, after check's own run (`result`): adds its problems
// (check "peer") to *findings. The peer is the 1.3 file's other node (its PRIVATELINK entries
// name both); its files are read with /bin/cat through /bin/rsh -n and its /sbin/sh, as the
// run reads its interface files, each at the path it has here (the 1.3 operand made absolute,
// the registered services file). A file that cannot be read is one problem that says so, and
// the peer is not asked again (nor at all when check found that the remote shell to it
// fails). Nothing is written but a private copy of the peer's registry in /tmp, removed
// before it returns.
void compare_with_peer(const CheckResult &result, Findings *findings);

} // namespace korvimoctl

#endif // CTL_CHECK_PEER_H
