// korvimo_netif_control.cpp: interface control on the local node or on the peer: plumb, unplumb,
// up, partial up and down through /sbin/ifconfig, run by the shell or through rsh.
#include "hads_config.h"
#include "hads_log.h"
#include "hads_support.h"
#include "korvimo_child.h"
#include "korvimo_errors.h"
#include "korvimo_line_reading.h"
#include "korvimo_quoting.h"
#include "korvimo_remote.h"
#include "korvimo_remote_operation.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr size_t kLineBuffer = 1024;

// ---- Commands -----------------------------------------------------------------------------

// The one ifconfig command line of every operation: the interface, then the host name when
// there is one, both quoted here, then the operation's fixed words. Both outputs go to
// /dev/null on the node that runs ifconfig; a NULL peer is the local node.
std::string ifconfig_command(std::string_view ifname, std::optional<std::string_view> host,
                             std::string_view words, const char *peer) {
    std::string local = "/sbin/ifconfig " + korvimo::shell_quote(ifname) + " ";
    if (host)
        local += korvimo::shell_quote(*host) + " ";
    local += std::string(words) + " >/dev/null 2>&1";
    return peer == nullptr ? local : korvimo::peer_command(peer, local, "");
}

int run_logged(const std::string &cmdline) {
    hads_log(HADS_LOG_DEBUG, "\t%s\n", cmdline.c_str());
    return korvimo::exited_ok(korvimo::run_command(cmdline)) ? HADS_OK : HADS_EINTERNAL;
}

int run_one(const char *header, std::string_view ifname, std::optional<std::string_view> host,
            std::string_view words, const char *peer) {
    hads_log(HADS_LOG_DEBUG, "%s", header);
    return run_logged(ifconfig_command(ifname, host, words, peer));
}

bool is_logical(std::string_view ifname) {
    return ifname.find(':') != std::string_view::npos;
}

// ---- The host name recorded in /etc/hostname.<interface> ----------------------------------

std::string hostname_file(std::string_view ifname) {
    return "/etc/hostname." + std::string(ifname);
}

// The first token as strtok with " \t\n" finds it; a NUL ends the line as it ends a C string.
std::string first_token(std::string_view line) {
    line = korvimo::up_to_nul(line);
    size_t begin = line.find_first_not_of(" \t\n");
    if (begin == std::string_view::npos)
        return {};
    size_t end = line.find_first_of(" \t\n", begin);
    return std::string(line.substr(begin, end == std::string_view::npos ? end : end - begin));
}

// Empty when there is no recorded name.
std::string recorded_name_local(std::string_view ifname) {
    hads::FilePtr file(std::fopen(hostname_file(ifname).c_str(), "r"));
    if (!file)
        return {};
    auto line = korvimo::read_line(file.get(), kLineBuffer);
    return line ? first_token(*line) : std::string();
}

std::string recorded_name_on_peer(std::string_view ifname, const char *peer) {
    std::string remote = "/bin/cat " + korvimo::shell_quote(hostname_file(ifname)) + " 2>/dev/null";
    korvimo::CommandPipe pipe(korvimo::peer_command(peer, remote, "2>/dev/null"));
    if (!pipe)
        return {};
    auto line = korvimo::read_line(pipe.get(), kLineBuffer);
    pipe.close();
    return line ? first_token(*line) : std::string();
}

std::string recorded_name(std::string_view ifname, const char *peer) {
    return peer == nullptr ? recorded_name_local(ifname) : recorded_name_on_peer(ifname, peer);
}

int record_name(std::string_view ifname, const std::string &host) {
    hads::FilePtr file(std::fopen(hostname_file(ifname).c_str(), "w"));
    if (!file)
        return HADS_EINTERNAL;
    std::string line = host + "\n";
    bool written = std::fwrite(line.data(), 1, line.size(), file.get()) == line.size();
    return korvimo::close_stream(&file) && written ? HADS_OK : HADS_EINTERNAL;
}

// ---- The operations -----------------------------------------------------------------------

