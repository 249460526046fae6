// hads_config_journal.cpp: the rollback journal beside a keyword file, and the rewrite in place
// that it makes safe against crashes, I/O errors and full file systems; see
// hads_config_journal.h.
#include "hads_config_journal.h"

#include "hads_config.h"
#include "hads_config_buffer.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hads {

namespace {

// Journals are written in the second form; a journal of the first, which a rewrite of an
// earlier release may have left, is still put back.
constexpr char journal_magic[8] = {'H', 'A', 'D', 'S', 'R', 'B', 'J', '2'};
constexpr char first_journal_magic[8] = {'H', 'A', 'D', 'S', 'R', 'B', 'J', '1'};
// The magic, then three 64-bit little-endian numbers: inode, old length, checksum.
constexpr size_t header_size = 32;

constexpr uint64_t fnv_offset = 14695981039346656037ULL;
constexpr uint64_t fnv_prime = 1099511628211ULL;

// 64-bit FNV-1a: a cut or torn journal fails it with near certainty.
uint64_t fnv1a(uint64_t hash, const char *data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= fnv_prime;
    }
    return hash;
}

uint64_t get_number(const char *in) {
    uint64_t number = 0;
    std::memcpy(&number, in, sizeof number);
    if constexpr (std::endian::native == std::endian::big)
        number = __builtin_bswap64(number);
    return number;
}

void put_number(char *out, uint64_t number) {
    for (int byte = 0; byte < 8; ++byte)
        out[byte] = static_cast<char>((number >> (8 * byte)) & 0xFFU);
}

// The checksum of a journal's numbers (inode and old length, 16 bytes) and content, fed with
// the content piece by piece. The first form is FNV-1a over numbers and content a byte at a
// time. The second runs FNV-1a over the content's 64-bit words in four interleaved lanes,
// which keeps the multiplier busy instead of waiting on one chain, then puts the numbers, the
// lanes and the last bytes through byte FNV-1a. Each lane step is a bijection of the lane, so
// damage confined to one word always changes the sum, and any other damage with near
// certainty.
class ContentSum {
  public:
    ContentSum(bool first_form, const char *numbers) : first_form_(first_form) {
        std::memcpy(numbers_, numbers, sizeof numbers_);
        if (first_form_)
            first_ = fnv1a(fnv_offset, numbers_, sizeof numbers_);
    }
    void add(const char *data, size_t length) {
        if (first_form_) {
            first_ = fnv1a(first_, data, length);
            return;
        }
        while (length > 0 && pending_ > 0) {
            stripe_[pending_++] = *data++;
            --length;
            if (pending_ == stripe)
                add_stripes(stripe_, 1);
        }
        size_t whole = length / stripe;
        add_stripes(data, whole);
        data += whole * stripe;
        length -= whole * stripe;
        std::memcpy(stripe_, data, length);
        pending_ = length;
    }
    uint64_t sum() const {
        if (first_form_)
            return first_;
        char tail[sizeof numbers_ + 8 * lanes + stripe];
        std::memcpy(tail, numbers_, sizeof numbers_);
        for (size_t j = 0; j < lanes; ++j)
            put_number(tail + sizeof numbers_ + 8 * j, lane_[j]);
        std::memcpy(tail + sizeof numbers_ + 8 * lanes, stripe_, pending_);
        return fnv1a(fnv_offset, tail, sizeof numbers_ + 8 * lanes + pending_);
    }

  private:
    static constexpr size_t lanes = 4;
    static constexpr size_t stripe = 8 * lanes;
    void add_stripes(const char *data, size_t count) {
        for (size_t i = 0; i < count; ++i, data += stripe)
            for (size_t j = 0; j < lanes; ++j) {
                lane_[j] ^= get_number(data + 8 * j);
                lane_[j] *= fnv_prime;
            }
        pending_ = 0;
    }
    bool first_form_;
    char numbers_[16];
    uint64_t first_ = 0;
    uint64_t lane_[lanes] = {fnv_offset, fnv_offset ^ 1, fnv_offset ^ 2, fnv_offset ^ 3};
    char stripe_[stripe] = {};
    size_t pending_ = 0;
};

