// hads_config_parse.cpp: the reader of keyword files, hads_parseconfig, which builds a
// key-value tree from a stream of "KEY = words;" entries and "KEY { ... }" blocks, and its
// variant that also tells the line of each entry and of a syntax error, over a stream, a file
// descriptor read in chunks or text in memory.
#include "hads_config.h"
#include "hads_config_buffer.h"
#include "hads_config_line_places.h"
#include "hads_config_private.h"
#include "hads_config_read_checks.h"
#include "hads_config_reader.h"
#include "hads_guard.h"
#include "hads_i18n.h"
#include "hads_log.h"
#include "hads_support.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unistd.h>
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
    // Skipped where a keyword may start.
    between_entries = 16,
    // Left out before the first character of a value ('"' stands for a blank).
    leads_value = 32,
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
        if (is_white || c == ';' || c == '\\')
            bits |= between_entries;
        if (is_white || c == '=' || c == '"')
            bits |= leads_value;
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

bool byte_has_class(char c, uint8_t bits) {
    return (classes[static_cast<size_t>(static_cast<unsigned char>(c)) + 1] & bits) != 0;
}

// The bytes of a stream, one getc_unlocked each (the caller holds the stream's lock). Not one
// byte beyond the last the reader looks at is taken: the caller may go on reading the stream.
class StreamSource {
  public:
    explicit StreamSource(FILE *stream) noexcept : stream_(stream) {}
    int next() noexcept { return getc_unlocked(stream_); }
    // Copies the characters of class bits that come next into out, at most room of them, and
    // returns the character after them (taken), which is not of the class or did not fit.
    int copy_run(uint8_t bits, char *out, size_t room, size_t *copied) noexcept {
        size_t n = 0;
        int c = next();
        while (has_class(c, bits) && n < room) {
            out[n++] = static_cast<char>(c);
            c = next();
        }
        *copied = n;
        return c;
    }
    // Takes the characters of class bits that come next, adding the newlines among them to
    // *lines, and returns the character after them (taken).
    int skip_run(uint8_t bits, unsigned *lines) noexcept {
        int c = next();
        while (has_class(c, bits)) {
            *lines += c == '\n' ? 1 : 0;
            c = next();
        }
        return c;
    }
    // When the character taken last and those of class bits after it, at most room in all,
    // are followed by `last` and can be given where they lie: takes them and `last`, and sets
    // *run to them. A stream keeps no characters in place.
    bool take_run_in_place(uint8_t, char, size_t, std::string_view *) noexcept { return false; }
    // Takes the characters up to the next newline; returns it, or EOF.
    int skip_line() noexcept {
        int c = next();
        while (c != EOF && c != '\n')
            c = next();
        return c;
    }
    // The status of a list that ended at end of input or at its '}'.
    int status() const noexcept {
        if (feof_unlocked(stream_))
            return HADS_EOF;
        if (ferror_unlocked(stream_))
            return HADS_EIO;
        return HADS_OK;
    }

  private:
    FILE *stream_;
};

// Bytes held in a buffer that the reader scans with plain pointers: text in memory, or chunks
// of a file read with pread from offset 0 (with read where it cannot seek) into a buffer of
// the caller's. Runs of characters of
// one class are found in a loop over local pointers and copied at once, so that no store of
// the reader makes the buffer's position reload. Once the input has ended or a read has
// failed, every further character is EOF, as with a stream.
class ChunkSource {
  public:
    explicit ChunkSource(std::string_view text) noexcept
        : pos_(text.data()), end_(text.data() + text.size()) {}
    ChunkSource(int fd, char *chunk, size_t size) noexcept : fd_(fd), chunk_(chunk), size_(size) {}

