// scan_fuzzer.cpp: the line scanner on arbitrary lines, in the CDB template's layout
// ("%s %s %x.%x.%x.%x") and in the ARP listing's (parse_arp_line); a crash, a word holding
// white space or an address field that contradicts its own numbers is a finding.
#include "korvimo_scan.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_word(std::optional<std::string_view> word) {
    if (!word)
        return;
    if (word->empty())
        std::abort();
    for (char c : *word)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '\0')
            std::abort();
}

void scan_cdb_line(std::string_view line) {
    korvimo::LineScanner scan(line);
    check_word(scan.word());
    check_word(scan.word());
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && !scan.literal('.'))
            return;
        bool fits = false;
        std::optional<uint32_t> number = scan.hex(&fits);
        if (!number)
            return;
        if (fits && *number > 0xff)
            std::abort();
    }
}

void scan_arp_line(std::string_view line) {
    std::optional<korvimo::ArpEntry> entry = korvimo::parse_arp_line(line);
    if (!entry)
        return;
    if (entry->host.empty() || entry->host.size() > 255)
        std::abort();
    check_word(std::string_view(entry->host));
    bool all_bytes = true;
    for (uint32_t number : entry->numbers)
        all_bytes = all_bytes && number <= 0xff;
    if (entry->fits && !all_bytes)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        scan_cdb_line(line);
        scan_arp_line(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return 0;
}
