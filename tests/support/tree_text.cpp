// tree_text.cpp: trees read from text, and one walk over a keyword tree that spells each entry
// in the notation asked for.
#include "tree_text.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace korvimo_test {

namespace {

// Reads trees from text through a temporary stream and spells trees as a single line of text that
// a test can compare. The public functions at the end differ just in the Style they pass; walk()
// does the recursion and the braces, and head_of() spells what stands before them. A value a of 1
// followed by a block b holding c of 2 gives a="1" b{c="2"} when quoted and a=1;b{c=2;} as
// statements.
enum class Notation { Quoted, QuotedWithCounts, Lines, Statements };

struct Style {
    Notation notation;
    // Must be set for Lines, where head_of() dereferences it unchecked; the other notations leave
    // it null.
    const hads::LinePlaces *places = nullptr;
};

std::string text_or_dash(const char *text) {
    return text != nullptr ? std::string(text) : "-";
}

std::string line_of(const KvNode *entry, const hads::LinePlaces &places) {
    auto found = places.entry_line.find(entry);
    return found != places.entry_line.end() ? std::to_string(found->second) : "?";
}

// The value is an array of strings ended by a null pointer; a null array gives the empty string,
// as an empty one does.
std::string words_text(const KvNode *entry, bool quoted) {
    std::string out;
    char *const *words = static_cast<char *const *>(entry->value);
    for (char *const *word = words; word != nullptr && *word != nullptr; ++word)
        out += std::string(word == words ? "" : " ") +
               (quoted ? "\"" + std::string(*word) + "\"" : std::string(*word));
    return out;
}

std::string quoted_value(const KvNode *entry) {
    if (entry->value == nullptr)
        return "=-";
    if (entry->type == KV_VALUE)
        return "=\"" + std::string(static_cast<const char *>(entry->value)) + "\"";
    return "=(" + words_text(entry, true) + ")";
}

std::string statement_value(const KvNode *entry) {
    if (entry->type == KV_VALUE)
        return "=" + text_or_dash(static_cast<const char *>(entry->value)) + ";";
    // A null list comes out as =[]; here, while quoted_value() tells it apart as =-.
    return "=[" + words_text(entry, false) + "];";
}

// The entry's key and what follows it but a block's entries.
std::string head_of(const KvNode *entry, const Style &style) {
    std::string out = entry->key != nullptr ? entry->key : "?";
    switch (style.notation) {
    case Notation::Lines:
        // Returns before the type is looked at, so values are left out and an entry reads like
        // key@3.
        return out + "@" + line_of(entry, *style.places);
    case Notation::QuotedWithCounts:
        out += "#" + std::to_string(entry->count);
        break;
    case Notation::Quoted:
    case Notation::Statements:
        break;
    }
    bool statements = style.notation == Notation::Statements;
    if (entry->type == KV_VALUE || entry->type == KV_LIST)
        return out + (statements ? statement_value(entry) : quoted_value(entry));
    if (entry->type != KV_BLOCK)
        return out + (statements ? "?" : "?type" + std::to_string(entry->type));
    return out;
}

void walk(const KvNode *list, const Style &style, std::string &out) {
    for (const KvNode *entry = list; entry != nullptr; entry = entry->next) {
        // The first entry of each level gets no blank before it, and statements need none since
        // they end in ; or }.
        if (entry != list && style.notation != Notation::Statements)
            out += ' ';
        out += head_of(entry, style);
        if (entry->type == KV_BLOCK) {
            out += '{';
            // A block with a null value ends the loop at once and yields {}.
            walk(static_cast<const KvNode *>(entry->value), style, out);
            out += '}';
        }
    }
}

std::string text_in(const KvNode *list, const Style &style) {
    std::string out;
    walk(list, style, out);
    return out;
}

} // namespace

ReadTree read_tree(const std::string &text) {
    FILE *stream = std::tmpfile();
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr)
        return {-1, nullptr};
    EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), stream), text.size());
    // Besides going back to the start, this is the positioning call C requires between writing and
    // reading one stream.
    std::rewind(stream);
    KvNode *head = nullptr;
    int status = hads_parseconfig(stream, &head);
    std::fclose(stream);
    // The head is handed over whatever the status, so a test can look at both.
    return {status, hads::KvChainPtr(head)};
}

std::string tree_text(const KvNode *list) {
    return text_in(list, {Notation::Quoted});
}

std::string tree_text_with_counts(const KvNode *list) {
    return text_in(list, {Notation::QuotedWithCounts});
}

std::string tree_lines_text(const KvNode *list, const hads::LinePlaces &places) {
    return text_in(list, {Notation::Lines, &places});
}

std::string tree_statements_text(const KvNode *list) {
    return text_in(list, {Notation::Statements});
}

} // namespace korvimo_test