    int next() noexcept {
        if (pos_ == end_ && !refill())
            return EOF;
        return static_cast<unsigned char>(*pos_++);
    }
    // See StreamSource.
    int copy_run(uint8_t bits, char *out, size_t room, size_t *copied) noexcept {
        size_t n = 0;
        for (;;) {
            const char *from = pos_;
            const char *p = from;
            const char *stop = p + std::min(static_cast<size_t>(end_ - p), room - n);
            while (p != stop && byte_has_class(*p, bits))
                ++p;
            if (p != from) {
                std::memcpy(out + n, from, static_cast<size_t>(p - from));
                n += static_cast<size_t>(p - from);
            }
            pos_ = p;
            if (p != end_ || n == room || !refill())
                break;
        }
        *copied = n;
        return next();
    }
    int skip_run(uint8_t bits, unsigned *lines) noexcept {
        unsigned newlines = 0;
        for (;;) {
            const char *p = pos_;
            while (p != end_ && byte_has_class(*p, bits)) {
                newlines += *p == '\n' ? 1 : 0;
                ++p;
            }
            pos_ = p;
            if (p != end_ || !refill())
                break;
        }
        *lines += newlines;
        return next();
    }
    // The character taken last is still in the buffer, just before pos_.
    bool take_run_in_place(uint8_t bits, char last, size_t room, std::string_view *run) noexcept {
        const char *from = pos_ - 1;
        const char *stop = from + std::min(static_cast<size_t>(end_ - from), room);
        const char *p = pos_;
        while (p != stop && byte_has_class(*p, bits))
            ++p;
        if (p == stop || *p != last)
            return false;
        *run = std::string_view(from, static_cast<size_t>(p - from));
        pos_ = p + 1;
        return true;
    }
    int skip_line() noexcept {
        for (;;) {
            if (pos_ != end_) {
                const void *found = std::memchr(pos_, '\n', static_cast<size_t>(end_ - pos_));
                if (found != nullptr) {
                    pos_ = static_cast<const char *>(found) + 1;
                    return '\n';
                }
                pos_ = end_;
            }
            if (!refill())
                return EOF;
        }
    }
    int status() const noexcept {
        if (state_ == State::ended)
            return HADS_EOF;
        return state_ == State::failed ? HADS_EIO : HADS_OK;
    }

  private:
    enum class State { reading, ended, failed };

    // Only called with the buffer used up.
    bool refill() noexcept {
        if (state_ != State::reading)
            return false;
        if (fd_ < 0) {
            state_ = State::ended;
            return false;
        }
        for (;;) {
            ssize_t got =
                seekable_ ? ::pread(fd_, chunk_, size_, offset_) : ::read(fd_, chunk_, size_);
            // A pipe or a terminal is read as a stream would read it.
            if (got < 0 && errno == ESPIPE && seekable_) {
                seekable_ = false;
                continue;
            }
            if (got > 0) {
                offset_ += got;
                pos_ = chunk_;
                end_ = chunk_ + got;
                return true;
            }
            if (got == 0 || errno != EINTR) {
                state_ = got == 0 ? State::ended : State::failed;
                return false;
            }
        }
    }

    const char *pos_ = nullptr;
    const char *end_ = nullptr;
    State state_ = State::reading;
    int fd_ = -1;
    char *chunk_ = nullptr;
    size_t size_ = 0;
    off_t offset_ = 0;
    bool seekable_ = true;
};

