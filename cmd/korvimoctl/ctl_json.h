// ctl_json.h: JSON documents read into plain values, and the one writer of korvimoctl's JSON
// text. The JSON library's event parser fills these values, so that no document of the library
// is ever built: its release needs memory, which may have run out just then.
#ifndef CTL_JSON_H
#define CTL_JSON_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvimoctl {

// One JSON value. Releasing it needs no memory.
struct JsonValue {
    enum class Kind { null, boolean, integer, unsigned_integer, real, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    int64_t integer = 0;           // Kind::integer: a negative integer
    uint64_t unsigned_integer = 0; // Kind::unsigned_integer: an integer from 0 to 2^64 - 1
    std::string string;            // Kind::string
    std::vector<JsonValue> items;  // Kind::array
    std::vector<std::pair<std::string, JsonValue>> members; // Kind::object, in text order

    // The member `name` of an object (the last one of that name), or nullptr.
    const JsonValue *member(std::string_view name) const;
};

// The deepest nesting of arrays and objects a document may have.
inline constexpr size_t kDeepestJson = 32;

// Parses a whole document; nullopt when it is not JSON (or not UTF-8, or nested deeper than
// kDeepestJson). std::bad_alloc when memory runs out.
std::optional<JsonValue> parse_json(std::string_view text);

// Any bytes as korvimoctl's JSON carries them: a JSON string when `text` is UTF-8, else the
// object {"hex": "..."} of its bytes in lowercase hexadecimal (so that a path of any bytes
// comes back as it was).
std::string json_text(std::string_view text);

// The bytes of a value json_text wrote (a string or {"hex": HEX}); nullopt when it is neither.
std::optional<std::string> text_of_json(const JsonValue &value);

// `text` (valid UTF-8) as a JSON string: in double quotes, with '"', '\' and control
// characters escaped.
std::string json_string(std::string_view text);

// Every JSON document korvimoctl prints or stores is written by this writer: no document of
// the JSON library is built (its release needs memory), a text goes through json_text, so a
// byte that is not UTF-8 is carried the same way everywhere. Layout: two blanks a level,
// objects' members and arrays' items one a line, ": " after a name, "[]" and "{}" when empty;
// or all on one line, members and items parted by ", " (the summaries a command ends with).
// Memory running out throws std::bad_alloc and leaves the writer to be dropped.
class JsonWriter {
  public:
    enum class Layout { indented, one_line };
    explicit JsonWriter(Layout layout = Layout::indented) : layout_(layout) {}

    // An object ('{') or array ('[') begins or ends; close takes the matching bracket.
    void open(char bracket);
    void close(char bracket);
    // The next member of the open object, named `name` (valid UTF-8); its value follows.
    void key(std::string_view name);
    // The next item of the open array; its value follows.
    void item();

    // Values, after key() or item(), or alone as the whole document.
    void text(std::string_view bytes) { raw(json_text(bytes)); }
    // The next member of the open object, named `name`, with text `bytes`: key, then text.
    void text_member(std::string_view name, std::string_view bytes) {
        key(name);
        text(bytes);
    }
    void text_or_null(const char *bytes); // null for a NULL pointer
    void integer(long long value) { raw(std::to_string(value)); }
    void boolean(bool value) { raw(value ? "true" : "false"); }
    void null() { raw("null"); }
    // Text that is already JSON.
    void raw(const std::string &json) { out_ += json; }

    // The document so far, with a final newline.
    std::string document() const { return out_ + "\n"; }

  private:
    void next();
    void newline();

    Layout layout_;
    std::string out_;
    std::vector<bool> first_; // for each open bracket: nothing written in it yet
};

} // namespace korvimoctl

#endif // CTL_JSON_H
