// tree_text.h: keyword trees from text, and the tests' one-line texts of a tree in the notation
// each kind of test compares: values quoted (with or without entry counts), entries with their
// lines, or statements as the writer spells them.
#ifndef KORVIMO_TEST_TREE_TEXT_H
#define KORVIMO_TEST_TREE_TEXT_H

#include "hads_config_line_places.h"
#include "hads_config_owners.h"

#include <string>

namespace korvimo_test {

struct ReadTree {
    int status;
    hads::KvChainPtr tree;
};

// What the reader (hads_parseconfig) gives for text, which may be empty or hold NUL bytes, read
// from a real file stream: its status and the tree it built.
ReadTree read_tree(const std::string &text);

// In every notation an entry without a key shows as '?', a value of NULL as '-' and an entry of
// an unknown type as '?' (tree_text adds the type's number), so that a damaged tree still gives
// a text to compare.

// KEY="v" for a value, KEY=("a" "b") for a word list, KEY{...} for a block; the entries of a
// list separated by one blank.
std::string tree_text(const KvNode *list);
// The same with each entry's count after its key: KEY#2="v".
std::string tree_text_with_counts(const KvNode *list);
// KEY@LINE for each entry, blocks as KEY@LINE{...}, separated by one blank; KEY@? for an entry
// that `places` gives no line.
std::string tree_lines_text(const KvNode *list, const hads::LinePlaces &places);
// K=v; for a value, K=[a b]; for a word list, K{...} for a block, entry after entry.
std::string tree_statements_text(const KvNode *list);

} // namespace korvimo_test

#endif // KORVIMO_TEST_TREE_TEXT_H
