// hads_config_cksum.cpp: the CKSUM checksum of a tree (the 16-bit rotate-and-add sum over its
// keys and values), its comparison with the stored one, and the handle's checksum state.
#include "hads_config.h"
#include "hads_config_private.h"
#include "hads_config_walk.h"
#include "hads_i18n.h"
#include "hads_log.h"

#include <bit>
#include <cstdint>

namespace {

// What a file holds when its CKSUM is missing or malformed; no 16-bit sum ever equals it.
constexpr uint32_t unusable_cksum = 99999;

// Each byte: the sum rotated right by one as a 16-bit number, plus the byte counted as signed
// (0x80-0xFF add their value less 256), modulo 2^16. A caller's running sum may be wider than
// 16 bits, so the first byte takes the general step; from then on the sum has 16 bits and the
// rotation is one instruction.
uint32_t add_bytes(uint32_t sum, const char *text) {
    if (*text == '\0')
        return sum;
    auto byte = [](char c) {
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    };
    auto sum16 = static_cast<uint16_t>(((sum >> 1) + ((sum & 1U) << 15) + byte(*text)) & 0xFFFFU);
    for (const char *p = text + 1; *p != '\0'; ++p)
        sum16 = static_cast<uint16_t>(std::rotr(sum16, 1) + static_cast<uint16_t>(byte(*p)));
    return sum16;
}

// A block's children are summed by the walk, in the same running sum.
uint32_t add_value(uint32_t sum, const KvNode *entry) {
    if (entry->value == nullptr)
        return sum;
    switch (entry->type) {
    case KV_VALUE:
        return add_bytes(sum, static_cast<const char *>(entry->value));
    case KV_LIST:
        for (char **word = static_cast<char **>(entry->value); *word != nullptr; ++word)
            sum = add_bytes(sum, *word);
        return sum;
    default:
        return sum;
    }
}

// Digits only; a number beyond 32 bits stays at the largest one, so that it can never wrap
// round onto a matching sum.
bool parse_stored(const char *text, uint32_t *number) {
    uint64_t value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX)
            value = UINT32_MAX;
    }
    *number = static_cast<uint32_t>(value);
    return true;
}

KvNode *stored_entry(KvNode *list) {
    return hads_findnextkv("CKSUM", list);
}

bool holds_text(const KvNode *entry) {
    return entry->type == KV_VALUE && entry->value != nullptr;
}

} // namespace

uint32_t hads::cksum_add_entry(uint32_t sum, const KvNode *entry) {
    return add_value(add_bytes(sum, entry->key), entry);
}

extern "C" {

uint32_t hads_get_cksum(KvNode *list, uint32_t sum) {
    hads::walk_tree(list, [&sum](KvNode *entry, size_t) {
        if (entry->key == nullptr || hads::is_frame_key(entry->key))
            return hads::Step::skip;
        sum = hads::cksum_add_entry(sum, entry);
        return hads::Step::descend;
    });
    return sum;
}

int hads_check_cksum(KvNode *list, uint32_t sum) {
    KvNode *entry = stored_entry(list);
    if (entry == nullptr) {
        hads_log(HADS_LOG_DEBUG, _("Configuration warning - cannot find %s keyword\n"), "CKSUM");
        return HADS_ECONFIG;
    }
    if (!holds_text(entry)) {
        hads_log(HADS_LOG_DEBUG, _("Configuration warning - invalid %s keyword\n"), "CKSUM");
        return HADS_ECONFIG;
    }
    uint32_t stored = 0;
    if (!parse_stored(static_cast<const char *>(entry->value), &stored)) {
        hads_log(HADS_LOG_DEBUG, _("Configuration warning - unexpected byte in %s value\n"),
                 "CKSUM");
        return HADS_ECONFIG;
    }
    if (stored == sum)
        return HADS_OK;
    hads_log(HADS_LOG_DEBUG,
             _("Configuration warning - checksum mismatch (%s=%.5u, expected=%.5u)\n"), "CKSUM",
             stored, sum);
    return HADS_ECKSUM;
}

ConfigHandle *hads_set_cksum(ConfigHandle *handle) {
    if (handle == nullptr)
        return nullptr;
    int code = hads_check_cksum(handle->kvtree, hads_get_cksum(handle->kvtree, 0));
    if (code == HADS_OK) {
        handle->badcksum = 0;
        return handle;
    }
    handle->badcksum = unusable_cksum;
    KvNode *entry = stored_entry(handle->kvtree);
    uint32_t stored = 0;
    if (code == HADS_ECKSUM && entry != nullptr && holds_text(entry) &&
        parse_stored(static_cast<const char *>(entry->value), &stored))
        handle->badcksum = stored;
    return handle;
}

} // extern "C"
