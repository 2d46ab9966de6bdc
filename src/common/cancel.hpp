#pragma once
// Cooperative cancellation of long core work.
//
// Whoever starts work on a large input may install a CancelCheck for the
// thread (CancelScope, as ArenaScope installs an arena). The long loops of
// the core (lexer, parsers, tree builder, analysis, JSON reader) poll it
// through a CancelPoll every so many bytes, tokens or steps, and only for
// inputs of at least kCancelMinInput bytes: ordinary calls never read the
// thread's check at all. A check that asks to stop makes the poll throw
// Cancelled, the work unwinds (everything it holds is released by its
// owner) and the exception reaches whoever installed the check.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace graphvet {

// Thrown by a poll whose check asked to stop. Deliberately not a
// std::exception: no handler of ordinary failures takes it for one.
struct Cancelled {};

// A function and its context; `poll(context)` returns true when the work
// must stop. It may be called from any thread that runs work under it.
class CancelCheck {
public:
    using Poll = bool (*)(void* context);
    constexpr CancelCheck(Poll poll, void* context) noexcept : poll_(poll), context_(context) {}

    // Throws Cancelled when the check asks to stop.
    void poll() const {
        if (poll_(context_)) throw Cancelled{};
    }

private:
    Poll poll_;
    void* context_;
};

// Inputs shorter than this are never polled.
inline constexpr std::size_t kCancelMinInput = std::size_t{64} * 1024;

// Installs `check` (may be null: none) as the calling thread's check for the
// life of the scope; the previous one is restored afterwards.
class CancelScope {
public:
    explicit CancelScope(const CancelCheck* check) noexcept;
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

    // The calling thread's check, or null.
    static const CancelCheck* current() noexcept;

private:
    const CancelCheck* previous_;
};

// Polls the thread's check each time a measure of progress (bytes, tokens,
// steps: whatever the loop counts, never decreasing) passes the next
// multiple of `step`. Inert, at the cost of one comparison per `at`, for
// inputs under kCancelMinInput or when no check is installed.
class CancelPoll {
public:
    CancelPoll(std::size_t input_size, std::size_t step) noexcept {
        if (input_size < kCancelMinInput) return;
        check_ = CancelScope::current();
        if (check_ != nullptr) {
            step_ = step;
            next_ = step;
        }
    }

    void at(std::size_t progress) {
        if (progress >= next_) [[unlikely]]
            reached(progress);
    }

private:
    [[gnu::noinline]] void reached(std::size_t progress) {
        check_->poll();
        next_ = progress + step_;
    }

    const CancelCheck* check_ = nullptr;
    std::size_t step_ = 0;
    std::size_t next_ = std::numeric_limits<std::size_t>::max();
};

// A CancelPoll that counts its own steps.
class CancelCounter {
public:
    CancelCounter(std::size_t input_size, std::size_t step) noexcept : poll_(input_size, step) {}
    void tick() { poll_.at(++count_); }

private:
    CancelPoll poll_;
    std::size_t count_ = 0;
};

// Destroys what work given up on a large input had built, on a thread of
// its own: freeing millions of small objects takes longer than the answer
// to Ctrl-C may. Without a thread to be had it is destroyed here.
template <class T>
void discard_in_background(T&& value) noexcept {
    try {
        auto held = std::make_unique<std::decay_t<T>>(std::forward<T>(value));
        std::thread([held = std::move(held)]() mutable { held.reset(); }).detach();
    } catch (...) {
    }
}

}  // namespace graphvet
