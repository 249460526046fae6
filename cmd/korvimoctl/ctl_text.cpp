// ctl_text.cpp: escaping and cutting values for messages; see ctl_text.h.
#include "ctl_text.h"

#include <cstdio>

namespace korvimoctl {

namespace {

void append_octal(std::string *out, unsigned char byte) {
    char text[8];
    // Three digits always, so a digit following in the value cannot be read as part of the escape:
    // 0x1b becomes \033.
    std::snprintf(text, sizeof text, "\\%03o", byte);
    *out += text;
}

// Walks the value one character at a time, not byte by byte, so that a valid multibyte character
// is copied whole.
void append_escaped(std::string *out, std::string_view value, bool quoting) {
    for (size_t i = 0; i < value.size();) {
        auto byte = static_cast<unsigned char>(value[i]);
        unsigned point = 0;
        size_t length = utf8_sequence(value.substr(i), &point);
        // A C1 character is escaped byte by byte: U+0085, the bytes 0xc2 0x85, becomes \302\205.
        // An invalid byte is escaped alone and the walk resumes at the next one, so a valid
        // character right after it is still found.
        if (byte >= 0x80 && (length == 0 || (point >= 0x80 && point <= 0x9f))) {
            for (size_t k = 0; k < (length == 0 ? 1 : length); ++k)
                append_octal(out, static_cast<unsigned char>(value[i + k]));
            i += length == 0 ? 1 : length;
            continue;
        }
        if (byte == '\n')
            *out += "\\n";
        else if (byte == '\t')
            *out += "\\t";
        else if (byte == '\r')
            *out += "\\r";
        else if (byte == '\\')
            *out += "\\\\";
        else if (byte == '"' && quoting)
            *out += "\\\"";
        else if (byte < 0x20 || byte == 0x7f)
            append_octal(out, byte);
        else
            out->append(value.substr(i, length));
        // At least 1 here, since an ASCII byte has length 1 and a length of 0 was handled above;
        // the loop therefore ends.
        i += length;
    }
}

// The first kShownBytes bytes, not ending inside a UTF-8 sequence, or the whole value.
std::string_view shown_part(std::string_view value) {
    if (value.size() <= kShownBytes)
        return value;
    size_t end = kShownBytes;
    // value[end] is the first byte left out. While it is a continuation byte the cut would split a
    // character, so it moves back: with a three-byte character at 198 to 200, end goes from 200 to
    // 198.
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xc0) == 0x80)
        --end;
    return value.substr(0, end);
}

// The cut comes before the escaping, so the limit counts bytes of the value and no escape is
// split; the result can be up to four times as long.
std::string cut_and_escaped(std::string_view value, bool quoting) {
    std::string out;
    std::string_view part = shown_part(value);
    append_escaped(&out, part, quoting);
    if (part.size() < value.size())
        out += "... (" + std::to_string(value.size()) + " bytes)";
    return out;
}

} // namespace

size_t utf8_sequence(std::string_view text, unsigned *code_point) {
    if (text.empty())
        return 0;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned first = byte(0);
    if (first < 0x80) {
        *code_point = first;
        return 1;
    }
    // The first byte gives the length; 0x80 to 0xbf are continuation bytes and cannot start a
    // sequence.
    size_t length = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : first >= 0xc0 ? 2 : 0;
    if (length == 0 || first > 0xf4 || text.size() < length)
        return 0;
    // Keeps the first byte's payload bits, and each further byte adds six: 0xe2 0x82 0xac gives
    // 0x2, then 0x82, then 0x20ac.
    unsigned point = first & (0x7f >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        point = (point << 6) | (byte(i) & 0x3f);
    }
    // The smallest code point that needs each length, indexed by length: 0xc0 0xaf decodes to
    // 0x2f, below 0x80, and is refused as overlong.
    static const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
        return 0;
    *code_point = point;
    return length;
}

bool is_utf8(std::string_view text) {
    unsigned point = 0;
    for (size_t i = 0, length = 0; i < text.size(); i += length) {
        length = utf8_sequence(text.substr(i), &point);
        if (length == 0)
            return false;
    }
    return true;
}

std::string shown(std::string_view value) {
    return cut_and_escaped(value, false);
}

std::string escaped(std::string_view text) {
    std::string out;
    append_escaped(&out, text, false);
    return out;
}

std::string in_quotes(std::string_view value) {
    // The note on a cut value's size also ends up inside the quotes.
    return "\"" + cut_and_escaped(value, true) + "\"";
}

} // namespace korvimoctl
