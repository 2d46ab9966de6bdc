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
// How long an idle worker looks out for the next job before it sleeps. A
// caller that runs batch after batch then finds the workers awake, instead
// of paying for their wake-up at the start of every batch.
constexpr std::chrono::microseconds kLingerBeforeSleep{200};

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
    // The caller of a map works alongside the workers, so one core fewer.
    static WorkerPool& pool = *new WorkerPool(std::max(2u, std::thread::hardware_concurrency()) - 1);
    return pool;
}

void WorkerPool::Job::work(bool wait_for_ready, const std::function<bool()>* keep_going) {
    for (;;) {
        if (stop.load(std::memory_order_relaxed)) return;
        std::size_t begin = next.load(std::memory_order_relaxed);
        if (begin >= count) return;
        const std::size_t limit = ready.load(std::memory_order_acquire);
        if (begin >= limit) {
            // The caller is still readying items; they follow soon.
            if (!wait_for_ready) return;
            std::this_thread::yield();
            continue;
        }
        const std::size_t chunk = std::clamp<std::size_t>((count - begin) / (threads * 4), 1, max_chunk);
        const std::size_t end = std::min(begin + chunk, limit);
        if (!next.compare_exchange_weak(begin, end, std::memory_order_relaxed)) continue;
        // A stopped job's claimed items that did not run are counted all
        // the same: what waits for the claimed ones ends.
        for (std::size_t i = begin; i < end; ++i) {
            if (stop.load(std::memory_order_relaxed)) break;
            try {
                (*fn)(i);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!error) error = std::current_exception();
            }
            if (keep_going != nullptr && !(*keep_going)()) stop.store(true, std::memory_order_relaxed);
        }
        const std::size_t n = end - begin;
        if (done.fetch_add(n, std::memory_order_acq_rel) + n == count) {
            std::lock_guard lock(mutex);
            finished.notify_all();
        }
    }
}

void WorkerPool::Job::wait_done(std::size_t n) {
    // The last claims are small, so the items still running on the workers
    // end soon: wait for them a little without sleeping first. A sleeping
    // caller is woken late, a delay every small batch would pay in full.
    const auto deadline = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    while (done.load(std::memory_order_acquire) < n && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    if (n == count) {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done.load(std::memory_order_acquire) == count; });
        return;
    }
    // Only after a cancel: nobody signals a partial count, and what still
    // runs is at most one chunk per thread.
    while (done.load(std::memory_order_acquire) < n) std::this_thread::yield();
}

bool WorkerPool::Job::wait_all_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return finished.wait_for(lock, timeout, [&] { return done.load(std::memory_order_acquire) == count; });
}

void WorkerPool::run_worker() {
    std::size_t seen = submitted_.load(std::memory_order_acquire);
    for (;;) {
        const auto deadline = std::chrono::steady_clock::now() + kLingerBeforeSleep;
        while (submitted_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        seen = submitted_.load(std::memory_order_acquire);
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
        job->work(true);
    }
}

void WorkerPool::submit(const std::shared_ptr<Job>& job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(job);
        submitted_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
}

void WorkerPool::retire(const std::shared_ptr<Job>& job) {
    // Workers also drop exhausted jobs, but when they are all busy elsewhere
    // the caller clears its own entry.
    std::lock_guard lock(mutex_);
    auto it = std::find(queue_.begin(), queue_.end(), job);
    if (it != queue_.end()) queue_.erase(it);
}

WorkerPool::Run WorkerPool::start(std::size_t n, const std::function<void(std::size_t)>& fn) {
    auto job = std::make_shared<Job>();
    job->count = n;
    // Shrinking chunks balance the load; a few items per claim keep the
    // shared counter from bouncing between cores on every item.
    job->threads = size() + 1;
    job->max_chunk = 64;
    job->fn = &fn;
    // A single item gains nothing from the workers. In a forked child the
    // workers (and possibly the state of mutex_) belong to the parent, so the
    // calling thread does everything without touching the queue.
    if (n <= 1 || current_pid() != owner_pid_) return Run(nullptr, std::move(job));
    submit(job);
    return Run(this, std::move(job));
}

void WorkerPool::for_each_index(std::size_t n, const std::function<void(std::size_t)>& fn) {
    start(n, fn).finish();
}

void WorkerPool::Run::ready(std::size_t k) noexcept {
    if (!job_) return;
    k = std::min(k, job_->count);
    if (k > job_->ready.load(std::memory_order_relaxed)) job_->ready.store(k, std::memory_order_release);
}

void WorkerPool::Run::finish() {
    if (!job_) return;
    const std::shared_ptr<Job> job = std::move(job_);
    job->ready.store(job->count, std::memory_order_release);
    job->work(false);
    job->wait_done(job->count);
    if (pool_) pool_->retire(job);
    if (job->error) std::rethrow_exception(job->error);
}

bool WorkerPool::Run::finish(const std::function<bool()>& keep_going, std::chrono::milliseconds poll_interval) {
    if (!job_) return true;
    const std::shared_ptr<Job> job = std::move(job_);
    job->ready.store(job->count, std::memory_order_release);
    job->work(false, &keep_going);
    while (!job->stop.load(std::memory_order_relaxed) && !job->wait_all_for(poll_interval)) {
        if (!keep_going()) job->stop.store(true, std::memory_order_relaxed);
    }
    if (job->stop.load(std::memory_order_relaxed)) {
        job->wait_done(job->cancel());
        if (pool_) pool_->retire(job);
        return false;
    }
    if (pool_) pool_->retire(job);
    if (job->error) std::rethrow_exception(job->error);
    return true;
}

WorkerPool::Run::~Run() {
    if (!job_) return;
    job_->stop.store(true, std::memory_order_relaxed);
    job_->wait_done(job_->cancel());
    if (pool_) pool_->retire(job_);
}

}  // namespace graphvet
