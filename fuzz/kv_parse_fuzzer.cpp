// kv_parse_fuzzer.cpp: feeds arbitrary bytes to the keyword file reader and the schema checks;
// a crash, a leak or a tree that breaks the reader's own rules is a finding.
#include "hads_config.h"
#include "hads_log.h"
#include "kv_invariants.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Library messages are all debug messages, shown only while the marker file exists; without
// this the first one would configure the system log as well.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    hads_setlog("fuzz", HADS_LOG_STDERR, 0);
    return 0;
}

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
    hads_setcount(tree);
    hads_check_kvt(tree, list_root_checklist);
    hads_check_end(tree);
    hads_freekv(tree);
    return 0;
}
