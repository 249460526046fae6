// common_test.cpp: the tool's shared mechanisms: every name reaches a command as exactly one
// word through the real shell (and through the two shells a peer command passes), temporary
// files go on every path, and lines are read in fgets-sized pieces.
#include "hads_log.h"
#include "korvimo_child.h"
#include "korvimo_errors.h"
#include "korvimo_line_reading.h"
#include "korvimo_quoting.h"
#include "korvimo_temp_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::vector<std::string> kHostileWords = {
    "plain",
    "two words",
    "it's",
    "''",
    "a;touch /tmp/canary",
    "$(touch /tmp/canary)",
    "`touch /tmp/canary`",
    "new\nline",
    "-n",
    " leading and trailing ",
    "\\back\\slash\\",
    "\"double\"",
    "*",
    "",
};

// What a command line hands to printf: one line per argument word, each framed by brackets.
std::string words_of(const std::string &cmdline) {
    korvimo::CommandPipe pipe(cmdline);
    std::string out;
    int c;
    while ((c = std::getc(pipe.get())) != EOF)
        out += static_cast<char>(c);
    return out;
}

std::string framed(const std::string &word) {
    return "[" + word + "]\n";
}

TEST(ShellQuote, EveryWordArrivesWholeAndRunsNothing) {
    for (const std::string &word : kHostileWords) {
        SCOPED_TRACE(word);
        EXPECT_EQ(words_of("printf '[%s]\\n' " + korvimo::shell_quote(word)), framed(word));
    }
    EXPECT_FALSE(korvimo_test::file_exists("/tmp/canary"));
}

// The peer's side of a peer command: rsh joins its words, as rsh does, and hands them to the
// login shell; /sbin/sh is the peer's shell. Both are stand-ins inside the test namespace.
class PeerShells : public ::testing::Environment {
  public:
    void SetUp() override {
        korvimo_test::lay_stand_ins({
            {"/usr/bin/rsh",
             "#!/bin/sh\n[ \"$1\" = -n ] || exit 2\nshift 2\nexec /bin/sh -c \"$*\"\n"},
            {"/usr/sbin/sh", "#!/bin/sh\nexec /bin/sh \"$@\"\n"},
        });
    }
};
[[maybe_unused]] ::testing::Environment *const peer_shells =
    ::testing::AddGlobalTestEnvironment(new PeerShells);

// A peer command passes the local shell, rsh joining its words, the peer's login shell and
// /sbin/sh: every name in it still arrives as one word and runs nothing.
TEST(PeerCommand, NamesSurviveEveryShellOnTheWay) {
    for (const std::string &word : kHostileWords) {
        SCOPED_TRACE(word);
        std::string remote = "printf '[%s]\\n' " + korvimo::shell_quote(word);
        EXPECT_EQ(words_of(korvimo::peer_command("peer host", remote, "2>&1")), framed(word));
    }
    EXPECT_FALSE(korvimo_test::file_exists("/tmp/canary"));
}

TEST(RunCommand, WaitStatus) {
    EXPECT_TRUE(korvimo::exited_ok(korvimo::run_command("true")));
    EXPECT_FALSE(korvimo::exited_ok(korvimo::run_command("exit 3")));
    EXPECT_FALSE(korvimo::exited_ok(korvimo::run_command("kill -TERM $$")));
    EXPECT_FALSE(korvimo::exited_ok(-1));
}

TEST(TempFile, MadeFromTheTemplateAndRemovedWhenItGoes) {
    mode_t old_mask = ::umask(0);
    std::string path;
    {
        int error = 0;
        auto temp = korvimo::TempFile::create("/tmp/korvimo.testXXXXXX", &error);
        ASSERT_TRUE(temp.has_value()) << error;
        path = temp->path();
        EXPECT_EQ(path.size(), std::string("/tmp/korvimo.testXXXXXX").size());
        EXPECT_EQ(path.rfind("/tmp/korvimo.test", 0), 0u);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        FILE *stream = temp->take_stream("w+");
        ASSERT_NE(stream, nullptr);
        std::fputs("content", stream);
        std::fclose(stream);
        EXPECT_EQ(korvimo_test::read_file(path), "content");
    }
    ::umask(old_mask);
    EXPECT_FALSE(korvimo_test::file_exists(path));
}

TEST(TempFile, ADirectoryThatCannotHoldItGivesTheError) {
    int error = 0;
    EXPECT_FALSE(korvimo::TempFile::create("/tmp/no-such-dir/korvimo.XXXXXX", &error));
    EXPECT_EQ(error, ENOENT);
}

