#pragma once

// A small persistent team of threads for the O(m n) passes of one solve.
//
// The caller is worker 0; size() - 1 further threads wait on a condition
// variable between tasks. run(task) hands every worker the same task with its
// worker number and returns once all have finished it. A task is a reference
// to any callable taking (int worker): it travels as a pointer and a
// trampoline, so handing it over allocates nothing.

#include <dezovuvavu/detail/storage.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace dezovuvavu::detail {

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

// Rows per block of a fused pass: a block of S and Y (2 m columns) stays in
// cache from its first use in the pass to its last.
constexpr Index rowBlock = 2048;

inline Index blockCount(Index n) { return (n + rowBlock - 1) / rowBlock; }

// How a solve shares its passes over n: a pool of workers (none: the caller
// alone) and whether sums over n are split.
//
// Unsplit, only row-wise work is shared and every sum over n runs on one
// thread in its usual order. Split, a sum over n is formed block by block of
// rowBlock rows, each block's partial sum kept apart and the partial sums
// added in block order: the passes fuse all the work on a block, the rounding
// differs from the unsplit order, and the result is the same whatever the
// number of workers.
struct RowSharing {
    WorkerPool* pool = nullptr;
    bool splitSums = false;
    // Room for `partialsPerBlock` numbers per block of rows.
    Scalar* partials = nullptr;
    Index partialsPerBlock = 0;

    int workers() const { return pool ? pool->size() : 1; }
    bool splitting() const { return splitSums && partials; }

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

    // Calls body(first row, rows) on every worker's share of n rows, piece by
    // piece of at most rowBlock rows, so that what a fused pass writes and
    // reads again stays in cache. Pieces start on multiples of 64 rows, as
    // the shares do: row-wise results are those of one piece of n rows.
    template <typename Body>
    void forRowPieces(Index n, Body body) const
    {
        forRows(n, [&](RowRange rows, int) {
            for (Index b = rows.begin; b < rows.end; b += rowBlock) body(b, std::min(rowBlock, rows.end - b));
        });
    }

    // Calls task(worker) on every worker.
    template <typename Task>
    void forWorkers(Task task) const
    {
        if (pool)
            pool->run(task);
        else
            task(0);
    }

    // The first and the end block of n rows that forBlocks hands `worker`.
    std::pair<Index, Index> blocksOf(Index n, int worker) const
    {
        const Index blocks = blockCount(n);
        const int count = workers();
        return {blocks * worker / count, blocks * (worker + 1) / count};
    }

    // Calls body(first row, rows, block) for every block of n rows, the
    // blocks shared among the workers.
    template <typename Body>
    void forBlocks(Index n, Body body) const
    {
        forWorkers([&](int worker) {
            const auto [first, last] = blocksOf(n, worker);
            for (Index block = first; block < last; ++block) {
                const Index begin = block * rowBlock;
                body(begin, std::min(rowBlock, n - begin), block);
            }
        });
    }

    // The partial sums of one block, rows x cols.
    MatrixView partial(Index block, Index rows, Index cols) const
    {
        return MatrixView(partials + block * partialsPerBlock, rows, cols);
    }

    // Adds the partial sums of all blocks of n rows, in block order, into
    // those of block 0 and returns them (zeros for n = 0).
    MatrixView total(Index n, Index rows, Index cols) const
    {
        MatrixView sum = partial(0, rows, cols);
        if (n == 0) sum.setZero();
        for (Index block = 1; block < blockCount(n); ++block) sum += partial(block, rows, cols);
        return sum;
    }
};

} // namespace dezovuvavu::detail
