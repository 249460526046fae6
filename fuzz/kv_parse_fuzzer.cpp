// kv_parse_fuzzer.cpp: feeds arbitrary bytes to the keyword file reader and the schema checks;
// a crash, a leak, a tree that breaks the reader's own rules or a reading of the open's sources
// (the file in small chunks, the text in memory) that differs from the stream's is a finding.
#include "hads_config.h"
#include "hads_config_reader.h"
#include "hads_log.h"
#include "kv_invariants.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

// Library messages are all debug messages, shown only while the marker file exists; without
// this the first one would configure the system log as well.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    hads_setlog("fuzz", HADS_LOG_STDERR, 0);
    return 0;
}

namespace {

bool same_words(char **a, char **b) {
    for (; *a != nullptr && *b != nullptr; ++a, ++b)
        if (std::strcmp(*a, *b) != 0)
            return false;
    return *a == *b;
}

bool same_tree(const KvNode *a, const KvNode *b) {
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (a->type != b->type || std::strcmp(a->key, b->key) != 0)
            return false;
        if (a->type == KV_BLOCK &&
            !same_tree(static_cast<KvNode *>(a->value), static_cast<KvNode *>(b->value)))
            return false;
        if (a->type == KV_VALUE &&
            std::strcmp(static_cast<char *>(a->value), static_cast<char *>(b->value)) != 0)
            return false;
        if (a->type == KV_LIST &&
            !same_words(static_cast<char **>(a->value), static_cast<char **>(b->value)))
            return false;
    }
    return a == b;
}

// The open's sources give the stream's status and tree: the text where it lies, and a file
// read in chunks of 1 to 16 bytes (chosen by the input's length).
void expect_same_from_open_sources(const uint8_t *data, size_t size, int status,
                                   const KvNode *tree) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    KvNode *kept = nullptr;
    if (hads::parse_text(text, &kept, nullptr) != status || !same_tree(kept, tree))
        std::abort();
    hads_freekv(kept);
    int fd = memfd_create("kv_parse", MFD_CLOEXEC);
    if (fd < 0)
        return;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return;
    }
    hads::set_read_chunk(1 + size % 16);
    KvNode *read = nullptr;
    if (hads::parse_descriptor(fd, &read, nullptr) != status || !same_tree(read, tree))
        std::abort();
    hads_freekv(read);
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *stream = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (stream == nullptr)
        return 0;
    KvNode *tree = nullptr;
    int status = hads_parseconfig(stream, &tree);
    std::fclose(stream);
    if (status != 0 && status != 1 && status != 6)
        std::abort();
    if (!kv_test::invariant_violation(tree).empty())
        std::abort();
    expect_same_from_open_sources(data, size, status, tree);
    hads_setcount(tree);
    hads_check_kvt(tree, list_root_checklist);
    hads_check_end(tree);
    hads_freekv(tree);
    return 0;
}
