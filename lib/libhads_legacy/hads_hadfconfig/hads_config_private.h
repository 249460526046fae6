// hads_config_private.h: tree helpers shared by the files of the keyword configuration library
// (not installed): the nesting bound of parsed trees, constant-time appending and node
// allocation with the C allocator. The owners are in hads_config_owners.h.
#ifndef HADS_CONFIG_PRIVATE_H
#define HADS_CONFIG_PRIVATE_H

#include "hads_config.h"
#include "hads_config_buffer.h"
#include "hads_config_open_services.h"
#include "hads_config_owners.h"
#include "hads_log_observer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace hads {

// The reader refuses a block opened inside this many open blocks, so every parsed tree has at
// most kv_max_block_depth + 1 list levels and the recursive walks over trees (writer, checksum,
// counting, checking, decoding) stay shallow. The deepest tree of the schema needs 3.
inline constexpr int kv_max_block_depth = 64;

// Appends entries at the end of one list without walking it again for every entry. The list
// head and the appended entries stay owned by whoever owns the list.
class KvAppender {
  public:
    // Walks an already filled list once, to its end.
    explicit KvAppender(KvNode **head) noexcept : link_(head) { skip_to_end(); }
    // Links entry, and whatever chain follows it, after the last entry.
    void append(KvNode *entry) noexcept {
        *link_ = entry;
        skip_to_end();
    }
    // The link the next entry goes into.
    KvNode **tail_link() const noexcept { return link_; }

  private:
    void skip_to_end() noexcept {
        while (*link_ != nullptr)
            link_ = &(*link_)->next;
    }
    KvNode **link_;
};

// New zero-filled entries holding copies of their strings, or NULL when memory runs out
// (nothing is left allocated then). Release them with hads_freekv.
// Keys and values hold no NUL byte.
KvNode *kv_new_entry(std::string_view key, int type); // value left NULL
KvNode *kv_new_value(std::string_view key, std::string_view value);
// text holds words separated by single blanks, as the reader collects them: no blank gives a
// KV_VALUE of the text, n blanks a KV_LIST of the n + 1 words.
KvNode *kv_new_words(std::string_view key, std::string_view text);
// Takes ownership of children only when it succeeds.
KvNode *kv_new_block(const char *key, KvNode *children);

// The entry that a failed check blames: the one its first debug message is about, NULL when
// that message names no entry (a requirement of the top-level list, for instance). Later
// failures do not change it, but every blame is kept with the thread's count of logged
// messages at that moment: a check logs the messages about an entry just before it blames it.
class Offender {
  public:
    struct Blame {
        const KvNode *entry;
        std::size_t logged; // messages_logged() when the entry was blamed
    };
    void name(const KvNode *entry) noexcept {
        if (!named_) {
            entry_ = entry;
            named_ = true;
        }
        try {
            blamed_.push_back({entry, messages_logged()});
        } catch (const std::bad_alloc &) {
            // Memory running out loses the places of the later messages, not the check.
        }
    }
    const KvNode *entry() const noexcept { return entry_; }
    const std::vector<Blame> &blamed() const noexcept { return blamed_; }

  private:
    const KvNode *entry_ = nullptr;
    bool named_ = false;
    std::vector<Blame> blamed_;
};

// hads_check_kvt, hads_check_end and hads_kvtoconfig (same results and messages), which also
// name the entry they blame in *offender when it is not NULL.
int check_schema(KvNode *list, KeywordRule *const *rules, Offender *offender);
// hads_setcount and then check_schema in one walk, each list counted just before it is checked,
// while it is in the cache. The lists that the check does not enter (those of refused entries)
// stay as they were; after a success every list is counted.
int count_and_check_schema(KvNode *list, KeywordRule *const *rules, Offender *offender);
int check_begin_end(const KvNode *list, Offender *offender);

// One rule list as ListSchema reads it: its rules (at most max_rules), those that are the first
// to bear their keyword before any "*" (keyed: the entries they match are exactly the entries
// bearing their keyword), those that require entries (all keyed), those whose count one entry
// may break, and the sets of its rules' children once asked for.
struct RuleSet {
    static constexpr uint32_t max_rules = 32;
    KeywordRule *const *rules;
    uint32_t size;
    uint32_t keyed;    // bit i: rule i
    uint32_t required; // bit i: rule i
    uint32_t limited;  // bit i: rule i
    uint32_t children_known;
    const RuleSet *child[max_rules];
    uint32_t length[max_rules]; // of each rule's keyword
};

// The rule lists met by one check, each worked out once.
class RuleSets {
  public:
    // NULL for a list that ListSchema cannot take: more than max_rules rules, a required
    // keyword that is not keyed, or more different lists than the check keeps.
    RuleSet *find(KeywordRule *const *rules) noexcept;
    // The set of the children of the rule at index of set (found once), NULL as find gives it
    // or when the rule has no children.
    const RuleSet *children(RuleSet &set, uint32_t index) noexcept;

  private:
    RuleSet sets_[8];
    size_t used_ = 0;
};

