#include "validator/worker_pool.hpp"

#include <algorithm>
#include <chrono>

#include <unistd.h>

namespace graphvet {

namespace {

long current_pid() { return static_cast<long>(::getpid()); }

// How long the caller of a map waits for the workers' last items before it
// sleeps until they are done.
constexpr std::chrono::microseconds kSpinBeforeSleep{50};

}  // namespace

WorkerPool::WorkerPool(std::size_t threads) : owner_pid_(current_pid()) {
    threads = std::max<std::size_t>(threads, 1);
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { run_worker(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

WorkerPool& WorkerPool::shared() {
    // Built on first use and deliberately never destroyed: at process exit
    // the workers sit idle and simply end with the process, so no exit path
    // (interpreter shutdown, exit() while a batch runs on another thread)
    // has to wait for a join.
    static WorkerPool& pool = *new WorkerPool(std::max(1u, std::thread::hardware_concurrency()));
    return pool;
}

void WorkerPool::Job::work() {
    for (;;) {
        std::size_t begin = next.load(std::memory_order_relaxed);
        std::size_t end = 0;
        do {
            if (begin >= count) return;
            end = begin + std::clamp<std::size_t>((count - begin) / (threads * 4), 1, max_chunk);
        } while (!next.compare_exchange_weak(begin, end, std::memory_order_relaxed));
        for (std::size_t i = begin; i < end; ++i) {
            try {
                (*fn)(i);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!error) error = std::current_exception();
            }
        }
        const std::size_t n = end - begin;
        if (done.fetch_add(n, std::memory_order_acq_rel) + n == count) {
            std::lock_guard lock(mutex);
            finished.notify_all();
        }
    }
}

void WorkerPool::run_worker() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = queue_.front();
            if (job->exhausted()) {
                queue_.pop_front();
                continue;
            }
        }
        job->work();
    }
}

void WorkerPool::for_each_index(std::size_t n, const std::function<void(std::size_t)>& fn) {
    if (n == 0) return;
    // A single item gains nothing from the workers. In a forked child the
    // workers (and possibly the state of mutex_) belong to the parent, so the
    // calling thread does everything without touching the queue.
    if (n == 1 || current_pid() != owner_pid_) {
        for (std::size_t i = 0; i < n; ++i) fn(i);
        return;
    }

    auto job = std::make_shared<Job>();
    job->count = n;
    // Shrinking chunks balance the load; a few items per claim keep the
    // shared counter from bouncing between cores on every item.
    job->threads = size() + 1;
    job->max_chunk = 64;
    job->fn = &fn;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(job);
    }
    wake_.notify_all();

    job->work();
    // The last claims are small, so the items still running on the workers
    // end soon: wait for them a little without sleeping first. A sleeping
    // caller is woken late, a delay every small batch would pay in full.
    const auto deadline = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    while (job->done.load(std::memory_order_acquire) != n && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    {
        std::unique_lock lock(job->mutex);
        job->finished.wait(lock, [&] { return job->done.load(std::memory_order_acquire) == n; });
    }
    {
        // Workers also drop exhausted jobs, but when they are all busy
        // elsewhere the caller clears its own entry.
        std::lock_guard lock(mutex_);
        auto it = std::find(queue_.begin(), queue_.end(), job);
        if (it != queue_.end()) queue_.erase(it);
    }
    if (job->error) std::rethrow_exception(job->error);
}

}  // namespace graphvet