// Refused as for the other operations: "-a" would plumb every interface.
int plumb(const char *ifname) {
    if (korvimo::looks_like_option(ifname))
        return HADS_EINTERNAL;
    return run_one("    ha_netifplumb():\n", ifname, std::nullopt, "plumb", nullptr);
}

int unplumb(const char *ifname, const char *peer) {
    if (is_logical(ifname) || korvimo::looks_like_option(ifname))
        return HADS_EINTERNAL;
    return run_one("    ha_netifunplumb():\n", ifname, std::nullopt, "unplumb", peer);
}

// A recorded name wins over the given one, and the two must agree; the name is recorded only
// for a local physical interface that had none. A "/" in the interface name would lead the
// hostname file's path elsewhere. A given name that ifconfig would take for an option is
// refused before the peer is asked for its recorded name; a recorded one only once it is read.
int up(const char *ifname, const char *host, const char *peer) {
    std::string_view name(ifname);
    if (korvimo::looks_like_option(name) || name.find('/') != std::string_view::npos)
        return HADS_EINTERNAL;
    if (host != nullptr && korvimo::looks_like_option(host))
        return HADS_EINTERNAL;
    bool physical = !is_logical(name);
    std::string recorded = physical ? recorded_name(name, peer) : std::string();
    if (!recorded.empty() && host != nullptr && recorded != host)
        return HADS_EINTERNAL;
    if (recorded.empty() && host == nullptr)
        return HADS_EINTERNAL;
    std::string chosen = recorded.empty() ? std::string(host) : recorded;
    if (korvimo::looks_like_option(chosen))
        return HADS_EINTERNAL;

    hads_log(HADS_LOG_DEBUG, "%s", "    ha_netifup():\n");
    if (run_logged(ifconfig_command(name, std::nullopt, "plumb", peer)) != HADS_OK)
        return HADS_EINTERNAL;
    if (run_logged(ifconfig_command(name, chosen, "netmask + broadcast + -trailers up", peer)) !=
        HADS_OK)
        return HADS_EINTERNAL;
    if (peer == nullptr && physical && recorded.empty())
        return record_name(name, chosen);
    return HADS_OK;
}

int up_partial(const char *ifname, const char *host, const char *peer) {
    if (korvimo::looks_like_option(ifname) || host == nullptr || korvimo::looks_like_option(host))
        return HADS_EINTERNAL;
    return run_one("    ha_netifuppartial():\n", ifname, host, "up", peer);
}

int down(const char *ifname, const char *peer) {
    if (korvimo::looks_like_option(ifname))
        return HADS_EINTERNAL;
    return run_one("    ha_netifdown():\n", ifname, std::nullopt, "down", peer);
}

bool usable(const char *ifname, const char *peer) {
    return ifname != nullptr && korvimo::is_usable_peer(peer);
}

} // namespace

int ha_netifplumb(const char *ifname) {
    if (!usable(ifname, nullptr))
        return HADS_EINTERNAL;
    return korvimo::guarded_operation([&] { return plumb(ifname); });
}

int ha_netifunplumb(const char *ifname, const char *peer) {
    if (!usable(ifname, peer))
        return HADS_EINTERNAL;
    return korvimo::guarded_operation([&] { return unplumb(ifname, peer); });
}

int ha_netifup(const char *ifname, const char *host, const char *peer) {
    if (!usable(ifname, peer))
        return HADS_EINTERNAL;
    return korvimo::guarded_operation([&] { return up(ifname, host, peer); });
}

int ha_netifuppartial(const char *ifname, const char *host, const char *peer) {
    if (!usable(ifname, peer))
        return HADS_EINTERNAL;
    return korvimo::guarded_operation([&] { return up_partial(ifname, host, peer); });
}

int ha_netifdown(const char *ifname, const char *peer) {
    if (!usable(ifname, peer))
        return HADS_EINTERNAL;
    return korvimo::guarded_operation([&] { return down(ifname, peer); });
}
