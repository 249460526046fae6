// hads_config_parse.cpp: the reader of keyword files, hads_parseconfig, which builds a
// key-value tree from a stream of "KEY = words;" entries and "KEY { ... }" blocks, and its
// variant that also tells the line of each entry and of a syntax error.
#include "hads_config.h"
#include "hads_config_guard.h"
#include "hads_config_places.h"
#include "hads_config_private.h"
#include "hads_i18n.h"
#include "hads_log.h"

#include <array>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

namespace hads {

namespace {

// Keywords and values keep at most this many characters (1024-byte buffers with the
// terminating byte).
constexpr size_t max_text = 1023;

// Steps of the reader that are not a final status.
constexpr int keep_reading = -1;
constexpr int reached_end = -2;
constexpr int value_goes_on = -3;

// Classes of the values getc returns, EOF included, so that each character costs one lookup.
// White space is that of the POSIX locale, whatever locale the program has set.
enum : uint8_t {
    white = 1,
    keyword_char = 2,
    ends_keyword = 4,
    // Copied into a value as it is, wherever it stands in the value.
    plain_in_value = 8,
};

constexpr std::array<uint8_t, 257> make_classes() {
    std::array<uint8_t, 257> classes{};
    for (int c = 0; c < 256; ++c) {
        uint8_t bits = 0;
        bool is_white = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        if (is_white)
            bits |= white | ends_keyword;
        if ((c >= 'A' && c <= 'Z') || c == '_')
            bits |= keyword_char;
        if (c == '=' || c == ';')
            bits |= ends_keyword;
        if (!is_white && c != ';' && c != '\\' && c != '"' && c != '\0' && c != '{' && c != '=')
            bits |= plain_in_value;
        classes[static_cast<size_t>(c) + 1] = bits;
    }
    return classes;
}

constexpr std::array<uint8_t, 257> classes = make_classes();

bool has_class(int c, uint8_t bits) {
    return (classes[static_cast<size_t>(c + 1)] & bits) != 0;
}

// A block whose '}' has not been read yet. Its entry is not linked into the enclosing list
// until then, so a failure releases it with everything read inside it.
struct OpenBlock {
    KvChainPtr entry;
    unsigned line = 0;
    KvNode *last = nullptr;

    void append(KvNode *child) noexcept {
        if (last == nullptr)
            entry->value = child;
        else
            last->next = child;
        last = child;
    }
};

// Reads without recursion: the open blocks wait in blocks_, innermost last, so no input can
// exhaust the stack, and their number is bounded so that trees stay shallow for the recursive
// walks elsewhere in the library. The caller holds the stream's lock, so each character is one
// getc_unlocked; lines are counted where white space is handled.
class Reader {
  public:
    // places, when not NULL, receives the line of every entry linked into the tree.
    Reader(FILE *stream, KvNode **head, ConfigPlaces *places)
        : stream_(stream), top_(head), places_(places) {}
    int read();
    // The line of the character read last.
    unsigned line() const noexcept { return line_; }
    // Drops the places of the entries of blocks still open, which the reader's failure releases.
    void forget_open_blocks() noexcept;

  private:
    int next_char() { return getc_unlocked(stream_); }
    int stream_status() const;
    int skip_comment();
    int close_list();
    int read_entry(int first);
    int read_value(int c);
    int value_char(int c);
    int complete_value();
    int open_block();
    void append(KvNode *entry) noexcept;
    void note_place(const KvNode *entry, unsigned line);
    void forget_subtrees();
    void count_line(int c) noexcept { line_ += c == '\n' ? 1 : 0; }
    std::string_view key() const noexcept { return {key_, key_length_}; }

