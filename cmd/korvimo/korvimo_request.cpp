// korvimo_request.cpp: the keyword=value request file of the 2.2 installation, and the lookup
// of a node's Ethernet address in the ARP table.
#include "hads_config.h"
#include "hads_i18n.h"
#include "hads_log.h"
#include "hads_support.h"
#include "korvimo_child.h"
#include "korvimo_errors.h"
#include "korvimo_line_reading.h"
#include "korvimo_names.h"
#include "korvimo_output_places.h"
#include "korvimo_quoting.h"
#include "korvimo_scan.h"
#include "korvimo_writers.h"

namespace {

// Writes the request file host by host, resolving each host's Ethernet address on the way.
// write_requestfile refuses null arguments and runs write_request under guard_memory;
// write_request checks the names, opens the target and calls findetheraddr for each host, which
// pings it and then searches the output of arp. The first host without an address ends the host
// lines, and the settings that would follow are left out, but the file is still closed through the
// checked close.
constexpr size_t kArpLineBuffer = 1024;

// What follows the node lines; the values are fixed or left empty for the installer.
constexpr const char *kSettingsBeforeMask = "DIRECTC=0\n"
                                            "TCPORT0=\n"
                                            "TCPORT1=\n"
                                            "TCIP0=\n"
                                            "TCAK0=\n"
                                            "NODELOCK=\n"
                                            "SSAFILE=\n"
                                            "QUORUMDEV01=\n"
                                            "DISKADDR01=\n";

// Numbers are printed in hex without leading zeros: 8, 0, 32, 1, 2, 171 gives "8:0:20:1:2:ab".
std::string address_text(const korvimo::ArpEntry &entry) {
    const uint32_t *n = entry.numbers;
    return hads::strprintf("%x:%x:%x:%x:%x:%x", n[0], n[1], n[2], n[3], n[4], n[5]);
}

int write_request(UpgradeConfig *config, const char *path) {
    std::vector<std::string> problems = korvimo::request_name_problems(*config, path);
    for (const std::string &problem : problems)
        hads_log(HADS_LOG_FATAL, "%s", problem.c_str());
    // The target has not been opened yet, so a name problem leaves an existing file untouched.
    if (!problems.empty())
        return HADS_EINTERNAL;
    hads::FilePtr fp(korvimo::open_output(path, "wb"));
    if (!fp) {
        hads_log(HADS_LOG_FATAL, _("cannot open \"%s\"\n"), path);
        return HADS_EINTERNAL;
    }
    FILE *out = fp.get();
    int rc = HADS_OK;
    std::fprintf(out, "CLUSTNAME=%s\n", config->clustername ? config->clustername->c_str() : "");
    std::fputs("NET_IF_TYPE=ether\n", out);
    size_t nodes = 0;
    if (config->phosts) {
        for (const auto &host : *config->phosts) {
            // nodes grows only once a host's lines are complete, so it is the current host's index
            // here and the count for NUMNODEACTIVE at the end.
            size_t i = nodes;
            std::fprintf(out, "NODE%zu=%s\n", i, host->name.c_str());
            std::fprintf(out, "NODEARCH%zu=other\n", i);
            std::string address;
            rc = findetheraddr(host->name.c_str(), &address);
            if (rc != HADS_OK) {
                hads_log(HADS_LOG_FATAL, _("unable to determine %s's ethernet address\n"),
                         host->name.c_str());
                break;
            }
            std::fprintf(out, "PHYS%zu=%s\n", i, address.c_str());
            // The keyword joins host index and link index: the first link of the second host
            // becomes "IF10=".
            for (size_t j = 0; j < host->privlinks.size(); ++j)
                std::fprintf(out, "IF%zu%zu=%s\n", i, j, host->privlinks[j]->netif.c_str());
            ++nodes;
        }
    }
    if (rc == HADS_OK) {
        std::fputs(kSettingsBeforeMask, out);
        std::fprintf(out, "PDBAPPS=%d\n", static_cast<int>(config->pdbapps));
        std::fputs("CCDDEVICE=none\n", out);
        std::fputs("NUMOFNODES=2\n", out);
        std::fprintf(out, "NUMNODEACTIVE=%zu\n", nodes);
        std::fputs("SBOPT=0\n", out);
    }
    // The results of the writes above are not examined, so this close is where a failed write can
    // still turn the result into HADS_EINTERNAL.
    if (korvimo::close_checked(&fp, hads::strprintf(_("cannot close \"%s\" file\n"), path)) !=
        HADS_OK)
        rc = HADS_EINTERNAL;
    return rc;
}

} // namespace

int findetheraddr(const char *host, std::string *address) {
    if (address == nullptr)
        return HADS_EINTERNAL;
    address->clear();
    if (host == nullptr)
        return HADS_EINTERNAL;
    // A ping that never ends on its own (one that goes on sending until it is stopped) is
    // stopped and taken as a node that did not answer.
    bool timed_out = false;
    int status =
        korvimo::run_command_within("/usr/sbin/ping " + korvimo::shell_quote(host) + " >/dev/null",
                                    korvimo::kPingSeconds, &timed_out);
    if (timed_out)
        return korvimo::log_failure(
            HADS_EINTERNAL,
            hads::strprintf(_("no answer from %s: /usr/sbin/ping did not end within %d seconds "
                              "and was stopped\n"),
                            host, korvimo::kPingSeconds));
    if (!korvimo::exited_ok(status))
        return HADS_EINTERNAL;
    korvimo::CommandPipe arp("/usr/sbin/arp -a");
    if (!arp)
        return korvimo::log_failure(HADS_EINTERNAL, _("Unable to execute \"arp\".\n"));
    while (std::optional<std::string> line = korvimo::read_line(arp.get(), kArpLineBuffer)) {
        std::optional<korvimo::ArpEntry> entry = korvimo::parse_arp_line(*line);
        if (!entry || entry->host != host)
            continue;
        arp.close();
        if (!entry->fits)
            return korvimo::log_failure(
                HADS_EINTERNAL,
                hads::strprintf(_("the ARP table gives \"%s\" an address that is not an "
                                  "Ethernet address\n"),
                                host));
        *address = address_text(*entry);
        return HADS_OK;
    }
    return HADS_EINTERNAL;
}

int write_requestfile(UpgradeConfig *config, const char *path) {
    if (config == nullptr || path == nullptr)
        return HADS_EINTERNAL;
    return korvimo::guard_memory([&] { return write_request(config, path); });
}
