// korvimo_netif_discovery.cpp: interface discovery: the /etc/hostname.<interface> files of the
// local node or of the peer read into rows (interface, host name), and the lookup of a host's
// interface.
#include "korvimo_netif_discovery.h"
#include "hads_config.h"
#include "hads_i18n.h"
#include "hads_log.h"
#include "hads_support.h"
#include "korvimo_common.h"
#include "korvimo_scan.h"

#include <cstring>
#include <dirent.h>
#include <memory>

namespace {

constexpr size_t kHostnameLineBuffer = 256;
constexpr size_t kListingLineBuffer = 1024;
constexpr std::string_view kLocalPrefix = "hostname.";
constexpr std::string_view kPeerPrefix = "/etc/hostname.";

int append_row(const std::string &ifname, const std::string &host, ValuesRow **head) {
    std::string text = ifname + " " + host;
    if (ha_alloc_values_row(text.c_str(), 2, head) != 0)
        return HADS_ENOMEM;
    return HADS_OK;
}

// ---- Local node ---------------------------------------------------------------------------

int read_local_hostname_file(const std::string &path, const std::string &ifname, ValuesRow **head) {
    hads::FilePtr fp(std::fopen(path.c_str(), "r"));
    if (!fp)
        return HADS_EINTERNAL;
    std::string host;
    int rc = ha_read_hostname_line(fp.get(), &host);
    if (std::fclose(fp.release()) != 0)
        rc = korvimo::log_failure(HADS_EINTERNAL,
                                  hads::strprintf(_("cannot close \"%s\" file\n"), path.c_str()),
                                  HADS_LOG_ERROR);
    if (rc != HADS_OK)
        return rc;
    return append_row(ifname, host, head);
}

int discover_local(ValuesRow **head) {
    hads::DirPtr dir(opendir("/etc"));
    if (!dir)
        return HADS_EINTERNAL;
    while (dirent *entry = readdir(dir.get())) {
        std::optional<std::string> ifname = ha_interface_name(entry->d_name, kLocalPrefix);
        if (!ifname)
            continue;
        int rc = read_local_hostname_file(std::string("/etc/") + entry->d_name, *ifname, head);
        if (rc != HADS_OK)
            return rc;
    }
    return HADS_OK;
}

// ---- Peer node ----------------------------------------------------------------------------

int peer_shell_failed(const std::string &host) {
    return korvimo::log_failure(
        HADS_EINTERNAL,
        hads::strprintf(_("cannot run the remote shell to \"%s\"\n"), host.c_str()));
}

std::unique_ptr<korvimo::CommandPipe> start_listing(const std::string &host) {
    return std::make_unique<korvimo::CommandPipe>(
        korvimo::peer_command(host, "/bin/ls /etc/hostname.* 2>/dev/null", "2>&1"));
}

int read_peer_hostname_file(const std::string &host, const std::string &path,
                            const std::string &ifname, ValuesRow **head) {
    korvimo::CommandPipe cat(korvimo::peer_command(
        host, "/bin/cat " + korvimo::shell_quote(path) + " 2>/dev/null", "2>/dev/null"));
    if (!cat)
        return peer_shell_failed(host);
    std::string hostname;
    int rc = ha_read_hostname_line(cat.get(), &hostname);
    if (rc != HADS_OK)
        return rc;
    return append_row(ifname, hostname, head);
}

// The listing's lines as C strings: a NUL ends the line.
std::optional<std::string> read_listing_line(korvimo::CommandPipe &listing) {
    std::optional<std::string> line = korvimo::read_line(listing.get(), kListingLineBuffer);
    if (line)
        line->resize(korvimo::up_to_nul(*line).size());
    return line;
}

int discover_peer(ValuesRow **head, const PhysHost &peer) {
    std::string host = peer.name;
    std::unique_ptr<korvimo::CommandPipe> listing = start_listing(host);
    if (!*listing)
        return peer_shell_failed(host);
    std::optional<std::string> line = read_listing_line(*listing);
    if (!line)
        return HADS_EINTERNAL;
    if (*line == "permission denied\n") {
        listing->close();
        if (peer.privlinks.empty())
            return HADS_EINTERNAL;
        host = peer.privlinks.front()->name;
        listing = start_listing(host);
        if (!*listing)
            return peer_shell_failed(host);
        line = read_listing_line(*listing);
        if (!line)
            return HADS_EINTERNAL;
    }
    for (; line; line = read_listing_line(*listing)) {
        std::optional<std::string> ifname = ha_interface_name(*line, kPeerPrefix);
        if (!ifname)
            continue;
        if (line->empty() || line->back() != '\n')
            return HADS_EINTERNAL;
        line->pop_back();
        int rc = read_peer_hostname_file(host, *line, *ifname, head);
        if (rc != HADS_OK)
            return rc;
    }
    return HADS_OK;
}

} // namespace

std::optional<std::string> ha_interface_name(std::string_view text, std::string_view prefix) {
    text = korvimo::up_to_nul(text);
    if (text.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    korvimo::LineScanner scan(text.substr(prefix.size()));
    std::optional<std::string_view> word = scan.word();
    if (!word)
        return std::nullopt;
    return std::string(*word);
}

int ha_read_hostname_line(FILE *fp, std::string *host) {
    std::optional<std::string> line = korvimo::read_line(fp, kHostnameLineBuffer);
    if (!line || line->back() != '\n')
        return HADS_EINTERNAL;
    line->pop_back();
    if (korvimo::read_line(fp, kHostnameLineBuffer))
        return HADS_EINTERNAL;
    if (!line->empty() && (line->front() == '#' || korvimo::is_space(line->front())))
        return HADS_EINTERNAL;
    *host = std::move(*line);
    return HADS_OK;
}

int ha_getnetifsfromfiles(ValuesRow **head, PhysHost *peer) {
    if (head == nullptr)
        return HADS_EINTERNAL;
    return korvimo::guard_memory(
        [&] { return peer == nullptr ? discover_local(head) : discover_peer(head, *peer); });
}

std::optional<std::string> ha_hostname_to_netif(const char *host, ValuesRow *rows) {
    if (host == nullptr)
        return std::nullopt;
    for (ValuesRow *row = rows; row != nullptr; row = row->next) {
        char **words = row->words;
        if (words != nullptr && words[0] != nullptr && words[1] != nullptr &&
            std::strcmp(words[1], host) == 0)
            return std::string(words[0]);
    }
    return std::nullopt;
}
