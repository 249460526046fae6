// korvimo.h: the tool's private interface: the 2.2 upgrade model, the conversion sections,
// the writers and the remote administration operations.
#ifndef KORVIMO_H
#define KORVIMO_H

#include "hads_config.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- Run sequence -------------------------------------------------------------------------

// The whole run of the tool: command line, input preparation, conversion and the three
// writers. Returns the exit status.
int korvimo_main(int argc, char **argv);

// ---- The 2.2 upgrade model ----------------------------------------------------------------
// Every string is the model's own copy; references (raw pointers) point into the model, which
// owns its records through the arrays. An array member that is nullopt has not been made yet.

template <class T> using RefArray = std::vector<std::unique_ptr<T>>;

struct Subnet {
    uint32_t id = 0;
    std::string protocol;
};

struct NetCtlr {
    uint32_t id = 0;
    Subnet *subnet = nullptr;
};

struct HaDiskset {
    std::string name;
    std::string type;
    std::string setname;
};

struct PrivLink {
    std::string name;
    NetCtlr *netctlr = nullptr;
    std::string netif;
    std::optional<std::string> addr;
};

struct PublicLink {
    std::string name;
    NetCtlr *netctlr = nullptr;
    std::optional<std::string> netif;
    uint32_t lognum = 0;
};

struct PhysHost {
    std::string name; // empty until a PRIVATELINK entry names the node
    RefArray<PrivLink> privlinks;
    RefArray<PublicLink> publiclinks;
    std::optional<std::string> hahostaddr;
};

struct LogHost {
    std::string name;
    uint32_t ordinal = 0;
    RefArray<PublicLink> publiclinks;
    RefArray<PhysHost> *phosts = nullptr; // UpgradeConfig::phosts itself
    PhysHost *master = nullptr;
    HaDiskset *diskset = nullptr;
};

struct UpgradeConfig {
    std::optional<RefArray<PhysHost>> phosts;
    std::optional<RefArray<LogHost>> lhosts;
    std::optional<RefArray<NetCtlr>> netctlrs;
    std::optional<RefArray<Subnet>> subnets;
    std::optional<RefArray<HaDiskset>> hadisksets;
    std::optional<std::string> clustername;
    uint32_t pdbapps = 0;
};

// ---- Conversion of the 1.3 file ------------------------------------------------------------
// Each section fills one member of the model and refuses to run when it is set already.
// Results: 0, 3 out of memory, 6 unusable 1.3 file, 19 internal or I/O failure; every
// failure is logged. What a failing section built stays in the model.

// The first entry from `start` on (start included) whose key is `key`; NULL when none.
KvNode *findnextkv(const char *key, KvNode *start);

int add_hadisksets_1_x_to_2_2(ConfigHandle *handle, UpgradeConfig *config);
int add_subnets_1_x_to_2_2(ConfigHandle *handle, UpgradeConfig *config);
int add_netctlrs_1_x_to_2_2(UpgradeConfig *config);
int add_phosts_1_x_to_2_2(ConfigHandle *handle, UpgradeConfig *config, const char *cdb_template);
int add_lhosts_1_x_to_2_2(ConfigHandle *handle, UpgradeConfig *config);
int add_2_2_cluster(ConfigHandle *handle, UpgradeConfig *config);

struct ValuesRow;

// One public link per HOSTNAME entry, named by value `position` (0..3) of the entry; with
// rows, each link's interface is the one whose hostname file names the link.
int add_publiclinks(ConfigHandle *handle, UpgradeConfig *config, int position, ValuesRow *rows,
                    RefArray<PublicLink> *links);

// The six sections in their order; the first failing one ends the conversion.
int convrt_1_x_to_2_2(ConfigHandle *handle, UpgradeConfig *config, const char *cdb_template);

// ---- Rows of words (interface discovery) ----------------------------------------------------

struct ValuesRow {
    char **words; // NULL-terminated, each word malloc'd
    ValuesRow *next;
};

// Flag of the release operations: free the words of a row too.
constexpr int HA_FREE_WORDS = 1;

// The number of runs of non-white-space characters; 0 for NULL.
int ha_count_words(const char *text);
// Appends a row of at most `limit` words of `text` (0: all of them). 0, or 19 when memory runs
// out (the list is then unchanged).
int ha_alloc_values_row(const char *text, int limit, ValuesRow **head);
// Unlinks and frees the first row.
void ha_free_values_row(ValuesRow **head, int flags);
// Frees every row; returns head.
ValuesRow **ha_free_all_values_rows(ValuesRow **head, int flags);

// Owns a row list and frees it, words included.
class ValuesRowList {
  public:
    ValuesRowList() = default;
    ValuesRowList(const ValuesRowList &) = delete;
    ValuesRowList &operator=(const ValuesRowList &) = delete;
    ~ValuesRowList() { ha_free_all_values_rows(&head_, HA_FREE_WORDS); }
    ValuesRow **address() { return &head_; }
    ValuesRow *get() const { return head_; }

  private:
    ValuesRow *head_ = nullptr;
};

// Appends one row (interface, host name) per /etc/hostname.<interface> file: of the local
// node when peer is NULL, else of the peer through the remote shell. 0, 3 or 19.
int ha_getnetifsfromfiles(ValuesRow **head, PhysHost *peer);
// The interface (word 0) of the first row whose host name (word 1) is `host`.
std::optional<std::string> ha_hostname_to_netif(const char *host, ValuesRow *rows);

// ---- Writers ------------------------------------------------------------------------------
// Results: 0 written, 3 out of memory, 19 (or the library's code) on failure; all logged.

int write_ccdfile(UpgradeConfig *config, const char *template_path, const char *output_path);
int write_pnmconfig(UpgradeConfig *config);
int write_requestfile(UpgradeConfig *config, const char *path);

// The Ethernet address of `host` from the ARP table after pinging it, as "%x:%x:%x:%x:%x:%x";
// 0, or 19 with `address` empty.
int findetheraddr(const char *host, std::string *address);

// ---- Line scanning --------------------------------------------------------------------------

namespace korvimo {

// Reads a line the way sscanf reads it with the formats of the CDB template and the ARP
// listing: the text ends at the first NUL; words and hexadecimal numbers skip white space
// before them, literal characters do not.
class LineScanner {
  public:
    explicit LineScanner(std::string_view line) : rest_(line.substr(0, line.find('\0'))) {}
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

// ---- Remote administration: root trust file (/.rhosts) --------------------------------------
// host: the host name an entry is about; peer: the peer's host name, or NULL for the local node.

int ha_dotrhosts_check(const char *host, const char *peer);
int ha_dotrhosts_update(const char *host, const char *peer);
int ha_dotrhosts_remove(const char *host, const char *peer);

// ---- Remote administration: interface control ----------------------------------------------

int ha_netifplumb(const char *ifname);
int ha_netifunplumb(const char *ifname, const char *peer);
int ha_netifup(const char *ifname, const char *host, const char *peer);
int ha_netifuppartial(const char *ifname, const char *host, const char *peer);
int ha_netifdown(const char *ifname, const char *peer);

#endif // KORVIMO_H
