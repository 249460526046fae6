// hads_config_read_checks.cpp: the checks of an open made while the reader builds the tree;
// see hads_config_read_checks.h.
#include "hads_config_read_checks.h"

#include "hads_log_observer.h"

#include <iterator>
#include <new>

namespace hads {

namespace {

ServiceDecoder::Keeping keeping(ReadChecks::Decoding decoding) noexcept {
    switch (decoding) {
    case ReadChecks::Decoding::records:
        return ServiceDecoder::records;
    case ReadChecks::Decoding::rows:
        return ServiceDecoder::rows;
    default:
        return ServiceDecoder::trial;
    }
}

} // namespace

ReadChecks::ReadChecks(Decoding decoding) noexcept : decoding_(decoding) {
    try {
        lists_[0].start(sets_.find(list_root_checklist));
        open_ = 1;
        top_.emplace();
        if (decoding != Decoding::none)
            decoder_.emplace(keeping(decoding));
    } catch (const std::bad_alloc &) {
        ran_out();
    }
}

ReadChecks::~ReadChecks() = default;

void ReadChecks::block_opened(std::string_view key, size_t depth) noexcept {
    if (!passing_)
        return;
    if (open_ != depth + 1 || open_ == std::size(lists_)) {
        fail();
        return;
    }
    lists_[open_++].start(lists_[depth].block_rules(key, sets_));
}

void ReadChecks::entry_added(KvNode *entry, size_t key_length, size_t depth) noexcept {
    if (!passing_)
        return;
    if (open_ != depth + 1 || !lists_[depth].add(entry, key_length)) {
        fail();
        return;
    }
    if (depth == 0)
        add_top(entry);
}

// The block's list is complete and still in the cache: its counts are written and its checks
// finished before the block itself is added to its own list.
void ReadChecks::block_closed(KvNode *entry, size_t key_length, size_t depth) noexcept {
    if (!passing_)
        return;
    if (open_ != depth + 2) {
        fail();
        return;
    }
    const ListSchema &list = lists_[--open_];
    for (KvNode *child = static_cast<KvNode *>(entry->value); child != nullptr; child = child->next)
        child->count = list.count(child);
    if (!list.finish()) {
        fail();
        return;
    }
    entry_added(entry, key_length, depth);
}

void ReadChecks::add_top(KvNode *entry) noexcept {
    try {
        top_->push_back(entry);
    } catch (const std::bad_alloc &) {
        ran_out();
        return;
    }
    // What check_begin_end looks for: BEGIN first and the first END last, or neither anywhere.
    bool is_begin = same_text(entry->key, "BEGIN");
    if (top_->size() == 1)
        begin_first_ = is_begin;
    else if (is_begin)
        begin_later_ = true;
    if (end_seen_)
        after_end_ = true;
    else if (same_text(entry->key, "END"))
        end_seen_ = true;
    if (same_text(entry->key, "SERVICE"))
        decode(entry);
}

// The decoding logs as the ordered one does: its messages are muted here.
void ReadChecks::decode(const KvNode *service) noexcept {
    if (!decoder_ || !decoding_passing_)
        return;
    ScopedLogMute mute;
    try {
        note(decoder_->add(service, nullptr));
    } catch (const std::bad_alloc &) {
        ran_out();
    }
}

void ReadChecks::note(int decoded) noexcept {
    if (decoded == HADS_ENOMEM)
        ran_out();
    decoding_passing_ = decoding_passing_ && decoded == HADS_OK;
}

bool ReadChecks::frame_holds() const noexcept {
    return begin_first_ ? end_seen_ && !after_end_ : !begin_later_ && !end_seen_;
}

// The counts of the top-level entries, from the array rather than along the links: the entries
// lie far apart, and independent loads overlap where a chain of links waits for each.
bool ReadChecks::count_top() noexcept {
    const ListSchema &list = lists_[0];
    for (KvNode *entry : *top_)
        entry->count = list.count(entry);
    return list.finish();
}

void ReadChecks::finish(KvNode *tree) noexcept {
    finished_ = true;
    if (!passing_)
        return;
    if (open_ != 1 || tree != (top_->empty() ? nullptr : top_->front()) || !count_top() ||
        !frame_holds()) {
        fail();
        return;
    }
    if (!decoder_ || !decoding_passing_)
        return;
    ScopedLogMute mute;
    try {
        note(decoder_->finish());
    } catch (const std::bad_alloc &) {
        ran_out();
    }
}

HadsService **ReadChecks::release_records() noexcept {
    return decoder_ ? decoder_->release() : nullptr;
}

ServiceRows ReadChecks::release_rows() noexcept {
    return decoder_ ? decoder_->release_rows() : ServiceRows();
}

} // namespace hads
