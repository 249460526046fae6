// korvimo_dotrhosts.cpp: the root trust file /.rhosts of the local node or of the peer: the test
// for a host's entry, the addition of an entry and the removal of a host's entries.
#include "hads_config.h"
#include "hads_i18n.h"
#include "hads_support.h"
#include "korvimo_child.h"
#include "korvimo_errors.h"
#include "korvimo_line_reading.h"
#include "korvimo_quoting.h"
#include "korvimo_remote.h"
#include "korvimo_remote_operation.h"
#include "korvimo_temp_file.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char *kRhostsPath = "/.rhosts";
constexpr const char *kTempTemplate = "/tmp/korvimo.rhostsXXXX";
constexpr size_t kLineBuffer = 1024;

// ---- Matching a line ----------------------------------------------------------------------

// The first word as "%s" scans it. A NUL ends the line for matching, as it ends a C string.
std::string_view first_word(std::string_view line) {
    line = korvimo::up_to_nul(line);
    size_t begin = 0;
    while (begin < line.size() && korvimo::is_space(line[begin]))
        ++begin;
    size_t end = begin;
    while (end < line.size() && !korvimo::is_space(line[end]))
        ++end;
    return line.substr(begin, end - begin);
}

// The rule of the check and of the local removal: a "+" written before the name still names
// the host, and a "+" alone names none.
bool is_entry_for(std::string_view line, std::string_view host) {
    std::string_view word = first_word(line);
    if (!word.empty() && word.front() == '+')
        word.remove_prefix(1);
    return !word.empty() && word == host;
}

// The rule of the peer's removal: the first word is compared as it stands, and a line without
// a word is not kept.
bool kept_by_peer_removal(std::string_view line, std::string_view host) {
    std::string_view word = first_word(line);
    return !word.empty() && word != host;
}

// An entry for such a name would trust another host (the name's first word), every host ("+"
// alone), or add lines of its own; the check could never find it again either.
bool can_be_entry(std::string_view host) {
    if (host.empty() || host.front() == '+')
        return false;
    for (char c : host) {
        if (korvimo::is_space(c))
            return false;
    }
    return true;
}

// ---- The lines of /.rhosts on one node ----------------------------------------------------

// The local file, or the peer's file read through rsh (whose error output stays visible).
class RhostsReader {
  public:
    static std::unique_ptr<RhostsReader> open_local() {
        hads::FilePtr file(std::fopen(kRhostsPath, "r"));
        if (!file)
            return nullptr;
        auto reader = std::unique_ptr<RhostsReader>(new RhostsReader);
        reader->file_ = std::move(file);
        return reader;
    }

    static std::unique_ptr<RhostsReader> open_peer(const char *peer) {
        auto pipe = std::make_unique<korvimo::CommandPipe>(
            korvimo::peer_command(peer, "/bin/cat /.rhosts 2>/dev/null", ""));
        if (!*pipe)
            return nullptr;
        auto reader = std::unique_ptr<RhostsReader>(new RhostsReader);
        reader->pipe_ = std::move(pipe);
        return reader;
    }

    // NULL peer: the local node.
    static std::unique_ptr<RhostsReader> open(const char *peer) {
        return peer == nullptr ? open_local() : open_peer(peer);
    }

    ~RhostsReader() { close(); }

    std::optional<std::string> next_line() { return korvimo::read_line(stream(), kLineBuffer); }

    // Ends the reading after the last line: true when the text came whole, without a read
    // error and, from the peer, with rsh ending in status 0.
    bool finish_whole() {
        bool whole = std::ferror(stream()) == 0;
        if (pipe_)
            whole = korvimo::exited_ok(pipe_->close()) && whole;
        close();
        return whole;
    }

    // Stops at once, not reading what is left.
    void close() {
        if (pipe_)
            pipe_->close();
        file_.reset();
    }

  private:
    RhostsReader() = default;
    FILE *stream() const { return pipe_ ? pipe_->get() : file_.get(); }

    hads::FilePtr file_;
    std::unique_ptr<korvimo::CommandPipe> pipe_;
};

// ---- The new content, in a temporary file -------------------------------------------------

class RhostsDraft {
  public:
    // Logs its failures.
    static std::optional<RhostsDraft> create() {
        int error = 0;
        auto file = korvimo::TempFile::create(kTempTemplate, &error);
        if (!file) {
            korvimo::log_failure(HADS_EINTERNAL, hads::strprintf(_("cannot open tmp file:  %s\n"),
                                                                 std::strerror(error)));
            return std::nullopt;
        }
        FILE *stream = file->take_stream("w");
        if (stream == nullptr) {
            korvimo::log_failure(HADS_EINTERNAL, _("cannot open tmp file\n"));
            return std::nullopt;
        }
        return RhostsDraft(std::move(*file), stream);
    }

    bool write(std::string_view text) {
        if (text.empty())
            return true;
        if (std::fwrite(text.data(), 1, text.size(), stream_.get()) != text.size())
            return false;
        last_ = text.back();
        return true;
    }

    // True when what was written so far ends in the middle of a line.
    bool line_open() const { return last_ != '\0' && last_ != '\n'; }

    bool flush() { return std::fflush(stream_.get()) == 0 && std::ferror(stream_.get()) == 0; }

    bool close() { return korvimo::close_stream(&stream_); }

    const std::string &path() const { return file_.path(); }

  private:
    RhostsDraft(korvimo::TempFile file, FILE *stream) : file_(std::move(file)), stream_(stream) {}

