#pragma once
// A fixed pool of worker threads running order-preserving parallel maps.
//
// One process-wide pool (`WorkerPool::shared()`) is created on first use with
// one worker per core and lives until the process ends. Any number of threads
// may run maps on it at the same time. The calling thread takes part in its
// own map, so a map always completes even when every worker is busy with
// other maps, or when the pool's threads are gone (in the child of a fork).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace graphvet {

class WorkerPool {
public:
    // Starts `threads` workers (at least one).
    explicit WorkerPool(std::size_t threads);
    // Stops the workers after the items they have claimed; joins them.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The process-wide pool: created on the first call with one worker per
    // core. In a forked child the parent's workers do not exist; maps there
    // run on the calling thread alone.
    static WorkerPool& shared();

    std::size_t size() const noexcept { return workers_.size(); }

    class Run;

    // Calls fn(i) once for every i in [0, n), spread over the workers and the
    // calling thread; returns when all calls have returned. If calls throw,
    // the first exception caught is rethrown here once all calls are done.
    void for_each_index(std::size_t n, const std::function<void(std::size_t)>& fn);

    // The same map, started with no item ready: the workers take items as
    // the caller readies them (Run::ready), so the caller can prepare what
    // the items need while the first ones already run. `fn` must outlive
    // the Run.
    Run start(std::size_t n, const std::function<void(std::size_t)>& fn);

    // Order-preserving map: result[i] = fn(input[i]) whatever order the
    // calls finish in.
    template <class In, class Fn>
    auto map(std::span<const In> input, Fn&& fn) -> std::vector<std::invoke_result_t<Fn&, const In&>> {
        using Out = std::invoke_result_t<Fn&, const In&>;
        std::vector<std::optional<Out>> slots(input.size());
        for_each_index(input.size(), [&](std::size_t i) { slots[i].emplace(fn(input[i])); });
        std::vector<Out> out;
        out.reserve(slots.size());
        for (auto& slot : slots) out.push_back(std::move(*slot));
        return out;
    }

private:
    // One map in progress. Items are claimed in chunks through `next`, each
    // a share of what is left (at most `max_chunk`, at least one item), so
    // the last claims are small and the threads finish together; the map is
    // finished when `done` reaches `count`. Workers hold the job by
    // shared_ptr, so a worker that looks at it after the caller has returned
    // finds nothing left to claim and never calls `fn`.
    struct Job {
        std::size_t count = 0;
        std::atomic<std::size_t> ready{0};  // items [0, ready) may be claimed
        std::size_t threads = 1;  // that may claim items: the workers and the caller
        std::size_t max_chunk = 1;
        const std::function<void(std::size_t)>* fn = nullptr;
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> done{0};
        // Set to stop early: the threads run no further item (each polls
        // it between items) and claim nothing more.
        std::atomic<bool> stop{false};
        std::mutex mutex;  // guards `error` and the completion wait
        std::condition_variable finished;
        std::exception_ptr error;

        // Claims and runs chunks of the ready items until none is left (the
        // workers also wait for items still to be readied) or the job is
        // stopped; returns after the last claimed item has been counted.
        // With `keep_going`, it is called after each item this thread runs,
        // and its false stops the job.
        void work(bool wait_for_ready, const std::function<bool()>* keep_going = nullptr);
        bool exhausted() const noexcept { return next.load(std::memory_order_relaxed) >= count; }
        // Claims nothing more; returns how many items were claimed.
        std::size_t cancel() noexcept { return next.exchange(count, std::memory_order_acq_rel); }
        // Blocks until `n` items have been counted.
        void wait_done(std::size_t n);
        // Blocks until every item has been counted (true) or `timeout` has
        // passed (false).
        bool wait_all_for(std::chrono::milliseconds timeout);
    };

    void run_worker();
    void submit(const std::shared_ptr<Job>& job);
    void retire(const std::shared_ptr<Job>& job);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    bool stopping_ = false;
    std::atomic<std::size_t> submitted_{0};  // jobs submitted so far, read without the lock
    std::vector<std::thread> workers_;
    long owner_pid_;  // the process whose threads these are
};

// A map started by WorkerPool::start. The caller readies items in order
// with ready(k), then finish() readies the rest, takes part and waits.
// Destroying a Run that was not finished (say, because preparing the items
// threw) lets no further item start and waits for the running ones.
class WorkerPool::Run {
public:
    Run(Run&&) = delete;
    Run& operator=(Run&&) = delete;
    ~Run();

    // Items [0, k) may run (k only grows; capped at the item count).
    void ready(std::size_t k) noexcept;
    // Readies every item, runs items on the calling thread too, and returns
    // when all have returned; rethrows the first exception an item threw.
    void finish();
    // The same, but the map may be given up: `keep_going` is called on this
    // thread after each item it runs and every `poll_interval` while it
    // waits for the workers. Once it returns false no further item starts
    // anywhere; the call waits for the items running (which the caller may
    // end early by its own means) and returns false, leaving the items that
    // did not run untouched and any exception of an item unreported.
    // True when every item ran.
    bool finish(const std::function<bool()>& keep_going, std::chrono::milliseconds poll_interval);

private:
    friend class WorkerPool;
    Run(WorkerPool* pool, std::shared_ptr<Job> job) : pool_(pool), job_(std::move(job)) {}

    WorkerPool* pool_;           // null when the caller runs every item itself
    std::shared_ptr<Job> job_;   // null once finished
};

}  // namespace graphvet
