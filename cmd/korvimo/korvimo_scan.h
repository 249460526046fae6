// korvimo_scan.h: the line scanner of the CDB template and the ARP listing, and the fields of
// one ARP listing line.
#ifndef KORVIMO_SCAN_H
#define KORVIMO_SCAN_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvimo {

// Reads a line the way sscanf reads it with the formats of the CDB template and the ARP
// listing: the text ends at the first NUL; words and hexadecimal numbers skip white space
// before them, literal characters do not.
class LineScanner {
  public:
    explicit LineScanner(std::string_view line);
    // "%s": a run of non-white-space characters; nullopt when there is none.
    std::optional<std::string_view> word();
    // "%x" as an unsigned 32-bit number (a minus sign negates it, overflow saturates);
    // *fits_byte tells whether the number as written is 0..0xff.
    std::optional<uint32_t> hex(bool *fits_byte = nullptr);
    // A literal character of the format.
    bool literal(char c);
    // " " of the format.
    void skip_space();

  private:
    std::string_view rest_;
};

// The ARP table fields of one listing line: the host name and the six address numbers.
struct ArpEntry {
    std::string host;
    uint32_t numbers[6] = {};
    bool fits = true; // every number is at most 0xff
};

// Fields of "%*s %s %*s %x:%x:%x:%x:%x:%x", else of "%*s %s %*s %*s %x:%x:%x:%x:%x:%x";
// nullopt for a line of neither layout or whose host name has more than 255 characters.
std::optional<ArpEntry> parse_arp_line(std::string_view line);

} // namespace korvimo

#endif // KORVIMO_SCAN_H
