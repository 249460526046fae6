// korvimo_line_reading.cpp: the line reader; see korvimo_line_reading.h.
#include "korvimo_line_reading.h"

#include <cctype>

namespace korvimo {

std::optional<std::string> read_line(FILE *fp, size_t size) {
    return read_line_from([fp] { return std::getc(fp); }, size);
}

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace korvimo