// Made in a directory through its descriptor: named there, removed there even once the
// directory's path leads elsewhere.
TEST(TempFile, MadeAndRemovedThroughTheDirectorysDescriptor) {
    ASSERT_EQ(::mkdir("/tmp/at", 0700), 0);
    int dirfd = ::open("/tmp/at", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirfd, 0);
    std::string name;
    {
        int error = 0;
        auto temp = korvimo::TempFile::create_at(dirfd, "/tmp/at", ".t.XXXXXX", 0600, &error);
        ASSERT_TRUE(temp.has_value()) << error;
        name = temp->name();
        EXPECT_EQ(name.size(), std::string(".t.XXXXXX").size());
        EXPECT_EQ(name.rfind(".t.", 0), 0u);
        EXPECT_EQ(temp->path(), "/tmp/at/" + name);
        struct stat st {};
        ASSERT_EQ(::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_TRUE(temp->close());
        ASSERT_EQ(::rename("/tmp/at", "/tmp/at-moved"), 0);
        ASSERT_EQ(::mkdir("/tmp/at", 0700), 0); // the old path now names another directory
    }
    EXPECT_FALSE(korvimo_test::file_exists("/tmp/at-moved/" + name));
    EXPECT_EQ(korvimo_test::list_directory("/tmp/at"), "");
    ::close(dirfd);
    ::rmdir("/tmp/at");
    ::rmdir("/tmp/at-moved");
}

// A file given up stays: neither its owner nor a signal that ends the process removes it.
TEST(TempFile, AKeptFileStays) {
    ASSERT_EQ(::mkdir("/tmp/kept", 0700), 0);
    pid_t child = ::fork();
    if (child == 0) {
        int dirfd = ::open("/tmp/kept", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int error = 0;
        auto temp = korvimo::TempFile::create_at(dirfd, "/tmp/kept", "new.XXXXXX", 0600, &error);
        if (!temp || ::renameat(dirfd, temp->name().c_str(), dirfd, "target") != 0)
            ::_exit(1);
        temp->keep();
        ::raise(SIGTERM);
        ::_exit(2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(korvimo_test::list_directory("/tmp/kept"), "target");
    ::unlink("/tmp/kept/target");
    ::rmdir("/tmp/kept");
}

// Every catchable signal whose default action ends the process. The sanitizers keep their own
// handlers for the crash signals, which then report instead of removing the files.
std::vector<int> deadly_signals() {
    std::vector<int> signals = {SIGTERM,  SIGINT,       SIGHUP,  SIGPIPE, SIGQUIT,   SIGUSR1,
                                SIGUSR2,  SIGALRM,      SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF,
                                SIGPOLL,  SIGSYS,       SIGTRAP, SIGABRT, SIGSTKFLT, SIGPWR,
                                SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        signals.push_back(sig);
#endif
    return signals;
}

// A signal that ends the process removes the files it made, and only those.
TEST(TempFile, RemovedWhenASignalEndsTheProcess) {
    for (int sig : deadly_signals()) {
        SCOPED_TRACE(sig);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            int error = 0;
            auto temp = korvimo::TempFile::create("/tmp/korvimo.sigXXXXXX", &error);
            std::string path = temp ? temp->path() + "\n" : "\n";
            (void)!::write(fds[1], path.data(), path.size());
            ::raise(sig);
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string path = korvimo_test::read_and_close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_GT(path.size(), 1u);
        path.pop_back();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
        EXPECT_FALSE(korvimo_test::file_exists(path));
    }
}

TEST(ReadLine, PiecesOfAtMostSizeMinusOneBytes) {
    korvimo_test::write_file("/tmp/lines",
                             std::string("abcdef\n") + std::string("x\0y\n", 4) + "tail");
    FILE *fp = std::fopen("/tmp/lines", "r");
    ASSERT_NE(fp, nullptr);
    std::vector<std::string> pieces;
    while (auto piece = korvimo::read_line(fp, 4))
        pieces.push_back(*piece);
    std::fclose(fp);
    korvimo_test::remove_file("/tmp/lines");
    EXPECT_EQ(pieces, (std::vector<std::string>{"abc", "def", "\n", std::string("x\0y", 3), "\n",
                                                "tai", "l"}));
}

// A write error met before the close, a flush that fails at the close, or both: one message
// and one failure; the stream is closed and the owner empty in every case.
TEST(CloseChecked, AFailedFlushOrCloseIsReportedOnce) {
    struct Case {
        const char *what;
        const char *path;
        int buffering;
        size_t buffer_size;
        size_t bytes;
        int result;
    } cases[] = {
        {"clean", "/tmp/close-checked", _IOFBF, 4096, 10, 0},
        {"flush at the close fails", "/dev/full", _IOFBF, 4096, 10, 19},
        {"write error before the close", "/dev/full", _IONBF, 0, 10, 19},
        {"write error and failing flush", "/dev/full", _IOFBF, 4, 10, 19},
    };
    hads_setlog("korvimo", HADS_LOG_STDERR, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hads::FilePtr stream(std::fopen(c.path, "w"));
        ASSERT_TRUE(stream);
        ASSERT_EQ(setvbuf(stream.get(), nullptr, c.buffering, c.buffer_size), 0);
        std::string text(c.bytes, 'x');
        std::fwrite(text.data(), 1, text.size(), stream.get());
        korvimo_test::StderrCapture capture;
        EXPECT_EQ(korvimo::close_checked(&stream, "cannot close\n"), c.result);
        EXPECT_EQ(capture.finish(), c.result == 0 ? "" : "korvimo:  FATAL ERROR - cannot close\n");
        EXPECT_FALSE(stream);
    }
    korvimo_test::remove_file("/tmp/close-checked");
    hads::FilePtr none;
    EXPECT_EQ(korvimo::close_checked(&none, "cannot close\n"), 0);
}

} // namespace
