// korvimo_errors.h: the error kit: failures logged or printed with their result code, streams
// closed with their errors seen, and memory running out turned into a result.
#ifndef KORVIMO_ERRORS_H
#define KORVIMO_ERRORS_H

#include "hads_config.h"
#include "hads_log.h"
#include "hads_support.h"

#include <new>
#include <string>

namespace korvimo {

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

} // namespace korvimo

#endif // KORVIMO_ERRORS_H
