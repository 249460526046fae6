// korvimo_netif_discovery.cpp: interface discovery: the /etc/hostname.<interface> files of the
// local node or of the peer read into rows (interface, host name), and the lookup of a host's
// interface.
#include "korvimo_netif_discovery.h"
#include "hads_config.h"
#include "hads_i18n.h"
#include "hads_log.h"
#include "hads_support.h"
#include "korvimo_child.h"
#include "korvimo_errors.h"
#include "korvimo_line_reading.h"
#include "korvimo_output_places.h"
#include "korvimo_quoting.h"
#include "korvimo_scan.h"

#include <cstring>
#include <dirent.h>
#include <memory>

namespace {

constexpr size_t kHostnameLineBuffer = 256;
constexpr size_t kListingLineBuffer = 1024;
constexpr std::string_view kLocalPrefix = "hostname.";
constexpr std::string_view kPeerPrefix = "/etc/hostname.";
// What is read of one command on the peer: its listing, or what is left of a hostname file
// after its first two lines. The peer controls both; a file linked to /dev/zero is not read
// for ever.
constexpr size_t kPeerOutputCap = 1024 * 1024;
// How much of the remote shell's own words a warning quotes.
constexpr size_t kQuotedWordsMax = 1024;

int append_row(const std::string &ifname, const std::string &host, ValuesRow **head) {
    std::string text = ifname + " " + host;
    if (ha_alloc_values_row(text.c_str(), 2, head) != 0)
        return HADS_ENOMEM;
    return HADS_OK;
}

// ---- Local node ---------------------------------------------------------------------------

int read_local_hostname_file(const std::string &path, const std::string &ifname, ValuesRow **head) {
    bool not_regular = false;
    hads::FilePtr fp(korvimo::open_local_input(path.c_str(), &not_regular));
    if (!fp && not_regular) {
        hads_log(HADS_LOG_FATAL, "%s", korvimo::not_a_regular_file(path.c_str()).c_str());
        return HADS_EINTERNAL;
    }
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

// The output of a command on the peer, of which at most kPeerOutputCap bytes are read by
// line() and drain() together. Going, it reads what is left up to the cap and closes the pipe;
// a child still writing then ends on a broken pipe.
class PeerOutput {
  public:
    explicit PeerOutput(const std::string &cmdline) : pipe_(cmdline) {}
    PeerOutput(const PeerOutput &) = delete;
    PeerOutput &operator=(const PeerOutput &) = delete;
    ~PeerOutput() {
        drain();
        pipe_.close();
    }

    explicit operator bool() const { return static_cast<bool>(pipe_); }
    FILE *get() const { return pipe_.get(); }
    // A line as korvimo::read_line reads it with a buffer of `size` bytes; nullopt at the end
    // of the output or at the cap.
    std::optional<std::string> line(size_t size) {
        return korvimo::read_line_from([this] { return next_byte(); }, size);
    }
    // Reads and discards the rest of the output; false when it is longer than the cap.
    bool drain() {
        while (next_byte() != EOF) {
        }
        return !over_cap_;
    }
    bool over_cap() const { return over_cap_; }
    // Closes the pipe without reading further; the wait status (-1 when it was not open).
    int close() { return pipe_.close(); }

  private:
    int next_byte() {
        if (pipe_.get() == nullptr || over_cap_)
            return EOF;
        int c = std::getc(pipe_.get());
        if (c != EOF && ++read_ > kPeerOutputCap) {
            over_cap_ = true;
            return EOF;
        }
        return c;
    }

    korvimo::CommandPipe pipe_;
    size_t read_ = 0;
    bool over_cap_ = false;
};

std::unique_ptr<PeerOutput> start_listing(const std::string &host) {
    return std::make_unique<PeerOutput>(
        korvimo::peer_command(host, "/bin/ls /etc/hostname.* 2>/dev/null", "2>&1"));
}

int read_peer_hostname_file(const std::string &host, const std::string &path,
                            const std::string &ifname, ValuesRow **head) {
    PeerOutput cat(korvimo::peer_command(
        host, "/bin/cat " + korvimo::shell_quote(path) + " 2>/dev/null", "2>/dev/null"));
    if (!cat)
        return peer_shell_failed(host);
    std::string hostname;
    int rc = ha_read_hostname_line(cat.get(), &hostname);
    if (!cat.drain()) {
        hads_log(HADS_LOG_FATAL, _("\"%s\" of \"%s\" is longer than %zu bytes\n"), path.c_str(),
                 host.c_str(), kPeerOutputCap);
        return HADS_EINTERNAL;
    }
    if (rc != HADS_OK)
        return rc;
    return append_row(ifname, hostname, head);
}

// The listing's lines as C strings: a NUL ends the line.
std::optional<std::string> read_listing_line(PeerOutput &listing) {
    std::optional<std::string> line = listing.line(kListingLineBuffer);
    if (line)
        line->resize(korvimo::up_to_nul(*line).size());
    return line;
}

int listing_too_long(const std::string &host) {
    hads_log(HADS_LOG_FATAL,
             _("the listing of the hostname files of \"%s\" is longer than %zu bytes\n"),
             host.c_str(), kPeerOutputCap);
    return HADS_EINTERNAL;
}

// A listing that named no hostname file from a remote shell that failed: the administrator
// sees the cause (unknown host, refusal, no connection) in the shell's own words, not only its
// consequence. The run goes on as before.
void warn_when_the_shell_failed(PeerOutput *listing, const std::string &host,
                                const std::string &words) {
    int status = listing->close();
    if (korvimo::exited_ok(status))
        return;
    if (words.empty())
        hads_log(HADS_LOG_WARNING, _("the remote shell to \"%s\" failed and gave no reason\n"),
                 host.c_str());
    else
        hads_log(HADS_LOG_WARNING, _("the remote shell to \"%s\" failed: %s\n"), host.c_str(),
                 words.c_str());
}

// Adds a listing line that names no hostname file to the words a warning may quote.
void keep_words(std::string_view line, std::string *words) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.empty() || words->size() >= kQuotedWordsMax)
        return;
    if (!words->empty())
        *words += ' ';
    *words += line.substr(0, kQuotedWordsMax - words->size());
}

