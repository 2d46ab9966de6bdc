#pragma once
// The memory of one parsed query's tree: a bump allocator over a few growing
// blocks. Allocating is a pointer bump, freeing a single object is nothing,
// and the arena hands all its blocks back at once when the tree's root drops
// it.
//
// The parsers build into the arena of the innermost live ArenaScope on their
// thread: every Box and every list the tree types create while a scope is
// live takes its memory from that arena (a list keeps its arena for its whole
// life, a Box remembers whether its object is in an arena). Outside any scope,
// and so for every tree built by hand or copied after the parse, both use the
// heap as plain values do. Copies always follow the current scope, never the
// source: a copied subtree never points into another tree's arena.
#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace graphvet {

namespace arena_detail {
// Under AddressSanitizer the unused rest of every block (and every kept
// block) is poisoned, so that reads past a node and uses of a released tree
// are still reported; elsewhere these do nothing.
#if defined(__SANITIZE_ADDRESS__)
inline void poison(const void* at, std::size_t size) { ASAN_POISON_MEMORY_REGION(at, size); }
inline void unpoison(const void* at, std::size_t size) { ASAN_UNPOISON_MEMORY_REGION(at, size); }
#else
inline void poison(const void*, std::size_t) {}
inline void unpoison(const void*, std::size_t) {}
#endif
}  // namespace arena_detail

class Arena {
public:
    struct Release {
        void operator()(Arena* arena) const noexcept;
    };
    using Handle = std::unique_ptr<Arena, Release>;

    // A new arena whose first block holds about `first_block` bytes; the
    // arena's own bookkeeping lives at the start of that block.
    static Handle make(std::size_t first_block);

    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // `size` bytes aligned to `align` (a power of two no larger than the
    // alignment of std::max_align_t), valid until the arena is released.
    void* allocate(std::size_t size, std::size_t align) {
        std::uintptr_t at = (cur_ + (align - 1)) & ~static_cast<std::uintptr_t>(align - 1);
        if (at <= end_ && size <= end_ - at) {
            cur_ = at + size;
            arena_detail::unpoison(reinterpret_cast<void*>(at), size);
            return reinterpret_cast<void*>(at);
        }
        return grow(size, align);
    }

    // Bytes handed out and bytes held in blocks (for tests and tuning).
    std::size_t used() const { return used_before_ + (cur_ - begin_); }
    std::size_t reserved() const { return reserved_; }

    // Bytes of released blocks the current thread keeps for its next arenas
    // (for tests and tuning).
    static std::size_t kept() noexcept;

    // The arena the current thread builds into, or null (the heap).
    static Arena* current() noexcept { return current_; }

private:
    friend class ArenaScope;
    struct Block {
        Block* previous;
        std::size_t bytes;  // the whole block, this header included
    };

    Arena(Block* first, std::size_t block_size);
    ~Arena() = default;
    void* grow(std::size_t size, std::size_t align);
    void take(Block* block, std::size_t block_size);

    std::uintptr_t begin_ = 0;  // the usable part of the newest block
    std::uintptr_t cur_ = 0;
    std::uintptr_t end_ = 0;
    Block* newest_ = nullptr;   // the blocks, newest first; the oldest holds *this
    std::size_t next_size_ = 0;
    std::size_t used_before_ = 0;  // bytes handed out from the older blocks
    std::size_t reserved_ = 0;

    static inline thread_local Arena* current_ = nullptr;
};

// The first block for the tree of a query of `text_bytes` bytes. A tree takes
// about 18 times its text (up to 33 on the text2cypher sample), so most
// parses need this one block.
inline std::size_t arena_size_for(std::size_t text_bytes) {
    return text_bytes <= (std::size_t{1} << 40) ? text_bytes * 32 : text_bytes;
}

// Makes `arena` the current thread's arena for the scope's lifetime (null: the
// heap); the previous one comes back at the end.
class ArenaScope {
public:
    explicit ArenaScope(Arena* arena) noexcept : previous_(std::exchange(Arena::current_, arena)) {}
    ~ArenaScope() { Arena::current_ = previous_; }
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

private:
    Arena* previous_;
};

// The allocator of the tree's lists: the arena current when the list was made,
// or the heap. Moving a list moves its allocator along (the buffer never
// moves); a copy takes the arena current at the time of the copy.
template <class T>
class ArenaAllocator {
public:
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using propagate_on_container_copy_assignment = std::false_type;
    using is_always_equal = std::false_type;

