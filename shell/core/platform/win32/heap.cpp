// The Windows side of shell/core/platform/heap.hpp. Not built by this Linux build and not tested here:
// a thin first version.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "shell/core/platform/heap.hpp"

namespace shell::heap {

void return_large_blocks() {}

void* map_pages(std::size_t bytes) {
    void* pages = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr) throw std::bad_alloc();
    return pages;
}

void* remap_pages(void* pages, std::size_t old_bytes, std::size_t new_bytes) {
    void* moved = map_pages(new_bytes);
    std::memcpy(moved, pages, std::min(old_bytes, new_bytes));
    unmap_pages(pages, old_bytes);
    return moved;
}

void unmap_pages(void* pages, std::size_t) noexcept { (void)::VirtualFree(pages, 0, MEM_RELEASE); }

void prefault(void*, std::size_t) noexcept {}

}  // namespace shell::heap
