// korvimo_line_reading.h: lines read as fgets reads them (NUL bytes kept), and the byte classes
// the readers of the tool's files use.
#ifndef KORVIMO_LINE_READING_H
#define KORVIMO_LINE_READING_H

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace korvimo {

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

} // namespace korvimo

#endif // KORVIMO_LINE_READING_H
