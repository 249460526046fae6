// files_test.cpp: korvimoctl's one whole-input reader and one new-file writer: the cap, read
// errors from a descriptor and a stream, and a new file that is refused over an existing name
// or a link, or fails while written (and is removed again then).
#include "ctl_files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvimoctl;
using namespace korvimo_test;

namespace {

// Exercises read_whole and write_new_file on real files below /tmp/files. The read tests put the
// same inputs through a descriptor and through a stdio stream; the write tests check the result
// together with errno, the created flag and what is left on disk. The tests share that directory,
// and the names new and link must not exist there when WritesOnlyANewName starts.
const char *const kDir = "/tmp/files";

void make_dir() {
    ::mkdir(kDir, 0700);
}

TEST(ReadWhole, TheCapFromADescriptorAndAStream) {
    make_dir();
    const std::string big(200000, 'x'); // several reads
    // The cap is inclusive: 3 bytes under a cap of 3 are read, 4 bytes are too_large. The two big
    // rows repeat that edge at 200000 and 199999.
    struct Case {
        std::string content;
        size_t cap;
        WholeRead result;
    } cases[] = {
        {"", 0, WholeRead::read},
        {"abc", 3, WholeRead::read},
        {"abcd", 3, WholeRead::too_large},
        {big, big.size(), WholeRead::read},
        {big, big.size() - 1, WholeRead::too_large},
    };
    const std::string path = std::string(kDir) + "/input";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.content.size()) + " bytes, cap " + std::to_string(c.cap));
        write_file(path, c.content);
        // Old content shows that a read replaces the string; appending would leave these words in
        // front of "abc".
        std::string text = "left from before";
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(read_whole(fd, c.cap, &text), c.result);
        ::close(fd);
        if (c.result == WholeRead::read) {
            EXPECT_EQ(text, c.content);
        }
        FILE *fp = std::fopen(path.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        text = "left from before";
        EXPECT_EQ(read_whole(fp, c.cap, &text), c.result);
        std::fclose(fp);
        if (c.result == WholeRead::read) {
            EXPECT_EQ(text, c.content);
        }
    }
}

TEST(ReadWhole, AReadErrorFails) {
    make_dir();
    // A directory can be opened read-only, but read(2) on it fails with EISDIR, so this is a real
    // read error.
    int fd = ::open(kDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text;
    errno = 0;
    EXPECT_EQ(read_whole(fd, 100, &text), WholeRead::failed);
    EXPECT_EQ(errno, EISDIR);
    ::close(fd);
    // The stream delivers some bytes before its error; that part must not pass for the whole
    // input.
    FILE *fp = stream_failing_after("some text\n");
    ASSERT_NE(fp, nullptr);
    errno = 0;
    EXPECT_EQ(read_whole(fp, 100, &text), WholeRead::failed);
    EXPECT_EQ(errno, EIO);
    std::fclose(fp);
}

TEST(WriteNewFile, WritesOnlyANewName) {
    make_dir();
    int dirfd = ::open(kDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirfd, 0);
    write_file(std::string(kDir) + "/taken", "kept\n");
    ASSERT_EQ(::symlink("/tmp/files/nowhere", "/tmp/files/link"), 0);
    struct Case {
        const char *name;
        bool written;
        int error;
    } cases[] = {
        {"new", true, 0},
        {"taken", false, EEXIST},
        {"link", false, EEXIST}, // never through the link
        {"missing/new", false, ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as true so that a refused call has to clear it; a flag left untouched would fail
        // the rows that expect false.
        bool created = true;
        errno = 0;
        EXPECT_EQ(write_new_file(dirfd, c.name, "data\n", &created), c.written);
        EXPECT_EQ(created, c.written);
        if (!c.written) {
            EXPECT_EQ(errno, c.error);
        }
    }
    EXPECT_EQ(read_file("/tmp/files/new"), "data\n");
    struct stat st {};
    ASSERT_EQ(::stat("/tmp/files/new", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file("/tmp/files/taken"), "kept\n");
    // The link pointed at this missing name, so a writer that followed links would have created
    // it.
    EXPECT_FALSE(file_exists("/tmp/files/nowhere"));
    ::close(dirfd);
}

// A write that fails after the file was made (the file-size limit, in a child so that the limit
// stays there) leaves no file behind.
TEST(WriteNewFile, AFailedWriteRemovesTheFile) {
    make_dir();
    pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Two of the five bytes of "three" fit under the limit, and a write starting at offset 2
        // gets EFBIG. SIGXFSZ has to be ignored first, since its default action would kill the
        // child.
        struct rlimit limit {
            2, 2
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Ends as true although the file is gone again: it tells that the call made the file, and
        // errno must still be EFBIG after the removal.
        bool created = false;
        bool written = write_new_file(AT_FDCWD, "/tmp/files/too-big", "three", &created);
        ::_exit(!written && created && errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(file_exists("/tmp/files/too-big"));
}

} // namespace
