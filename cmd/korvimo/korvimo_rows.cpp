// korvimo_rows.cpp: rows of words, the list that interface discovery fills with one row per
// hostname file.
#include "korvimo_rows.h"

#include "hads_config.h"
#include "korvimo_line_reading.h"

#include <cstdlib>
#include <cstring>

namespace {

void free_words(char **words) {
    if (words == nullptr)
        return;
    for (char **w = words; *w != nullptr; ++w)
        std::free(*w);
    std::free(words);
}

// Fills the cells of `words` with the first `limit` words of `text`; false when a copy fails
// (the words copied so far stay in their cells for the caller to free).
bool copy_words(const char *text, int limit, char **words) {
    const char *p = text;
    for (int i = 0; i < limit; ++i) {
        while (*p != '\0' && korvimo::is_space(*p))
            ++p;
        if (*p == '\0')
            break;
        const char *start = p;
        while (*p != '\0' && !korvimo::is_space(*p))
            ++p;
        words[i] = strndup(start, static_cast<size_t>(p - start));
        if (words[i] == nullptr)
            return false;
    }
    return true;
}

} // namespace

int ha_count_words(const char *text) {
    if (text == nullptr)
        return 0;
    int count = 0;
    bool in_word = false;
    for (const char *p = text; *p != '\0'; ++p) {
        if (korvimo::is_space(*p)) {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++count;
        }
    }
    return count;
}

int ha_alloc_values_row(const char *text, int limit, ValuesRow **head) {
    bool has_text = text != nullptr && *text != '\0';
    if (limit < 0)
        limit = 0;
    if (limit == 0 && has_text)
        limit = ha_count_words(text);
    auto *row = static_cast<ValuesRow *>(std::calloc(1, sizeof(ValuesRow)));
    if (row == nullptr)
        return HADS_EINTERNAL;
    row->words = static_cast<char **>(std::calloc(static_cast<size_t>(limit) + 1, sizeof(char *)));
    if (row->words == nullptr || (has_text && !copy_words(text, limit, row->words))) {
        free_words(row->words);
        std::free(row);
        return HADS_EINTERNAL;
    }
    ValuesRow **link = head;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = row;
    return HADS_OK;
}

void ha_free_values_row(ValuesRow **head, int flags) {
    if (head == nullptr || *head == nullptr)
        return;
    ValuesRow *row = *head;
    *head = row->next;
    if ((flags & HA_FREE_WORDS) != 0)
        free_words(row->words);
    else
        std::free(row->words);
    std::free(row);
}

ValuesRow **ha_free_all_values_rows(ValuesRow **head, int flags) {
    while (head != nullptr && *head != nullptr)
        ha_free_values_row(head, flags);
    return head;
}
