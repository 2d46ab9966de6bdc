#include "parser/arena.hpp"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <utility>

namespace graphvet {

namespace {

constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kMinBlock = 1024;
// Blocks stop doubling here; a request larger than this gets a block of its own.
constexpr std::size_t kMaxBlock = std::size_t{1} << 20;

constexpr std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The block header and the arena itself sit at the start of the first block.
constexpr std::size_t kHeader = round_up(sizeof(void*), kAlign);
constexpr std::size_t kSelf = round_up(sizeof(Arena), kAlign);
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= kAlign);

using arena_detail::poison;
using arena_detail::unpoison;

void* new_block(std::size_t bytes) { return ::operator new(bytes); }
void free_block(void* block) noexcept { ::operator delete(block); }

// Each thread keeps the first block of the last arena it released, when that
// block is small, for its next arena: most parses then allocate nothing from
// the system allocator.
constexpr std::size_t kSpareLimit = std::size_t{64} << 10;

class Spare {
public:
    Spare() = default;
    Spare(const Spare&) = delete;
    Spare& operator=(const Spare&) = delete;
    ~Spare() {
        unpoison(block_, bytes_);
        free_block(block_);
    }

    // A kept block of at least `bytes` bytes (its size in `bytes`), or null.
    void* take(std::size_t& bytes) noexcept {
        if (block_ == nullptr || bytes_ < bytes) return nullptr;
        bytes = bytes_;
        unpoison(block_, bytes_);
        return std::exchange(block_, nullptr);
    }
    // Keeps `block` when it is small and larger than the kept one, else frees it.
    void offer(void* block, std::size_t bytes) noexcept {
        if (bytes > kSpareLimit || (block_ != nullptr && bytes_ >= bytes)) {
            free_block(block);
            return;
        }
        unpoison(block_, bytes_);
        free_block(block_);
        block_ = block;
        bytes_ = bytes;
        poison(block_, bytes_);
    }

private:
    void* block_ = nullptr;
    std::size_t bytes_ = 0;
};

thread_local Spare spare;

}  // namespace

Arena::Handle Arena::make(std::size_t first_block) {
    std::size_t bytes = kHeader + kSelf + round_up(std::clamp(first_block, kMinBlock, kMaxBlock), kAlign);
    void* raw = spare.take(bytes);
    if (raw == nullptr) raw = new_block(bytes);
    auto* block = static_cast<Block*>(raw);
    block->previous = nullptr;
    const std::size_t size = bytes - kHeader - kSelf;
    auto* self = ::new (static_cast<char*>(raw) + kHeader) Arena(block, size);
    self->first_bytes_ = bytes;
    self->begin_ = self->cur_ = reinterpret_cast<std::uintptr_t>(raw) + kHeader + kSelf;
    self->end_ = self->begin_ + size;
    poison(reinterpret_cast<void*>(self->begin_), size);
    return Handle(self);
}

Arena::Arena(Block* first, std::size_t block_size)
    : newest_(first), next_size_(std::min(block_size * 2, kMaxBlock)), reserved_(block_size) {}

void Arena::Release::operator()(Arena* arena) const noexcept {
    Block* block = arena->newest_;
    void* const first = reinterpret_cast<char*>(arena) - kHeader;  // holds the arena itself
    const std::size_t first_bytes = arena->first_bytes_;
    arena->~Arena();
    while (block != nullptr) {
        Block* previous = block->previous;
        if (block != first) free_block(block);
        block = previous;
    }
    spare.offer(first, first_bytes);
}

void Arena::take(Block* block, std::size_t block_size) {
    block->previous = newest_;
    newest_ = block;
    used_before_ += cur_ - begin_;
    reserved_ += block_size;
    begin_ = cur_ = reinterpret_cast<std::uintptr_t>(block) + kHeader;
    end_ = begin_ + block_size;
    poison(reinterpret_cast<void*>(begin_), block_size);
}

void* Arena::grow(std::size_t size, std::size_t align) {
    if (align > kAlign) throw std::bad_alloc();
    if (size > kMaxBlock / 2) {
        // A large request gets a block to itself, kept behind the newest one so
        // that the space left in the newest block stays in use.
        if (size > static_cast<std::size_t>(-1) - kHeader - kAlign) throw std::bad_alloc();
        std::size_t bytes = round_up(size, kAlign);
        auto* block = static_cast<Block*>(new_block(kHeader + bytes));
        block->previous = newest_->previous;
        newest_->previous = block;
        used_before_ += size;
        reserved_ += bytes;
        return reinterpret_cast<char*>(block) + kHeader;
    }
    std::size_t block_size = std::max(next_size_, round_up(size, kAlign));
    take(static_cast<Block*>(new_block(kHeader + block_size)), block_size);
    next_size_ = std::min(next_size_ * 2, kMaxBlock);
    void* out = allocate(size, align);
    return out;
}

std::ostream& operator<<(std::ostream& out, const AstString& s) { return out << s.view(); }

}  // namespace graphvet
