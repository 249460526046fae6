// hads_config_parse.cpp: the reader of keyword files, hads_parseconfig, which builds a
// key-value tree from a stream of "KEY = words;" entries and "KEY { ... }" blocks, and its
// variant that also tells the line of each entry and of a syntax error.
#include "hads_config.h"
#include "hads_config_places.h"
#include "hads_config_private.h"
#include "hads_i18n.h"
#include "hads_log.h"

#include <new>
#include <string>
#include <vector>

namespace hads {

namespace {

// Keywords and values keep at most this many characters (1024-byte buffers with the
// terminating byte).
constexpr size_t max_text = 1023;

// Steps of the reader that are not a final status.
constexpr int keep_reading = -1;
constexpr int reached_end = -2;

// White space of the POSIX locale, whatever locale the program has set.
bool is_white(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_keyword_char(int c) {
    return (c >= 'A' && c <= 'Z') || c == '_';
}

bool ends_keyword(int c) {
    return is_white(c) || c == '=' || c == ';';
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
// walks elsewhere in the library.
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
    int next_char();
    void push_back(int c) noexcept;
    int stream_status() const;
    int skip_comment();
    int close_list();
    int read_entry(int first);
    int read_keyword(int first, std::string &key);
    int read_value(const std::string &key);
    int complete_value(const std::string &key, std::string &text);
    int open_block(const std::string &key);
    void append(KvNode *entry) noexcept;
    void note_place(const KvNode *entry, unsigned line);
    void forget_subtrees();

    FILE *stream_;
    int pushed_ = EOF;
    bool has_pushed_ = false;
    KvAppender top_;
    std::vector<OpenBlock> blocks_;
    ConfigPlaces *places_;
    unsigned line_ = 1;
    unsigned entry_line_ = 0; // of the entry being read
};

int Reader::next_char() {
    int c;
    if (has_pushed_) {
        has_pushed_ = false;
        c = pushed_;
    } else {
        c = getc_unlocked(stream_);
    }
    if (c == '\n')
        ++line_;
    return c;
}

void Reader::push_back(int c) noexcept {
    pushed_ = c;
    has_pushed_ = true;
    if (c == '\n')
        --line_;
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

// The status of a list that ended at end of input or at its '}'.
int Reader::stream_status() const {
    if (std::feof(stream_))
        return HADS_EOF;
    if (std::ferror(stream_))
        return HADS_EIO;
    return 0;
}

// Returns the end of input, or a blank standing for the newline that ends the comment.
int Reader::skip_comment() {
    for (;;) {
        int c = next_char();
        if (c == EOF)
            return EOF;
        if (c == '\n')
            return ' ';
    }
}

void Reader::append(KvNode *entry) noexcept {
    if (blocks_.empty())
        top_.append(entry);
    else
        blocks_.back().append(entry);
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
    if (status != 0)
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
        if (c == '#')
            c = skip_comment();
        int step = keep_reading;
        if (c == EOF || c == '}') {
            step = close_list();
        } else if (is_white(c) || c == ';' || c == '\\') {
            continue;
        } else if (is_keyword_char(c)) {
            step = read_entry(c);
            if (step == reached_end)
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

int Reader::read_entry(int first) {
    entry_line_ = line_;
    std::string key;
    int step = read_keyword(first, key);
    if (step != keep_reading)
        return step;
    return read_value(key);
}

int Reader::read_keyword(int first, std::string &key) {
    key.assign(1, static_cast<char>(first));
    int c = next_char();
    while (is_keyword_char(c)) {
        if (key.size() == max_text)
            return HADS_ECONFIG;
        key += static_cast<char>(c);
        c = next_char();
    }
    if (c == '\\')
        c = next_char();
    if (!ends_keyword(c)) {
        hads_log(HADS_LOG_DEBUG, _("Keyword \"%s\" is not followed by whitespace\n"), key.c_str());
        return HADS_ECONFIG;
    }
    push_back(c);
    return keep_reading;
}

// Collects the value of the entry just named. A '\' takes the next character as it is (only a
// second '\' thereby loses its meaning); quotes and runs of white space become one blank.
int Reader::read_value(const std::string &key) {
    std::string text;
    for (;;) {
        int c = next_char();
        if (c == '\\') {
            c = next_char();
            if (c == EOF) {
                hads_log(
                    HADS_LOG_DEBUG,
                    _("Unexpected EOF encountered while scanning for value (keyword=\"%s\")\n"),
                    key.c_str());
                return HADS_ECONFIG;
            }
        } else if (c == EOF) {
            return reached_end;
        }
        if (c == '"')
            c = ' ';
        if (c == '\0') {
            // A C string cannot hold it: the value would be cut short without a word.
            hads_log(HADS_LOG_DEBUG,
                     _("NUL byte found while scanning for value (keyword=\"%s\")\n"), key.c_str());
            return HADS_ECONFIG;
        }
        if (text.empty()) {
            if (c == '{')
                return open_block(key);
            if (c == ';')
                return complete_value(key, text);
            if (is_white(c) || c == '=')
                continue;
        } else if (c == ';') {
            return complete_value(key, text);
        } else if (is_white(c)) {
            if (text.back() == ' ')
                continue;
            c = ' ';
        }
        if (text.size() > max_text)
            return HADS_ECONFIG;
        text += static_cast<char>(c);
    }
}

int Reader::complete_value(const std::string &key, std::string &text) {
    if (!text.empty() && text.back() == ' ')
        text.pop_back();
    if (text.size() > max_text)
        return HADS_ECONFIG;
    KvNode *entry = kv_new_words(key.c_str(), text.c_str());
    if (entry == nullptr)
        return HADS_ENOMEM;
    append(entry);
    note_place(entry, entry_line_);
    return keep_reading;
}

int Reader::open_block(const std::string &key) {
    if (blocks_.size() == static_cast<size_t>(kv_max_block_depth)) {
        hads_log(HADS_LOG_DEBUG, _("Blocks nested more than %d deep (keyword=\"%s\")\n"),
                 kv_max_block_depth, key.c_str());
        return HADS_ECONFIG;
    }
    KvChainPtr entry(kv_new_block(key.c_str(), nullptr));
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
    int status;
    try {
        status = reader.read();
        if (places != nullptr && (status == HADS_ECONFIG || status == HADS_OK))
            places->problem_line = reader.line();
    } catch (const std::bad_alloc &) {
        status = HADS_ENOMEM;
    }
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
