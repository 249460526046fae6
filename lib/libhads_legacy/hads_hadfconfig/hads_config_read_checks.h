// hads_config_read_checks.h: the checks of an open made while the reader builds the tree (not
// installed): counts, schema, BEGIN/END and the decoding of the services, each list checked as
// it is completed, while it is in the cache, keeping only whether each check passed.
#ifndef HADS_CONFIG_READ_CHECKS_H
#define HADS_CONFIG_READ_CHECKS_H

#include "hads_config.h"
#include "hads_config_buffer.h"
#include "hads_config_private.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace hads {

// A check that passes here is one the ordered check (count_and_check_schema, check_begin_end,
// check_config or the decoding of hads_kvtoservices) would pass without a message, and the
// tree's counts are then those hads_setcount gives. A check that does not pass says nothing:
// the caller runs the ordered check, which gives the code and the messages, in their order. So
// nothing is logged here. Memory running out for the checks' own arrays or records makes them
// not pass and is told by out_of_memory(): the open then fails with HADS_ENOMEM, as it would
// had the memory been wanted by the ordered checks.
//
// The reader reports every entry it links into the tree; the lists of blocks are finished when
// their '}' is read, the top-level list by finish(). Entries must not change in between.
class ReadChecks {
  public:
    enum class Decoding { none, trial, rows, records };
    explicit ReadChecks(Decoding decoding) noexcept;
    ~ReadChecks();
    ReadChecks(const ReadChecks &) = delete;
    ReadChecks &operator=(const ReadChecks &) = delete;

    // A block keyed key starts a list inside the list at depth (0: the top level).
    void block_opened(std::string_view key, size_t depth) noexcept;
    // entry, whose key has key_length characters, is linked into the list at depth: a value as
    // it is read, a block once its list is complete (its list is finished first).
    void entry_added(KvNode *entry, size_t key_length, size_t depth) noexcept;
    void block_closed(KvNode *entry, size_t key_length, size_t depth) noexcept;
    // The reader has read the whole tree, whose top-level list is tree.
    void finish(KvNode *tree) noexcept;

    // Whether count_and_check_schema and then check_begin_end would give HADS_OK; every list is
    // counted then.
    bool schema_and_frame_passed() const noexcept { return finished_ && passing_; }
    // Whether check_config would give HADS_OK (with rows or records: hads_kvtoservices too).
    bool decoding_passed() const noexcept {
        return schema_and_frame_passed() && decoding_ != Decoding::none && decoding_passing_;
    }
    // Whether memory ran out for the checks (they did not pass then).
    bool out_of_memory() const noexcept { return out_of_memory_; }
    // With records, after decoding_passed(): the records, the caller's (hads_freeservices),
    // NULL when there are none.
    HadsService **release_records() noexcept;
    // With rows, after decoding_passed(): the services' rows, pointing into the tree.
    ServiceRows release_rows() noexcept;

  private:
    void fail() noexcept { passing_ = false; }
    void ran_out() noexcept {
        out_of_memory_ = true;
        passing_ = false;
    }
    // The code of a decoding step.
    void note(int decoded) noexcept;
    void add_top(KvNode *entry) noexcept;
    void decode(const KvNode *service) noexcept;
    bool frame_holds() const noexcept;
    bool count_top() noexcept;

    Decoding decoding_;
    bool passing_ = true;
    bool decoding_passing_ = true;
    bool finished_ = false;
    bool out_of_memory_ = false;
    RuleSets sets_;
    // The lists being read, the top level first: the first open_ of as many as the reader can
    // have open at once. They are held here, not taken from malloc: a block of this size asked
    // for right after a close would make malloc merge every block that close freed.
    ListSchema lists_[kv_max_block_depth + 1];
    size_t open_ = 0;
    // The top-level entries, so that their counts are written without following the links.
    std::optional<MappedVector<KvNode *>> top_;
    std::optional<ServiceDecoder> decoder_;
    // BEGIN/END: what has been seen of the frame at the top level.
    bool begin_first_ = false;
    bool begin_later_ = false;
    bool end_seen_ = false;
    bool after_end_ = false;
};

} // namespace hads

#endif // HADS_CONFIG_READ_CHECKS_H
