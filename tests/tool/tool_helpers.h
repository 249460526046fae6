// tool_helpers.h: what the tool's tests share: the log set-up, expected log lines, 1.3 files
// opened through the library, registered data services files and a hand-made model.
#ifndef KORVIMO_TOOL_HELPERS_H
#define KORVIMO_TOOL_HELPERS_H

#include "hads_config.h"
#include "hads_config_owners.h"
#include "korvimo.h"

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace tool_test {

// The log goes to standard error under the name "korvimo", as in a run.
void log_to_stderr();
// "korvimo:  FATAL ERROR - text" and the lines of the other levels.
std::string fatal(const std::string &text);
std::string error(const std::string &text);
std::string warning(const std::string &text);
// The lines of `text` that the log wrote (the child commands' own error output left out).
std::string log_lines(const std::string &text);

// Writes `content` (keyword grammar) to a file in /tmp and opens it read-only; fails the test
// when the library refuses it.
hads::HandlePtr open_keyword_file(const std::string &content);

// A 1.3 cluster of phys-a (local) and phys-b: private links if1 and if2 on both, two public
// networks, two logical hosts lh-a and lh-b with disksets set-a and set-b.
std::string two_node_hadfconfig();

// Hostname files of the local node; removes every /etc/hostname.* file first.
void set_local_hostname_files(const std::vector<std::pair<std::string, std::string>> &files);
void remove_local_hostname_files();

// The peer of the tests: /bin/rsh is a shell stand-in laid over the host's commands inside the
// test namespace. It records each host it is asked for, refuses the hosts given to refuse_peer
// ("permission denied" on its error output), and runs the joined words as the peer's login
// shell would, with the peer's /etc under /tmp/peer/etc. /usr/sbin/ping and /usr/sbin/arp are
// stand-ins too (see set_network). Installed once per test program, before the first test.
void set_peer_hostname_files(const std::vector<std::pair<std::string, std::string>> &files);
void refuse_peer(const std::string &host);
// ping answers for the names in reachable only; arp -a prints arp_table.
void set_network(const std::vector<std::string> &reachable, const std::string &arp_table);
// The hosts the stand-in was asked for, one a line, since the last set_peer_hostname_files.
std::string peer_hosts_asked();

// One registered data service.
struct Service {
    // Implicit, so that {"name"} makes a service with the defaults below.
    Service(std::string service_name) : name(std::move(service_name)) {}
    std::string name;
    std::string state = "on";
    std::string monitored = "off";
    std::string basedir;
    std::vector<std::string> pkgs;
    std::vector<std::string> dependson;
    // type, path, timeout (0: none)
    std::vector<std::tuple<std::string, std::string, int>> methods = {{"START", "/bin/start", 0},
                                                                      {"STOP", "/bin/stop", 0}};
};
// Writes /etc/opt/QELWhadf/hadf/.hadfconfig_services with these services.
void write_services_file(const std::vector<Service> &services);

// A complete model: phys-a and phys-b with `networks` public links each (interfaces qe<k> on
// phys-a, hme<k> on phys-b, names phys-a-net<k>, phys-b-net<k>), `lhosts` logical hosts lh-a
// (master phys-a, diskset set-a) and lh-b (master phys-b, diskset set-b) with links
// lh-a-net<k>, lh-b-net<k>; private links on if1 and if2.
std::unique_ptr<UpgradeConfig> make_model(int networks, int lhosts);

} // namespace tool_test

#endif // KORVIMO_TOOL_HELPERS_H
