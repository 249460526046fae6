// registry_digest_test.cpp: the tree of a generated file of 100,000 services, with its entry
// counts, is the one the reader gave before it was made faster: the digest of its dump was taken
// then, so the 44 MB file need not be kept. The open, which reads the file in chunks, gives the
// same tree.
#include "kv_test_util.h"
#include "registry_text.h"
#include "test_support.h"

#include <cstdint>
#include <cstdio>

namespace kv_test {
namespace {

// 64-bit FNV-1a, printed in hexadecimal.
std::string digest(const std::string &text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

const char *const tree_digest = "005bbd253fcdd2cf";

TEST(RegistryDigest, HundredThousandServices) {
    std::string text = korvimo_test::registry_text(100000);
    ASSERT_EQ(text.size(), 44800007u);
    ReadTree result = read_tree(text);
    ASSERT_EQ(result.status, HADS_EOF);
    hads_setcount(result.tree.get());
    std::string tree = tree_text_with_counts(result.tree.get());
    EXPECT_EQ(tree.size(), 43199987u);
    EXPECT_EQ(digest(tree), tree_digest);
}

// The open counts every list of a tree that passes its checks.
TEST(RegistryDigest, HundredThousandServicesThroughTheOpen) {
    const char *path = "/tmp/registry.cfg";
    korvimo_test::write_file(path, korvimo_test::registry_text(100000));
    ConfigHandle *raw = nullptr;
    ASSERT_EQ(hads_openconfig(path, &raw, HADS_MODE_READONLY), HADS_OK);
    hads::FreedHandlePtr handle(raw);
    EXPECT_EQ(digest(tree_text_with_counts(handle->kvtree)), tree_digest);
}

} // namespace
} // namespace kv_test
