// ctl_unit_test.cpp: korvimoctl's own pieces: the printed and JSON forms of the findings, the
// log observer the checks read messages through, output places, target paths and plan
// directories that cannot hold a plan.
#include "ctl_capture.h"
#include "ctl_commands.h"
#include "ctl_findings.h"
#include "ctl_output_places.h"
#include "ctl_plan_dir.h"
#include "ctl_usage.h"
#include "hads_log.h"
#include "korvimo_writers.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvimoctl;
using namespace korvimo_test;

namespace {

// A line of 0 leaves out the number and an empty file name leaves out the whole place. A warning
// gets the word "warning: " after its place, while a problem gets no such word. The check's name
// is not shown in any of these forms.
TEST(Findings, TextFormsByPlace) {
    struct Case {
        Finding finding;
        const char *text;
    } cases[] = {
        {{"/etc/x", 7, "input", Severity::problem, "Unrecognized keyword - \"FOO\""},
         "/etc/x:7: Unrecognized keyword - \"FOO\""},
        {{"/etc/x", 0, "services", Severity::problem, "Cannot open /etc/x for reading"},
         "/etc/x: Cannot open /etc/x for reading"},
        {{"", 0, "conversion", Severity::problem, "add_phosts:  internal error"},
         "add_phosts:  internal error"},
        {{"/s", 4, "services", Severity::warning, "Configuration warning - checksum mismatch"},
         "/s:4: warning: Configuration warning - checksum mismatch"},
        {{"", 0, "ccd file", Severity::warning, "can't get at data services"},
         "warning: can't get at data services"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(finding_text(c.finding), c.text);
    }
}

TEST(Findings, SummaryCountsProblemsAndWarnings) {
    Findings findings;
    // Zero takes the plural and one the singular, for problems and warnings separately.
    EXPECT_EQ(summary_text(findings), "0 problems, 0 warnings");
    findings.add_problem("input", "a");
    findings.add_warning("services", "b");
    EXPECT_EQ(summary_text(findings), "1 problem, 1 warning");
    findings.add_problem("output", "c");
    std::ostringstream out;
    print_findings(out, findings);
    // Findings are printed in the order they were added, not sorted by severity: the warning stays
    // between the two problems. The summary line comes last.
    EXPECT_EQ(out.str(), "a\nwarning: b\nc\n2 problems, 1 warning\n");
}

TEST(Findings, JsonSaysTheSameInFixedMembers) {
    Findings findings;
    // The argument order here is check, message, file, line, whereas a Finding written out in
    // braces starts with file and line. File and line can be left off, and the last finding below
    // leaves off just the line.
    findings.add_problem("input", "Bad usage of \"HOSTNAME\"", "/etc/h", 3);
    findings.add_warning("ccd file", "can't get at data services");
    // The bytes ff and fe cannot occur in UTF-8. The whole message then goes to hex, not just
    // those two: 19 bytes become 38 digits.
    findings.add_problem("output", "bytes \xff\xfe kept apart", "/x");
    nlohmann::json all = nlohmann::json::parse(findings_to_json(findings));
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], (nlohmann::json{{"file", "/etc/h"},
                                      {"line", 3},
                                      {"check", "input"},
                                      {"severity", "problem"},
                                      {"message", "Bad usage of \"HOSTNAME\""}}));
    // No file and no line must read as null, not as an empty string or 0.
    EXPECT_TRUE(all[1]["file"].is_null());
    EXPECT_TRUE(all[1]["line"].is_null());
    EXPECT_EQ(all[1]["severity"], "warning");
    EXPECT_TRUE(all[2]["line"].is_null());
    // Invalid UTF-8 from a file name or text does not stop the document: its bytes come as
    // the manifests carry them.
    EXPECT_EQ(all[2]["message"],
              (nlohmann::json{{"hex", "627974657320fffe206b657074206170617274"}}));
    // Comparing parsed objects ignores the order of their members, so the order is looked up in
    // the raw text. Each find gives the first occurrence.
    std::string text = findings_to_json(findings);
    EXPECT_LT(text.find("\"file\""), text.find("\"line\""));
    EXPECT_LT(text.find("\"check\""), text.find("\"severity\""));
}

