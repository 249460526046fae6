// kv_parse_fuzzer.cpp: feeds arbitrary bytes to the keyword file reader and the schema checks;
// a crash, a leak, a tree that breaks the reader's own rules or a reading of the open's sources
// (the file in small chunks, the text in memory) that differs from the stream's is a finding.
#include "hads_config.h"
#include "hads_config_reader.h"
#include "hads_log.h"
#include "kv_invariants.h"
#include "kv_test_util.h"
#include "tree_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// The open's sources give the stream's status and tree: the text where it lies, and a file
// read in chunks of 1 to 16 bytes (chosen by the input's length).
void expect_same_from_open_sources(const uint8_t *data, size_t size, int status,
                                   const KvNode *tree) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::string expected = korvimo_test::tree_text(tree);
    KvNode *kept = nullptr;
    if (hads::parse_text(text, &kept, nullptr) != status || korvimo_test::tree_text(kept) != expected)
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
    if (hads::parse_descriptor(fd, &read, nullptr) != status || korvimo_test::tree_text(read) != expected)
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
