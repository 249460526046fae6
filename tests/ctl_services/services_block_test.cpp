// services_block_test.cpp: the decoder of SERVICE block files: what it accepts is what the
// registered services file accepts, and every refusal has its code and, where it has one, its
// line.
#include "ctl_service_block.h"
#include "services_fixtures.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace services_test {
namespace {

using korvimo_test::read_file;
using korvimo_test::write_file;
using korvimoctl::decode_service_block;
using korvimoctl::decode_service_block_file;
using korvimoctl::DecodedBlock;

// Feeds SERVICE block text to decode_service_block and checks that it gives either a service
// record or a problem with code, line and text. One table covers refusals and expects an exact
// line for most, so the helper strings below have a fixed line layout that the expected numbers
// rely on. Further tests cover an accepted block field by field, reading from a path, and the add
// command, which must report the problem with the file's name and leave the registry alone.
const std::string kOnlyOne = "the file may hold one SERVICE block and nothing else";

// Takes four lines, with START on the second and STOP on the third. The row with an unknown
// keyword inside a method searches for "METHOD_PATH = /t;", so that text has to stay as it is.
const std::string kMethodLines = "  SERVICE_METHODS {\n"
                                 "    SERVICE_METHOD { METHOD_TYPE = START; METHOD_PATH = /s; }\n"
                                 "    SERVICE_METHOD { METHOD_TYPE = STOP; METHOD_PATH = /t; }\n"
                                 "  }\n";

std::string service_lines(const std::string &fields) {
    return "SERVICE {\n" + fields + kMethodLines + "}\n";
}

const std::string kGoodFields =
    "  SERVICE_NAME = a;\n  SERVICE_STATE = off;\n  SERVICE_APIVERSION = 1;\n";

struct BlockCase {
    const char *title;
    std::string text;
    int code;
    // Counted from 1 over the whole text, comments and blank lines included; 0 where there is no
    // block to point at.
    unsigned line;
    std::string what; // the problem's text: the library's message where it gave one
};

TEST(ServiceBlock, EachRefusalHasItsCodeLineAndWords) {
    // The row with the NUL byte passes the length 14 explicitly, because a std::string made from
    // the bare literal would end at the NUL and lose the closing brace.
    const std::vector<BlockCase> cases = {
        {"empty file", "", 6, 0, "no SERVICE block in the file"},
        {"comments only", "# nothing\n\n;\n", 6, 0, "no SERVICE block in the file"},
        {"a character no keyword begins with",
         "# a\nSERVICE {\n  SERVICE_NAME = a;\n  lower = 1;\n}\n", 6, 4,
         "Illegal character ('l') found while scanning for keyword"},
        {"a control byte", "SERVICE {\n\x01\n}\n", 6, 2,
         "Illegal character ('\\001') found while scanning for keyword"},
        {"a keyword not followed by blank", "SERVICE {\n  SERVICE_NAME1 = a;\n}\n", 6, 2,
         "Keyword \"SERVICE_NAME\" is not followed by whitespace"},
        {"a NUL byte", std::string("SERVICE {\n\n\0}\n", 14), 6, 3,
         "NUL byte found while scanning for keyword"},
        {"a '}' at the top", "\n\n}\n", 6, 3, "syntax error: '}' closes no block"},
        {"another keyword first", "CLUSTERNAME = x;\n" + service_lines(kGoodFields), 6, 1,
         "\"CLUSTERNAME\": " + kOnlyOne},
        {"the registry's frame", "BEGIN;\n" + service_lines(kGoodFields) + "END;\n", 6, 1,
         "\"BEGIN\": " + kOnlyOne},
        {"SERVICE as a value", "\nSERVICE = a;\n", 6, 2, "\"SERVICE\": " + kOnlyOne},
        {"two blocks", service_lines(kGoodFields) + "# again\n" + service_lines(kGoodFields), 6, 11,
         "a second SERVICE block: the file may hold one service only"},
        {"no SERVICE_STATE",
         "# c\n" + service_lines("  SERVICE_NAME = a; SERVICE_APIVERSION = 1;\n"), 6, 2,
         "Configuration error - bad \"SERVICE_STATE\""},
        {"a list for a name",
         service_lines("  SERVICE_NAME = a b;\n  SERVICE_STATE = off;\n"
                       "  SERVICE_APIVERSION = 1;\n"),
         6, 2, "Configuration error - bad \"SERVICE_NAME\""},
        {"a block for a value keyword",
         service_lines("  SERVICE_NAME { X = 1; }\n  SERVICE_STATE = off;\n"
                       "  SERVICE_APIVERSION = 1;\n"),
         6, 2, "Configuration error - bad \"SERVICE_NAME\""},
        {"an empty block", "\n\nSERVICE { }\n", 6, 3, "Configuration error - bad \"SERVICE_NAME\""},
        {"a state neither on nor off",
         service_lines(
             "  SERVICE_NAME = a;\n  SERVICE_STATE = maybe;\n  SERVICE_APIVERSION = 1;\n"),
         6, 3, "Illegal SERVICE_STATE specification - \"maybe\""},
        {"a second version of the interface",
         service_lines("  SERVICE_NAME = a;\n  SERVICE_STATE = off;\n  SERVICE_APIVERSION = 2;\n"),
         6, 4, "Illegal SERVICE_APIVERSION specification - \"2\""},
        {"a short timeout",
         "SERVICE { SERVICE_NAME = a; SERVICE_STATE = off; SERVICE_APIVERSION = 1;\n"
         "  SERVICE_METHODS { SERVICE_METHOD { METHOD_TYPE = START_NET; METHOD_PATH = /s;\n"
         "    METHOD_TIMEOUT = 29; }\n  SERVICE_METHOD { METHOD_TYPE = STOP_NET; "
         "METHOD_PATH = /t; } } }\n",
         6, 3, "Bad service method timeout - 29"},
        {"no stop method",
         "SERVICE { SERVICE_NAME = a; SERVICE_STATE = off; SERVICE_APIVERSION = 1;\n"
         "  SERVICE_METHODS { SERVICE_METHOD { METHOD_TYPE = START; METHOD_PATH = /s; } } }\n",
         15, 2, "Required methods not found for service - \"a\""},
        // The library's code for the same block through its C interface, not the schema's 6.
        {"no SERVICE_METHODS",
         "SERVICE {\n  SERVICE_NAME = a;\n  SERVICE_STATE = off;\n  SERVICE_APIVERSION = 1;\n}\n",
         15, 1, "Configuration error - bad \"SERVICE_METHODS\""},
        // Each refusal at the line of the entry it is about, not at the block's first line.
        {"an unknown keyword", service_lines(kGoodFields + "  SERVICE_COLOUR = red;\n"), 6, 5,
         "Unrecognized keyword - \"SERVICE_COLOUR\""},
        {"an unknown keyword inside a method",
         service_lines(kGoodFields)
             .replace(service_lines(kGoodFields).find("METHOD_PATH = /t;"), 17,
                      "METHOD_PATH = /t; COLOUR = 1;"),
         6, 7, "Unrecognized keyword - \"COLOUR\""},
        {"too many values on line 4",
         service_lines("  SERVICE_NAME = a;\n  SERVICE_STATE = off;\n  SERVICE_APIVERSION = 1;\n"
                       "  SERVICE_VERSION = 1 2;\n"),
         6, 5, "Configuration error - bad \"SERVICE_VERSION\""},
    };
    for (const BlockCase &c : cases) {
        SCOPED_TRACE(c.title);
        DecodedBlock decoded = decode_service_block(c.text);
        // A refused block gives no record at all, not a partly filled one.
        EXPECT_EQ(decoded.service, nullptr);
        EXPECT_EQ(decoded.problem.code, c.code);
        EXPECT_EQ(decoded.problem.line, c.line);
        EXPECT_EQ(decoded.problem.text, c.what);
    }
}

// Values are more lenient than keywords: On and start are taken in mixed or lower case, and 01
// reads as 1. START with STOP_NET is enough, while the table above has START alone refused with
// code 15. A semicolon after the last brace is accepted.
TEST(ServiceBlock, ABlockAsTheRegistryHoldsItDecodesToItsRecord) {
    DecodedBlock decoded = decode_service_block(
        "# c\nSERVICE {\n  SERVICE_NAME = c; SERVICE_STATE = On; SERVICE_APIVERSION = 01;\n"
        "  SERVICE_DEPENDSON { SERVICE_NAME = a; SERVICE_NAME = b; }\n"
        "  SERVICE_METHODS { SERVICE_BASEDIR = /opt/c;\n"
        "    SERVICE_METHOD { METHOD_TYPE = start; METHOD_PATH = bin/start; METHOD_TIMEOUT = 30; "
        "}\n"
        "    SERVICE_METHOD { METHOD_TYPE = ABORT; METHOD_PATH = NULL; }\n"
        "    SERVICE_METHOD { METHOD_TYPE = STOP_NET; METHOD_PATH = /opt/c/stop; } } };\n");
    // Stops the test with the decoder's message, as the lines below dereference the record.
    ASSERT_NE(decoded.service, nullptr) << decoded.problem.text;
    const HadsService &c = *decoded.service;
    EXPECT_STREQ(c.name, "c");
    EXPECT_EQ(c.state, 1);
    // The block has no entry about monitoring, so this is the value for an absent one.
    EXPECT_EQ(c.monitored, 0);
    EXPECT_EQ(c.apiversion, 1);
    // The array ends with a null pointer: two names, then null at index 2. It is asserted first
    // because the next lines index into it.
    ASSERT_NE(c.dependson, nullptr);
    EXPECT_STREQ(c.dependson[0], "a");
    EXPECT_STREQ(c.dependson[1], "b");
    EXPECT_EQ(c.dependson[2], nullptr);
    EXPECT_STREQ(c.methods.basedir, "/opt/c");
    // The path stays relative as written; it is not joined with SERVICE_BASEDIR, which is kept
    // separately in basedir.
    EXPECT_STREQ(c.methods.start.path, "bin/start");
    // 30 is accepted here and 29 refused in the table above.
    EXPECT_EQ(c.methods.start.timeout, 30);
    // The word NULL as a path gives a null pointer, not the string "NULL".
    EXPECT_EQ(c.methods.abort.path, nullptr);
    EXPECT_STREQ(c.methods.stop_net.path, "/opt/c/stop");
    EXPECT_EQ(decoded.problem.code, 0);
}

// Dependencies are the registry's to judge: a block naming services that this file does not
// hold decodes.
TEST(ServiceBlock, DependenciesOnServicesElsewhereDecode) {
    DecodedBlock decoded = decode_service_block(block_text("n", "off", "off", {"x", "y"}));
    ASSERT_NE(decoded.service, nullptr) << decoded.problem.text;
    // Index 1 holds the second name, so the order of the block is kept.
    EXPECT_STREQ(decoded.service->dependson[1], "y");
}

TEST(ServiceBlock, AFileIsReadAsItsText) {
    write_file("/tmp/block", block_text("f"));
    DecodedBlock decoded = decode_service_block_file("/tmp/block");
    ASSERT_NE(decoded.service, nullptr);
    EXPECT_STREQ(decoded.service->name, "f");
    DecodedBlock missing = decode_service_block_file("/tmp/no-block");
    // A file that cannot be opened has code 4 and carries the errno of the failure in
    // system_error.
    EXPECT_EQ(missing.problem.code, 4);
    EXPECT_EQ(missing.problem.system_error, ENOENT);
    // A directory can be opened for reading but not read, which gives code 5 instead of 4. The
    // result of mkdir is not checked, since a directory that is already there serves as well.
    mkdir("/tmp/block-dir", 0755);
    EXPECT_EQ(decode_service_block_file("/tmp/block-dir").problem.code, 5);
}

// Gives the fixture a suite name of its own: googletest does not allow TEST and TEST_F in one
// suite, and ServiceBlock uses TEST.
class BlockFiles : public ServicesTest {};

TEST_F(BlockFiles, TheCommandNamesTheFileAndTheLineAndChangesNothing) {
    write_file("/tmp/registry", hand_written_registry());
    write_file("/tmp/bad.service",
               "# nfs\nSERVICE {\n  SERVICE_NAME = nfs;\n  SERVICE_STATE = off;\n"
               "  SERVICE_APIVERSION = 1;\n  service_methods {\n}\n");
    CtlRun run = run_ctl({"services", "-f", "/tmp/registry", "add", "/tmp/bad.service"});
    // The exit status is the problem's code, which the message repeats at its end after the file
    // and line.
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, "korvimoctl services: add: /tmp/bad.service:6: Illegal character ('s') "
                       "found while scanning for keyword (code 6)\n");
    // The block is decoded before the registry is rewritten, so a refusal must leave it byte for
    // byte the same.
    EXPECT_EQ(read_file("/tmp/registry"), hand_written_registry());
}

} // namespace
} // namespace services_test
