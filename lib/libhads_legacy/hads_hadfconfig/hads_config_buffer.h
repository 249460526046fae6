// hads_config_buffer.h: the buffers the reader, the writer and the rollback journal move file
// content through, mapped from the system instead of taken from malloc (not installed).
#ifndef HADS_CONFIG_BUFFER_H
#define HADS_CONFIG_BUFFER_H

#include <cstddef>

namespace hads {

// The size of the buffers the reader, the writer and the journal move content through: a file
// goes through them 64 KiB at a time and is never held whole.
inline constexpr size_t io_chunk = 64 * 1024;

// A private, zero-filled buffer of size bytes (at least 1), mapped on its own and unmapped
// when it goes. These buffers are the only large blocks an open and a close need. Taken from
// malloc, the first of them would make the allocator merge all the small blocks the last
// close freed and give the heap's top back to the system, so that each open of a program that
// opens again and again took page faults for a whole new tree; mapped, they leave the freed
// blocks for the next tree. Throws std::bad_alloc when the system has no memory for it.
class IoBuffer {
  public:
    explicit IoBuffer(size_t size);
    ~IoBuffer();
    IoBuffer(const IoBuffer &) = delete;
    IoBuffer &operator=(const IoBuffer &) = delete;

    char *data() noexcept { return data_; }
    size_t size() const noexcept { return size_; }

  private:
    char *data_;
    size_t size_;
    size_t mapped_;
};

} // namespace hads

#endif // HADS_CONFIG_BUFFER_H