// The schema check of one list made as the reader builds it, each entry while it is in the
// cache, keeping only whether the list passes: a list that passes is one whose own entries pass
// every check of hads_check_kvt (rule, type, values, counts, required keywords; the lists of
// its blocks are checked as lists of their own). A list that does not pass may still be sound
// (rule lists it cannot take, keys matching no keyed rule): the ordered check decides and tells
// why. Nothing is logged.
class ListSchema {
  public:
    // A list checked against set; NULL: a list that passes only without entries.
    void start(RuleSet *set) noexcept;
    // The rules of the list of a block keyed key opened in this list (NULL: none).
    RuleSet *block_rules(std::string_view key, RuleSets &sets) noexcept;
    // An entry linked into the list (a block once its list is complete), its key key_length
    // characters long: false when the list cannot pass. Leaves in entry->count a mark that
    // count() reads.
    bool add(KvNode *entry, size_t key_length) noexcept;
    // After the last entry: whether the counts and required keywords pass.
    bool finish() const noexcept;
    // The count of an entry added to this list (what hads_setcount gives it).
    uint32_t count(const KvNode *entry) const noexcept { return tallies_[entry->count]; }

  private:
    uint32_t match(std::string_view key) noexcept;

    RuleSet *set_ = nullptr;
    uint32_t seen_ = 0; // bit i: rule i matched an entry; its tally is valid
    uint32_t tallies_[RuleSet::max_rules];
    uint32_t hint_ = 0;
};

int decode_config(KvNode *list, HadsConfig **config, Offender *offender);
// hads_kvtoservice (same results and messages), which also names the entry it blames in
// *offender when it is not NULL; an entry that is missing is blamed on owner, the block entry
// whose list is decoded (NULL when unknown).
int decode_one_service(KvNode *list, HadsService *service, const KvNode *owner, Offender *offender);
// The decoding of hads_kvtoconfig as a trial that keeps no records: the same checks, messages
// and codes, without copying the tree's strings.
int check_config(KvNode *list, Offender *offender);

// What ServiceRows holds: its rows, and the records they point into when they were made from
// records rather than from a tree.
struct ServiceRows::Held {
    MappedVector<ServiceRow> rows;
    ServicesPtr records;
};

// The rows of records (NULL-terminated, or NULL for none), which they take over. Throws
// std::bad_alloc (the records are released then).
ServiceRows rows_of_records(HadsService **records);

// Decodes the SERVICE entries of a top-level list one at a time, in file order, with the checks,
// codes and messages of hads_kvtoconfig (check_config's for a trial), then checks the list they
// make. A trial keeps nothing but pointers into the tree, which must outlive the decoder; rows
// is a trial that also keeps each service's row, pointing into the tree too. Throws
// std::bad_alloc when memory for its own bookkeeping runs out.
class ServiceDecoder {
  public:
    enum Keeping { trial, rows, records };
    // expected: the number of services when known (0: not known), so that the records' array is
    // allocated once.
    explicit ServiceDecoder(Keeping keeping, size_t expected = 0);
    ~ServiceDecoder();
    ServiceDecoder(const ServiceDecoder &) = delete;
    ServiceDecoder &operator=(const ServiceDecoder &) = delete;
    // Decodes one SERVICE entry: HADS_OK or the decoding's code (offender as in check_config).
    // No entry may follow a failure.
    int add(const KvNode *entry, Offender *offender);
    // After the last entry: HADS_OK, HADS_ECONFIG when names repeat or dependencies do not
    // name other services of the list, or HADS_ENOMEM (the records' array).
    int finish();
    // The decoded records, NULL-terminated, or NULL when there were none; the caller's
    // (hads_freeservices). Only for records, after finish gave HADS_OK.
    HadsService **release();
    // The rows, in file order. Only for rows, after finish gave HADS_OK.
    ServiceRows release_rows();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether the reader gives back exactly what the writer writes for a value: one word (possibly
// empty, or NULL for no value) or the words of a list (two or more, none empty). Refused are
// white space, ';' and '"' anywhere, a first character '{' or '=', and more than 1023
// characters (a list's words counted with one blank between them). A '\' reads back because
// the writer doubles it.
bool value_reads_back(const char *value);
bool words_read_back(char *const *words);

// Whether two strings are the same text. Keys are short and the comparisons many (every count,
// rule and lookup of a tree), so an inline loop does better than a call.
inline bool same_text(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Whether the n bytes at a and b are the same: eight at a time, the last eight overlapping the
// ones before them, so that a keyword of the schema is matched in two or three loads instead of
// a call.
inline bool same_bytes(const char *a, const char *b, size_t n) {
    if (n < sizeof(uint64_t)) {
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }
    uint64_t x;
    uint64_t y;
    for (size_t i = 0; i + sizeof x < n; i += sizeof x) {
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        if (x != y)
            return false;
    }
    std::memcpy(&x, a + n - sizeof x, sizeof x);
    std::memcpy(&y, b + n - sizeof y, sizeof y);
    return x == y;
}

// The checksum sum carried on over one entry's key and value (a block's children are entries of
// their own), as hads_get_cksum adds them; entry->key is not NULL.
uint32_t cksum_add_entry(uint32_t sum, const KvNode *entry);

// BEGIN, CKSUM and END: the frame that the writer supplies itself and the checksum leaves out.
bool is_frame_key(const char *key);
// Releases a NULL-terminated array of strings with its strings; NULL is accepted.
void free_words(char **words);

} // namespace hads

#endif // HADS_CONFIG_PRIVATE_H
