// ctl_node_commands.h: check's look at the local node's commands that the upgrade run calls,
// before the run's own steps call them.
#ifndef CTL_NODE_COMMANDS_H
#define CTL_NODE_COMMANDS_H

#include "ctl_findings.h"

#include <string>

namespace korvimoctl {

// Adds a problem (check "node") for each command the run calls on the local node that is
// missing or unusable, naming it: /bin/sh, /bin/rsh, /usr/sbin/ping and /usr/sbin/arp must be
// executable files; `ping NODE` (the local node's own name) must end by itself within 10
// seconds (a ping that goes on sending until it is stopped cannot serve the run); `arp -a` must
// end within 10 seconds with status 0 and list the table in the Net to Media Table form. A
// ping that ends with another status is left to the run's own steps, which report it. Runs
// each probe to its end or its limit; writes nothing and logs nothing.
void check_node_commands(const std::string &node, Findings *findings);

} // namespace korvimoctl

#endif // CTL_NODE_COMMANDS_H
