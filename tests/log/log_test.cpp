// log_test.cpp: the log facility: line format, levels, destinations, facilities, the debug
// marker, the lazy default configuration, cut texts and whole lines from several threads.
#include "hads_log.h"
#include "log_sink.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <syslog.h>
#include <thread>
#include <vector>

using namespace korvimo_test;

namespace {

// The priority and message of a datagram "<PRI>timestamp identity: message".
struct SyslogRecord {
    // Stays -1 when there is no datagram to parse, which is also how the destination table marks a
    // case that sends nothing.
    int priority = -1;
    std::string message;
};

// Takes a datagram apart by its delimiters. For "<185>Jan  1 12:34:56 probe: text" the '>' is at
// index 4, so the three characters from index 1 give priority 185, and the message is "text".
SyslogRecord parse_datagram(const std::string &datagram) {
    SyslogRecord record;
    if (datagram.size() < 3 || datagram[0] != '<')
        return record;
    size_t close = datagram.find('>');
    record.priority = std::stoi(datagram.substr(1, close - 1));
    // The colons inside the time are not followed by a space, so the first ": " after the priority
    // ends the identity. Later ones stay in the message.
    size_t colon = datagram.find(": ", close);
    if (colon != std::string::npos)
        record.message = datagram.substr(colon + 2);
    return record;
}

// Captures standard error around a single call. The text goes in as an argument of "%s", so
// percent signs in it are not read as conversions.
std::string stderr_of(int level, const char *text) {
    StderrCapture capture;
    hads_log(level, "%s", text);
    return capture.finish();
}

class LogTest : public ::testing::Test {
  protected:
    // Starts each test without the debug marker and without datagrams left by an earlier one. The
    // first run also creates the sink, before the test body logs anything.
    void SetUp() override {
        remove_file(HADS_DEBUG_MARKER);
        SyslogSink::instance().clear();
    }
    void TearDown() override { remove_file(HADS_DEBUG_MARKER); }
};

} // namespace

TEST_F(LogTest, FirstMessageConfiguresTheDefaults) {
    SyslogSink &sink = SyslogSink::instance();
    // The child inherits the logging state of this process, so the defaults show only while no
    // earlier test here has called hads_setlog. What the child configures is lost with it, and the
    // parent stays unconfigured.
    std::string err = output_of_child([] { hads_log(5, "cannot open tmp file\n"); }).err;
    EXPECT_EQ(err, "Tavellar HA:  FATAL ERROR - cannot open tmp file\n");
    std::string datagram = sink.next();
    SyslogRecord record = parse_datagram(datagram);
    // LOG_LOCAL7 is 184 and LOG_ALERT is 1, so the datagram starts with "<185>".
    EXPECT_EQ(record.priority, LOG_LOCAL7 | LOG_ALERT) << datagram;
    EXPECT_EQ(record.message, "FATAL ERROR - cannot open tmp file\n") << datagram;
    EXPECT_NE(datagram.find("Tavellar HA"), std::string::npos) << datagram;
}

