// ctl_digest.cpp: SHA-256 through nettle, which computes in the caller's own context: no
// allocation, no lock, nothing initialised lazily, no failure; see ctl_digest.h.
#include "ctl_digest.h"

#include "hads_support.h"

#include <cerrno>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

namespace korvimoctl {

namespace {

// Feeds a text or a file's bytes into one SHA-256 context and gives the digest as hexadecimal
// digits. Sha256 sets the order of calls: the constructor prepares the context, add takes the data
// piece by piece, and finish comes last. A file goes through a fixed buffer, so its size does not
// matter to memory.
std::string hex(const uint8_t *bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        // The high half goes first: 0xa7 gives "a" (index 10) and then "7".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}

class Sha256 {
  public:
    Sha256() { sha256_init(&context_); }
    void add(const void *data, size_t length) {
        sha256_update(&context_, length, static_cast<const uint8_t *>(data));
    }
    std::string finish() {
        uint8_t digest[SHA256_DIGEST_SIZE];
        sha256_digest(&context_, sizeof digest, digest);
        return hex(digest, sizeof digest);
    }

  private:
    sha256_ctx context_{};
};

} // namespace

std::string sha256_of_text(std::string_view text) {
    Sha256 digest;
    digest.add(text.data(), text.size());
    return digest.finish();
}

std::optional<std::string> sha256_of_file(const std::string &path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    hads::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    Sha256 digest;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            // A signal that came before any byte is no failure; the read is repeated.
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        digest.add(buffer, static_cast<size_t>(got));
    }
    return digest.finish();
}

} // namespace korvimoctl
