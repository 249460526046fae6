// ctl_node_commands.cpp: the local node's commands, looked at before the run's steps; see
// ctl_node_commands.h.
#include "ctl_node_commands.h"

#include "hads_i18n.h"
#include "hads_support.h"
#include "korvimo_child.h"
#include "korvimo_quoting.h"

#include <sys/stat.h>
#include <unistd.h>

namespace korvimoctl {

namespace {

constexpr int kProbeSeconds = 10;
constexpr const char *kPing = "/usr/sbin/ping";
constexpr const char *kArp = "/usr/sbin/arp";

// True when path is an executable file; else adds the problem that names it.
bool usable_file(const char *path, Findings *findings) {
    struct stat st {};
    if (::stat(path, &st) != 0) {
        findings->add_problem(
            "node", hads::strprintf(_("%s: no such command; the node must provide it (see "
                                      "korvimo(8), PREPARING THE NODES)"),
                                    path));
        return false;
    }
    if (!S_ISREG(st.st_mode) || ::access(path, X_OK) != 0) {
        findings->add_problem(
            "node", hads::strprintf(_("%s: not an executable file; the node must provide it "
                                      "(see korvimo(8), PREPARING THE NODES)"),
                                    path));
        return false;
    }
    return true;
}

void probe_ping(const std::string &node, Findings *findings) {
    bool timed_out = false;
    korvimo::run_command_within(std::string(kPing) + " " + korvimo::shell_quote(node) +
                                    " >/dev/null 2>&1 </dev/null",
                                kProbeSeconds, &timed_out);
    if (timed_out)
        findings->add_problem(
            "node", hads::strprintf(_("%s %s did not end within %d seconds: the run needs a "
                                      "ping that ends by itself, with status 0 when the host "
                                      "answers (see korvimo(8), PREPARING THE NODES)"),
                                    kPing, node.c_str(), kProbeSeconds));
}

void probe_arp(Findings *findings) {
    bool timed_out = false;
    int status = korvimo::run_command_within(
        std::string(kArp) + " -a 2>/dev/null </dev/null | { while read -r line; do case $line in "
                            "*'Net to Media Table'*) exit 0 ;; esac; done; exit 1; }",
        kProbeSeconds, &timed_out);
    if (timed_out || !korvimo::exited_ok(status))
        findings->add_problem(
            "node", hads::strprintf(_("%s -a did not list the ARP table in the Net to Media "
                                      "Table form within %d seconds (see korvimo(8), "
                                      "PREPARING THE NODES)"),
                                    kArp, kProbeSeconds));
}

} // namespace

void check_node_commands(const std::string &node, Findings *findings) {
    bool shell = usable_file("/bin/sh", findings);
    usable_file("/bin/rsh", findings);
    if (usable_file(kPing, findings) && shell)
        probe_ping(node, findings);
    if (usable_file(kArp, findings) && shell)
        probe_arp(findings);
}

} // namespace korvimoctl
