// kv_rewrite_fuzzer.cpp: writes arbitrary bytes as a keyword file, opens it read-write, rewrites
// it at the close and opens it again: every file that opens must be written back (the writer
// accepts every tree the reader builds) and reopen as the same tree. A crash, a leak, a refused
// rewrite or a different tree is a finding.
#include "hads_config.h"
#include "hads_log.h"
#include "test_support.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *kPath = "/tmp/fuzz.cfg";

// The tree as text, without the frame the writer supplies itself. The reader bounds the
// nesting, so the recursion here stays shallow.
void render(const KvNode *list, std::string &out, bool top) {
    for (const KvNode *entry = list; entry != nullptr; entry = entry->next) {
        std::string key = entry->key;
        if (top && (key == "BEGIN" || key == "CKSUM" || key == "END"))
            continue;
        out += key;
        switch (entry->type) {
        case KV_VALUE:
            out += "=[" + std::string(static_cast<const char *>(entry->value)) + "]";
            break;
        case KV_LIST:
            for (char **word = static_cast<char **>(entry->value); *word != nullptr; ++word)
                out += " [" + std::string(*word) + "]";
            break;
        case KV_BLOCK:
            out += "{";
            render(static_cast<const KvNode *>(entry->value), out, false);
            out += "}";
            break;
        default:
            std::abort();
        }
        out += ";";
    }
}

void write_input(const uint8_t *data, size_t size) {
    ::unlink((std::string(kPath) + ".rollback").c_str());
    int fd = ::open(kPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || ::close(fd) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    // Files of its own in /tmp, seen by no one else; the corpus and the
    // artifacts stay where the command line names them.
    korvimo_test::enter_private_namespace(korvimo_test::paths_in_arguments(*argc, *argv));
    hads_setlog("fuzz", HADS_LOG_STDERR, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    write_input(data, size);
    ConfigHandle *handle = nullptr;
    if (hads_prepconfig(kPath, &handle, HADS_MODE_NOWAIT) != HADS_OK)
        return 0;
    std::string before;
    render(handle->kvtree, before, true);
    if (hads_closeconfig(handle) != HADS_OK)
        std::abort();
    ConfigHandle *reader = nullptr;
    if (hads_prepconfig(kPath, &reader, HADS_MODE_READONLY) != HADS_OK)
        std::abort();
    std::string after;
    render(reader->kvtree, after, true);
    hads_freehandle(reader);
    if (after != before)
        std::abort();
    return 0;
}
