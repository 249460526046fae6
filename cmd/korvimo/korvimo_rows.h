// korvimo_rows.h: rows of words, the list interface discovery hands back (one row per
// interface: its name and the host name its hostname file records).
#ifndef KORVIMO_ROWS_H
#define KORVIMO_ROWS_H

struct ValuesRow {
    char **words; // NULL-terminated, each word malloc'd
    ValuesRow *next;
};

// Flag of the release operations: free the words of a row too.
constexpr int HA_FREE_WORDS = 1;

// The number of runs of non-white-space characters; 0 for NULL.
int ha_count_words(const char *text);
// Appends a row of at most `limit` words of `text` (0: all of them). 0, or 19 when memory runs
// out (the list is then unchanged).
int ha_alloc_values_row(const char *text, int limit, ValuesRow **head);
// Unlinks and frees the first row.
void ha_free_values_row(ValuesRow **head, int flags);
// Frees every row; returns head.
ValuesRow **ha_free_all_values_rows(ValuesRow **head, int flags);

// Owns a row list and frees it, words included.
class ValuesRowList {
  public:
    ValuesRowList() = default;
    ValuesRowList(const ValuesRowList &) = delete;
    ValuesRowList &operator=(const ValuesRowList &) = delete;
    ~ValuesRowList() { ha_free_all_values_rows(&head_, HA_FREE_WORDS); }
    ValuesRow **address() { return &head_; }
    ValuesRow *get() const { return head_; }

  private:
    ValuesRow *head_ = nullptr;
};

#endif // KORVIMO_ROWS_H
