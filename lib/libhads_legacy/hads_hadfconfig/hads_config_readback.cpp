// hads_config_readback.cpp: which values the reader gives back exactly as the writer writes
// them; the writer and the tree builders refuse every other value.
#include "hads_config_private.h"

#include <array>
#include <cstring>
#include <string_view>

namespace hads {

namespace {

// The reader keeps at most this many characters of a value.
constexpr size_t max_value = 1023;

// White space ends a word, ';' ends the value and '"' reads as a blank. One lookup a character:
// the writer checks every value of the file.
constexpr std::array<bool, 256> make_word_breaks() {
    std::array<bool, 256> breaks{};
    for (unsigned char c : std::string_view(" \t\n\v\f\r;\""))
        breaks[c] = true;
    return breaks;
}

constexpr std::array<bool, 256> word_breaks = make_word_breaks();

bool breaks_a_word(char c) {
    return word_breaks[static_cast<unsigned char>(c)];
}

bool is_whole_word(const char *word) {
    for (const char *c = word; *c != '\0'; ++c)
        if (breaks_a_word(*c))
            return false;
    return true;
}

// Before the first character of a value the reader opens a block at '{' and skips '='.
bool starts_well(const char *text) {
    return text[0] != '{' && text[0] != '=';
}

} // namespace

bool value_reads_back(const char *value) {
    if (value == nullptr)
        return true;
    return is_whole_word(value) && starts_well(value) && std::strlen(value) <= max_value;
}

bool words_read_back(char *const *words) {
    if (words == nullptr || words[0] == nullptr || words[1] == nullptr || !starts_well(words[0]))
        return false;
    size_t length = 0;
    for (char *const *word = words; *word != nullptr; ++word) {
        if (**word == '\0' || !is_whole_word(*word))
            return false;
        length += std::strlen(*word) + (word != words ? 1 : 0);
        if (length > max_value)
            return false;
    }
    return true;
}

} // namespace hads