// A block whose '}' has not been read yet. Its entry is not linked into the enclosing list
// until then, so a failure releases it with everything read inside it.
struct OpenBlock {
    KvChainPtr entry;
    unsigned line = 0;
    size_t key_length = 0;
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
// walks elsewhere in the library. Source is StreamSource or ChunkSource; lines are counted where
// white space is handled.
template <class Source> class Reader {
  public:
    // places, when not NULL, receives the line of every entry linked into the tree; checks, when
    // not NULL, sees every entry linked and every block opened and closed.
    Reader(Source &source, KvNode **head, LinePlaces *places, ReadChecks *checks)
        : source_(source), top_(head), places_(places), checks_(checks) {}
    int read();
    // The line of the character read last.
    unsigned line() const noexcept { return line_; }
    // Drops the places of the entries of blocks still open, which the reader's failure releases.
    void forget_open_blocks() noexcept;

  private:
    int next_char() noexcept { return source_.next(); }
    int skip_comment();
    int close_list();
    int read_entry(int first);
    int read_value(int c);
    int value_char(int c);
    int complete_value();
    int add_value(KvNode *entry);
    int open_block();
    void append(KvNode *entry) noexcept;
    void note_place(const KvNode *entry, unsigned line);
    void forget_subtrees();
    void count_line(int c) noexcept { line_ += c == '\n' ? 1 : 0; }
    std::string_view key() const noexcept { return {key_, key_length_}; }

    Source &source_;
    KvAppender top_;
    std::vector<OpenBlock> blocks_;
    LinePlaces *places_;
    ReadChecks *checks_;
    unsigned line_ = 1;
    unsigned entry_line_ = 0; // of the entry being read
    // The entry being read: its keyword (NUL-terminated for the messages) and its value, which
    // may reach one character beyond the limit before the limit is checked.
    char key_[max_text + 1];
    size_t key_length_ = 0;
    char text_[max_text + 2];
    size_t text_length_ = 0;
    // Whether a blank went into text_ (it may have been dropped again at the end).
    bool has_blank_ = false;
};

// Returns the end of input, or a blank standing for the newline that ends the comment.
template <class Source> int Reader<Source>::skip_comment() {
    if (source_.skip_line() == EOF)
        return EOF;
    ++line_;
    return ' ';
}

template <class Source> void Reader<Source>::append(KvNode *entry) noexcept {
    if (blocks_.empty())
        top_.append(entry);
    else
        blocks_.back().append(entry);
}

template <class Source> void Reader<Source>::note_place(const KvNode *entry, unsigned line) {
    if (places_ != nullptr)
        places_->entry_line[entry] = line;
}

template <class Source> void Reader<Source>::forget_open_blocks() noexcept {
    if (places_ == nullptr || blocks_.empty())
        return;
    try {
        forget_subtrees();
    } catch (const std::bad_alloc &) {
        places_->entry_line.clear();
    }
}

template <class Source> void Reader<Source>::forget_subtrees() {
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
template <class Source> int Reader<Source>::close_list() {
    int status = source_.status();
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
    size_t key_length = blocks_.back().key_length;
    blocks_.pop_back();
    append(entry);
    note_place(entry, line);
    if (checks_ != nullptr)
        checks_->block_closed(entry, key_length, blocks_.size());
    return keep_reading;
}

template <class Source> int Reader<Source>::read() {
    for (;;) {
        int c = source_.skip_run(between_entries, &line_);
        int step = keep_reading;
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
template <class Source> int Reader<Source>::read_entry(int first) {
    entry_line_ = line_;
    key_[0] = static_cast<char>(first);
    size_t copied = 0;
    int c = source_.copy_run(keyword_char, key_ + 1, max_text - 1, &copied);
    // The keyword filled its buffer and goes on.
    if (has_class(c, keyword_char))
        return HADS_ECONFIG;
    key_length_ = copied + 1;
    key_[key_length_] = '\0';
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
template <class Source> int Reader<Source>::read_value(int c) {
    text_length_ = 0;
    has_blank_ = false;
    if (has_class(c, leads_value)) {
        count_line(c);
        c = source_.skip_run(leads_value, &line_);
    }
    // The common value, one word ended by ';', needs no copy.
    std::string_view word;
    if (has_class(c, plain_in_value) &&
        source_.take_run_in_place(plain_in_value, ';', max_text, &word))
        return add_value(kv_new_value(key(), word));
    for (;; c = next_char()) {
        while (has_class(c, plain_in_value)) {
            if (text_length_ > max_text)
                return HADS_ECONFIG;
            text_[text_length_++] = static_cast<char>(c);
            size_t copied = 0;
            c = source_.copy_run(plain_in_value, text_ + text_length_, max_text + 1 - text_length_,
                                 &copied);
            text_length_ += copied;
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
template <class Source> int Reader<Source>::value_char(int c) {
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
    has_blank_ = has_blank_ || c == ' ';
    return value_goes_on;
}

template <class Source> int Reader<Source>::complete_value() {
    if (text_length_ > 0 && text_[text_length_ - 1] == ' ')
        --text_length_;
    if (text_length_ > max_text)
        return HADS_ECONFIG;
    std::string_view text(text_, text_length_);
    // One word needs no search for blanks.
    return add_value(has_blank_ ? kv_new_words(key(), text) : kv_new_value(key(), text));
}

template <class Source> int Reader<Source>::add_value(KvNode *entry) {
    if (entry == nullptr)
        return HADS_ENOMEM;
    append(entry);
    note_place(entry, entry_line_);
    if (checks_ != nullptr)
        checks_->entry_added(entry, key_length_, blocks_.size());
    return keep_reading;
}

template <class Source> int Reader<Source>::open_block() {
    if (blocks_.size() == static_cast<size_t>(kv_max_block_depth)) {
        hads_log(HADS_LOG_DEBUG, _("Blocks nested more than %d deep (keyword=\"%s\")\n"),
                 kv_max_block_depth, key_);
        return HADS_ECONFIG;
    }
    KvChainPtr entry(kv_new_entry(key(), KV_BLOCK));
    if (!entry)
        return HADS_ENOMEM;
    blocks_.push_back(OpenBlock{std::move(entry), entry_line_, key_length_});
    if (checks_ != nullptr)
        checks_->block_opened(key(), blocks_.size() - 1);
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

template <class Source>
int parse_source(Source &source, KvNode **head, LinePlaces *places, ReadChecks *checks) {
    // The checks see a tree read from its first entry.
    if (*head != nullptr)
        checks = nullptr;
    Reader<Source> reader(source, head, places, checks);
    int status = hads::guarded([&] {
        int read = reader.read();
        if (places != nullptr && (read == HADS_ECONFIG || read == HADS_OK))
            places->problem_line = reader.line();
        return read;
    });
    if (status != HADS_EOF && status != HADS_OK)
        reader.forget_open_blocks();
    if (status == HADS_EOF && checks != nullptr)
        checks->finish(*head);
    return status;
}

int parse_stream(FILE *stream, KvNode **head, LinePlaces *places) {
    if (stream == nullptr || head == nullptr)
        return HADS_EBADCALL;
    StreamLock lock(stream);
    StreamSource source(stream);
    return parse_source(source, head, places, nullptr);
}

std::atomic<size_t> read_chunk{io_chunk};

} // namespace

void set_read_chunk(size_t bytes) noexcept {
    read_chunk.store(bytes != 0 ? bytes : io_chunk, std::memory_order_relaxed);
}

int parse_descriptor(int fd, KvNode **head, LinePlaces *places, ReadChecks *checks) {
    if (head == nullptr)
        return HADS_EBADCALL;
    size_t size = read_chunk.load(std::memory_order_relaxed);
    return guarded([&] {
        IoBuffer chunk(size);
        ChunkSource source(fd, chunk.data(), chunk.size());
        return parse_source(source, head, places, checks);
    });
}

int parse_text(std::string_view text, KvNode **head, LinePlaces *places, ReadChecks *checks) {
    if (head == nullptr)
        return HADS_EBADCALL;
    ChunkSource source(text);
    return parse_source(source, head, places, checks);
}

int parse_config_with_places(FILE *stream, KvNode **head, LinePlaces *places) {
    if (places == nullptr)
        return HADS_EBADCALL;
    *places = LinePlaces{};
    places->messages_before = messages_logged();
    int status = parse_stream(stream, head, places);
    places->place_messages(messages_logged(), places->problem_line);
    return status;
}

} // namespace hads

extern "C" int hads_parseconfig(FILE *stream, KvNode **head) {
    return hads::parse_stream(stream, head, nullptr);
}
