// hads_support.h: RAII owners for C resources and the printf-style formatter, shared by the
// library and the tool (internal, not installed).
#ifndef HADS_SUPPORT_H
#define HADS_SUPPORT_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace hads {

struct FileCloser {
    void operator()(FILE *fp) const {
        if (fp != nullptr)
            std::fclose(fp);
    }
};
// A stream closed on every path; call release() and fclose() yourself where the result of the
// close matters.
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct DirCloser {
    void operator()(DIR *dir) const {
        if (dir != nullptr)
            closedir(dir);
    }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
// Memory from malloc/calloc/strdup, released with free.
template <class T> using CPtr = std::unique_ptr<T, FreeDeleter>;

// A file descriptor closed on every path.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// printf into a std::string; throws std::bad_alloc when memory runs out.
std::string vstrprintf(const char *format, va_list args);
std::string strprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace hads

#endif // HADS_SUPPORT_H
