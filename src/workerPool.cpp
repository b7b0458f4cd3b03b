/*
 * Runs one task at a time on the caller and the pool's threads. The caller publishes the task
 * under the mutex, raises the generation to wake the threads, and runs share 0 itself. It then
 * blocks until the pending count reaches zero, so the task object outlives its use, and calls must
 * not overlap.
 */
#include <dezovuvavu/detail/workerPool.hpp>

namespace dezovuvavu::detail {

WorkerPool::WorkerPool(int threads)
{
    _threads.reserve(threads > 1 ? threads - 1 : 0);
    for (int worker = 1; worker < threads; ++worker) _threads.emplace_back([this, worker] { work(worker); });
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _quit = true;
    }
    _start.notify_all();
    for (std::thread& thread : _threads) thread.join();
}

void WorkerPool::runErased(void* context, Trampoline trampoline)
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _context = context;
        _trampoline = trampoline;
        _pending = static_cast<int>(_threads.size());
        ++_generation;
    }
    _start.notify_all();
    trampoline(context, 0);
    std::unique_lock<std::mutex> lock(_mutex);
    _done.wait(lock, [this] { return _pending == 0; });
}

void WorkerPool::work(int worker)
{
    std::size_t seen = 0;
    for (;;) {
        void* context;
        Trampoline trampoline;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            // Comparing generations filters spurious wakeups and catches a task posted before this
            // thread first waits: seen 0 against generation 1 passes at once.
            _start.wait(lock, [&] { return _quit || _generation != seen; });
            if (_quit) return;
            seen = _generation;
            context = _context;
            trampoline = _trampoline;
        }
        trampoline(context, worker);
        bool last;
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            last = --_pending == 0;
        }
        if (last) _done.notify_one();
    }
}

} // namespace dezovuvavu::detail
