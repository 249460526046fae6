// ctl_json.h: JSON documents read into plain values and written as text for the manifests. The
// JSON library's event parser fills these values, so that no document of the library is ever
// built: its release needs memory, which may have run out just then.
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

} // namespace korvimoctl

#endif // CTL_JSON_H
