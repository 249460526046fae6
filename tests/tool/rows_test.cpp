// rows_test.cpp: rows of words: counting, making rows with and without a word limit, and
// releasing rows with and without their words.
#include "korvimo.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Exercises the row functions on raw C structures: counting words, building rows and releasing
// them. A row holds a null-terminated array of word pointers and a link to the next row, and this
// helper copies the words out for comparison. ha_alloc_values_row appends through the address of
// the list head, and the free functions update that same head.
std::vector<std::string> words_of(const ValuesRow *row) {
    std::vector<std::string> words;
    for (char **w = row->words; *w != nullptr; ++w)
        words.emplace_back(*w);
    return words;
}

TEST(CountWords, RunsOfNonWhiteSpace) {
    struct Case {
        const char *text;
        int words;
    } cases[] = {
        {nullptr, 0},      {"", 0},           {" \t\n\v\f\r", 0}, {"a", 1},
        {" a  b\tc\n", 3}, {"if0 phys-a", 2}, {"x\ry", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "NULL" : c.text);
        EXPECT_EQ(ha_count_words(c.text), c.words);
    }
}

TEST(ValuesRow, WordLimitAndCells) {
    // A limit of 0 takes all the words and makes one cell for each. A positive limit fixes the
    // number of cells: with 2, "if0 phys-a extra" loses its third word, and with 3, "a" leaves two
    // cells null.
    struct Case {
        const char *text;
        int limit;
        std::vector<std::string> words;
        size_t cells; // word cells before the terminating NULL
    } cases[] = {
        {"if0 phys-a extra", 2, {"if0", "phys-a"}, 2},
        {"  a\tb  c ", 0, {"a", "b", "c"}, 3},
        {"a", 3, {"a"}, 3},
        {"", 0, {}, 0},
        {nullptr, 0, {}, 0},
        {"", 2, {}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "NULL" : c.text);
        ValuesRowList rows;
        ASSERT_EQ(ha_alloc_values_row(c.text, c.limit, rows.address()), 0);
        ASSERT_NE(rows.get(), nullptr);
        EXPECT_EQ(words_of(rows.get()), c.words);
        // The bound is inclusive so that the terminator is checked too: for "a" with limit 3 this
        // looks at cells 1, 2 and 3.
        for (size_t i = c.words.size(); i <= c.cells; ++i)
            EXPECT_EQ(rows.get()->words[i], nullptr);
        EXPECT_EQ(rows.get()->next, nullptr);
    }
}

TEST(ValuesRow, RowsAreAppendedInOrder) {
    ValuesRowList rows;
    for (const char *text : {"if0 a", "if1 b", "if2 c"})
        ASSERT_EQ(ha_alloc_values_row(text, 2, rows.address()), 0);
    std::vector<std::string> firsts;
    for (ValuesRow *row = rows.get(); row != nullptr; row = row->next)
        firsts.push_back(row->words[0]);
    EXPECT_EQ(firsts, (std::vector<std::string>{"if0", "if1", "if2"}));
}

TEST(ValuesRow, FreeingTheFirstRowAndAll) {
    ValuesRow *head = nullptr;
    // Both a null address and an empty list are accepted and do nothing.
    ha_free_values_row(nullptr, HA_FREE_WORDS);
    ha_free_values_row(&head, HA_FREE_WORDS);
    EXPECT_EQ(head, nullptr);

    ASSERT_EQ(ha_alloc_values_row("if0 a", 2, &head), 0);
    ASSERT_EQ(ha_alloc_values_row("if1 b", 2, &head), 0);
    ASSERT_EQ(ha_alloc_values_row("if2 c", 2, &head), 0);
    // Saved before the call, because the first row can no longer be read once it is freed.
    ValuesRow *second = head->next;
    ha_free_values_row(&head, HA_FREE_WORDS);
    EXPECT_EQ(head, second);

    // Without the flag the words stay with the caller.
    char *kept[] = {head->words[0], head->words[1]};
    // The word pointers had to be copied out first, since the row that held them is gone after
    // this call.
    ha_free_values_row(&head, 0);
    EXPECT_STREQ(kept[0], "if1");
    EXPECT_STREQ(kept[1], "b");
    std::free(kept[0]);
    std::free(kept[1]);

    EXPECT_EQ(ha_free_all_values_rows(&head, HA_FREE_WORDS), &head);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(ha_free_all_values_rows(nullptr, HA_FREE_WORDS), nullptr);
}

} // namespace
