// hads_config_buffer.h: the buffers the reader, the writer and the rollback journal move file
// content through, and the arrays an open fills as it reads, mapped from the system instead of
// taken from malloc (not installed).
#ifndef HADS_CONFIG_BUFFER_H
#define HADS_CONFIG_BUFFER_H

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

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
};

// size bytes (at least 1) of private, zero-filled memory mapped on their own; released with
// unmap_pages(block, size). Throws std::bad_alloc when the system has no memory for them.
void *map_pages(size_t size);
void unmap_pages(void *block, size_t size) noexcept;

// The allocator of the arrays an open fills while the reader builds the tree (the top-level
// entries, the names of the services). Growing such an array frees its last block, and a large
// block freed to malloc in the middle of a tree, or asked of it right after a close, would make
// malloc merge the last close's freed blocks and give the heap back, for IoBuffer's reason: so
// blocks of small_block bytes or more are mapped on their own; smaller ones, which malloc hands
// out without merging anything, come from malloc.
template <class T> struct MappedAllocator {
    static constexpr size_t small_block = 1024;
    using value_type = T;
    MappedAllocator() = default;
    template <class U> explicit MappedAllocator(const MappedAllocator<U> &) noexcept {}
    T *allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        if (n * sizeof(T) >= small_block)
            return static_cast<T *>(map_pages(n * sizeof(T)));
        void *block = std::malloc(n * sizeof(T));
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T *>(block);
    }
    void deallocate(T *block, size_t n) noexcept {
        if (n * sizeof(T) >= small_block)
            unmap_pages(block, n * sizeof(T));
        else
            std::free(block);
    }
    friend bool operator==(const MappedAllocator &, const MappedAllocator &) noexcept {
        return true;
    }
};

// An array with that allocator. Its first mapped block holds first_mapped bytes at once, since
// a mapping costs a system call however small it is and its pages are only taken as they are
// touched: a hundred thousand entries then need five mappings, not eleven.
template <class T> class MappedVector : public std::vector<T, MappedAllocator<T>> {
  public:
    static constexpr size_t first_mapped = 64 * 1024;
    void push_back(const T &value) {
        size_t room = this->capacity() * sizeof(T);
        if (this->size() == this->capacity() && 2 * room >= MappedAllocator<T>::small_block &&
            room < first_mapped)
            this->reserve(first_mapped / sizeof(T));
        std::vector<T, MappedAllocator<T>>::push_back(value);
    }
};

} // namespace hads

#endif // HADS_CONFIG_BUFFER_H
