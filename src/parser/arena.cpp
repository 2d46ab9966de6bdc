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
constexpr std::size_t kHeader = round_up(sizeof(void*) + sizeof(std::size_t), kAlign);  // Arena::Block
constexpr std::size_t kSelf = round_up(sizeof(Arena), kAlign);
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= kAlign);

using arena_detail::poison;
using arena_detail::unpoison;

void* new_block(std::size_t bytes) { return ::operator new(bytes); }
void free_block(void* block) noexcept { ::operator delete(block); }

// Each thread keeps the blocks of the last arena it released, for the arenas
// it makes next. Parsing a long query takes many blocks; given back to the
// system allocator, their memory returns to the system, and the next parse of
// that size faults every page in again, which costs more than the parse.
// What is kept is trimmed at each release to what that arena held (so a run
// of small queries after a long one keeps a small block), and never exceeds
// kKeepLimit.
constexpr std::size_t kKeepLimit = std::size_t{64} << 20;

class BlockCache {
public:
    BlockCache() = default;
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;
    ~BlockCache() { trim(0); }

    // The smallest kept block of at least `bytes` bytes (its size in
    // `bytes`), or null.
    void* take(std::size_t& bytes) noexcept {
        Kept** best = nullptr;
        for (Kept** at = &first_; *at != nullptr; at = &(*at)->next)
            if ((*at)->bytes >= bytes && (best == nullptr || (*at)->bytes < (*best)->bytes)) best = at;
        if (best == nullptr) return nullptr;
        Kept* block = *best;
        *best = block->next;
        bytes = block->bytes;
        total_ -= bytes;
        unpoison(block, bytes);
        return block;
    }

    std::size_t total() const noexcept { return total_; }

    // Keeps `block` (of `bytes` bytes), newest first.
    void put(void* block, std::size_t bytes) noexcept {
        unpoison(block, sizeof(Kept));
        auto* kept = ::new (block) Kept{first_, bytes};
        poison(reinterpret_cast<char*>(block) + sizeof(Kept), bytes - sizeof(Kept));
        first_ = kept;
        total_ += bytes;
    }

    // Frees the oldest kept blocks until at most `keep` bytes are kept.
    void trim(std::size_t keep) noexcept {
        while (total_ > keep) {
            Kept** last = &first_;
            while ((*last)->next != nullptr) last = &(*last)->next;
            Kept* block = *last;
            *last = nullptr;
            total_ -= block->bytes;
            unpoison(block, block->bytes);
            free_block(block);
        }
    }

private:
    struct Kept {
        Kept* next;
        std::size_t bytes;
    };
    static_assert(sizeof(Kept) <= kHeader);
    Kept* first_ = nullptr;
    std::size_t total_ = 0;
};

thread_local BlockCache cache;

// A block of at least `bytes` bytes, kept or new; its size in `bytes`.
void* obtain_block(std::size_t& bytes) {
    if (void* kept = cache.take(bytes)) return kept;
    return new_block(bytes);
}

}  // namespace

Arena::Handle Arena::make(std::size_t first_block) {
    std::size_t bytes = kHeader + kSelf + round_up(std::clamp(first_block, kMinBlock, kMaxBlock), kAlign);
    void* raw = obtain_block(bytes);
    auto* block = static_cast<Block*>(raw);
    block->previous = nullptr;
    block->bytes = bytes;
    const std::size_t size = bytes - kHeader - kSelf;
    auto* self = ::new (static_cast<char*>(raw) + kHeader) Arena(block, size);
    self->begin_ = self->cur_ = reinterpret_cast<std::uintptr_t>(raw) + kHeader + kSelf;
    self->end_ = self->begin_ + size;
    poison(reinterpret_cast<void*>(self->begin_), size);
    return Handle(self);
}

Arena::Arena(Block* first, std::size_t block_size)
    : newest_(first), next_size_(std::min(block_size * 2, kMaxBlock)), reserved_(block_size) {}

void Arena::Release::operator()(Arena* arena) const noexcept {
    Block* block = arena->newest_;
    arena->~Arena();  // the oldest block, which holds the arena, is released last
    std::size_t held = 0;
    while (block != nullptr) {
        Block* previous = block->previous;
        const std::size_t bytes = block->bytes;
        held += bytes;
        cache.put(block, bytes);
        block = previous;
    }
    cache.trim(std::min(held, kKeepLimit));
}

std::size_t Arena::kept() noexcept { return cache.total(); }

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
        std::size_t bytes = kHeader + round_up(size, kAlign);
        auto* block = static_cast<Block*>(obtain_block(bytes));
        block->bytes = bytes;
        block->previous = newest_->previous;
        newest_->previous = block;
        used_before_ += size;
        reserved_ += bytes - kHeader;
        return reinterpret_cast<char*>(block) + kHeader;
    }
    std::size_t bytes = kHeader + std::max(next_size_, round_up(size, kAlign));
    auto* block = static_cast<Block*>(obtain_block(bytes));
    block->bytes = bytes;
    take(block, bytes - kHeader);
    next_size_ = std::min(next_size_ * 2, kMaxBlock);
    void* out = allocate(size, align);
    return out;
}

std::ostream& operator<<(std::ostream& out, const AstString& s) { return out << s.view(); }

}  // namespace graphvet
