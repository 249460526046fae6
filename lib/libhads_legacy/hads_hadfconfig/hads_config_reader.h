// hads_config_reader.h: the reader of keyword files over the open's own sources, a file
// descriptor read in chunks and text in memory (not installed). Results, trees, debug messages
// and places are those of hads_parseconfig and parse_config_with_places on the same bytes.
#ifndef HADS_CONFIG_READER_H
#define HADS_CONFIG_READER_H

#include "hads_config.h"
#include "hads_config_buffer.h"
#include "hads_config_line_places.h"

#include <cstddef>
#include <string_view>

namespace hads {

class ReadChecks;

// Reads the file open on fd from offset 0 to its end with pread, one chunk at a time (the
// descriptor's offset does not move; a pipe, which cannot seek, is read with read), so that
// memory grows by one chunk, not by the file.
// places may be NULL; when it is not, it is filled as parse_config_with_places fills it (the
// caller clears it). Codes: those of hads_parseconfig: 1 at end of input, 0 at a '}' that ends
// the top-level list, 5 when a read fails, 3 when memory runs out (also for the chunk), 6.
// checks may be NULL; when it is not and *head is NULL, it sees the tree as it is built, and is
// finished when the code is 1 (hads_config_read_checks.h).
int parse_descriptor(int fd, KvNode **head, LinePlaces *places, ReadChecks *checks = nullptr);

// The same over text held in memory (NUL bytes included), read where it lies.
int parse_text(std::string_view text, KvNode **head, LinePlaces *places,
               ReadChecks *checks = nullptr);

// Sets the chunk size of later parse_descriptor calls of the process (at least 1; 0 restores
// the default, io_chunk), so that tests can make tokens and line ends straddle chunk boundaries.
// The process must not be reading at the time.
void set_read_chunk(size_t bytes) noexcept;

// The chunk size of parse_descriptor set for as long as it lives, then the default again.
class ReadChunkSetting {
  public:
    explicit ReadChunkSetting(size_t bytes) noexcept { set_read_chunk(bytes); }
    ~ReadChunkSetting() { set_read_chunk(0); }
    ReadChunkSetting(const ReadChunkSetting &) = delete;
    ReadChunkSetting &operator=(const ReadChunkSetting &) = delete;
};

} // namespace hads

#endif // HADS_CONFIG_READER_H