std::string directory_of(const char *path) {
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return ".";
    if (slash == path)
        return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

// The names a rewrite uses, made before anything is touched, so that nothing allocates (and
// can fail for memory) once the file changes.
struct Names {
    explicit Names(const char *path)
        : journal(std::string(path) + journal_suffix), directory(directory_of(path)) {}
    std::string journal;
    std::string directory;
};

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

bool write_at(int fd, const char *data, size_t length, off_t offset) {
    while (length > 0) {
        ssize_t written = ::pwrite(fd, data, length, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
}

// Up to length bytes at offset into data; *got short of length only at the end of the file.
bool read_at(int fd, char *data, size_t length, off_t offset, size_t *got) {
    *got = 0;
    while (*got < length) {
        ssize_t n = ::pread(fd, data + *got, length - *got, offset + static_cast<off_t>(*got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        *got += static_cast<size_t>(n);
    }
    return true;
}

// Reads `from` at from_offset through buffer, up to limit bytes or its end, and hands each
// piece to take(data, length, offset of the piece from from_offset); *done the bytes read. False
// when a read failed or take gave false. The buffer is made before a rewrite touches anything,
// so that putting the old content back never needs memory.
template <class Take>
bool read_through(int from, off_t from_offset, size_t limit, IoBuffer &buffer, Take take,
                  size_t *done) {
    *done = 0;
    while (*done < limit) {
        size_t got = 0;
        off_t at = static_cast<off_t>(*done);
        if (!read_at(from, buffer.data(), std::min(buffer.size(), limit - *done), from_offset + at,
                     &got))
            return false;
        if (got == 0)
            return true;
        if (!take(buffer.data(), got, at))
            return false;
        *done += got;
    }
    return true;
}

// Copies from `from` at from_offset to `to` at to_offset, up to limit bytes or the end of
// `from`, feeding sum (when not NULL); *copied the bytes copied.
bool copy_content(int from, off_t from_offset, int to, off_t to_offset, size_t limit,
                  IoBuffer &buffer, ContentSum *sum, size_t *copied) {
    auto take = [&](const char *data, size_t length, off_t at) {
        if (sum != nullptr)
            sum->add(data, length);
        return write_at(to, data, length, to_offset + at);
    };
    return read_through(from, from_offset, limit, buffer, take, copied);
}

bool sync_directory(const Names &names) {
    Descriptor dir(::open(names.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() >= 0 && sync_fd(dir.get());
}

// A journal that is gone for good: its name removed and the directory forced to disk.
bool remove_journal(const Names &names) {
    if (::unlink(names.journal.c_str()) != 0 && errno != ENOENT)
        return false;
    return sync_directory(names);
}

enum class Found { none, usable, unusable };

// Only the file's owner or the superuser could have written a journal worth putting back;
// anyone else who can create names in the directory could not have written the file either.
bool is_trusted(const struct stat &journal, const struct stat &file) {
    return S_ISREG(journal.st_mode) && (journal.st_uid == file.st_uid || journal.st_uid == 0);
}

// Whether the open journal holds whole content for the file, read through buffer; *length the
// content's length then (it follows the header).
bool holds_whole_content(int journal, const struct stat &journal_st, const struct stat &file,
                         IoBuffer &buffer, size_t *length, bool *read_failed) {
    char header[header_size];
    size_t got = 0;
    *read_failed = !read_at(journal, header, header_size, 0, &got);
    if (*read_failed || got < header_size)
        return false;
    bool first_form = std::memcmp(header, first_journal_magic, 8) == 0;
    if (!first_form && std::memcmp(header, journal_magic, 8) != 0)
        return false;
    uint64_t inode = get_number(header + 8);
    uint64_t old_length = get_number(header + 16);
    if (inode != static_cast<uint64_t>(file.st_ino) ||
        old_length != static_cast<uint64_t>(journal_st.st_size) - header_size)
        return false;
    ContentSum sum(first_form, header + 8);
    auto take = [&sum](const char *data, size_t piece, off_t) {
        sum.add(data, piece);
        return true;
    };
    size_t summed = 0;
    *read_failed =
        !read_through(journal, header_size, static_cast<size_t>(old_length), buffer, take, &summed);
    if (*read_failed || summed != old_length)
        return false;
    *length = static_cast<size_t>(old_length);
    return sum.sum() == get_number(header + 24);
}

// The journal beside the file, opened and checked; a usable one stays open in *journal.
int find_journal(const Names &names, int fd, IoBuffer &buffer, Found *found, int *journal,
                 size_t *length) {
    *found = Found::none;
    *journal = ::open(names.journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (*journal < 0) {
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
    if (::fstat(*journal, &journal_st) != 0 || ::fstat(fd, &file_st) != 0)
        return HADS_EIO;
    *found = Found::unusable;
    if (!is_trusted(journal_st, file_st) || journal_st.st_size < static_cast<off_t>(header_size))
        return HADS_OK;
    bool read_failed = false;
    bool whole = holds_whole_content(*journal, journal_st, file_st, buffer, length, &read_failed);
    if (read_failed)
        return HADS_EIO;
    if (whole)
        *found = Found::usable;
    return HADS_OK;
}

// The old content back from the journal in place of whatever the file holds, forced to disk.
bool put_back(int fd, int journal, size_t length, IoBuffer &buffer) {
    size_t copied = 0;
    return copy_content(journal, header_size, fd, 0, length, buffer, nullptr, &copied) &&
           copied == length && truncate_fd(fd, length) && sync_fd(fd);
}

// Written whole and forced to disk, with its directory entry, or not there at all: the file's
// content copied in after room for the header, which goes last, once the sum is known. The
// journal stays open in *journal for putting the content back.
bool create_journal(const Names &names, int fd, IoBuffer &buffer, int *journal, size_t *length) {
    struct stat file_st {};
    if (::fstat(fd, &file_st) != 0)
        return false;
    const std::string &name = names.journal;
    // Whatever is left under the name is not a journal to keep (recovery has run): it goes,
    // and the new one is created afresh, never written through someone else's file.
    if (::unlink(name.c_str()) != 0 && errno != ENOENT)
        return false;
    *journal = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (*journal < 0)
        return false;
    char header[header_size];
    std::memcpy(header, journal_magic, sizeof journal_magic);
    put_number(header + 8, static_cast<uint64_t>(file_st.st_ino));
    put_number(header + 16, static_cast<uint64_t>(file_st.st_size));
    ContentSum sum(false, header + 8);
    // Readers of the file take the old content from here while it exists.
    bool ok = ::fchmod(*journal, file_st.st_mode & 0666) == 0 &&
              copy_content(fd, 0, *journal, header_size, static_cast<size_t>(file_st.st_size),
                           buffer, &sum, length) &&
              *length == static_cast<size_t>(file_st.st_size);
    if (ok) {
        put_number(header + 24, sum.sum());
        ok = write_at(*journal, header, header_size, 0) && sync_fd(*journal) &&
             sync_directory(names);
    }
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

int roll_back(const Names &names, int fd, int journal, size_t length, IoBuffer &buffer, int code) {
    if (put_back(fd, journal, length, buffer))
        remove_journal(names);
    return code;
}

int recover(const Names &names, int fd, IoBuffer &buffer) {
    Found state = Found::none;
    int journal = -1;
    size_t length = 0;
    int code = find_journal(names, fd, buffer, &state, &journal, &length);
    Descriptor owner(journal);
    if (code != HADS_OK || state == Found::none)
        return code;
    if (state == Found::usable && !put_back(fd, journal, length, buffer))
        return HADS_EIO;
    // Once the old content is back, a journal that cannot be removed only repeats it.
    remove_journal(names);
    return HADS_OK;
}

} // namespace

int journal_read(const char *path, int fd, bool *found, std::string *old) {
    *found = false;
    Names names(path);
    IoBuffer buffer(io_chunk);
    Found state = Found::none;
    int journal = -1;
    size_t length = 0;
    int code = find_journal(names, fd, buffer, &state, &journal, &length);
    Descriptor owner(journal);
    if (code != HADS_OK || state != Found::usable)
        return code;
    old->resize(length);
    size_t got = 0;
    if (!read_at(journal, old->data(), length, header_size, &got) || got != length)
        return HADS_EIO;
    *found = true;
    return HADS_OK;
}

int journal_recover(const char *path, int fd) {
    Names names(path);
    IoBuffer buffer(io_chunk);
    return recover(names, fd, buffer);
}

bool ContentSink::write(const char *data, size_t length) {
    if (!write_at(fd_, data, length, static_cast<off_t>(written_)))
        return false;
    written_ += length;
    return true;
}

int journal_rewrite(const char *path, int fd, size_t length, const ContentWriter &write) {
    Names names(path);
    IoBuffer buffer(io_chunk);
    // A journal that exists but cannot be read is a failure of the rewrite's own I/O.
    int code = recover(names, fd, buffer);
    if (code != HADS_OK)
        return code == HADS_EOPEN ? HADS_EIO : code;
    int journal = -1;
    size_t old_length = 0;
    bool created = create_journal(names, fd, buffer, &journal, &old_length);
    Descriptor owner(journal);
    if (!created)
        return HADS_EIO;
    auto fail = [&](int failure) {
        return roll_back(names, fd, journal, old_length, buffer, failure);
    };
    if (!reserve_space(fd, old_length, length))
        return fail(HADS_EIO);
    ContentSink sink(fd);
    if (!write(sink))
        return fail(HADS_EIO);
    if (sink.written() != length)
        return fail(HADS_EINTERNAL);
    if (!truncate_fd(fd, length) || !sync_fd(fd))
        return fail(HADS_EIO);
    // Removing the journal is the commit: from here on the next open keeps the new content.
    if (::unlink(names.journal.c_str()) != 0)
        return fail(HADS_EIO);
    // Should the directory not reach the disk, a power loss brings the journal back and with
    // it the old content, whole; the rewrite itself is done.
    sync_directory(names);
    return HADS_OK;
}

} // namespace hads
