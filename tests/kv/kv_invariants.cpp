// kv_invariants.cpp: the rules every parsed tree keeps; see kv_invariants.h.
#include "kv_invariants.h"

#include <string_view>

namespace kv_test {

namespace {

// Walks a parsed tree and returns a description of the first broken rule, or an empty string if
// there is none. The walk starts outside any block; check_list goes along the siblings and
// check_entry tests key, count and value, returning to check_list for the contents of a block.
// Each level passes a non-empty result up unchanged, so the first problem found ends the walk.
constexpr size_t max_text = 1023;
constexpr int max_blocks = 64;

// A fixed set that does not depend on the locale and also works for negative char values, which
// std::isspace does not accept.
bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string check_key(const char *key) {
    if (key == nullptr)
        return "entry without key";
    std::string_view k(key);
    if (k.empty() || k.size() > max_text)
        return "key length " + std::to_string(k.size());
    // The cast in the message reports a byte above 127 as a positive number, such as 233 for 0xe9.
    for (char c : k)
        if (!((c >= 'A' && c <= 'Z') || c == '_'))
            return "key character " + std::to_string(static_cast<unsigned char>(c));
    return "";
}

// A word of a list, or the whole text of a value: blanks are allowed only in a value text.
std::string check_text(std::string_view text, bool blanks_allowed) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A semicolon ends a value and a quote separates words, even after a backslash, so neither
        // can be part of stored text.
        if (c == ';' || c == '"')
            return "separator in value";
        if (is_white(c) && (c != ' ' || !blanks_allowed))
            return "white space in value";
        if (c == ' ' && (i == 0 || i + 1 == text.size() || text[i + 1] == ' '))
            return "blank at an edge or doubled";
    }
    return "";
}

// Declared early because check_entry and check_list call each other.
std::string check_list(const KvNode *list, int blocks);

std::string check_entry(const KvNode *entry, int blocks) {
    if (std::string problem = check_key(entry->key); !problem.empty())
        return problem;
    // Holds only for a tree fresh from the reader, before anything has filled in the counts.
    if (entry->count != 0)
        return "count set by the reader";
    switch (entry->type) {
    case KV_VALUE: {
        if (entry->value == nullptr)
            return "value NULL";
        std::string_view text(static_cast<const char *>(entry->value));
        if (text.size() > max_text)
            return "value too long";
        // At the start of a value the reader takes { as opening a block and skips =; later in the
        // text both are ordinary characters.
        if (!text.empty() && (text[0] == '{' || text[0] == '='))
            return "value begins with { or =";
        if (text.find(' ') != std::string_view::npos)
            return "blank in a one-word value";
        return check_text(text, false);
    }
    case KV_LIST: {
        auto words = static_cast<char *const *>(entry->value);
        // The word array ends with a null pointer. A single word must be stored as KV_VALUE, so a
        // list needs at least two.
        if (words == nullptr || words[0] == nullptr || words[1] == nullptr)
            return "list of fewer than two words";
        if (words[0][0] == '{' || words[0][0] == '=')
            return "list begins with { or =";
        size_t length = 0;
        for (char *const *word = words; *word != nullptr; ++word) {
            std::string_view w(*word);
            if (w.empty())
                return "empty word";
            if (std::string problem = check_text(w, false); !problem.empty())
                return problem;
            // Counts the words as if joined by one blank: 512 one-letter words make 512 + 511 =
            // 1023, just within the limit.
            length += w.size() + (word == words ? 0 : 1);
        }
        return length > max_text ? "list text too long" : "";
    }
    case KV_BLOCK:
        // blocks is the number of blocks around this entry: with 63 a further block is accepted,
        // with 64 it is refused. This also bounds the recursion.
        if (blocks + 1 > max_blocks)
            return "blocks nested too deep";
        return check_list(static_cast<const KvNode *>(entry->value), blocks + 1);
    default:
        return "type " + std::to_string(entry->type);
    }
}

std::string check_list(const KvNode *list, int blocks) {
    // A null list is sound, which covers both an empty tree and an empty block.
    for (const KvNode *entry = list; entry != nullptr; entry = entry->next)
        if (std::string problem = check_entry(entry, blocks); !problem.empty())
            return problem;
    return "";
}

} // namespace

std::string invariant_violation(const KvNode *list) {
    return check_list(list, 0);
}

} // namespace kv_test
