// hads_config_put.cpp: the canonical writer (a tree laid out twice by one layout: a pass that
// checks every value reads back, sums the checksum and counts the length, then a pass that hands
// the text to the rollback journal chunk by chunk) and the closing of a handle; see hads_config.h.
#include "hads_config.h"
#include "hads_config_buffer.h"
#include "hads_config_journal.h"
#include "hads_config_private.h"
#include "hads_config_walk.h"
#include "hads_guard.h"
#include "hads_support.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace {

// The first pass's output: only the number of bytes.
class LengthCount {
  public:
    void put(const char *, size_t length) noexcept { length_ += length; }
    void put(const char *text) noexcept { length_ += std::strlen(text); }
    void tabs(size_t depth) noexcept { length_ += depth; }
    // The reader takes "\\" as one '\', so every '\' is written twice.
    void escaped(const char *text) noexcept {
        for (const char *c = text; *c != '\0'; ++c)
            length_ += *c == '\\' ? 2 : 1;
    }
    size_t length() const noexcept { return length_; }

  private:
    size_t length_ = 0;
};

// The second pass's output: a buffer that goes to the journal's sink whenever it is full. The
// buffer is made before the rewrite starts, so that nothing allocates once the file is touched.
class ChunkedText {
  public:
    explicit ChunkedText(hads::IoBuffer &buffer) noexcept : buffer_(buffer) {}
    void start(hads::ContentSink &sink) noexcept {
        sink_ = &sink;
        used_ = 0;
        ok_ = true;
    }
    void put(const char *text, size_t length) noexcept {
        while (length > 0) {
            if (used_ == buffer_.size())
                flush();
            size_t piece = std::min(length, buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, text, piece);
            used_ += piece;
            text += piece;
            length -= piece;
        }
    }
    void put(const char *text) noexcept { put(text, std::strlen(text)); }
    void tabs(size_t depth) noexcept {
        for (size_t i = 0; i < depth; ++i)
            put("\t", 1);
    }
    void escaped(const char *text) noexcept {
        while (*text != '\0') {
            size_t run = std::strcspn(text, "\\");
            put(text, run);
            text += run;
            if (*text == '\\') {
                put("\\\\", 2);
                ++text;
            }
        }
    }
    // Hands over what is left; false when any write failed.
    bool finish() noexcept {
        flush();
        return ok_;
    }

  private:
    void flush() noexcept {
        if (ok_ && used_ > 0)
            ok_ = sink_->write(buffer_.data(), used_);
        used_ = 0;
    }
    hads::IoBuffer &buffer_;
    hads::ContentSink *sink_ = nullptr;
    size_t used_ = 0;
    bool ok_ = true;
};

template <class Output> void put_value(Output &out, const KvNode *entry) {
    out.put(entry->key);
    if (entry->value != nullptr) {
        out.put("= ", 2);
        out.escaped(static_cast<const char *>(entry->value));
    }
    out.put(";\n", 2);
}

template <class Output> void put_list(Output &out, const KvNode *entry) {
    out.put(entry->key);
    out.put("=", 1);
    for (char **word = static_cast<char **>(entry->value); *word != nullptr; ++word) {
        out.put(" ", 1);
        out.escaped(*word);
    }
    out.put(";\n", 2);
}

template <class Output> void put_block_end(Output &out, size_t depth) {
    out.tabs(depth);
    out.put(depth == 0 ? "}\n\n" : "}\n");
}

template <class Output> void put_entry(Output &out, const KvNode *entry, size_t depth) {
    out.tabs(depth);
    if (entry->type == KV_VALUE) {
        put_value(out, entry);
    } else if (entry->type == KV_LIST) {
        put_list(out, entry);
    } else {
        out.put(entry->key);
        out.put(" {\n", 3);
        // The walk leaves only blocks it went into; an empty one is closed at once.
        if (entry->value == nullptr)
            put_block_end(out, depth);
    }
}

// An entry the reader would give back otherwise (or not at all) stops the writer with 6.
bool reads_back(const KvNode *entry) {
    switch (entry->type) {
    case KV_VALUE:
        return hads::value_reads_back(static_cast<const char *>(entry->value));
    case KV_LIST:
        return hads::words_read_back(static_cast<char *const *>(entry->value));
    case KV_BLOCK:
        return true;
    default:
        return false;
    }
}

