// ctl_digest.cpp: SHA-256 through OpenSSL's message digests; see ctl_digest.h.
#include "ctl_digest.h"

#include "hads_support.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>

namespace korvimoctl {

namespace {

// Computes SHA-256 with OpenSSL and returns it as text. A digest object is started by its
// constructor, fed any number of times and finished once; a text goes in as one piece, a file in
// blocks of up to 65536 bytes. A failing OpenSSL call is thrown as std::bad_alloc, while a file
// that cannot be read gives an empty optional.
struct DigestContextFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// The high four bits come first, so the byte 0x3f gives "3f" and 0x05 keeps its leading zero.
std::string hex(const unsigned char *bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}

class Sha256 {
  public:
    Sha256() : context_(EVP_MD_CTX_new()) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            throw std::bad_alloc();
    }
    void add(const void *data, size_t length) {
        if (EVP_DigestUpdate(context_.get(), data, length) != 1)
            throw std::bad_alloc();
    }
    std::string finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1)
            throw std::bad_alloc();
        return hex(digest, length);
    }

  private:
    DigestContext context_;
};

} // namespace

std::string sha256_of_text(std::string_view text) {
    Sha256 digest;
    digest.add(text.data(), text.size());
    return digest.finish();
}

std::optional<std::string> sha256_of_file(const std::string &path) {
    // O_NONBLOCK keeps the opening of a FIFO without a writer from hanging.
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
            // A signal may interrupt the read before any data came; the read is simply repeated.
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        digest.add(buffer, static_cast<size_t>(got));
    }
    return digest.finish();
}

} // namespace korvimoctl
