// ctl_text.cpp: escaping and cutting values for messages; see ctl_text.h.
#include "ctl_text.h"

#include <cstdio>

namespace korvimoctl {

namespace {

// The length of the valid UTF-8 sequence at the start of `text` (overlong forms, surrogates and
// code points above U+10FFFF are not valid), or 0.
size_t utf8_length(std::string_view text, unsigned *code_point) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned first = byte(0);
    size_t length = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : first >= 0xc0 ? 2 : 0;
    if (length == 0 || first > 0xf4 || text.size() < length)
        return 0;
    unsigned point = first & (0x7f >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        point = (point << 6) | (byte(i) & 0x3f);
    }
    static const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
        return 0;
    *code_point = point;
    return length;
}

void append_octal(std::string *out, unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\%03o", byte);
    *out += text;
}

void append_escaped(std::string *out, std::string_view value, bool in_quotes) {
    for (size_t i = 0; i < value.size();) {
        auto byte = static_cast<unsigned char>(value[i]);
        unsigned point = 0;
        size_t length = byte < 0x80 ? 1 : utf8_length(value.substr(i), &point);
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
        else if (byte == '"' && in_quotes)
            *out += "\\\"";
        else if (byte < 0x20 || byte == 0x7f)
            append_octal(out, byte);
        else
            out->append(value.substr(i, length));
        i += length;
    }
}

// The first kShownBytes bytes, not ending inside a UTF-8 sequence, or the whole value.
std::string_view shown_part(std::string_view value) {
    if (value.size() <= kShownBytes)
        return value;
    size_t end = kShownBytes;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xc0) == 0x80)
        --end;
    return value.substr(0, end);
}

std::string escaped(std::string_view value, bool in_quotes) {
    std::string out;
    std::string_view part = shown_part(value);
    append_escaped(&out, part, in_quotes);
    if (part.size() < value.size())
        out += "... (" + std::to_string(value.size()) + " bytes)";
    return out;
}

} // namespace

std::string shown(std::string_view value) {
    return escaped(value, false);
}

std::string quoted(std::string_view value) {
    return "\"" + escaped(value, true) + "\"";
}

} // namespace korvimoctl
