// hads_config_journal.cpp: the rollback journal beside a keyword file, and the rewrite in place
// that it makes safe against crashes, I/O errors and full file systems; see
// hads_config_journal.h.
#include "hads_config_journal.h"

#include "hads_config.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hads {

namespace {

constexpr char journal_magic[8] = {'H', 'A', 'D', 'S', 'R', 'B', 'J', '1'};
// The magic, then three 64-bit little-endian numbers: inode, old length, checksum.
constexpr size_t header_size = 32;

// 64-bit FNV-1a: a cut or torn journal fails it with near certainty.
uint64_t fnv1a(uint64_t hash, const char *data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ULL;
    }
    return hash;
}

void put_number(std::string &out, uint64_t number) {
    for (int byte = 0; byte < 8; ++byte)
        out += static_cast<char>((number >> (8 * byte)) & 0xFFU);
}

uint64_t get_number(const char *in) {
    uint64_t number = 0;
    for (int byte = 7; byte >= 0; --byte)
        number = (number << 8) | static_cast<unsigned char>(in[byte]);
    return number;
}

uint64_t journal_sum(const std::string &numbers, const char *content, size_t length) {
    uint64_t hash = fnv1a(14695981039346656037ULL, numbers.data(), numbers.size());
    return fnv1a(hash, content, length);
}

std::string journal_path(const char *path) {
    return std::string(path) + journal_suffix;
}

