// korvimo_scan.cpp: the reading of CDB template and ARP listing lines field by field, as the
// scan formats of those files read them.
#include "korvimo_scan.h"

#include "korvimo_line_reading.h"

namespace korvimo {

namespace {

// Takes words, hexadecimal numbers and literal characters off the front of a line, and parses ARP
// listing lines with them. A LineScanner holds a view of the text still unread and successful
// reads shorten it, so calls must follow the order of the fields. The view borrows the caller's
// text, which has to outlive the scanner and the words it returns.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

LineScanner::LineScanner(std::string_view line) : rest_(up_to_nul(line)) {}

void LineScanner::skip_space() {
    while (!rest_.empty() && is_space(rest_.front()))
        rest_.remove_prefix(1);
}

std::optional<std::string_view> LineScanner::word() {
    skip_space();
    size_t end = 0;
    while (end < rest_.size() && !is_space(rest_[end]))
        ++end;
    if (end == 0)
        return std::nullopt;
    std::string_view w = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return w;
}

std::optional<uint32_t> LineScanner::hex(bool *fits_byte) {
    skip_space();
    std::string_view s = rest_;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // The prefix goes only when a digit follows it: "0x1f" reads as 31, while "0xg" reads as 0 and
    // leaves "xg".
    if (s.size() >= 3 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex_digit(s[2]) >= 0)
        s.remove_prefix(2);
    if (s.empty() || hex_digit(s.front()) < 0)
        return std::nullopt;
    uint64_t value = 0;
    bool overflow = false;
    while (!s.empty() && hex_digit(s.front()) >= 0) {
        value = value * 16 + static_cast<uint64_t>(hex_digit(s.front()));
        // Clamping at every digit keeps the next value * 16 + 15 well inside 64 bits, however long
        // the number is.
        if (value > 0xffffffffULL) {
            overflow = true;
            value = 0xffffffffULL;
        }
        s.remove_prefix(1);
    }
    // Moved only on success: a failed read leaves a sign unread, though the white space before it
    // is gone.
    rest_ = s;
    // "ff" and "-0" fit; "100" does not, nor does "-1", which is returned as 0xffffffff.
    if (fits_byte != nullptr)
        *fits_byte = !overflow && (value <= 0xff) && (!negative || value == 0);
    if (overflow)
        return 0xffffffffU;
    auto number = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0U - number) : number;
}

bool LineScanner::literal(char c) {
    if (rest_.empty() || rest_.front() != c)
        return false;
    rest_.remove_prefix(1);
    return true;
}

namespace {

constexpr size_t kArpHostMax = 255;

// The address part of both layouts: six numbers separated by ":".
bool scan_address(LineScanner &scan, ArpEntry *entry) {
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && !scan.literal(':'))
            return false;
        bool fits = false;
        std::optional<uint32_t> number = scan.hex(&fits);
        if (!number)
            return false;
        entry->numbers[i] = *number;
        // One number that does not fit clears the flag for the whole address, but the line still
        // parses.
        entry->fits = entry->fits && fits;
    }
    return true;
}

std::optional<ArpEntry> scan_arp_layout(std::string_view line, int fields_before_address) {
    LineScanner scan(line);
    ArpEntry entry;
    if (!scan.word())
        return std::nullopt;
    std::optional<std::string_view> host = scan.word();
    if (!host)
        return std::nullopt;
    for (int i = 0; i < fields_before_address; ++i) {
        if (!scan.word())
            return std::nullopt;
    }
    if (!scan_address(scan, &entry))
        return std::nullopt;
    entry.host = std::string(*host);
    return entry;
}

} // namespace

std::optional<ArpEntry> parse_arp_line(std::string_view line) {
    std::optional<ArpEntry> entry = scan_arp_layout(line, 1);
    // Starts again from the beginning of the line. In "h n at d 0:1:2:3:4:5" the first layout
    // takes d for the number 13 and then misses the ":"; the second skips d and reads the address.
    if (!entry)
        entry = scan_arp_layout(line, 2);
    if (entry && entry->host.size() > kArpHostMax)
        return std::nullopt;
    return entry;
}

} // namespace korvimo
