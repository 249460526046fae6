// hads_support.cpp: the printf-style formatter; see hads_support.h.
#include "hads_support.h"

namespace hads {

std::string vstrprintf(const char *format, va_list args) {
    va_list probe;
    // Measuring uses up a va_list, so it works on a copy and args stays fresh for the writing
    // pass.
    va_copy(probe, args);
    int length = std::vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    // An encoding error (negative) also comes back as an empty string.
    if (length <= 0)
        return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    // For "abc", length 3, the bound is 4: the terminator lands on the string's own.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string strprintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vstrprintf(format, args);
    va_end(args);
    return text;
}

} // namespace hads
