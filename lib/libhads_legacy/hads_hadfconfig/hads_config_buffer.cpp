// hads_config_buffer.cpp: the I/O buffers of the reader, the writer and the rollback journal,
// each one a private anonymous mapping of its own.
#include "hads_config_buffer.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace hads {

namespace {

size_t whole_pages(size_t size) {
    long page = ::sysconf(_SC_PAGESIZE);
    auto unit = static_cast<size_t>(page > 0 ? page : 4096);
    if (size == 0)
        size = 1;
    if (size > SIZE_MAX - unit)
        throw std::bad_alloc();
    return (size + unit - 1) / unit * unit;
}

} // namespace

void *map_pages(size_t size) {
    void *mapped = ::mmap(nullptr, whole_pages(size), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    return mapped;
}

void unmap_pages(void *block, size_t size) noexcept {
    ::munmap(block, whole_pages(size));
}

IoBuffer::IoBuffer(size_t size) : data_(static_cast<char *>(map_pages(size))), size_(size) {}

IoBuffer::~IoBuffer() {
    unmap_pages(data_, size_);
}

} // namespace hads
