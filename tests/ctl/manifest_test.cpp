// manifest_test.cpp: the manifests of plans and backups read back from mutated JSON (every kind
// of value in every numeric and text member), paths of any bytes carried losslessly, and the
// escaping of values in korvimoctl's messages.
#include "ctl_manifest.h"
#include "ctl_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace korvimoctl;
using nlohmann::json;

namespace {

// Checks the JSON form of a manifest and the text form of values in messages. Most manifest tests
// start from one valid sample, turn it into JSON, damage a single member and expect
// manifest_from_json to refuse it with an error naming that member. The sample must therefore stay
// valid, or a refusal would no longer come from the edit. The path test goes the full round from
// Manifest to JSON and back, and the last test covers shown and in_quotes alone.
Manifest sample_manifest() {
    Manifest manifest;
    manifest.kind = "plan";
    manifest.node = "phys-a";
    manifest.created = "2027-01-03T12:00:00Z";
    manifest.command = {"korvimo", "-c", "/etc/ccd.database", "hadfconfig"};
    const char *roles[] = {"ccd_file", "pnm_config", "request_file"};
    const char *paths[] = {"/etc/ccd.database", "/etc/pnmconfig", "/etc/upgrade.request"};
    for (int i = 0; i < 3; ++i) {
        ManifestTarget target;
        target.role = roles[i];
        target.path = paths[i];
        target.current.present = i != 0;
        if (target.current.present) {
            target.current.sha256 = std::string(64, 'a');
            target.current.mode = 0640;
            target.current.uid = 12;
            target.current.gid = 34;
        }
        target.planned_sha256 = std::string(64, 'b');
        target.file = std::string("files") + paths[i];
        manifest.targets.push_back(target);
    }
    return manifest;
}

// Edits the parsed tree, not the text, so an edit can put in values that the Manifest type could
// not hold, such as a string for a mode. The sample is built anew in each call, so edits do not
// add up.
std::string with(const std::function<void(json &)> &edit) {
    json object = json::parse(manifest_to_json(sample_manifest()));
    edit(object);
    return object.dump();
}

// A number is refused for its JSON type as well as its value: 1.0 is a floating-point number to
// the parser and fails although it equals 1. 2^64 does not fit 64 bits and is parsed as floating
// point too, while 2^64-1 still fits uint64_t and would become -1 in a signed conversion.
TEST(Manifest, NumbersMustBeIntegersOfTheirRange) {
    // Each value in each numeric member; the message names the member.
    const std::vector<std::pair<const char *, std::string>> bad_values = {
        {"1e300", "1e300"},
        {"-1e300", "-1e300"},
        {"2^64", "18446744073709551616"},
        {"2^64-1", "18446744073709551615"},
        {"-1", "-1"},
        {"1.5", "1.5"},
        {"1.0", "1.0"},
        {"true", "true"},
        {"null", "null"},
        {"a string", "\"1\""},
        {"an array", "[1]"},
        {"an object", "{}"}};
    struct Member {
        const char *name;
        // Returns a reference into the tree so that the caller can assign through it. The lambdas
        // spell out the json & return type because a deduced one would be a copy, and the edit
        // would be lost.
        std::function<json &(json &)> at;
        std::string limit;
    };
    // The members of current are taken from targets 1 and 2, since target 0 of the sample is not
    // present and has no mode, uid or gid set.
    const std::vector<Member> members = {
        {"format", [](json &o) -> json & { return o["format"]; }, "2147483647"},
        {"targets[1].current.mode",
         [](json &o) -> json & { return o["targets"][1]["current"]["mode"]; }, "4095"},
        {"targets[1].current.uid",
         [](json &o) -> json & { return o["targets"][1]["current"]["uid"]; }, "4294967294"},
        {"targets[2].current.gid",
         [](json &o) -> json & { return o["targets"][2]["current"]["gid"]; }, "4294967294"},
    };
    int runs = 0;
    for (const Member &m : members) {
        for (const auto &[what, value] : bad_values) {
            SCOPED_TRACE(std::string(m.name) + " = " + what);
            // The value is parsed from its JSON text, so it gets the type it would have in a real
            // file.
            std::string text = with([&](json &o) { m.at(o) = json::parse(value); });
            std::string error;
            EXPECT_FALSE(manifest_from_json(text, &error));
            EXPECT_EQ(error, "the member " + std::string(m.name) + " is not an integer from 0 to " +
                                 m.limit);
            // Ends at 48: 12 bad values in each of 4 members.
            ++runs;
        }
    }
    // One past the top of each range, and the top itself.
    struct Edge {
        const char *name;
        std::function<json &(json &)> at;
        uint64_t top;
    };
    // The format has no row here because being in range is not enough for it, as the format 2
    // below shows. For the mode, 07777 is 4095, so 4095 is read and 4096 refused; for the ids
    // 4294967294 is read and 4294967295, which is (uid_t)-1 for a 32-bit uid_t, is refused.
    const std::vector<Edge> edges = {
        {"targets[1].current.mode",
         [](json &o) -> json & { return o["targets"][1]["current"]["mode"]; }, 07777},
        {"targets[1].current.uid",
         [](json &o) -> json & { return o["targets"][1]["current"]["uid"]; }, 0xfffffffe},
        {"targets[1].current.gid",
         [](json &o) -> json & { return o["targets"][1]["current"]["gid"]; }, 0xfffffffe},
    };
    for (const Edge &e : edges) {
        SCOPED_TRACE(e.name);
        std::string error;
        EXPECT_TRUE(manifest_from_json(with([&](json &o) { e.at(o) = e.top; }), &error)) << error;
        EXPECT_FALSE(manifest_from_json(with([&](json &o) { e.at(o) = e.top + 1; }), &error));
        // rfind from position 0 compares only the start of the message, so the limit at its end is
        // left to the loop above.
        EXPECT_EQ(error.rfind("the member " + std::string(e.name) + " is not an integer", 0), 0u)
            << error;
    }
    // A format of 2^32 + 1 is no format 1.
    std::string error;
    // Cut to 32 bits, 4294967297 would become 1 and pass as a known format; the range has to be
    // checked before the value is narrowed.
    EXPECT_FALSE(manifest_from_json(with([](json &o) { o["format"] = 4294967297u; }), &error));
    EXPECT_EQ(error, "the member format is not an integer from 0 to 2147483647");
    // 2 is within the integer range, so it gets past that check and fails on the format itself,
    // with another message.
    EXPECT_FALSE(manifest_from_json(with([](json &o) { o["format"] = 2; }), &error));
    EXPECT_EQ(error, "unknown manifest format 2");
    std::printf("%d mutated numbers refused\n", runs);
}

// An index in the message counts from 0, as in command[1] for the second word. A missing member
// and one of the wrong kind get different messages.
TEST(Manifest, EveryOtherMemberOfTheWrongKindIsNamed) {
    struct Case {
        const char *what;
        std::function<void(json &)> edit;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"present a number", [](json &o) { o["targets"][0]["current"]["present"] = 1; },
         "the member targets[0].current.present is not true or false"},
        {"no present", [](json &o) { o["targets"][0]["current"].erase("present"); },
         "the member targets[0].current.present is missing"},
        {"current a string", [](json &o) { o["targets"][0]["current"] = "x"; },
         "the member targets[0].current is not an object"},
        {"a target a number", [](json &o) { o["targets"][2] = 5; },
         "the member targets[2] is not an object"},
        {"targets an object", [](json &o) { o["targets"] = json::object(); },
         "the member targets is not an array"},
        {"node a number", [](json &o) { o["node"] = 7; },
         "the member node is not a string (nor {\"hex\": HEX})"},
        {"a command word null", [](json &o) { o["command"][1] = nullptr; },
         "the member command[1] is not a string (nor {\"hex\": HEX})"},
        {"a path of bad hex",
         [](json &o) {
             // Makes the object {"hex": "2fz"}: the right shape, but an odd number of characters
             // and a z. It gets the same message as a value that is neither string nor object.
             o["targets"][0]["path"] = {{"hex", "2fz"}};
         },
         "the member targets[0].path is not a string (nor {\"hex\": HEX})"},
        {"no kind", [](json &o) { o.erase("kind"); }, "the member kind is missing"},
        {"the whole an array", [](json &o) { o = json::array(); },
         "the manifest is not a JSON object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(manifest_from_json(with(c.edit), &error));
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    EXPECT_FALSE(manifest_from_json("{\"format\": 1,", &error));
    EXPECT_EQ(error, "not JSON");
    // The byte 0xff cannot occur in UTF-8, so the parser rejects the text before a member is
    // looked at, and the message names none.
    EXPECT_FALSE(manifest_from_json("{\"node\": \"\xff\"}", &error));
    EXPECT_EQ(error, "not JSON");
}

TEST(Manifest, PathsOfAnyBytesComeBackAsTheyWere) {
    Manifest manifest = sample_manifest();
    // Each escape is followed by a backslash or a dot, which ends it; a hex digit there would be
    // taken into the escape.
    std::string odd = "/etc/ccd\xff\xfe.\x80.database";
    manifest.targets[0].path = odd;
    manifest.targets[0].file = "files" + odd;
    manifest.command[2] = odd;
    manifest.targets[2].path = "/etc/r\xc3\xa9quest"; // UTF-8 stays a string
    manifest.targets[2].file = "files/etc/r\xc3\xa9quest";
    std::string text = manifest_to_json(manifest);
    // parse throws on invalid UTF-8, so a raw 0xff in the output would fail here.
    json object = json::parse(text); // valid UTF-8 JSON
    // The whole path turns to hex, not just its odd bytes: 2f is the slash, 657463 is "etc", and
    // fffe2e80 holds the bytes that are not UTF-8.
    EXPECT_EQ(object["targets"][0]["path"],
              json({{"hex", "2f6574632f636364fffe2e802e6461746162617365"}}));
    EXPECT_EQ(object["targets"][2]["path"], "/etc/r\xc3\xa9quest");
    EXPECT_EQ(object["targets"][1]["path"], "/etc/pnmconfig");
    std::string error;
    std::optional<Manifest> back = manifest_from_json(text, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->targets[0].path, odd);
    EXPECT_EQ(back->targets[0].file, "files" + odd);
    EXPECT_EQ(back->command[2], odd);
    EXPECT_EQ(back->targets[2].path, "/etc/r\xc3\xa9quest");
    // A manifest written before the hex form (plain strings only) reads as it always did.
    std::string old = manifest_to_json(sample_manifest());
    // Makes sure that the sample really uses plain strings only; otherwise the read below would
    // prove nothing about them.
    ASSERT_EQ(old.find("hex"), std::string::npos);
    back = manifest_from_json(old, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->targets[2].path, "/etc/upgrade.request");
}

TEST(MessageText, ValuesAreShownOnOneLineEscapedAndCut) {
    struct Case {
        std::string value;
        std::string shown;
    };
    // Newline, tab and carriage return get their short escapes, and other control bytes three
    // octal digits. Valid UTF-8 stays, except a control character such as U+009B. Bytes that are
    // not valid UTF-8 are escaped one by one: a lone lead byte, the overlong form c0 af, and ed a0
    // 80, which would be the surrogate U+D800.
    const std::vector<Case> cases = {
        {"phys-a", "phys-a"},
        {"phys-b\nkorvimoctl: applied", "phys-b\\nkorvimoctl: applied"},
        {std::string("a\0b", 3), "a\\000b"},
        {"\x1b[31mred\x1b[0m", "\\033[31mred\\033[0m"},
        {"tab\there\rcr", "tab\\there\\rcr"},
        {"back\\slash", "back\\\\slash"},
        {"del\x7f", "del\\177"},
        {"r\xc3\xa9sum\xc3\xa9", "r\xc3\xa9sum\xc3\xa9"},
        {"csi\xc2\x9b", "csi\\302\\233"}, // U+009B, a C1 control
        {"bad\xff\xc3", "bad\\377\\303"},
        {"overlong\xc0\xaf", "overlong\\300\\257"},
        {"surrogate\xed\xa0\x80", "surrogate\\355\\240\\200"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(shown(c.value), c.shown);
        EXPECT_EQ(korvimoctl::in_quotes(c.value), "\"" + c.shown + "\"");
    }
    // in_quotes also escapes a double quote inside the value, so that the closing one stays
    // unambiguous.
    EXPECT_EQ(korvimoctl::in_quotes("say \"hi\""), "\"say \\\"hi\\\"\"");
    std::string huge(100000, 'x');
    EXPECT_EQ(shown(huge), std::string(kShownBytes, 'x') + "... (100000 bytes)");
    // A cut never splits a character.
    std::string accents;
    // Each accented letter takes two bytes, so this ends at exactly 300 bytes, or 150 characters.
    while (accents.size() < 300)
        accents += "\xc3\xa9";
    std::string cut = shown(accents);
    // Holds only while kShownBytes is even and below 300; with an odd limit, substr would end in
    // half a character.
    EXPECT_EQ(cut, accents.substr(0, kShownBytes) + "... (300 bytes)");
    // Places the two-byte letter across the limit, its first byte being the last that would fit.
    // The cut must drop the letter whole, so one byte less than kShownBytes is shown, while the
    // size in brackets still counts the full value, kShownBytes + 4.
    std::string odd = std::string(kShownBytes - 1, 'y') + "\xc3\xa9zzz";
    EXPECT_EQ(shown(odd),
              std::string(kShownBytes - 1, 'y') + "... (" + std::to_string(odd.size()) + " bytes)");
}

} // namespace
