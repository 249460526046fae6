// tree_test.cpp: search, link lookup and release of key-value trees, the private node and
// appending helpers, and appending a parse to a list that already holds entries.
#include "kv_test_util.h"

#include "hads_config_private.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kv_test {
namespace {

TEST(FindNextKv, SearchesFromTheStartEntryOn) {
    ReadTree parsed = read_tree("A = 1; B = 2; A = 3; C { A = 4; }");
    ASSERT_EQ(parsed.status, 1);
    KvNode *first = parsed.tree.get();
    EXPECT_EQ(hads_findnextkv("A", nullptr), nullptr);
    EXPECT_EQ(hads_findnextkv("A", first), first);
    EXPECT_EQ(hads_findnextkv("B", first), first->next);
    EXPECT_EQ(hads_findnextkv("A", first->next), first->next->next);
    EXPECT_EQ(hads_findnextkv("A", first->next->next->next), nullptr) << "not into blocks";
    EXPECT_EQ(hads_findnextkv("a", first), nullptr) << "case-sensitive";
    EXPECT_EQ(hads_findnextkv("", first), nullptr);
    EXPECT_EQ(hads_findnextkv(nullptr, first), nullptr);

    std::string values;
    for (KvNode *e = hads_findnextkv("A", first); e != nullptr; e = hads_findnextkv("A", e->next))
        values += static_cast<const char *>(e->value);
    EXPECT_EQ(values, "13");
}

TEST(FindPreviousKvp, ReturnsTheLinkPointingAtTheEntry) {
    ReadTree parsed = read_tree("A = 1; B = 2; C = 3;");
    KvNode *head = parsed.tree.get();
    EXPECT_EQ(hads_find_previouskvp(&head, head), &head);
    EXPECT_EQ(hads_find_previouskvp(&head, head->next->next), &head->next->next);
    EXPECT_EQ(hads_find_previouskvp(nullptr, head), nullptr);
    EXPECT_EQ(hads_find_previouskvp(&head, nullptr), nullptr);

    ReadTree other = read_tree("A = 1;");
    EXPECT_EQ(hads_find_previouskvp(&head, other.tree.get()), nullptr) << "compared by identity";

    // Unlinking one entry the documented way releases only that entry.
    KvNode **link = hads_find_previouskvp(&head, head->next);
    KvNode *entry = *link;
    *link = entry->next;
    entry->next = nullptr;
    hads_freekv(entry);
    EXPECT_EQ(tree_text(head), "A=\"1\" C=\"3\"");
}

TEST(FreeKv, ReleasesLongListsAndDeepTreesWithoutRecursion) {
    hads_freekv(nullptr);

    const int length = 200000;
    KvNode *list = nullptr;
    hads::KvAppender appender(&list);
    for (int i = 0; i < length; ++i) {
        // Alternates between a list of words and a single value, so both kinds of storage are
        // released.
        KvNode *entry = hads::kv_new_words("K", i % 2 ? "a b c" : "v");
        ASSERT_NE(entry, nullptr);
        appender.append(entry);
    }
    hads_freekv(list);

    // Hand-built, far deeper than the reader allows.
    KvNode *deep = nullptr;
    // Each round wraps the tree so far in a new block and gives that block a sibling, so every
    // level has both contents and a next entry to release.
    for (int i = 0; i < length; ++i) {
        KvNode *block = hads::kv_new_block("B", deep);
        ASSERT_NE(block, nullptr);
        block->next = hads::kv_new_value("V", "x");
        deep = block;
    }
    hads_freekv(deep);
}

TEST(FreeKv, AcceptsEntriesWithoutValues) {
    for (int type : {KV_VALUE, KV_LIST, KV_BLOCK}) {
        SCOPED_TRACE(type);
        hads_freekv(hads::kv_new_entry("K", type));
    }
}

TEST(NodeHelpers, BuildWhatTheReaderBuilds) {
    struct Case {
        const char *text;
        std::string tree;
    } cases[] = {
        {"", "K=\"\""},
        {"x", "K=\"x\""},
        {"x y", "K=(\"x\" \"y\")"},
        {"a b c d", "K=(\"a\" \"b\" \"c\" \"d\")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        hads::KvChainPtr entry(hads::kv_new_words("K", c.text));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(tree_text(entry.get()), c.tree);
        EXPECT_EQ(tree_text(entry.get()),
                  tree_text(read_tree(std::string("K = ") + c.text + ";").tree.get()));
        EXPECT_EQ(entry->count, 0u);
        EXPECT_EQ(entry->next, nullptr);
    }
    hads::KvChainPtr block(hads::kv_new_block("S", hads::kv_new_value("A", "1")));
    EXPECT_EQ(tree_text(block.get()), "S{A=\"1\"}");
}

TEST(Appender, AppendsAfterEntriesAlreadyThere) {
    ReadTree parsed = read_tree("A = 1; B = 2;");
    KvNode *head = parsed.tree.release();
    hads::KvChainPtr owner(head);
    hads::KvAppender appender(&head);
    appender.append(hads::kv_new_value("C", "3"));
    appender.append(hads::kv_new_value("D", "4"));
    EXPECT_EQ(tree_text(head), "A=\"1\" B=\"2\" C=\"3\" D=\"4\"");
    EXPECT_EQ(*appender.tail_link(), nullptr);

    KvNode *empty = nullptr;
    hads::KvAppender into_empty(&empty);
    into_empty.append(hads::kv_new_value("X", "1"));
    EXPECT_EQ(tree_text(empty), "X=\"1\"");
    hads_freekv(empty);
}

TEST(ParseAppend, KeepsTheEntriesOfTheList) {
    ReadTree first = read_tree("A = 1;");
    KvNode *head = first.tree.release();
    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    std::fputs("B = 2; C { D = 3; }", stream);
    std::rewind(stream);
    EXPECT_EQ(hads_parseconfig(stream, &head), 1);
    std::fclose(stream);
    hads::KvChainPtr tree(head);
    EXPECT_EQ(tree_text(tree.get()), "A=\"1\" B=\"2\" C{D=\"3\"}");
}

} // namespace
} // namespace kv_test
