#include "shell/core/platform/heap.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace shell::heap {

void return_large_blocks() {
#if defined(__GLIBC__)
    // Fixed values turn off the allocator's raising of both after a large free.
    (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    (void)::mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
}

void* map_pages(std::size_t bytes) {
    void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    return pages;
}

void* remap_pages(void* pages, std::size_t old_bytes, std::size_t new_bytes) {
    void* moved = ::mremap(pages, old_bytes, new_bytes, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    return moved;
}

void unmap_pages(void* pages, std::size_t bytes) noexcept { (void)::munmap(pages, bytes); }

void prefault(void* data, std::size_t bytes) noexcept {
#if defined(MADV_POPULATE_WRITE)
    // Whole pages inside the range only: a page shared with other data is not ours to advise.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (end <= begin) return;
    // Large pages where the range holds whole ones: one trap per 2 MiB instead of 512.
    constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
    const auto large_begin = (begin + kLarge - 1) & ~(kLarge - 1);
    const auto large_end = end & ~(kLarge - 1);
    if (large_end > large_begin) {
        (void)::madvise(reinterpret_cast<void*>(large_begin), large_end - large_begin, MADV_HUGEPAGE);
    }
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace shell::heap