// Standard error during `body`, read back from a private file.
template <class Body> std::string stderr_of(Body body) {
    // Text already buffered must go to the old destination, or it would be counted as written by
    // the body.
    fflush(stderr);
    // The descriptor itself is redirected, so output is caught whether it goes through the stream
    // or straight to the descriptor. The copy in saved is the way back.
    int saved = dup(STDERR_FILENO);
    int fd = ::open("/tmp/ctl-stderr", O_RDWR | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    // After dup2 the standard error descriptor keeps the file open by itself, so this one is no
    // longer needed.
    close(fd);
    body();
    // Flushing has to come before the descriptor is put back, or text still in the buffer would
    // land on the real standard error and be absent from the result.
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text = read_file("/tmp/ctl-stderr");
    remove_file("/tmp/ctl-stderr");
    return text;
}

TEST(MessageCapture, SeesEveryLevelAndKeepsThemFromTheDestinations) {
    // Standard error is made the destination so that a message slipping past the capture would
    // show up in written.
    hads_setlog("korvimo", HADS_LOG_STDERR, 0);
    ASSERT_FALSE(file_exists(HADS_DEBUG_MARKER));
    std::vector<LoggedMessage> seen;
    std::string written = stderr_of([&] {
        // The capture lives inside the body and ends with it, so the second call of stderr_of
        // further down sees the logger without one.
        MessageCapture capture;
        hads_log(HADS_LOG_DEBUG, "Unrecognized keyword - \"%s\"\n", "FOO");
        // Level 0 is recorded as HADS_LOG_ERROR, as the check on seen[1] shows.
        hads_log(0, "%s", "level zero");
        hads_log(HADS_LOG_WARNING, "can't get at %s\n", "data services");
        hads_log(HADS_LOG_FATAL, "%s", "multi\n    line\n");
        // Taking also empties the capture: after the next message a second take holds one entry,
        // not five.
        seen = capture.take();
        hads_log(HADS_LOG_FATAL, "later\n");
        EXPECT_EQ(capture.take().size(), 1u);
    });
    EXPECT_EQ(written, "");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].level, HADS_LOG_DEBUG);
    EXPECT_EQ(seen[0].text, "Unrecognized keyword - \"FOO\"");
    EXPECT_EQ(seen[1].level, HADS_LOG_ERROR);
    EXPECT_EQ(seen[1].text, "level zero");
    EXPECT_EQ(seen[2].level, HADS_LOG_WARNING);
    // One line end at the end of the message is dropped, while the one inside it and the
    // indentation after it stay.
    EXPECT_EQ(seen[3].text, "multi\n    line");
    // Once the capture is gone the logger is as it was: debug dropped, the rest written.
    written = stderr_of([] {
        hads_log(HADS_LOG_DEBUG, "hidden\n");
        hads_log(HADS_LOG_FATAL, "shown\n");
    });
    // The tag and the "FATAL ERROR - " prefix belong to the written form. Captured texts are
    // without them.
    EXPECT_EQ(written, "korvimo:  FATAL ERROR - shown\n");
}

TEST(MessageCapture, NestsAndPutsBackTheOuterOne) {
    MessageCapture outer;
    {
        // While the inner capture exists it alone receives messages, and its end makes the outer
        // one current again. That is why the outer one finds a single message below and not both.
        MessageCapture inner;
        hads_log(HADS_LOG_FATAL, "inner\n");
        EXPECT_EQ(inner.take().size(), 1u);
    }
    hads_log(HADS_LOG_FATAL, "outer\n");
    std::vector<LoggedMessage> seen = outer.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "outer");
}

