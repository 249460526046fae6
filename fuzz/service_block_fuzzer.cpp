// service_block_fuzzer.cpp: arbitrary bytes as the SERVICE block file of korvimoctl services
// add (decode_service_block): a crash, a leak, a refusal without its code, or a decoded record
// that the library's builder refuses or that does not decode back to the same block is a
// finding.
#include "ctl_service_block.h"
#include "hads_config.h"
#include "hads_log.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Decoded blocks are a few levels deep: the recursion stays shallow.
void render(const KvNode *list, std::string &out) {
    for (const KvNode *entry = list; entry != nullptr; entry = entry->next) {
        out += entry->key;
        if (entry->type == KV_BLOCK) {
            out += "{";
            render(static_cast<const KvNode *>(entry->value), out);
            out += "}";
        } else if (entry->type == KV_VALUE) {
            out += "=[" + std::string(static_cast<const char *>(entry->value)) + "]";
        } else {
            std::abort();
        }
        out += ";";
    }
}

// The block the builder makes of a record, as text; aborts when the builder refuses it.
std::string built(HadsService *service) {
    KvNode *block = nullptr;
    if (hads_servicetokv(service, &block) != HADS_OK || block == nullptr)
        std::abort();
    std::string text;
    render(block, text);
    hads_freekv(block);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    hads_setlog("fuzz", HADS_LOG_STDERR, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    korvimoctl::DecodedBlock decoded = korvimoctl::decode_service_block(
        std::string_view(reinterpret_cast<const char *>(data), size));
    if (!decoded.service) {
        if (decoded.problem.code == 0)
            std::abort();
        return 0;
    }
    // Registered as it was decoded, it must read back as the same service.
    std::string first = built(decoded.service.get());
    KvNode *block = nullptr;
    if (hads_servicetokv(decoded.service.get(), &block) != HADS_OK)
        std::abort();
    auto *again = static_cast<HadsService *>(std::calloc(1, sizeof(HadsService)));
    if (again == nullptr)
        return 0;
    int rc = hads_kvtoservice(static_cast<KvNode *>(block->value), again);
    hads_freekv(block);
    if (rc != HADS_OK)
        std::abort();
    if (built(again) != first)
        std::abort();
    hads_freeservice(again);
    return 0;
}