    korvimo::TempFile file_; // declared first: the stream closes before the file goes
    hads::FilePtr stream_;
    char last_ = '\0';
};

// Copies the lines that keep() accepts, piece by piece, unchanged. False when a write fails.
template <class Keep> bool copy_lines(RhostsReader &reader, RhostsDraft &draft, Keep keep) {
    while (auto line = reader.next_line()) {
        if (keep(*line) && !draft.write(*line))
            return false;
    }
    return true;
}

std::string entry_line(std::string_view host) {
    return std::string(host) + " root\n";
}

int write_back_to_peer(RhostsDraft &draft, const char *peer) {
    if (!draft.close())
        return HADS_EINTERNAL;
    std::string cmdline = "/bin/rcp " + korvimo::shell_quote(draft.path()) + " " +
                          korvimo::shell_quote(std::string(peer) + ":/.rhosts") + " 2>/dev/null";
    return korvimo::exited_ok(korvimo::run_command(cmdline)) ? HADS_OK : HADS_EINTERNAL;
}

// ---- The operations -----------------------------------------------------------------------

int check_entry(const char *host, const char *peer) {
    auto reader = RhostsReader::open(peer);
    if (!reader)
        return HADS_EINTERNAL;
    while (auto line = reader->next_line()) {
        if (is_entry_for(*line, host))
            return HADS_OK;
    }
    return HADS_EINTERNAL;
}

// A last line without its line end is ended first, so that the entry stays a line of its own.
int append_locally(const char *host) {
    hads::FilePtr file(std::fopen(kRhostsPath, "a+"));
    if (!file)
        return HADS_EINTERNAL;
    std::string text = entry_line(host);
    if (std::fseek(file.get(), -1, SEEK_END) == 0 && std::fgetc(file.get()) != '\n')
        text.insert(0, "\n");
    std::fseek(file.get(), 0, SEEK_END); // a write may not follow a read without a seek
    bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    return std::fclose(file.release()) == 0 && written ? HADS_OK : HADS_EINTERNAL;
}

// A copy of an unreadable file must not replace the peer's: the peer would lose its trust in
// every other host.
int append_on_peer(const char *host, const char *peer) {
    auto draft = RhostsDraft::create();
    if (!draft)
        return HADS_EINTERNAL;
    auto reader = RhostsReader::open_peer(peer);
    if (!reader)
        return HADS_EINTERNAL;
    if (!copy_lines(*reader, *draft, [](std::string_view) { return true; }) ||
        !reader->finish_whole())
        return HADS_EINTERNAL;
    if (draft->line_open() && !draft->write("\n"))
        return HADS_EINTERNAL;
    if (!draft->write(entry_line(host)))
        return HADS_EINTERNAL;
    return write_back_to_peer(*draft, peer);
}

// /.rhosts is rewritten in place by cat so that it keeps its inode, owner and mode.
int remove_locally(RhostsDraft &draft, const char *host) {
    auto reader = RhostsReader::open_local();
    if (!reader)
        return HADS_EINTERNAL;
    auto keep = [host](std::string_view line) { return !is_entry_for(line, host); };
    if (!copy_lines(*reader, draft, keep) || !reader->finish_whole() || !draft.flush())
        return HADS_EINTERNAL;
    std::string cmdline =
        "/bin/cat " + korvimo::shell_quote(draft.path()) + " >/.rhosts 2>/dev/null";
    return korvimo::exited_ok(korvimo::run_command(cmdline)) ? HADS_OK : HADS_EINTERNAL;
}

int remove_on_peer(RhostsDraft &draft, const char *host, const char *peer) {
    auto reader = RhostsReader::open_peer(peer);
    if (!reader)
        return HADS_EINTERNAL;
    auto keep = [host](std::string_view line) { return kept_by_peer_removal(line, host); };
    if (!copy_lines(*reader, draft, keep) || !reader->finish_whole())
        return HADS_EINTERNAL;
    return write_back_to_peer(draft, peer);
}

int add_entry(const char *host, const char *peer) {
    if (!can_be_entry(host))
        return HADS_EINTERNAL;
    if (check_entry(host, peer) == HADS_OK)
        return HADS_OK;
    return peer == nullptr ? append_locally(host) : append_on_peer(host, peer);
}

// The temporary file comes first: when it cannot be made, the answer is 19 even for a host
// without an entry.
int remove_entries(const char *host, const char *peer) {
    auto draft = RhostsDraft::create();
    if (!draft)
        return HADS_EINTERNAL;
    if (check_entry(host, peer) != HADS_OK)
        return HADS_OK;
    return peer == nullptr ? remove_locally(*draft, host) : remove_on_peer(*draft, host, peer);
}

// No exception leaves an operation; the owners above have closed and removed what was open.
template <class Operation>
int guarded(const char *host, const char *peer, Operation operation) noexcept {
    if (host == nullptr || !korvimo::is_usable_peer(peer))
        return HADS_EINTERNAL;
    return korvimo::guarded_operation([&] { return operation(host, peer); });
}

} // namespace

int ha_dotrhosts_check(const char *host, const char *peer) {
    return guarded(host, peer, check_entry);
}

int ha_dotrhosts_update(const char *host, const char *peer) {
    return guarded(host, peer, add_entry);
}

int ha_dotrhosts_remove(const char *host, const char *peer) {
    return guarded(host, peer, remove_entries);
}
