// handle_helpers.cpp: trees from text, the debug log, golden files and lock probes
// for the handle tests; see handle_helpers.h.
#include "handle_helpers.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace handle_test {

// Builds trees from text, loads golden files and asks the system about a file's inode and locks. A
// failed parse is recorded as a test failure, but the tree is still returned. Of the two lock
// helpers, one asks which lock is in the way, the other whether a process is waiting.
hads::KvChainPtr parse_text(const std::string &text) {
    korvimo_test::ReadTree read = korvimo_test::read_tree(text);
    EXPECT_EQ(read.status, HADS_EOF) << text;
    return std::move(read.tree);
}

std::string golden(const std::string &name) {
    return korvimo_test::read_file(std::string(HANDLE_GOLDEN_DIR) + "/" + name);
}

ino_t inode_of(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Call it from a process without locks on the file: F_GETLK does not report the caller's own, and
// close() drops them. Returns -1 on failure.
short probe_lock(const std::string &path, short type, pid_t *holder) {
    int fd = ::open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
    if (fd < 0)
        return -1;
    // Zero start and length cover the whole file.
    struct flock request {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    int rc = ::fcntl(fd, F_GETLK, &request);
    ::close(fd);
    if (rc != 0)
        return -1;
    if (holder != nullptr)
        *holder = request.l_pid;
    return request.l_type;
}

bool has_blocked_request(pid_t pid, const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    char device[64];
    // Must match the text in /proc/locks: device numbers in hex, inode in decimal.
    std::snprintf(device, sizeof device, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::string word, number, arrow;
        // Waiting requests have "->" after the number; held locks have their kind there.
        words >> number >> arrow;
        if (arrow != "->")
            continue;
        std::string kind, advisory, type, owner, file;
        words >> kind >> advisory >> type >> owner >> file;
        if (owner == std::to_string(pid) && file == device)
            return true;
    }
    return false;
}

} // namespace handle_test
