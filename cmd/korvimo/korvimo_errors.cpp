// korvimo_errors.cpp: the error kit; see korvimo_errors.h.
#include "korvimo_errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace korvimo {

int log_failure(int code, const std::string &text, int level) {
    hads_log(level, "%s", text.c_str());
    return code;
}

int print_failure(int code, const std::string &text) {
    std::fputs(text.c_str(), stderr);
    return code;
}

bool close_stream(hads::FilePtr *stream) {
    if (!*stream)
        return true;
    bool clean = std::ferror(stream->get()) == 0;
    return std::fclose(stream->release()) == 0 && clean;
}

int close_checked(hads::FilePtr *stream, const std::string &text) {
    if (close_stream(stream))
        return HADS_OK;
    return log_failure(HADS_EINTERNAL, text);
}

const char *out_of_memory_text() {
    return std::strerror(ENOMEM);
}

void log_out_of_memory() noexcept {
    hads_log(HADS_LOG_FATAL, "%s\n", out_of_memory_text());
}

} // namespace korvimo