int discover_peer(ValuesRow **head, const PhysHost &peer) {
    std::string host = peer.name;
    std::unique_ptr<PeerOutput> listing = start_listing(host);
    if (!*listing)
        return peer_shell_failed(host);
    std::optional<std::string> line = read_listing_line(*listing);
    if (!line) {
        warn_when_the_shell_failed(listing.get(), host, "");
        return HADS_EINTERNAL;
    }
    if (*line == "permission denied\n") {
        listing->close();
        if (peer.privlinks.empty())
            return HADS_EINTERNAL;
        host = peer.privlinks.front()->name;
        listing = start_listing(host);
        if (!*listing)
            return peer_shell_failed(host);
        line = read_listing_line(*listing);
        if (!line) {
            warn_when_the_shell_failed(listing.get(), host, "");
            return HADS_EINTERNAL;
        }
    }
    bool named_a_file = false;
    std::string words;
    for (; line; line = read_listing_line(*listing)) {
        std::optional<std::string> ifname = ha_interface_name(*line, kPeerPrefix);
        if (!ifname) {
            keep_words(*line, &words);
            continue;
        }
        named_a_file = true;
        if (line->empty() || line->back() != '\n')
            return HADS_EINTERNAL;
        line->pop_back();
        int rc = read_peer_hostname_file(host, *line, *ifname, head);
        if (rc != HADS_OK)
            return rc;
    }
    if (listing->over_cap())
        return listing_too_long(host);
    if (!named_a_file)
        warn_when_the_shell_failed(listing.get(), host, words);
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