TEST_F(LogTest, LineFormatAndLevelWords) {
    hads_setlog("korvimo", HADS_LOG_STDERR, 0);
    // Levels 2 to 5 have their own words, while 0, 7 and -1 are written as ERROR. The result is
    // the level passed in, except that 0 returns 4. A newline is added only where the text has
    // none at its end, so "two\n\n" keeps both of its own.
    struct Case {
        int level;
        const char *text;
        const char *line;
        int result;
    } cases[] = {
        {5, "cannot open tmp file\n", "korvimo:  FATAL ERROR - cannot open tmp file\n", 5},
        {4, "no newline", "korvimo:  ERROR - no newline\n", 4},
        {3, "w\n", "korvimo:  WARNING - w\n", 3},
        {2, "n\n", "korvimo:  NOTE - n\n", 2},
        {0, "zero\n", "korvimo:  ERROR - zero\n", 4},
        {7, "seven\n", "korvimo:  ERROR - seven\n", 7},
        {-1, "negative\n", "korvimo:  ERROR - negative\n", -1},
        {4, "", "korvimo:  ERROR - \n", 4},
        {4, "two\n\n", "korvimo:  ERROR - two\n\n", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        StderrCapture capture;
        EXPECT_EQ(hads_log(c.level, "%s", c.text), c.result);
        EXPECT_EQ(capture.finish(), c.line);
    }
}

TEST_F(LogTest, EmptyOrMissingFormatWritesNothing) {
    hads_setlog("korvimo", HADS_LOG_STDERR, 0);
    // One capture spans both calls, so the single expected line also proves that the null format
    // wrote nothing.
    StderrCapture capture;
    hads_log(5, nullptr);
    hads_log(5, "%s", "");
    std::string written = capture.finish();
    // "%s" with an empty argument is a format, not an empty one: it writes an empty text.
    EXPECT_EQ(written, "korvimo:  FATAL ERROR - \n");
}

TEST_F(LogTest, DebugNeedsTheMarkerAtConfigurationTime) {
    hads_setlog("korvimo", HADS_LOG_STDERR, 0);
    EXPECT_EQ(stderr_of(1, "hidden\n"), "");
    // Creating or removing the marker changes nothing by itself; each change shows only after the
    // next hads_setlog.
    write_file(HADS_DEBUG_MARKER, "");
    EXPECT_EQ(stderr_of(1, "still hidden\n"), "");
    hads_setlog("korvimo", HADS_LOG_STDERR, 0);
    EXPECT_EQ(stderr_of(1, "shown\n"), "korvimo:  DEBUG - shown\n");
    remove_file(HADS_DEBUG_MARKER);
    EXPECT_EQ(stderr_of(1, "shown until reconfigured\n"),
              "korvimo:  DEBUG - shown until reconfigured\n");
    hads_setlog("korvimo", HADS_LOG_STDERR, 0);
    EXPECT_EQ(stderr_of(1, "hidden again\n"), "");
    EXPECT_EQ(stderr_of(0, "level zero is never dropped\n"),
              "korvimo:  ERROR - level zero is never dropped\n");
}

TEST_F(LogTest, DestinationsAndFacilities) {
    SyslogSink &sink = SyslogSink::instance();
    // The destination is a set of bits: 1 is standard output, 2 standard error and 4 the system
    // log. An unknown bit is ignored, so 9 acts as 1, and 0 selects standard error plus the system
    // log. Facility 0, which is also LOG_KERN, and the unknown 12345 both fall back to LOG_LOCAL7.
    struct Case {
        int dest;
        int facility;
        bool to_stdout, to_stderr;
        int syslog_priority; // -1: nothing reaches the system log
    } cases[] = {
        {0, 0, false, true, LOG_LOCAL7 | LOG_ALERT},
        {4, LOG_KERN, false, false, LOG_LOCAL7 | LOG_ALERT},
        {4, LOG_LOCAL3, false, false, LOG_LOCAL3 | LOG_ALERT},
        {4, LOG_DAEMON, false, false, LOG_DAEMON | LOG_ALERT},
        {4, 12345, false, false, LOG_LOCAL7 | LOG_ALERT},
        {9, LOG_LOCAL3, true, false, -1},
        {2, LOG_LOCAL3, false, true, -1},
        {3, 0, true, true, -1},
        {7, LOG_USER, true, true, LOG_USER | LOG_ALERT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "dest " << c.dest << " facility " << c.facility);
        // A datagram left by the previous case would otherwise be taken for this one's.
        sink.clear();
        // Configuring in a child keeps the cases apart. Its datagram waits in the parent's socket
        // and can be read after the child has ended.
        ChildOutput output = output_of_child([&] {
            hads_setlog("probe", c.dest, c.facility);
            hads_log(5, "to %s\n", "everyone");
        });
        const char *line = "probe:  FATAL ERROR - to everyone\n";
        EXPECT_EQ(output.out, c.to_stdout ? line : "");
        EXPECT_EQ(output.err, c.to_stderr ? line : "");
        // Where nothing should arrive the full wait would always be spent, so those cases wait
        // only 200 ms. The resulting "" parses to priority -1, as the table expects.
        SyslogRecord record = parse_datagram(sink.next(c.syslog_priority < 0 ? 200 : 2000));
        EXPECT_EQ(record.priority, c.syslog_priority);
        if (c.syslog_priority >= 0) {
            EXPECT_EQ(record.message, "FATAL ERROR - to everyone\n");
        }
    }
}

TEST_F(LogTest, PercentSignsReachTheSystemLogUnchanged) {
    SyslogSink &sink = SyslogSink::instance();
    hads_setlog("probe", HADS_LOG_SYSLOG, LOG_LOCAL1);
    // The conversions are in the argument, so they must come out literally; formatting the
    // finished line a second time would act on them.
    hads_log(4, "%s", "100%s %n %d\n");
    SyslogRecord record = parse_datagram(sink.next());
    EXPECT_EQ(record.priority, LOG_LOCAL1 | LOG_ERR);
    EXPECT_EQ(record.message, "ERROR - 100%s %n %d\n");
}

TEST_F(LogTest, LongTextIsCutAndEndsWithOneNewline) {
    hads_setlog("korvimo", HADS_LOG_STDERR, 0);
    // "FATAL ERROR - " takes 14 bytes and the newline one, which leaves 1008 of the 1023 for text.
    // The lengths lie just above that, around 1023 and far beyond it.
    for (size_t length : {1010u, 1022u, 1023u, 1024u, 5000u}) {
        SCOPED_TRACE(length);
        std::string text(length, 'x');
        std::string line = stderr_of(5, text.c_str());
        std::string prefix = "korvimo:  FATAL ERROR - ";
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0);
        std::string rest = line.substr(prefix.size());
        // The line (level word, " - ", text, newline) keeps at most 1023 bytes.
        EXPECT_LE(rest.size() + std::string("FATAL ERROR - ").size(), 1023u);
        EXPECT_EQ(rest.back(), '\n');
        // The first newline found is the last byte, so there is exactly one.
        EXPECT_EQ(rest.find('\n'), rest.size() - 1);
        if (length <= 1009) {
            EXPECT_EQ(rest, text + "\n");
        }
    }
}

TEST_F(LogTest, LinesFromSeveralThreadsNeverInterleave) {
    hads_setlog("korvimo", HADS_LOG_STDERR, 0);
    StderrCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                if (i % 10 == 0)
                    hads_setlog("korvimo", HADS_LOG_STDERR, 0);
                // Thread 0 writes 200 times 'a', thread 7 writes 200 times 'h'. Bytes of another
                // thread inside this run would break its uniformity.
                hads_log(3, "thread %d line %d %s\n", t, i, std::string(200, 'a' + t).c_str());
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    std::string all = capture.finish();
    size_t lines = 0, start = 0;
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = all.substr(start, end - start);
        ++lines;
        // Searching backwards from position 0 can match only there, so this tests how the line
        // starts.
        ASSERT_EQ(line.rfind("korvimo:  WARNING - thread ", 0), 0u) << line;
        char letter = line.back();
        // The expected letter comes from the line's own last byte, so the thread number need not
        // be parsed.
        EXPECT_EQ(line.substr(line.size() - 200), std::string(200, letter)) << line;
    }
    // A lost line or a misplaced newline that passes the checks above still changes this total of
    // 400.
    EXPECT_EQ(lines, 8u * 50u);
}