std::string directory_of(const char *path) {
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return ".";
    if (slash == path)
        return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failing close can be seen.
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

bool sync_fd(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

bool truncate_fd(int fd, size_t length) {
    while (::ftruncate(fd, static_cast<off_t>(length)) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

bool write_at(int fd, const std::string &data, off_t offset) {
    const char *next = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t written = ::pwrite(fd, next, left, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        next += written;
        left -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
}

bool read_whole(int fd, std::string *out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    out->assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < out->size()) {
        ssize_t n = ::pread(fd, out->data() + got, out->size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    out->resize(got);
    return true;
}

bool sync_directory(const char *path) {
    Descriptor dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() >= 0 && sync_fd(dir.get());
}

// A journal that is gone for good: its name removed and the directory forced to disk.
bool remove_journal(const char *path) {
    if (::unlink(journal_path(path).c_str()) != 0 && errno != ENOENT)
        return false;
    return sync_directory(path);
}

enum class Found { none, usable, unusable };

// Only the file's owner or the superuser could have written a journal worth putting back;
// anyone else who can create names in the directory could not have written the file either.
bool is_trusted(const struct stat &journal, const struct stat &file) {
    return S_ISREG(journal.st_mode) && (journal.st_uid == file.st_uid || journal.st_uid == 0);
}

bool holds_whole_content(const std::string &data, const struct stat &file) {
    if (data.size() < header_size || std::memcmp(data.data(), journal_magic, 8) != 0)
        return false;
    uint64_t inode = get_number(data.data() + 8);
    uint64_t length = get_number(data.data() + 16);
    uint64_t sum = get_number(data.data() + 24);
    if (inode != static_cast<uint64_t>(file.st_ino) || length != data.size() - header_size)
        return false;
    return sum == journal_sum(data.substr(8, 16), data.data() + header_size, length);
}

int load_journal(const char *path, int fd, Found *found, std::string *old) {
    *found = Found::none;
    Descriptor journal(::open(journal_path(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (journal.get() < 0) {
        if (errno == ENOENT)
            return HADS_OK;
        // A symbolic link in its place is nobody's journal.
        if (errno == ELOOP) {
            *found = Found::unusable;
            return HADS_OK;
        }
        return HADS_EOPEN;
    }
    struct stat journal_st {};
    struct stat file_st {};
    if (::fstat(journal.get(), &journal_st) != 0 || ::fstat(fd, &file_st) != 0)
        return HADS_EIO;
    *found = Found::unusable;
    if (!is_trusted(journal_st, file_st))
        return HADS_OK;
    std::string data;
    if (!read_whole(journal.get(), &data))
        return HADS_EIO;
    if (holds_whole_content(data, file_st)) {
        *found = Found::usable;
        old->assign(data, header_size, std::string::npos);
    }
    return HADS_OK;
}

bool put_back(int fd, const std::string &old) {
    return write_at(fd, old, 0) && truncate_fd(fd, old.size()) && sync_fd(fd);
}

// Written whole and forced to disk, with its directory entry, or not there at all.
bool create_journal(const char *path, int fd, const std::string &old) {
    struct stat file_st {};
    if (::fstat(fd, &file_st) != 0)
        return false;
    std::string numbers;
    put_number(numbers, static_cast<uint64_t>(file_st.st_ino));
    put_number(numbers, old.size());
    std::string data(journal_magic, sizeof journal_magic);
    data += numbers;
    put_number(data, journal_sum(numbers, old.data(), old.size()));
    data += old;

    std::string name = journal_path(path);
    // Whatever is left under the name is not a journal to keep (recovery has run): it goes,
    // and the new one is created afresh, never written through someone else's file.
    if (::unlink(name.c_str()) != 0 && errno != ENOENT)
        return false;
    Descriptor journal(
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (journal.get() < 0)
        return false;
    // Readers of the file take the old content from here while it exists.
    bool ok = ::fchmod(journal.get(), file_st.st_mode & 0666) == 0 &&
              write_at(journal.get(), data, 0) && sync_fd(journal.get());
    ok = journal.close() && ok;
    ok = ok && sync_directory(path);
    if (!ok)
        ::unlink(name.c_str());
    return ok;
}

// Claims the blocks the new content needs before any byte of the file changes, so that a full
// file system refuses the rewrite early. File systems without preallocation go on: a write that
// then finds no space is rolled back like any other failure.
bool reserve_space(int fd, size_t old_length, size_t length) {
    if (length <= old_length)
        return true;
    while (::fallocate(fd, 0, 0, static_cast<off_t>(length)) != 0) {
        if (errno == EOPNOTSUPP || errno == ENOSYS)
            return true;
        if (errno != EINTR)
            return false;
    }
    return true;
}

int roll_back(const char *path, int fd, const std::string &old) {
    if (put_back(fd, old))
        remove_journal(path);
    return HADS_EIO;
}

} // namespace

int journal_read(const char *path, int fd, bool *found, std::string *old) {
    Found state = Found::none;
    int code = load_journal(path, fd, &state, old);
    *found = code == HADS_OK && state == Found::usable;
    return code;
}

int journal_recover(const char *path, int fd) {
    Found state = Found::none;
    std::string old;
    int code = load_journal(path, fd, &state, &old);
    if (code != HADS_OK || state == Found::none)
        return code;
    if (state == Found::usable && !put_back(fd, old))
        return HADS_EIO;
    // Once the old content is back, a journal that cannot be removed only repeats it.
    remove_journal(path);
    return HADS_OK;
}

int journal_rewrite(const char *path, int fd, const std::string &text) {
    // A journal that exists but cannot be read is a failure of the rewrite's own I/O.
    int code = journal_recover(path, fd);
    if (code != HADS_OK)
        return code == HADS_EOPEN ? HADS_EIO : code;
    std::string old;
    if (!read_whole(fd, &old))
        return HADS_EIO;
    if (!create_journal(path, fd, old))
        return HADS_EIO;
    if (!reserve_space(fd, old.size(), text.size()) || !write_at(fd, text, 0) ||
        !truncate_fd(fd, text.size()) || !sync_fd(fd))
        return roll_back(path, fd, old);
    // Removing the journal is the commit: from here on the next open keeps the new content.
    if (::unlink(journal_path(path).c_str()) != 0)
        return roll_back(path, fd, old);
    // Should the directory not reach the disk, a power loss brings the journal back and with
    // it the old content, whole; the rewrite itself is done.
    sync_directory(path);
    return HADS_OK;
}

} // namespace hads
