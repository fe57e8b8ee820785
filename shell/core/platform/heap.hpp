#pragma once
// The process's heap, and memory kept out of it. The Linux side is shell/core/platform/posix/heap.cpp.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace shell::heap {

// Makes the allocator hand a large block (1 MiB and up) straight back to the system when it
// is freed, and give the free memory at the top of its pools back as it goes. By default the
// allocator raises both limits after each large block freed, so a large reply, once freed,
// leaves every later block smaller than it in the pools for good. Called once at start-up.
void return_large_blocks();

// Pages of an anonymous mapping of their own, outside the allocator: unmapping them gives
// them back at once. `remap_pages` keeps the contents and moves no bytes where it can.
// Both throw std::bad_alloc when the system refuses.
void* map_pages(std::size_t bytes);
void* remap_pages(void* pages, std::size_t old_bytes, std::size_t new_bytes);
void unmap_pages(void* pages, std::size_t bytes) noexcept;

// Takes the pages under [data, data + bytes) now, in one call, as writing them would, without
// changing a byte. A page first written costs a trap into the system each, which on a virtual
// machine costs more than the write; a buffer about to be filled whole takes them at once.
// Does nothing where the system cannot.
void prefault(void* data, std::size_t bytes) noexcept;

// An array of plain values in a mapping of its own, for the large buffers of one call built
// on several threads: its memory goes back to the system when it is destroyed, and growing
// it copies nothing. Pages are taken when first written, so the reserve costs nothing.
template <class T>
class MappedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    MappedArray() = default;
    MappedArray(const MappedArray&) = delete;
    MappedArray& operator=(const MappedArray&) = delete;
    MappedArray(MappedArray&& other) noexcept
        : data_(other.data_), size_(other.size_), capacity_(other.capacity_), populated_(other.populated_) {
        other.data_ = nullptr;
        other.size_ = other.capacity_ = other.populated_ = 0;
    }
    ~MappedArray() { release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T* data() const { return data_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    const T& operator[](std::size_t i) const { return data_[i]; }

    void push_back(const T& value) {
        if (size_ == capacity_) grow(size_ + 1);
        if (size_ == populated_) populate(size_ + 1);
        std::memcpy(static_cast<void*>(data_ + size_), &value, sizeof(T));
        ++size_;
    }
    void append(const T* values, std::size_t count) {
        if (count == 0) return;
        if (size_ + count > capacity_) grow(size_ + count);
        if (size_ + count > populated_) populate(size_ + count);
        std::memcpy(static_cast<void*>(data_ + size_), values, count * sizeof(T));
        size_ += count;
    }
    // Gives the memory back now.
    void release() noexcept {
        if (data_ != nullptr) unmap_pages(data_, capacity_ * sizeof(T));
        data_ = nullptr;
        size_ = capacity_ = populated_ = 0;
    }

private:
    static constexpr std::size_t kFirstBytes = std::size_t{1} << 20;
    // Pages are taken this much at a time ahead of the writes.
    static constexpr std::size_t kPopulateBytes = std::size_t{64} << 10;

    void populate(std::size_t need) {
        const std::size_t upto = std::min(capacity_, need + kPopulateBytes / sizeof(T));
        prefault(data_ + populated_, (upto - populated_) * sizeof(T));
        populated_ = upto;
    }

    void grow(std::size_t need) {
        std::size_t bytes = capacity_ == 0 ? kFirstBytes : capacity_ * sizeof(T) * 2;
        while (bytes / sizeof(T) < need) bytes *= 2;
        void* pages = data_ == nullptr ? map_pages(bytes) : remap_pages(data_, capacity_ * sizeof(T), bytes);
        data_ = static_cast<T*>(pages);
        capacity_ = bytes / sizeof(T);
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t populated_ = 0;
};

}  // namespace shell::heap