TEST(Paths, AbsoluteByName) {
    // Relative names are resolved against the working directory, so it is fixed first. The change
    // holds for the whole process, not just this test.
    ASSERT_EQ(chdir("/etc"), 0);
    // The paths are worked out from their text, and the names need not exist. Going up from the
    // root stays there: from /etc, "../../../x" ends at /x. Doubled and trailing slashes vanish,
    // so "./a//b/" becomes /etc/a/b.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"/etc/pnmconfig", "/etc/pnmconfig"},
        {"ccd.database", "/etc/ccd.database"},
        {"./a//b/", "/etc/a/b"},
        {"../../../x", "/x"},
        {"/a/./b/../c", "/a/c"},
        {"/", "/"},
        {"..", "/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // The "?" stands for no result, which makes a failure an ordinary mismatch instead of a
        // read of an empty optional.
        EXPECT_EQ(absolute_path(c.in).value_or("?"), c.out);
    }
    // A name without a slash lies in ".". The slashes before the last part are dropped together,
    // as in "a//b" giving "a", except that the root keeps one.
    struct Dir {
        const char *in, *out;
    } dirs[] = {
        {"/etc/pnmconfig", "/etc"}, {"ccd", "."}, {"/ccd", "/"}, {"a//b", "a"}, {"//x", "/"}};
    for (const Dir &d : dirs) {
        SCOPED_TRACE(d.in);
        EXPECT_EQ(directory_of(d.in), d.out);
    }
}

