// hostname_fuzzer.cpp: the readers of interface discovery on arbitrary text: a hostname file's
// one line (ha_read_hostname_line), the peer's listing of its hostname files (lines of at most
// 1024 bytes, each giving an interface name) and the rows of words built from them
// (ha_alloc_values_row, ha_hostname_to_netif). A crash, a leak or a result that breaks the
// readers' own rules is a finding.
#include "hads_support.h"
#include "korvimo_line_reading.h"
#include "korvimo_netif_discovery.h"
#include "korvimo_rows.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using StreamPtr = hads::FilePtr;

StreamPtr stream_of(const uint8_t *data, size_t size) {
    if (size == 0)
        return StreamPtr(fopen("/dev/null", "r"));
    return StreamPtr(fmemopen(const_cast<uint8_t *>(data), size, "r"));
}

void check_hostname_file(const uint8_t *data, size_t size) {
    StreamPtr stream = stream_of(data, size);
    std::string host = "unchanged";
    if (ha_read_hostname_line(stream.get(), &host) != 0) {
        if (host != "unchanged")
            std::abort();
        return;
    }
    if (host.size() >= 256 || host.find('\n') != std::string::npos)
        std::abort();
    if (!host.empty() && (host[0] == '#' || std::isspace(static_cast<unsigned char>(host[0]))))
        std::abort();
}

int words_of(char **words) {
    int n = 0;
    while (words[n] != nullptr) {
        if (words[n][0] == '\0')
            std::abort();
        ++n;
    }
    return n;
}

// The listing's lines, each naming an interface, and a row per line as discovery builds them.
void check_listing(const uint8_t *data, size_t size) {
    StreamPtr stream = stream_of(data, size);
    ValuesRowList rows;
    int limit = size > 0 ? data[0] % 4 : 0;
    while (std::optional<std::string> line = korvimo::read_line(stream.get(), 1024)) {
        if (line->size() > 1023)
            std::abort();
        std::string text(line->c_str());
        if (std::optional<std::string> ifname = ha_interface_name(text, "/etc/hostname.")) {
            if (ifname->empty())
                std::abort();
        }
        int count = ha_count_words(text.c_str());
        if (ha_alloc_values_row(text.c_str(), limit, rows.address()) != 0)
            continue;
        ValuesRow *last = rows.get();
        while (last->next != nullptr)
            last = last->next;
        int expected = limit == 0 || count < limit ? count : limit;
        if (words_of(last->words) != expected)
            std::abort();
    }
    // Every row with a host name is found by it, or an earlier row with the same name is.
    for (ValuesRow *row = rows.get(); row != nullptr; row = row->next) {
        if (row->words[0] == nullptr || row->words[1] == nullptr)
            continue;
        std::optional<std::string> found = ha_hostname_to_netif(row->words[1], rows.get());
        if (!found)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check_hostname_file(data, size);
    check_listing(data, size);
    return 0;
}
