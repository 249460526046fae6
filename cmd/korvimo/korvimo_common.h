// korvimo_common.h: the process-wide values of a run and the mechanisms every module of the
// tool shares: shell quoting, child commands (korvimo_child.h), temporary files, line reader.
#ifndef KORVIMO_COMMON_H
#define KORVIMO_COMMON_H

#include "hads_config.h"
#include "hads_log.h"
#include "hads_support.h"
#include "korvimo_child.h"

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>

// The process-wide values of a run: progname is set by the executable before anything is
// logged; localnodename and pkg_basedir by the run (korvimo_run.h) from its inputs.
extern const char *progname;      // base name of the first command-line word
extern const char *localnodename; // the local node's name, as uname reports it
extern const char *pkg_basedir;   // option -p, or NULL

namespace korvimo {

// ---- Process-wide values ------------------------------------------------------------------

// progname = name; the text must outlive every later log line.
void set_progname(const char *name);
// localnodename and pkg_basedir (NULL for nullopt) = copies of these values, valid until the
// next call.
void set_run_values(std::string_view nodename, const std::optional<std::string> &basedir);

// ---- Shell quoting ------------------------------------------------------------------------

// One single-quoted shell word whose value is exactly `word`: each ' becomes '\''.
std::string shell_quote(std::string_view word);

// The local command line that has the peer run `/sbin/sh -c REMOTE` through `/bin/rsh -n`.
// REMOTE is a command line for the peer's /sbin/sh (names inside it quoted with shell_quote);
// it is quoted once for the peer's login shell, which rsh hands the joined words to, and the
// whole is quoted for the local shell. local_redirect ("2>&1", "2>/dev/null" or empty) applies
// to rsh itself.
std::string peer_command(std::string_view peer, std::string_view remote,
                         std::string_view local_redirect);

// ---- Temporary files ----------------------------------------------------------------------

// A file made from a template whose trailing X's are replaced by a unique suffix, created
// O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC with mode 0644; a taken name gives a new
// name. The owner removes the file when it goes, and when any signal that a handler can catch
// ends the process (those the process has not set a handler for or ignored already), only in
// the process that made it.
class TempFile {
  public:
    // Returns the new file, or nullopt with *error set to the errno of the failed creation.
    static std::optional<TempFile> create(std::string_view name_template, int *error);

    TempFile(TempFile &&other) noexcept;
    TempFile &operator=(TempFile &&) = delete;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile();

    // The file's name; after drop_name(), the path of a descriptor the owner keeps.
    const std::string &path() const { return path_; }
    // Removes the name now while the file stays usable: from then on path() is
    // "/proc/self/fd/N" of a second descriptor the owner keeps open, through which the file
    // can still be opened by path until remove() or the owner goes. A signal that cannot be
    // caught (SIGKILL) then leaves nothing; it can leave the file only between its creation
    // and this call. Call it before take_stream(). Where the host does not show a process's
    // descriptors there, the name stays until remove().
    void drop_name();
    // The open descriptor; owned by the TempFile until take_stream().
    int fd() const { return fd_.get(); }
    // A stream on the descriptor (fdopen with mode), which then owns it; nullptr on failure,
    // the descriptor staying with the TempFile.
    FILE *take_stream(const char *mode);
    // Removes the file now (the destructor then does nothing).
    void remove();

  private:
    TempFile(std::string path, int fd);
    std::string path_;
    hads::UniqueFd fd_;
    hads::UniqueFd kept_; // after drop_name(): the descriptor path() names
    int slot_ = -1;       // entry in the signal-cleanup table
};

// ---- Reading lines ------------------------------------------------------------------------

// The text of a line up to its first NUL: what the C string functions see of it.
inline std::string_view up_to_nul(std::string_view line) {
    return line.substr(0, line.find('\0'));
}

// White space as isspace sees it in the C locale's byte classes.
bool is_space(char c);

// Reads what fgets with a buffer of `size` bytes would: at most size - 1 bytes, up to and
// including the first newline. NUL bytes are kept. nullopt when nothing could be read (end of
// input or error).
std::optional<std::string> read_line(FILE *fp, size_t size = 1024);

// The same reading from any source of bytes: next() gives the next byte or EOF.
template <class NextByte>
std::optional<std::string> read_line_from(NextByte next, size_t size = 1024) {
    std::string line;
    while (line.size() + 1 < size) {
        int c = next();
        if (c == EOF)
            break;
        line += static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (line.empty())
        return std::nullopt;
    return line;
}

// ---- Error kit ------------------------------------------------------------------------------

// Logs `text` (a catalogue text already looked up and formatted) at `level` and returns `code`.
int log_failure(int code, const std::string &text, int level = HADS_LOG_FATAL);
// Writes `text` to standard error as it stands (the failures the log does not carry) and
// returns `code`.
int print_failure(int code, const std::string &text);

// Closes the stream *stream holds (true when it holds none). False when the stream's error
// indicator was set before (a failed write or read), or its flush or close fails; the stream is
// closed in every case and *stream is empty afterwards.
bool close_stream(hads::FilePtr *stream);
// close_stream with a failure logged once at level 5 as `text`: HADS_OK or HADS_EINTERNAL.
int close_checked(hads::FilePtr *stream, const std::string &text);

// The host's text for the out-of-memory error, and that text logged at level 5.
const char *out_of_memory_text();
void log_out_of_memory() noexcept;

// Runs `body`, which returns a result code; memory running out inside it is logged with the
// host's text and gives `code` (HADS_ENOMEM unless the caller's interface says otherwise).
// Other exceptions pass.
template <class Body> int guard_memory(Body &&body, int code = HADS_ENOMEM) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        log_out_of_memory();
        return code;
    }
}

// ---- Remote administration ----------------------------------------------------------------

// True for a name that a command would take for an option (it begins with "-").
bool looks_like_option(std::string_view name);

// The peer of a remote administration operation: NULL (the local node), or a host name that
// rsh and rcp cannot take for an option.
bool is_usable_peer(const char *peer);

// Runs the body of a remote administration operation: no exception gets out, memory running
// out is logged with the host's text, and any exception gives 19.
template <class Operation> int guarded_operation(Operation operation) noexcept {
    try {
        return guard_memory(operation, HADS_EINTERNAL);
    } catch (...) {
        return HADS_EINTERNAL;
    }
}

} // namespace korvimo

#endif // KORVIMO_COMMON_H
