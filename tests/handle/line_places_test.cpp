// line_places_test.cpp: the lines that the reader and the open give for entries and problems:
// entries after comments and blank lines, nested blocks, ";\n" line ends, syntax, schema, BEGIN/END
// and decoding failures; and that results, messages and handles are those of the public calls.
#include "hads_config_line_places.h"
#include "hads_log_observer.h"
#include "handle_helpers.h"
#include "test_support.h"
#include "tree_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace handle_test;
using korvimo_test::StderrCapture;
using korvimo_test::write_file;

namespace {

const char *const path = "/tmp/places.cfg";

size_t count_entries(const KvNode *list) {
    size_t n = 0;
    for (const KvNode *entry = list; entry != nullptr; entry = entry->next)
        n += 1 + (entry->type == KV_BLOCK ? count_entries(static_cast<KvNode *>(entry->value)) : 0);
    return n;
}

struct Parsed {
    int status;
    hads::KvChainPtr tree;
    hads::LinePlaces places;
    std::string messages;
};

Parsed parse_with_places(const std::string &text) {
    Parsed result{};
    FILE *stream = std::tmpfile();
    EXPECT_NE(stream, nullptr);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    StderrCapture capture;
    KvNode *head = nullptr;
    result.status = hads::parse_config_with_places(stream, &head, &result.places);
    result.tree.reset(head);
    result.messages = capture.finish();
    std::fclose(stream);
    return result;
}

class Places : public testing::Test {
  protected:
    void SetUp() override { log_debug_to_stderr(); }
};

TEST_F(Places, EntryLines) {
    struct Case {
        const char *name;
        std::string text;
        std::string places;
    } cases[] = {
        {"comments and blank lines before entries",
         "# a comment\n\n   \n# another; A = 0;\nA = 1;\n\n\tB = 2;", "A@5 B@7"},
        {"lines ending in \";\\n\"", "BEGIN;\nCKSUM = 00000;\nHOSTNAME = a b c d;\nEND;\n",
         "BEGIN@1 CKSUM@2 HOSTNAME@3 END@4"},
        {"nested blocks", "S {\n\tA = 1;\n\tT\n\t{\n\t\tB = 2;\n\t}\n\tC { }\n}\nD = 3;\n",
         "S@1{A@2 T@3{B@5} C@7{}} D@9"},
        {"several entries on a line", "A = 1; B = 2; S { C = 3; }\nD;", "A@1 B@1 S@1{C@1} D@2"},
        {"values over several lines", "A = x\ny\n\nz;\nB = \"\n\";\nC;", "A@1 B@5 C@7"},
        {"keyword line, not value line", "A\n=\n1;\nB\\\n= 2;\nC\n;", "A@1 B@4 C@6"},
        {"comment inside a block", "S {\n# x { y;\n\tA = 1; # B = 2;\n}\n", "S@1{A@3}"},
        {"carriage returns are no line ends", "A = 1;\r\rB = 2;\r\nC = 3;\n", "A@1 B@1 C@2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed parsed = parse_with_places(c.text);
        EXPECT_EQ(parsed.status, HADS_EOF);
        std::string out = korvimo_test::tree_lines_text(parsed.tree.get(), parsed.places);
        EXPECT_EQ(out, c.places);
        EXPECT_EQ(parsed.places.entry_line.size(), count_entries(parsed.tree.get()));
        EXPECT_EQ(parsed.places.problem_line, 0u);
    }
}

// The same status, tree and messages as hads_parseconfig, and the line where the reader stopped.
TEST_F(Places, SyntaxErrorLines) {
    struct Case {
        const char *name;
        std::string text;
        int status;
        unsigned line;
        std::string places;
    };
    // 64 levels open on line 2, the 65th opens on line 3.
    std::string deep = "A;\n";
    for (int i = 0; i < 64; ++i)
        deep += "B { ";
    deep += "\nB {";
    const Case cases[] = {
        {"illegal character", "A = 1;\n\n  ^x = 2;", 6, 3, "A@1"},
        {"keyword not followed by white space", "A = 1;\nKEY\x01 = 2;\n", 6, 2, "A@1"},
        {"NUL byte in a value", std::string("A = 1;\nB = x\n y\0;\n", 17), 6, 3, "A@1"},
        {"end of input after an escape", "A = 1;\n\nB = x\\", 6, 3, "A@1"},
        {"end of input inside a block", "A = 1;\nS {\n\tC = 2;\n\tT { D; }\n", 6, 5, "A@1"},
        {"blocks nested too deep", deep, 6, 3, "A@1"},
        {"'}' ends the top level", "A = 1;\nS { B; }\n}\nC = 2;", 0, 3, "A@1 S@2{B@2}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed parsed = parse_with_places(c.text);
        FILE *stream = std::tmpfile();
        std::fwrite(c.text.data(), 1, c.text.size(), stream);
        std::rewind(stream);
        StderrCapture capture;
        KvNode *head = nullptr;
        EXPECT_EQ(hads_parseconfig(stream, &head), parsed.status);
        hads::KvChainPtr tree(head);
        EXPECT_EQ(capture.finish(), parsed.messages);
        std::fclose(stream);

        EXPECT_EQ(parsed.status, c.status);
        EXPECT_EQ(parsed.places.problem_line, c.line);
        std::string out = korvimo_test::tree_lines_text(parsed.tree.get(), parsed.places);
        EXPECT_EQ(out, c.places);
        // Entries released with the blocks left open keep no place.
        EXPECT_EQ(parsed.places.entry_line.size(), count_entries(parsed.tree.get()));
    }
}

const std::string methods = "\tSERVICE_METHODS {\n"
                            "\t\tSERVICE_METHOD { METHOD_TYPE = START; METHOD_PATH = /a; }\n"
                            "\t\tSERVICE_METHOD { METHOD_TYPE = STOP; METHOD_PATH = /b; }\n"
                            "\t}\n";

// A file of one service "nfs" whose SERVICE line is line 3, with extra text in its block.
std::string service_file(const std::string &inside, const std::string &methods_block = methods,
                         const std::string &state = "on") {
    return "BEGIN;\nCKSUM = 00000;\nSERVICE {\n\tSERVICE_NAME = nfs;\n\tSERVICE_STATE = " + state +
           ";\n\tSERVICE_APIVERSION = 1;\n" + inside + methods_block + "}\nEND;\n";
}

struct Opened {
    int code;
    hads::FreedHandlePtr handle;
    std::string messages;
};

Opened open_public(int mode) {
    StderrCapture capture;
    ConfigHandle *handle = nullptr;
    int code = hads_openconfig(path, &handle, mode);
    return {code, hads::FreedHandlePtr(handle), capture.finish()};
}

TEST_F(Places, OpenProblemLines) {
    std::string one = service_file("");
    std::string service =
        one.substr(one.find("SERVICE {"), one.find("END;") - one.find("SERVICE {"));
    std::string two_services = "BEGIN;\n" + service + service + "END;\n";
    struct Case {
        const char *name;
        std::string text;
        int code;
        unsigned line;
    } cases[] = {
        {"good file", service_file(""), HADS_OK, 0},
        {"syntax error", "BEGIN;\nCKSUM = 0;\n\nSERVICE {\n\tSERVICE_NAME = $;\n\t{\n", 6, 6},
        {"stray '}'", "BEGIN;\n}\nEND;\n", 6, 2},
        {"unknown keyword in a block", service_file("\tSERVICE_COLOR = red;\n"), 6, 7},
        {"unknown top-level keyword", "BEGIN;\n\nCOLOR = red;\nEND;\n", 6, 3},
        {"entry of the wrong type", "BEGIN;\nSERVICE = x;\nEND;\n", 6, 2},
        {"block without rules", "BEGIN;\n\tHOSTNAME { X; }\nEND;\n", 18, 2},
        {"too many values", "BEGIN;\n\n\nSYSLOG = a b;\nEND;\n", 6, 4},
        {"entry repeated: the first one", "BEGIN;\nCKSUM = 1;\nCKSUM = 2;\nEND;\n", 6, 2},
        {"required keyword missing: the block",
         "BEGIN;\nSERVICE {\n\tSERVICE_STATE = on;\n\tSERVICE_APIVERSION = 1;\n" + methods +
             "}\nEND;\n",
         6, 2},
        {"nested block missing a required keyword",
         service_file("", "\tSERVICE_METHODS {\n\n\t\tSERVICE_METHOD { METHOD_PATH = /a; }\n\t}\n"),
         6, 9},
        {"BEGIN not first", "CKSUM = 1;\n\nBEGIN;\nEND;\n", 7, 3},
        {"END without BEGIN", "CKSUM = 1;\nEND;\n", 7, 2},
        {"BEGIN without END", "\nBEGIN;\nCKSUM = 1;\n", 7, 2},
        {"END not last", "BEGIN;\nEND;\nCKSUM = 1;\n", 7, 2},
        {"illegal state", service_file("", methods, "maybe"), 6, 5},
        {"unknown method",
         service_file("", "\tSERVICE_METHODS {\n\t\tSERVICE_METHOD {\n"
                          "\t\t\tMETHOD_PATH = /a;\n\t\t\tMETHOD_TYPE = RUN;\n"
                          "\t\t}\n\t}\n"),
         6, 10},
        {"bad timeout",
         service_file("", "\tSERVICE_METHODS {\n\t\tSERVICE_METHOD {\n"
                          "\t\t\tMETHOD_TYPE = START;\n\t\t\tMETHOD_PATH = /a;\n"
                          "\t\t\tMETHOD_TIMEOUT = 5;\n\t\t}\n\t}\n"),
         6, 11},
        {"required methods missing",
         service_file("\n", "\tSERVICE_METHODS {\n\t\tSERVICE_METHOD { METHOD_TYPE = START; "
                            "METHOD_PATH = /a; }\n\t}\n"),
         15, 8},
        {"relative path without base directory",
         service_file("", "\tSERVICE_METHODS {\n\t\tSERVICE_METHOD { METHOD_TYPE = START;\n"
                          "\t\tMETHOD_PATH = a; }\n\t}\n"),
         6, 9},
        {"two services of one name: no line", two_services, 6, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.text);
        for (int mode : {HADS_MODE_READONLY | HADS_MODE_NOWAIT, HADS_MODE_NOWAIT}) {
            SCOPED_TRACE(mode);
            Opened expected = open_public(mode);
            // A process holds one read-write handle per file at a time.
            bool expected_handle = expected.handle != nullptr;
            int expected_mode = expected_handle ? expected.handle->mode : 0;
            expected.handle.reset();
            hads::LinePlaces places;
            places.problem_line = 12345;
            ConfigHandle *raw = nullptr;
            StderrCapture capture;
            int code = hads::open_config_with_places(path, &raw, mode, &places);
            hads::FreedHandlePtr handle(raw);
            EXPECT_EQ(capture.finish(), expected.messages);
            EXPECT_EQ(code, expected.code);
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(places.problem_line, c.line);
            ASSERT_EQ(handle == nullptr, !expected_handle);
            if (handle == nullptr) {
                EXPECT_TRUE(places.entry_line.empty());
                continue;
            }
            EXPECT_EQ(handle->mode, expected_mode);
            EXPECT_EQ(places.entry_line.size(), count_entries(handle->kvtree));
            // Released without closing: nothing is written back.
        }
    }
}

// Each message of a refused file at the line of the entry it is about, however many there are.
TEST_F(Places, EachMessageAtTheLineOfItsEntry) {
    struct Case {
        const char *name;
        std::string text;
        std::vector<unsigned> lines; // one per message, in the order logged
    } cases[] = {
        {"three faults on three lines",
         "BEGIN;\nCOLOUR = red;\n\nSYSLOG = a b;\n\n\nSHADE = dark;\nEND;\n",
         {2, 4, 7}},
        {"an unknown keyword, then a keyword the block lacks",
         "BEGIN;\nSERVICE {\n\tSERVICE_STATE = on;\n\tSERVICE_APIVERSION = 1;\n" + methods +
             "\tSERVICE_COLOUR = red;\n}\nEND;\n",
         {9, 2}},
        {"a syntax error", "BEGIN;\n\nSERVICE {\n\t{\n", {4}},
        {"END not last: the END entry", "BEGIN;\nEND;\nCKSUM = 1;\n", {2}},
        {"a service without a name: the block", "BEGIN;\n\nSERVICE { }\nEND;\n", {3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.text);
        std::vector<std::string> messages;
        hads::LinePlaces places;
        ConfigHandle *raw = nullptr;
        {
            hads::ScopedLogObserver observer(
                [&](int, const std::string &text) { messages.push_back(text); });
            hads::open_config_with_places(path, &raw, HADS_MODE_READONLY, &places);
        }
        hads::FreedHandlePtr handle(raw);
        ASSERT_EQ(places.message_line.size(), messages.size());
        EXPECT_EQ(places.message_line, c.lines) << testing::PrintToString(messages);
    }
}

TEST_F(Places, OpenGivesTheLinesOfTheHandlesTree) {
    write_file(path, "#\n# DO NOT EDIT THIS FILE\n#\n\n" + service_file(""));
    hads::LinePlaces places;
    ConfigHandle *raw = nullptr;
    ASSERT_EQ(hads::open_config_with_places(path, &raw, HADS_MODE_READONLY, &places), HADS_OK);
    hads::FreedHandlePtr handle(raw);
    std::string out = korvimo_test::tree_lines_text(handle->kvtree, places);
    EXPECT_EQ(out, "BEGIN@5 CKSUM@6 SERVICE@7{SERVICE_NAME@8 SERVICE_STATE@9 SERVICE_APIVERSION@10 "
                   "SERVICE_METHODS@11{SERVICE_METHOD@12{METHOD_TYPE@12 METHOD_PATH@12} "
                   "SERVICE_METHOD@13{METHOD_TYPE@13 METHOD_PATH@13}}} END@16");
}

TEST(PlacesCall, RefusesMissingPlaces) {
    write_file(path, "BEGIN;\nEND;\n");
    ConfigHandle *handle = reinterpret_cast<ConfigHandle *>(1);
    EXPECT_EQ(hads::open_config_with_places(path, &handle, HADS_MODE_READONLY, nullptr),
              HADS_EBADCALL);
    EXPECT_EQ(handle, nullptr);
    KvNode *head = nullptr;
    EXPECT_EQ(hads::parse_config_with_places(stdin, &head, nullptr), HADS_EBADCALL);
    hads::LinePlaces places;
    EXPECT_EQ(hads::parse_config_with_places(nullptr, &head, &places), HADS_EBADCALL);
}

} // namespace
