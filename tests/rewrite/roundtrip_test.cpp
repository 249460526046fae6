// roundtrip_test.cpp: every tree the writer accepts reads back as the same tree (random trees
// whose values mix every character the reader treats specially), every tree it refuses holds a
// value that would not read back; and trees a caller builds a million levels deep are counted,
// summed, refused and released without recursion.
#include "hads_config.h"
#include "hads_config_private.h"
#include "record_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <unistd.h>

using hads::KvChainPtr;
using korvimo_test::read_file;

namespace {

constexpr const char *kPath = "/tmp/roundtrip.cfg";

// Whether the reader gives an entry's words back from the writer's text: an independent check,
// by parsing «X= w1 w2 ...;» with every '\' doubled.
bool reader_gives_back(const std::vector<std::string> &words) {
    std::string text = "X=";
    for (const std::string &word : words) {
        text += ' ';
        for (char c : word) {
            if (c == '\\')
                text += '\\';
            text += c;
        }
    }
    text += ";\n";
    FILE *stream = fmemopen(text.data(), text.size(), "r");
    KvNode *tree = nullptr;
    int rc = hads_parseconfig(stream, &tree);
    std::fclose(stream);
    hads::KvChainPtr owner(tree);
    if (rc != HADS_EOF || tree == nullptr || tree->next != nullptr)
        return false;
    if (words.size() == 1)
        return tree->type == KV_VALUE && static_cast<char *>(tree->value) == words[0];
    if (tree->type != KV_LIST)
        return false;
    char **read = static_cast<char **>(tree->value);
    for (size_t i = 0; i < words.size(); ++i)
        if (read[i] == nullptr || words[i] != read[i])
            return false;
    return read[words.size()] == nullptr;
}

class RandomTrees {
  public:
    explicit RandomTrees(unsigned seed) : random_(seed) {}

    // A tree that the schema accepts, whose values may hold anything a C string can.
    std::string value() {
        static const char special[] = " \t\n;\"\\{}=#";
        int kind = pick(60);
        if (kind == 0)
            return std::string(1023 + pick(3), 'v');
        std::string text;
        int length = 1 + pick(8);
        for (int i = 0; i < length; ++i) {
            if (pick(40) == 0)
                text += special[pick(sizeof special - 1)];
            else
                text += static_cast<char>(pick(2) ? 'a' + pick(26) : 33 + pick(94));
        }
        return text;
    }

    KvNode *entry(const char *key, int count) {
        std::vector<std::string> words;
        for (int i = 0; i < count; ++i)
            words.push_back(value());
        entries_.push_back(words);
        if (count == 1)
            return hads::kv_new_value(key, words[0].c_str());
        KvNode *node = hads::kv_new_entry(key, KV_LIST);
        auto **list = static_cast<char **>(std::calloc(words.size() + 1, sizeof(char *)));
        for (size_t i = 0; i < words.size(); ++i)
            list[i] = strdup(words[i].c_str());
        node->value = list;
        return node;
    }

    KvNode *service() {
        KvNode *methods = hads::kv_new_block("SERVICE_METHOD", nullptr);
        KvNode *type = entry("METHOD_TYPE", 1);
        type->next = entry("METHOD_PATH", 1);
        methods->value = type;
        KvNode *set = hads::kv_new_block("SERVICE_METHODS", methods);
        KvNode *name = entry("SERVICE_NAME", 1);
        KvNode *state = entry("SERVICE_STATE", 1);
        KvNode *api = entry("SERVICE_APIVERSION", 1);
        name->next = state;
        state->next = api;
        api->next = set;
        return hads::kv_new_block("SERVICE", name);
    }

    KvNode *tree() {
        entries_.clear();
        KvNode *head = nullptr;
        KvNode **link = &head;
        auto add = [&link](KvNode *node) {
            *link = node;
            link = &node->next;
        };
        for (int i = pick(3); i > 0; --i)
            add(service());
        if (pick(2))
            add(entry("HOSTNAME", 4));
        if (pick(2))
            add(entry("PRIVATELINK", 3));
        if (pick(2))
            add(entry("CLUSTERNAME", 1));
        if (pick(2))
            add(entry("SERVICES", 1 + pick(2)));
        return head;
    }

