/*
 * Elements live in `inline_` while `heap_` is null and in the heap block otherwise; begin() makes
 * that choice for the other methods. Growth goes through reserve(), which only enlarges, so a list
 * that shrinks keeps its block. Moving hands the block over, or copies the inline array, and
 * leaves the source empty and usable.
 */
#pragma once
// A vector of trivially copyable values that keeps its first N elements in
// place and only goes to the heap past them: for the many short lists made
// and copied per query (most hold one or two names).
#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace graphvet {

template <class T, std::size_t N>
class SmallVector {
    // Trivial copying lets elements be dropped without destructor calls, and N > 0 keeps doubling
    // the capacity from sticking at zero.
    static_assert(std::is_trivially_copyable_v<T> && N > 0);

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    SmallVector() noexcept = default;
    SmallVector(std::initializer_list<T> values) { append(values.begin(), values.size()); }
    template <std::input_iterator It>
    SmallVector(It first, It last) {
        for (; first != last; ++first) push_back(T(*first));
    }
    SmallVector(const SmallVector& other) { append(other.begin(), other.size_); }
    SmallVector(SmallVector&& other) noexcept { take(other); }
    SmallVector& operator=(const SmallVector& other) {
        if (this != &other) {
            // Emptying first keeps the present block for reuse and spares reserve() from copying
            // old elements.
            size_ = 0;
            append(other.begin(), other.size_);
        }
        return *this;
    }
    SmallVector& operator=(SmallVector&& other) noexcept {
        // Without this test, self-move would free the elements before take() could read them.
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~SmallVector() { release(); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T* begin() noexcept { return heap_ != nullptr ? heap_ : inline_.data(); }
    T* end() noexcept { return begin() + size_; }
    const T* begin() const noexcept { return heap_ != nullptr ? heap_ : inline_.data(); }
    const T* end() const noexcept { return begin() + size_; }
    T& operator[](std::size_t i) noexcept { return begin()[i]; }
    const T& operator[](std::size_t i) const noexcept { return begin()[i]; }

    void push_back(const T& value) {
        if (size_ == capacity_) reserve(capacity_ * 2);
        begin()[size_++] = value;
    }
    void reserve(std::size_t capacity) {
        if (capacity <= capacity_) return;
        T* grown = std::allocator<T>().allocate(capacity);
        std::uninitialized_copy_n(begin(), size_, grown);
        // The copy comes first because release() frees its source, and the new fields are set
        // afterwards because release() resets both. A throwing allocation leaves the vector
        // unchanged.
        release();
        heap_ = grown;
        capacity_ = capacity;
    }
    void clear() noexcept { size_ = 0; }
    void pop_back() noexcept { --size_; }
    // Like pop_back(), needs a non-empty vector, since `size_` is unsigned and would wrap below
    // zero.
    T& back() noexcept { return begin()[size_ - 1]; }

    friend bool operator==(const SmallVector& a, const SmallVector& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    void append(const T* from, std::size_t count) {
        // Reserves the exact total: three values with N = 2 allocate 3, and a later push_back()
        // grows that to 6.
        reserve(size_ + count);
        std::uninitialized_copy_n(from, count, begin() + size_);
        size_ += count;
    }
    // Expects this vector to hold no block and to have capacity N: the inline branch sets neither
    // field, and the heap branch would leak an old block.
    void take(SmallVector& other) noexcept {
        if (other.heap_ != nullptr) {
            heap_ = std::exchange(other.heap_, nullptr);
            capacity_ = std::exchange(other.capacity_, N);
        } else {
            inline_ = other.inline_;
        }
        size_ = std::exchange(other.size_, 0);
    }
    void release() noexcept {
        // Deallocation needs the count that was allocated, so `capacity_` must match the block
        // exactly.
        if (heap_ != nullptr) std::allocator<T>().deallocate(heap_, capacity_);
        heap_ = nullptr;
        capacity_ = N;
    }

    std::array<T, N> inline_{};
    T* heap_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = N;
};

}  // namespace graphvet
