#pragma once

// A small persistent team of threads for the O(m n) passes of one solve.
//
// The caller is worker 0; size() - 1 further threads wait on a condition
// variable between tasks. run(task) hands every worker the same task with its
// worker number and returns once all have finished it. A task is a reference
// to any callable taking (int worker): it travels as a pointer and a
// trampoline, so handing it over allocates nothing.

#include "denseTypes.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    // threads >= 1; the threads are started here and joined by the destructor.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int size() const { return static_cast<int>(_threads.size()) + 1; }

    template <typename Task>
    void run(Task& task)
    {
        runErased(&task, [](void* context, int worker) { (*static_cast<Task*>(context))(worker); });
    }

private:
    using Trampoline = void (*)(void*, int);
    void runErased(void* context, Trampoline trampoline);
    void work(int worker);

    std::vector<std::thread> _threads;
    std::mutex _mutex;
    std::condition_variable _start, _done;
    std::size_t _generation = 0; // counts the tasks handed out
    int _pending = 0;            // workers still busy with the current task
    bool _quit = false;
    void* _context = nullptr;
    Trampoline _trampoline = nullptr;
};

// The rows [begin, end) that one worker of a pool of `workers` takes of n rows.
// Boundaries fall on multiples of 64 rows, so every worker's block starts
// where a vectorized loop over all n rows would start a packet: row-wise
// results come out the same, bit for bit, however the rows are shared.
// Workers may get empty ranges.
struct RowRange {
    Index begin;
    Index end;
    Index size() const { return end - begin; }
};

inline RowRange rowRange(Index n, int worker, int workers)
{
    // A few rows are not worth a thread: the first worker takes them all, so
    // that no worker is left a sliver that the products would treat as small.
    if (n < 256 * workers) return worker == 0 ? RowRange{0, n} : RowRange{n, n};
    const Index blocks = (n + 63) / 64;
    const Index first = blocks * worker / workers, last = blocks * (worker + 1) / workers;
    const Index begin = std::min<Index>(64 * first, n), end = std::min<Index>(64 * last, n);
    return RowRange{begin, end};
}

// Rows per block of a worker's fused pass: a block of S and Y (2 m columns)
// stays in cache from its first use in the pass to its last.
constexpr Index rowBlock = 2048;

// How a solve shares its passes over n: a pool (none: one thread) and whether
// sums over n may be split among the workers. Split sums are added up worker
// by worker, so the result depends on the number of workers; unsplit, every
// sum over n runs on one thread in its usual order and a result does not
// depend on the pool at all.
struct RowSharing {
    WorkerPool* pool = nullptr;
    bool splitSums = false;
    // Scratch for the workers' partial sums: room for `partialsPerWorker`
    // numbers per worker.
    Scalar* partials = nullptr;
    Index partialsPerWorker = 0;

    int workers() const { return pool ? pool->size() : 1; }
    bool splitting() const { return pool && splitSums; }

    // Calls body(RowRange, worker) on every worker's share of n rows.
    template <typename Body>
    void forRows(Index n, Body body) const
    {
        if (!pool) {
            body(RowRange{0, n}, 0);
            return;
        }
        const int count = pool->size();
        auto task = [&](int worker) { body(rowRange(n, worker, count), worker); };
        pool->run(task);
    }

    // Worker w's partial sums, rows x cols.
    MatrixView partial(int worker, Index rows, Index cols) const
    {
        return MatrixView(partials + worker * partialsPerWorker, rows, cols);
    }
};