    bool all_values_read_back() const {
        for (const std::vector<std::string> &words : entries_)
            if (!reader_gives_back(words))
                return false;
        return true;
    }

  private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    std::mt19937 random_;
    std::vector<std::vector<std::string>> entries_;
};

// The tree as the reader would give it, without the frame the writer adds.
std::string without_frame(const KvNode *tree) {
    std::string text;
    for (const KvNode *entry = tree; entry != nullptr; entry = entry->next) {
        if (hads::is_frame_key(entry->key))
            continue;
        KvNode copy = *entry;
        copy.next = nullptr;
        text += korvimo_test::tree_statements_text(&copy);
    }
    return text;
}

} // namespace

TEST(RoundTrip, RandomTreesReadBackAsWrittenOrAreRefused) {
    RandomTrees trees(1220);
    int accepted = 0;
    int refused = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        ::unlink(kPath);
        ConfigHandle *handle = nullptr;
        ASSERT_EQ(hads_prepconfig(kPath, &handle, HADS_MODE_NOWAIT), 0);
        hads::KvChainPtr tree(trees.tree());
        std::string expected = without_frame(tree.get());
        bool readable = trees.all_values_read_back();
        int rc = hads_putkv(handle, tree.get());
        if (rc == 0) {
            tree.release();
            ++accepted;
        }
        hads_freehandle(handle);
        if (rc != 0) {
            ++refused;
            EXPECT_EQ(rc, HADS_ECONFIG);
            EXPECT_FALSE(readable) << expected;
            continue;
        }
        EXPECT_TRUE(readable) << expected;
        ConfigHandle *reader = nullptr;
        ASSERT_EQ(hads_prepconfig(kPath, &reader, HADS_MODE_READONLY), 0) << read_file(kPath);
        EXPECT_EQ(without_frame(reader->kvtree), expected);
        EXPECT_EQ(hads_iscksum_ok(reader), 1);
        hads_freehandle(reader);
        if (::testing::Test::HasFailure())
            return;
    }
    std::cout << "[ figures ] random trees: " << accepted << " written and read back the same, "
              << refused << " refused with 6\n";
    EXPECT_GT(accepted, 300);
    EXPECT_GT(refused, 300);
}

namespace {

// KEY { KEY { ... } } levels deep, built by hand as a caller may.
KvNode *nested(size_t levels, const char *key) {
    KvNode *inner = nullptr;
    for (size_t i = 0; i < levels; ++i) {
        KvNode *block = hads::kv_new_block(key, inner);
        EXPECT_NE(block, nullptr);
        inner = block;
    }
    return inner;
}

// Every level still links down to the next and has no sibling: the walks gave back every link.
size_t intact_levels(const KvNode *tree) {
    size_t levels = 0;
    for (const KvNode *entry = tree; entry != nullptr;
         entry = static_cast<const KvNode *>(entry->value)) {
        if (entry->next != nullptr || entry->type != KV_BLOCK)
            return 0;
        ++levels;
    }
    return levels;
}

} // namespace

TEST(DeepTrees, AMillionLevelsAreWalkedWithoutRecursion) {
    constexpr size_t levels = 1000000;
    KvNode *tree = nested(levels, "SERVICE");
    hads_setcount(tree);
    EXPECT_EQ(tree->count, 1U);
    // The sum of the keys in order, computed level by level here.
    uint32_t sum = 0;
    for (size_t i = 0; i < levels; ++i)
        for (const char *c = "SERVICE"; *c != '\0'; ++c)
            sum = ((sum >> 1) + ((sum & 1U) << 15) + static_cast<uint32_t>(*c)) & 0xFFFFU;
    EXPECT_EQ(hads_get_cksum(tree, 0), sum);
    EXPECT_EQ(intact_levels(tree), levels);

    ConfigHandle *handle = nullptr;
    ::unlink(kPath);
    ASSERT_EQ(hads_prepconfig(kPath, &handle, HADS_MODE_NOWAIT), 0);
    // SERVICE holds no SERVICE: refused, nothing written, the tree still the caller's.
    EXPECT_EQ(hads_putkv(handle, tree), HADS_ECONFIG);
    EXPECT_EQ(intact_levels(tree), levels);
    hads_freehandle(handle);
    hads_freekv(tree);
}
