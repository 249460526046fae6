// hads_config_journal.h: rewriting a keyword file in place so that no crash, I/O error or full
// file system ever leaves it damaged, through a rollback journal beside it (not installed).
#ifndef HADS_CONFIG_JOURNAL_H
#define HADS_CONFIG_JOURNAL_H

#include <cstddef>
#include <functional>
#include <string>

namespace hads {

// The file is rewritten in place (same inode, so the record locks of every process keep
// guarding it). Before its first byte changes, its old content goes into the journal, the file
// name followed by journal_suffix, in the same directory: a fixed header (the file's inode
// number, the old length and a checksum of both and of the content), then the old content. The
// journal and its directory entry are forced to disk before the file is touched; the journal
// is removed (and its directory forced to disk) only once the new content is on disk. A
// journal that is whole and names the file's inode therefore always holds content that was
// whole: whoever next holds the file's exclusive lock puts it back. A journal that is not
// whole was cut before the file was touched, so the file is whole and the journal is dropped.
inline constexpr const char *journal_suffix = ".rollback";

// All functions take the file's name and a descriptor open on it, and expect the caller to
// hold the record lock the comment names. Codes: 0; 3 when memory runs out; 4 when the journal
// exists but cannot be opened; 5 for any failed system call (errno is not kept).

// Shared lock or better. *found is set when a usable journal exists, and *old then holds the
// content it keeps: a reader takes that instead of the file's, which may be half rewritten,
// without changing anything on disk.
int journal_read(const char *path, int fd, bool *found, std::string *old);

// Exclusive lock. Puts back the content a usable journal keeps, forces it to disk and removes
// the journal; an unusable one (cut short, of another inode, not owned by the file's owner) is
// removed. Nothing to do: 0. On failure the journal, if usable, stays for the next try.
int journal_recover(const char *path, int fd);

// Where a rewrite's new content goes: the file, from its start on, each piece written at once
// after the one before.
class ContentSink {
  public:
    explicit ContentSink(int fd) noexcept : fd_(fd) {}
    // False when the write failed; the writer should then stop and give false back.
    bool write(const char *data, size_t length);
    size_t written() const noexcept { return written_; }

  private:
    int fd_;
    size_t written_ = 0;
};

// Hands the whole new content to the sink, in order; false when a write failed.
using ContentWriter = std::function<bool(ContentSink &)>;

// Exclusive lock, descriptor open for writing. Recovers first (above), then replaces the file's
// content with the length bytes that write gives the sink, and forces it to disk; the content
// is never held whole in memory. On failure the old content is back in place and the code is
// returned; should even that fail (the disk keeps failing, the process dies), the journal stays
// and the next open puts the old content back. A directory that cannot take the journal makes
// the rewrite fail with 5 before anything changed. Codes: 0, 3, 5, or 19 when write gave other
// than length bytes (rolled back like a failed write).
int journal_rewrite(const char *path, int fd, size_t length, const ContentWriter &write);

} // namespace hads

#endif // HADS_CONFIG_JOURNAL_H
