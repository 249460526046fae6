// korvimo_temp_file.h: the one owner of temporary files: made with a unique name, removed when
// the owner goes or a signal ends the process.
#ifndef KORVIMO_TEMP_FILE_H
#define KORVIMO_TEMP_FILE_H

#include "hads_support.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace korvimo {

// A file made from a template whose trailing X's are replaced by a unique suffix, created
// O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC with mode 0644; a taken name gives a new
// name. The owner removes the file when it goes, and when any signal that a handler can catch
// ends the process (those the process has not set a handler for or ignored already), only in
// the process that made it. Every string it needs is made before the file, so that memory
// running out can never leave a file without its owner.
class TempFile {
  public:
    // Returns the new file, or nullopt with *error set to the errno of the failed creation.
    static std::optional<TempFile> create(std::string_view name_template, int *error);
    // The same in the directory open on dirfd, which the caller keeps open while the TempFile
    // lives: the template names an entry of it, and the file is created (O_WRONLY instead of
    // O_RDWR, with permission bits `mode`) and removed through dirfd, never by a path that
    // could lead elsewhere. `directory` is that directory's path: path() is directory/name,
    // the name the signal cleanup removes.
    static std::optional<TempFile> create_at(int dirfd, std::string_view directory,
                                             std::string_view name_template, mode_t mode,
                                             int *error);

    TempFile(TempFile &&other) noexcept;
    TempFile &operator=(TempFile &&) = delete;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile();

    // The file's name; after drop_name(), the path of a descriptor the owner keeps.
    const std::string &path() const { return path_; }
    // The name to use with the directory descriptor of create_at (for create: path()).
    const std::string &name() const { return name_.empty() ? path_ : name_; }
    // Removes the name now while the file stays usable: from then on path() is
    // "/proc/self/fd/N" of a second descriptor the owner keeps open, through which the file
    // can still be opened by path until remove() or the owner goes. A signal that cannot be
    // caught (SIGKILL) then leaves nothing; it can leave the file only between its creation
    // and this call. Call it before take_stream(). Where the host does not show a process's
    // descriptors there, and for a file of create_at, the name stays until remove().
    void drop_name();
    // The open descriptor; owned by the TempFile until take_stream().
    int fd() const { return fd_.get(); }
    // A stream on the descriptor (fdopen with mode), which then owns it; nullptr on failure,
    // the descriptor staying with the TempFile.
    FILE *take_stream(const char *mode);
    // Closes the descriptor now; false with errno set when the close reports an error. The
    // file stays the owner's.
    bool close();
    // Gives the file up where it stands (renamed over its target, say): neither the owner nor
    // a signal removes it from then on.
    void keep();
    // Removes the file now (the destructor then does nothing). A failing removal is tried once
    // more: a file left behind would stay until something else removes it.
    void remove();

  private:
    TempFile(std::string path, std::string name, int dirfd, int fd);
    std::string path_;
    std::string name_; // create_at: the entry of dirfd_; empty for create
    int dirfd_;        // create_at's directory (not owned), else AT_FDCWD
    hads::UniqueFd fd_;
    hads::UniqueFd kept_; // after drop_name(): the descriptor path() names
    int slot_ = -1;       // entry in the signal-cleanup table
};

} // namespace korvimo

#endif // KORVIMO_TEMP_FILE_H