// The layout of the entries the file holds: the frame (BEGIN, CKSUM, END) of the top level is
// the writer's own. check(entry, depth) sees each entry before it goes out and may stop the
// walk; left(block, depth) sees each block whose children are done.
template <class Output, class Check, class Left>
bool put_entries(Output &out, KvNode *tree, Check check, Left left) {
    auto enter = [&](KvNode *entry, size_t depth) {
        if (entry->key == nullptr)
            return hads::Step::stop;
        if (depth == 0 && hads::is_frame_key(entry->key))
            return hads::Step::skip;
        if (!check(entry, depth))
            return hads::Step::stop;
        put_entry(out, entry, depth);
        return hads::Step::descend;
    };
    auto leave = [&](KvNode *block, size_t depth) {
        left(block, depth);
        put_block_end(out, depth);
    };
    return hads::walk_tree(tree, enter, leave);
}

// What the first pass learns of a tree the writer accepts.
struct Measure {
    size_t entries_length = 0;
    uint32_t cksum = 0;
};

// The checksum hads_get_cksum gives, summed as the writer goes: it leaves out every entry with
// a frame keyword, at any depth, and all below it.
class RunningCksum {
  public:
    void enter(const KvNode *entry, size_t depth) noexcept {
        if (depth > skipped_below_)
            return;
        if (hads::is_frame_key(entry->key)) {
            if (entry->type == KV_BLOCK && entry->value != nullptr)
                skipped_below_ = depth;
            return;
        }
        sum_ = hads::cksum_add_entry(sum_, entry);
    }
    void left(size_t depth) noexcept {
        if (depth == skipped_below_)
            skipped_below_ = none;
    }
    uint32_t sum() const noexcept { return sum_; }

  private:
    static constexpr size_t none = std::numeric_limits<size_t>::max();
    size_t skipped_below_ = none;
    uint32_t sum_ = 0;
};

bool measure_tree(KvNode *tree, Measure *measure) {
    LengthCount count;
    RunningCksum cksum;
    bool accepted = put_entries(
        count, tree,
        [&cksum](KvNode *entry, size_t depth) {
            if (!reads_back(entry))
                return false;
            cksum.enter(entry, depth);
            return true;
        },
        [&cksum](KvNode *, size_t depth) { cksum.left(depth); });
    measure->entries_length = count.length();
    measure->cksum = cksum.sum();
    return accepted;
}

struct Frame {
    std::string head;
    std::string tail;
};

Frame frame_with(uint32_t cksum) {
    Frame frame;
    frame.head = "#\n# DO NOT EDIT THIS FILE\n#\n\n";
    frame.head += hads::strprintf("%s;\n\n", "BEGIN");
    frame.head += hads::strprintf("%s = %.5u;\n\n", "CKSUM", cksum);
    frame.tail = hads::strprintf("%s;\n", "END");
    return frame;
}

// All or nothing: the handle takes the tree only once the file holds it. A tree refused or not
// written stays the caller's, and the handle keeps its own tree, checksum state and file.
int put_tree(ConfigHandle *handle, KvNode *tree) {
    KvNode *target = tree != nullptr ? tree : handle->kvtree;
    // Counted list by list as the check goes, in one walk over the tree.
    int code = hads::count_and_check_schema(target, list_root_checklist, nullptr);
    if (code != HADS_OK)
        return code;
    Measure measure;
    if (!measure_tree(target, &measure))
        return HADS_ECONFIG;
    Frame frame = frame_with(handle->badcksum != 0 ? handle->badcksum : measure.cksum);
    size_t length = frame.head.size() + measure.entries_length + frame.tail.size();
    hads::IoBuffer buffer(hads::io_chunk);
    ChunkedText text(buffer);
    code = hads::journal_rewrite(
        handle->path, fileno(handle->fp), length, [&](hads::ContentSink &sink) {
            text.start(sink);
            text.put(frame.head.data(), frame.head.size());
            bool whole = put_entries(
                text, target, [](KvNode *, size_t) { return true; }, [](KvNode *, size_t) {});
            text.put(frame.tail.data(), frame.tail.size());
            return text.finish() && whole;
        });
    if (code != HADS_OK)
        return code;
    if (target != handle->kvtree) {
        hads_freekv(handle->kvtree);
        handle->kvtree = target;
    }
    return HADS_OK;
}

} // namespace

extern "C" {

int hads_putkv(ConfigHandle *handle, KvNode *tree) {
    if (handle == nullptr || handle->fp == nullptr || (handle->mode & HADS_MODE_READONLY) != 0)
        return HADS_EBADCALL;
    return hads::guarded([&] { return put_tree(handle, tree); });
}

// The rewrite forces the file to disk itself.
int hads_closeconfig(ConfigHandle *handle) {
    if (handle == nullptr)
        return HADS_EBADCALL;
    int code = HADS_OK;
    if ((handle->mode & HADS_MODE_READONLY) == 0)
        code = hads_putkv(handle, nullptr);
    hads_freehandle(handle);
    return code;
}

} // extern "C"
