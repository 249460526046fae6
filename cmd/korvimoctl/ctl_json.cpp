// ctl_json.cpp: JSON through the library's event parser into JsonValue, JSON strings and the
// writer; see ctl_json.h.
#include "ctl_json.h"

#include "ctl_text.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace korvimoctl {

namespace {

// Builds JsonValues from the parser's events: `open` holds the arrays and objects being
// filled, innermost last; a member's name waits in `key` for its value.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::optional<JsonValue> result;

    bool null() override { return add(JsonValue{}); }
    bool boolean(bool value) override {
        JsonValue v;
        v.kind = JsonValue::Kind::boolean;
        v.boolean = value;
        return add(std::move(v));
    }
    bool number_integer(number_integer_t value) override {
        JsonValue v;
        if (value >= 0) {
            v.kind = JsonValue::Kind::unsigned_integer;
            v.unsigned_integer = static_cast<uint64_t>(value);
        } else {
            v.kind = JsonValue::Kind::integer;
            v.integer = value;
        }
        return add(std::move(v));
    }
    bool number_unsigned(number_unsigned_t value) override {
        JsonValue v;
        v.kind = JsonValue::Kind::unsigned_integer;
        v.unsigned_integer = value;
        return add(std::move(v));
    }
    bool number_float(number_float_t, const string_t &) override {
        JsonValue v;
        v.kind = JsonValue::Kind::real;
        return add(std::move(v));
    }
    bool string(string_t &value) override {
        JsonValue v;
        v.kind = JsonValue::Kind::string;
        v.string = std::move(value);
        return add(std::move(v));
    }
    bool binary(binary_t &) override { return false; }
    bool start_object(std::size_t) override { return open_one(JsonValue::Kind::object); }
    bool key(string_t &value) override {
        key_ = std::move(value);
        return true;
    }
    bool end_object() override { return close_one(); }
    bool start_array(std::size_t) override { return open_one(JsonValue::Kind::array); }
    bool end_array() override { return close_one(); }
    bool parse_error(std::size_t, const std::string &,
                     const nlohmann::detail::exception &) override {
        return false;
    }

  private:
    bool open_one(JsonValue::Kind kind) {
        if (open_.size() >= kDeepestJson)
            return false;
        JsonValue v;
        v.kind = kind;
        keys_.push_back(std::move(key_));
        open_.push_back(std::move(v));
        return true;
    }
    bool close_one() {
        JsonValue done = std::move(open_.back());
        open_.pop_back();
        key_ = std::move(keys_.back());
        keys_.pop_back();
        return add(std::move(done));
    }
    bool add(JsonValue value) {
        if (open_.empty()) {
            result = std::move(value);
            return true;
        }
        JsonValue &into = open_.back();
        if (into.kind == JsonValue::Kind::array)
            into.items.push_back(std::move(value));
        else
            into.members.emplace_back(std::move(key_), std::move(value));
        return true;
    }

    std::vector<JsonValue> open_;
    std::vector<std::string> keys_; // the key each open value will have in its parent
    std::string key_;
};

std::string hex_of(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

std::optional<std::string> bytes_of_hex(const std::string &hex) {
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = value(hex[i]), low = value(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

} // namespace

const JsonValue *JsonValue::member(std::string_view name) const {
    for (auto found = members.rbegin(); found != members.rend(); ++found) {
        if (found->first == name)
            return &found->second;
    }
    return nullptr;
}

std::optional<JsonValue> parse_json(std::string_view text) {
    ValueBuilder builder;
    if (!nlohmann::json::sax_parse(text, &builder) || !builder.result)
        return std::nullopt;
    return std::move(builder.result);
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_text(std::string_view text) {
    if (is_utf8(text))
        return json_string(text);
    return "{\"hex\": \"" + hex_of(text) + "\"}";
}

void JsonWriter::open(char bracket) {
    out_ += bracket;
    first_.push_back(true);
}

void JsonWriter::close(char bracket) {
    bool empty = first_.back();
    first_.pop_back();
    if (!empty && layout_ == Layout::indented)
        newline();
    out_ += bracket;
}

void JsonWriter::key(std::string_view name) {
    next();
    out_ += json_string(name) + ": ";
}

void JsonWriter::item() {
    next();
}

void JsonWriter::text_or_null(const char *bytes) {
    if (bytes == nullptr)
        null();
    else
        text(bytes);
}

void JsonWriter::next() {
    bool first = first_.back();
    first_.back() = false;
    if (layout_ == Layout::one_line) {
        if (!first)
            out_ += ", ";
        return;
    }
    if (!first)
        out_ += ',';
    newline();
}

void JsonWriter::newline() {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
}

std::optional<std::string> text_of_json(const JsonValue &value) {
    if (value.kind == JsonValue::Kind::string)
        return value.string;
    const JsonValue *hex = value.kind == JsonValue::Kind::object && value.members.size() == 1
                               ? value.member("hex")
                               : nullptr;
    if (hex != nullptr && hex->kind == JsonValue::Kind::string)
        return bytes_of_hex(hex->string);
    return std::nullopt;
}

} // namespace korvimoctl
