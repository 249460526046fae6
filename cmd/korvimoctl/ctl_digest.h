// ctl_digest.h: SHA-256 digests of files and texts, as lowercase hexadecimal.
#ifndef CTL_DIGEST_H
#define CTL_DIGEST_H

#include <optional>
#include <string>
#include <string_view>

namespace korvimoctl {

// The digest of a text: 64 lowercase hexadecimal digits. The digest itself needs no memory and
// cannot fail (only the text it returns is allocated).
std::string sha256_of_text(std::string_view text);

// The digest of the regular file at path, read without following a final symbolic link;
// nullopt when it cannot be opened or read (errno tells why).
std::optional<std::string> sha256_of_file(const std::string &path);

} // namespace korvimoctl

#endif // CTL_DIGEST_H