    FILE *stream_;
    KvAppender top_;
    std::vector<OpenBlock> blocks_;
    ConfigPlaces *places_;
    unsigned line_ = 1;
    unsigned entry_line_ = 0; // of the entry being read
    // The entry being read: its keyword (NUL-terminated for the messages) and its value, which
    // may reach one character beyond the limit before the limit is checked.
    char key_[max_text + 1];
    size_t key_length_ = 0;
    char text_[max_text + 2];
    size_t text_length_ = 0;
};

// The status of a list that ended at end of input or at its '}'.
int Reader::stream_status() const {
    if (feof_unlocked(stream_))
        return HADS_EOF;
    if (ferror_unlocked(stream_))
        return HADS_EIO;
    return HADS_OK;
}

// Returns the end of input, or a blank standing for the newline that ends the comment.
int Reader::skip_comment() {
    for (;;) {
        int c = next_char();
        if (c == EOF)
            return EOF;
        if (c == '\n') {
            ++line_;
            return ' ';
        }
    }
}

void Reader::append(KvNode *entry) noexcept {
    if (blocks_.empty())
        top_.append(entry);
    else
        blocks_.back().append(entry);
}

void Reader::note_place(const KvNode *entry, unsigned line) {
    if (places_ != nullptr)
        places_->entry_line[entry] = line;
}

void Reader::forget_open_blocks() noexcept {
    if (places_ == nullptr || blocks_.empty())
        return;
    try {
        forget_subtrees();
    } catch (const std::bad_alloc &) {
        places_->entry_line.clear();
    }
}

void Reader::forget_subtrees() {
    std::vector<const KvNode *> lists;
    for (const OpenBlock &block : blocks_) {
        places_->entry_line.erase(block.entry.get());
        lists.push_back(static_cast<const KvNode *>(block.entry->value));
    }
    while (!lists.empty()) {
        const KvNode *list = lists.back();
        lists.pop_back();
        for (const KvNode *entry = list; entry != nullptr; entry = entry->next) {
            places_->entry_line.erase(entry);
            if (entry->type == KV_BLOCK)
                lists.push_back(static_cast<const KvNode *>(entry->value));
        }
    }
}

// The innermost open list ends at end of input or at a '}'.
int Reader::close_list() {
    int status = stream_status();
    if (blocks_.empty())
        return status;
    if (status == HADS_EOF) {
        hads_log(HADS_LOG_DEBUG,
                 _("Unexpected EOF encountered while parsing list (keyword=\"%s\")\n"),
                 blocks_.back().entry->key);
        return HADS_ECONFIG;
    }
    if (status != HADS_OK)
        return status;
    KvNode *entry = blocks_.back().entry.release();
    unsigned line = blocks_.back().line;
    blocks_.pop_back();
    append(entry);
    note_place(entry, line);
    return keep_reading;
}

int Reader::read() {
    for (;;) {
        int c = next_char();
        int step = keep_reading;
        if (has_class(c, white) || c == ';' || c == '\\') {
            count_line(c);
            continue;
        }
        if (has_class(c, keyword_char)) {
            step = read_entry(c);
            if (step == reached_end)
                step = close_list();
        } else if (c == '#') {
            if (skip_comment() != EOF)
                continue;
            step = close_list();
        } else if (c == EOF || c == '}') {
            step = close_list();
        } else if (c == '\0') {
            // A NUL would cut the message short; it is never part of a keyword file.
            hads_log(HADS_LOG_DEBUG, "%s", _("NUL byte found while scanning for keyword\n"));
            return HADS_ECONFIG;
        } else {
            hads_log(HADS_LOG_DEBUG, "Illegal character ('%c') found while scanning for keyword\n",
                     c);
            return HADS_ECONFIG;
        }
        if (step != keep_reading)
            return step;
    }
}

// Reads the keyword, then hands the character that ends it to the value.
int Reader::read_entry(int first) {
    entry_line_ = line_;
    key_[0] = static_cast<char>(first);
    size_t length = 1;
    int c = next_char();
    while (has_class(c, keyword_char)) {
        if (length == max_text)
            return HADS_ECONFIG;
        key_[length++] = static_cast<char>(c);
        c = next_char();
    }
    key_[length] = '\0';
    key_length_ = length;
    if (c == '\\')
        c = next_char();
    if (!has_class(c, ends_keyword)) {
        hads_log(HADS_LOG_DEBUG, _("Keyword \"%s\" is not followed by whitespace\n"), key_);
        return HADS_ECONFIG;
    }
    return read_value(c);
}

// Collects the value of the entry just named, starting with the character c that ended its
// keyword. A '\' takes the next character as it is (only a second '\' thereby loses its
// meaning); quotes and runs of white space become one blank.
int Reader::read_value(int c) {
    text_length_ = 0;
    for (;; c = next_char()) {
        if (has_class(c, plain_in_value)) {
            if (text_length_ > max_text)
                return HADS_ECONFIG;
            text_[text_length_++] = static_cast<char>(c);
            continue;
        }
        if (c == '\\') {
            c = next_char();
            if (c == EOF) {
                hads_log(
                    HADS_LOG_DEBUG,
                    _("Unexpected EOF encountered while scanning for value (keyword=\"%s\")\n"),
                    key_);
                return HADS_ECONFIG;
            }
        } else if (c == EOF) {
            return reached_end;
        }
        count_line(c);
        int step = value_char(c);
        if (step != value_goes_on)
            return step;
    }
}

// A character of a value that is not plain: it may end the value (the entry's step comes back),
// open a block, or be taken as a blank or left out (value_goes_on).
int Reader::value_char(int c) {
    if (c == '"')
        c = ' ';
    if (c == '\0') {
        // A C string cannot hold it: the value would be cut short without a word.
        hads_log(HADS_LOG_DEBUG, _("NUL byte found while scanning for value (keyword=\"%s\")\n"),
                 key_);
        return HADS_ECONFIG;
    }
    if (text_length_ == 0) {
        if (c == '{')
            return open_block();
        if (c == ';')
            return complete_value();
        if (has_class(c, white) || c == '=')
            return value_goes_on;
    } else if (c == ';') {
        return complete_value();
    } else if (has_class(c, white)) {
        if (text_[text_length_ - 1] == ' ')
            return value_goes_on;
        c = ' ';
    }
    if (text_length_ > max_text)
        return HADS_ECONFIG;
    text_[text_length_++] = static_cast<char>(c);
    return value_goes_on;
}

int Reader::complete_value() {
    if (text_length_ > 0 && text_[text_length_ - 1] == ' ')
        --text_length_;
    if (text_length_ > max_text)
        return HADS_ECONFIG;
    KvNode *entry = kv_new_words(key(), std::string_view(text_, text_length_));
    if (entry == nullptr)
        return HADS_ENOMEM;
    append(entry);
    note_place(entry, entry_line_);
    return keep_reading;
}

int Reader::open_block() {
    if (blocks_.size() == static_cast<size_t>(kv_max_block_depth)) {
        hads_log(HADS_LOG_DEBUG, _("Blocks nested more than %d deep (keyword=\"%s\")\n"),
                 kv_max_block_depth, key_);
        return HADS_ECONFIG;
    }
    KvChainPtr entry(kv_new_entry(key(), KV_BLOCK));
    if (!entry)
        return HADS_ENOMEM;
    blocks_.push_back(OpenBlock{std::move(entry), entry_line_});
    return keep_reading;
}

// Holds the stream's lock for the whole read, so that each character costs no locking.
class StreamLock {
  public:
    explicit StreamLock(FILE *stream) noexcept : stream_(stream) { flockfile(stream_); }
    ~StreamLock() { funlockfile(stream_); }
    StreamLock(const StreamLock &) = delete;
    StreamLock &operator=(const StreamLock &) = delete;

  private:
    FILE *stream_;
};

int parse_stream(FILE *stream, KvNode **head, ConfigPlaces *places) {
    if (stream == nullptr || head == nullptr)
        return HADS_EBADCALL;
    StreamLock lock(stream);
    Reader reader(stream, head, places);
    int status = hads::guarded([&] {
        int read = reader.read();
        if (places != nullptr && (read == HADS_ECONFIG || read == HADS_OK))
            places->problem_line = reader.line();
        return read;
    });
    if (status != HADS_EOF && status != HADS_OK)
        reader.forget_open_blocks();
    return status;
}

} // namespace

int parse_config_with_places(FILE *stream, KvNode **head, ConfigPlaces *places) {
    if (places == nullptr)
        return HADS_EBADCALL;
    *places = ConfigPlaces{};
    return parse_stream(stream, head, places);
}

} // namespace hads

extern "C" int hads_parseconfig(FILE *stream, KvNode **head) {
    return hads::parse_stream(stream, head, nullptr);
}