TEST(Places, OutputsThatCannotBeWritten) {
    // mkdir fails on an existing directory, so this test, like the plan directory tests below,
    // needs a /tmp that does not hold its names yet.
    ASSERT_EQ(mkdir("/tmp/out", 0755), 0);
    write_file("/tmp/out/old", "x");
    ASSERT_EQ(symlink("/tmp/out/old", "/tmp/out/link"), 0);
    ASSERT_EQ(symlink("/tmp/out/none", "/tmp/out/dangling"), 0);
    // A missing file is fine as long as its parent is a directory. The messages tell a missing
    // parent from a parent that is a file, and both from a path that is itself a directory.
    struct Case {
        const char *path;
        const char *problem; // nullptr: none
    } cases[] = {
        {"/tmp/out/new", nullptr},
        {"/tmp/out/old", nullptr},
        {"/tmp/out/missing/new", "cannot open \"/tmp/out/missing/new\": the directory "
                                 "\"/tmp/out/missing\" does not exist"},
        {"/tmp/out", "cannot open \"/tmp/out\": it is a directory"},
        {"/tmp/out/link", nullptr}, // the run's own check refuses links
        {"/tmp/out/dangling", nullptr},
        {"/tmp/out/old/x", "cannot open \"/tmp/out/old/x\": \"/tmp/out/old\" is not a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::optional<std::string> problem = output_place_problem(c.path);
        // A null pointer cannot be compared as a string, hence the two branches. The text after
        // EXPECT_FALSE is evaluated just when the check fails, which is when problem holds a
        // value.
        if (c.problem == nullptr)
            EXPECT_FALSE(problem) << *problem;
        else
            EXPECT_EQ(problem.value_or("(none)"), c.problem);
    }
}

TEST(PlanDir, OnlyAMissingOrEmptyDirectoryHoldsAPlan) {
    ASSERT_EQ(mkdir("/tmp/plans", 0755), 0);
    ASSERT_EQ(mkdir("/tmp/plans/empty", 0755), 0);
    ASSERT_EQ(mkdir("/tmp/plans/full", 0755), 0);
    // A hidden file is enough to make a directory count as not empty.
    write_file("/tmp/plans/full/.hidden", "");
    write_file("/tmp/plans/file", "");
    // The link leads to an empty directory that would be accepted under its own name, so its
    // refusal shows that the link itself is what counts.
    ASSERT_EQ(symlink("/tmp/plans/empty", "/tmp/plans/link"), 0);
    // A new directory needs an existing parent: "new" is accepted and "no/such" is not. An empty
    // name is refused, and a line end within a name is no obstacle.
    struct Case {
        const char *dir;
        bool usable;
    } cases[] = {
        {"/tmp/plans/new", true},
        {"/tmp/plans/empty", true},
        {"/tmp/plans/full", false},
        {"/tmp/plans/file", false},
        {"/tmp/plans/link", false},
        {"/tmp/plans/no/such", false},
        {"", false},
        {"/tmp/plans/new\nline", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        EXPECT_EQ(!PlanDir(c.dir).unusable(), c.usable);
    }
}

TEST(PlanDir, DiscardLeavesAnEmptyDirectoryEmptyAndRemovesANewOne) {
    ASSERT_EQ(mkdir("/tmp/keep", 0755), 0);
    korvimo::RunTargets targets{"/etc/opt/a/ccd", "/etc/pnmconfig", "/req"};
    // The first directory exists beforehand and the second does not. Discarding must bring back
    // either state: the first remains and is empty, the second is gone.
    for (const char *dir : {"/tmp/keep", "/tmp/made"}) {
        SCOPED_TRACE(dir);
        PlanDir plan(dir);
        std::string error;
        // Each absolute target is placed below "files" in the plan directory with its full path
        // kept, so /req becomes /tmp/keep/files/req. The directories above a target are made too,
        // which the stat below relies on.
        std::optional<korvimo::RunTargets> inside = plan.prepare(targets, &error);
        ASSERT_TRUE(inside) << error;
        EXPECT_EQ(inside->ccd_file, std::string(dir) + "/files/etc/opt/a/ccd");
        EXPECT_EQ(inside->request_file, std::string(dir) + "/files/req");
        struct stat st {};
        ASSERT_EQ(stat((std::string(dir) + "/files/etc/opt/a").c_str(), &st), 0);
        // The mask drops the file type and keeps the permission bits along with set-id and sticky,
        // so the mode has to be exactly 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        // With a file written into the plan, discard has to remove contents as well as the
        // directories that prepare made.
        write_file(inside->pnm_config, "nafo0\thme0\n");
        plan.discard();
    }
    EXPECT_EQ(list_directory("/tmp/keep"), "");
    EXPECT_FALSE(file_exists("/tmp/made"));
}

} // namespace

namespace {

// The words are taken by value because argv needs writable strings that live as long as the call.
// The pointers refer to this copy.
int run_words(std::vector<std::string> words, std::string *out) {
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    // By convention argv ends with a null pointer that is not counted, so the count passed below
    // is that of the words and not of argv.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int status = run_korvimoctl(static_cast<int>(words.size()), argv.data());
    *out = testing::internal::GetCapturedStdout();
    return status;
}

TEST(CommandLine, HelpUsageErrorsAndKorvimosOwnUsage) {
    // An empty piece is found in any output, so the rows that have one check the exit status
    // alone.
    struct Case {
        std::vector<std::string> words;
        int status;
        const char *shows; // a piece of standard output
    } cases[] = {
        {{"korvimoctl", "check", "--help"}, kExitOk, "-h FILE     the dynamic CCD template"},
        {{"korvimoctl", "plan", "--help"}, kExitOk, "-o DIR"},
        {{"korvimoctl", "--version"}, kExitOk, "korvimoctl "},
        {{"korvimoctl"}, kExitUsage, ""},
        {{"korvimoctl", "frobnicate"}, kExitUsage, ""},
        {{"korvimoctl", "plan", "-c", "x"}, kExitUsage, ""},
        {{"korvimoctl", "check", "--json=maybe"}, kExitUsage, ""},
        // An option neither korvimoctl nor korvimo knows is korvimoctl's usage error.
        {{"korvimoctl", "check", "-h", "t.ccd", "-x", "y"}, kExitUsage, ""},
        // korvimo's own command line errors are problems that korvimo would refuse with.
        {{"korvimoctl", "check", "-h", "t.ccd", "-c", "y"},
         kExitProblem,
         "USAGE:  korvimo -c <dynamic CCD output file>"},
        {{"korvimoctl", "check", "-c", "a", "-d", "b", "-h", "c", "-r", "d", "e", "-p", "/"},
         kExitProblem,
         "USAGE:  korvimo"},
    };
    for (const Case &c : cases) {
        // The first row holds just the program name, and without this test words[1] would be read
        // past its end.
        SCOPED_TRACE(c.words.size() > 1 ? c.words[1] : "(none)");
        std::string out;
        EXPECT_EQ(run_words(c.words, &out), c.status);
        EXPECT_NE(out.find(c.shows), std::string::npos) << out;
    }
}

// A slip is a missing, extra or swapped letter, missing dashes or the wrong case. An exact match
// gives nothing, since there is nothing to suggest. "-x" gives nothing either, although "-c" and
// "-d" are one letter away: with words this short nearly everything would be near.
TEST(CommandLine, NearestKnownWord) {
    const std::vector<std::string> known = {"check", "plan", "services", "--help", "--version",
                                            "-c",    "-d",   "--json",   "list"};
    struct Case {
        const char *typed;
        const char *meant; // "" for none
    } cases[] = {
        {"chek", "check"},  {"cehck", "check"},  {"--verison", "--version"},
        {"help", "--help"}, {"--jsn", "--json"}, {"--JSON", "--json"},
        {"lst", "list"},    {"frobnicate", ""},  {"-x", ""},
        {"-V", ""},         {"plane", "plan"},   {"check", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        std::optional<std::string> near = nearest_word(c.typed, known);
        EXPECT_EQ(near.value_or(""), c.meant);
    }
}

// The words come without the program name. An option's argument may be attached, as in "-ca", or
// be the next word, which is then skipped even if it starts with a dash. The search goes on past
// an operand, so "-q" after "in" is found, but ends at "--". A lone "-" is an operand. The answer
// is the whole word as typed, "-xc" and not "-x".
TEST(CommandLine, OptionsKorvimoDoesNotKnow) {
    struct Case {
        std::vector<std::string> words;
        const char *unknown; // "" for none
    } cases[] = {
        {{"-c", "a", "-d", "b", "-h", "c", "-p", "/", "-r", "d", "in"}, ""},
        {{"-ca", "-db", "in"}, ""},
        {{"-c", "-x", "in"}, ""}, // -x is -c's argument
        {{"-c", "a", "--jsn", "in"}, "--jsn"},
        {{"-c", "a", "-x", "in"}, "-x"},
        {{"-c", "a", "in", "-q"}, "-q"},
        {{"-xc", "a"}, "-xc"},
        {{"-c", "a", "--", "-x"}, ""},
        {{"-", "in"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words.size());
        EXPECT_EQ(unknown_korvimo_option(c.words).value_or(""), c.unknown);
    }
}

} // namespace

namespace {

TEST(CcdTemplateStop, WhereTheWritersCopyWouldStop) {
    const std::string long_line = std::string(2500, 'x') + "\n";
    // A marker opens a block that needs further lines after it. Three lines after LOGIP_fmt are
    // enough and one is not, and the stop is then told at the marker's line, not at the end of the
    // file. A stop at a line without a token has an empty marker. The row with a zero byte gives
    // its length, because a string built from a plain literal would end at that byte.
    struct Case {
        std::string text;
        unsigned line; // 0: the copy reaches the end
        const char *marker;
    } cases[] = {
        {"a\nLOGIP_fmt:x\nk\ns\nb\n", 0, ""},
        {"a\nLOGIP_fmt:x\nk\n", 2, "LOGIP_fmt"},
        {"a\nb\nLOGHOST_fmt:x\n", 3, "LOGHOST_fmt"},
        {"LOGIP_fmt\nb\n", 0, ""},                            // no ":" after the word: not a marker
        {"::LOGIP_fmt:\n", 1, "LOGIP_fmt"},                   // leading ":" are skipped
        {"DS_QEL:nfs:x\n", 0, ""},                            // an entry line, not a block
        {"a\n" + long_line + std::string("\0x\n", 3), 3, ""}, // pieces of a long line are one line
        {"a\n:::", 2, ""},                                    // only ":" and no line end: no token
        {"a\n" + long_line + "DS_INFO_fmt:a\nb\n", 3, "DS_INFO_fmt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        // fmemopen wants writable memory and reads from it directly, so the constant case is
        // copied, and the copy must outlive the stream. The size passed on keeps a zero byte
        // inside the text as content.
        std::string text = c.text;
        FILE *fp = fmemopen(text.data(), text.size(), "r");
        ASSERT_NE(fp, nullptr);
        std::optional<CcdTemplateStop> stop = find_ccd_template_stop(fp);
        std::fclose(fp);
        if (c.line == 0) {
            EXPECT_FALSE(stop) << stop->line;
            continue;
        }
        // Fatal, because the lines below read through the optional. Rows that expect no stop have
        // already moved on to the next case.
        ASSERT_TRUE(stop);
        EXPECT_EQ(stop->line, c.line);
        EXPECT_EQ(stop->marker, c.marker);
    }
}

} // namespace