    ArenaAllocator() noexcept : arena_(Arena::current()) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.arena()) {}  // NOLINT: rebinding

    T* allocate(std::size_t n) {
        if (arena_ == nullptr) return std::allocator<T>().allocate(n);
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (arena_ == nullptr) std::allocator<T>().deallocate(p, n);
    }
    ArenaAllocator select_on_container_copy_construction() const noexcept { return ArenaAllocator(); }

    Arena* arena() const noexcept { return arena_; }
    template <class U>
    bool operator==(const ArenaAllocator<U>& other) const noexcept {
        return arena_ == other.arena();
    }

private:
    Arena* arena_;
};

// The list type of the syntax tree.
template <class T>
using AstList = std::vector<T, ArenaAllocator<T>>;

// The string type of the syntax tree (names and string literals): a read-only
// text that lives in the arena current when it was made, or on the heap, like
// a list's buffer. Moving one copies two words; a copy takes the arena current
// at the time of the copy. It reads as a std::string_view and compares with
// anything that converts to one.
class AstString {
public:
    AstString() noexcept = default;
    AstString(std::string_view text) { assign(text); }                      // NOLINT: implicit by design
    AstString(const std::string& text) { assign(text); }                    // NOLINT: implicit by design
    AstString(const char* text) { assign(std::string_view(text)); }         // NOLINT: implicit by design
    AstString(const AstString& other) { assign(other.view()); }
    AstString(AstString&& other) noexcept
        : data_(std::exchange(other.data_, "")), bits_(std::exchange(other.bits_, 0)) {}
    AstString& operator=(const AstString& other) {
        if (this != &other) *this = AstString(other);
        return *this;
    }
    AstString& operator=(AstString&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(bits_, other.bits_);
        return *this;
    }
    ~AstString() {
        if ((bits_ & kOnHeap) != 0) delete[] data_;
    }

    // A text that lies in the current arena already (the parser's copy of
    // the query): taken as it is, without a copy of its own. It must live as
    // long as that arena.
    static AstString in_arena(std::string_view text) noexcept {
        AstString s;
        s.data_ = text.data();
        s.bits_ = text.size();
        return s;
    }

    std::string_view view() const noexcept { return {data_, size()}; }
    operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit by design
    std::string str() const { return std::string(data_, size()); }
    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return bits_ & ~kOnHeap; }
    bool empty() const noexcept { return size() == 0; }
    const char* begin() const noexcept { return data_; }
    const char* end() const noexcept { return data_ + size(); }
    char operator[](std::size_t i) const noexcept { return data_[i]; }
    char front() const noexcept { return data_[0]; }
    char back() const noexcept { return data_[size() - 1]; }

    friend bool operator==(const AstString& a, const AstString& b) noexcept { return a.view() == b.view(); }
    friend std::strong_ordering operator<=>(const AstString& a, const AstString& b) noexcept {
        return a.view() <=> b.view();
    }
    template <class T>
        requires(!std::same_as<T, AstString> && std::convertible_to<const T&, std::string_view>)
    friend bool operator==(const AstString& a, const T& b) noexcept {
        return a.view() == std::string_view(b);
    }
    template <class T>
        requires(!std::same_as<T, AstString> && std::convertible_to<const T&, std::string_view>)
    friend std::strong_ordering operator<=>(const AstString& a, const T& b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    friend std::ostream& operator<<(std::ostream& out, const AstString& s);

private:
    // The top bit of `bits_` tells a text on the heap; no text is that long.
    static constexpr std::size_t kOnHeap = ~(~std::size_t{0} >> 1);

    void assign(std::string_view text) {
        if (text.empty()) return;
        if (text.size() >= kOnHeap) throw std::length_error("AstString: text too long");
        char* at;
        bits_ = text.size();
        if (Arena* arena = Arena::current()) {
            at = static_cast<char*>(arena->allocate(text.size(), 1));
        } else {
            at = new char[text.size()];
            bits_ |= kOnHeap;
        }
        std::memcpy(at, text.data(), text.size());
        data_ = at;
    }

    const char* data_ = "";
    std::size_t bits_ = 0;  // the size, and kOnHeap
};

// A list of the tree equals a plain vector holding equal elements in order.
template <class T, class U>
bool operator==(const AstList<T>& list, const std::vector<U>& plain) {
    return std::equal(list.begin(), list.end(), plain.begin(), plain.end());
}

}  // namespace graphvet
