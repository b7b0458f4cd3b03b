// Time per L-BFGS-B iteration at large n on one and on several threads,
// against the memory-bandwidth floor measured in the same run: the time to
// read the stored corrections S and Y (n x m each) once, on one thread and on
// the same number of threads.
//
//     threadCost OUT.json [n] [m] [iterations] [threads] [repeats]
//
// Extended Rosenbrock from (-1.2, 1, ...), without bounds and with every third
// variable boxed in [-0.5, 0.8], a fixed number of iterations (no stopping
// test fires). Four settings: one thread; the threads sharing only row-wise
// work (same iterates as one thread); the threads with split sums; and those
// with the compact middle-matrix algebra too (the front ends' setting; without
// bounds its step is the compact form of the two-loop recursion, two passes
// over S and Y, the first fused with the store update). The solver's time
// excludes the objective's. Each figure is the median over the repeats, the
// settings alternating repeat by repeat.
//
// Target: time per iteration <= 1.3 x the floor on as many threads. An
// iteration needs at least two reads of S and Y (the products with the new
// gradient, then the step as a combination of their columns, which depends on
// all of those products), so the ratio cannot fall below about 2.

#include <dezovuvavu/lbfgsbStepper.hpp>
#include <dezovuvavu/detail/workerPool.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

namespace {

constexpr double targetFloorRatio = 1.3;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t k = v.size();
    return k % 2 ? v[k / 2] : 0.5 * (v[k / 2 - 1] + v[k / 2]);
}

void rosenbrock(Index n, const Scalar* x, Scalar& f, Scalar* g)
{
    f = 0;
    for (Index i = 0; i + 1 < n; i += 2) {
        const Scalar t1 = x[i + 1] - x[i] * x[i];
        const Scalar t2 = 1 - x[i];
        f += 100 * t1 * t1 + t2 * t2;
        g[i] = -400 * x[i] * t1 - 2 * t2;
        g[i + 1] = 200 * t1;
    }
}

struct Setting {
    const char* name;
    int threads;
    bool splitSums;
    bool compact;
};

// Solver seconds per iteration (objective excluded) of one solve.
double perIteration(LBFGSBStepper& stepper, Index n, bool bounded, int iterations, const Setting& setting,
                    Scalar& finalF)
{
    constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();
    stepper.restart();
    for (Index i = 0; i < n; ++i) {
        stepper.bounds().lb[i] = bounded && i % 3 == 0 ? -0.5 : -inf;
        stepper.bounds().ub[i] = bounded && i % 3 == 0 ? 0.8 : inf;
        stepper.x()[i] = i % 2 == 0 ? -1.2 : 1.0;
    }
    stepper.bounds().constrained = false;
    stepper.bounds().boxed = true;
    stepper.bounds().boundInit();
    LBFGSBSettings& s = stepper.settings();
    s.maxIter = iterations;
    s.pgtol = 0;
    s.tolFun = 0;
    s.threads = setting.threads;
    s.splitSums = setting.splitSums;
    s.algebra = setting.compact ? MiddleAlgebra::COMPACT : MiddleAlgebra::EXPLICIT_INVERSE;
    s.threadMinSize = 0;
    double inside = 0;
    const auto start = Clock::now();
    for (StepperEvent e = stepper.start(); e != StepperEvent::DONE;) {
        if (e == StepperEvent::EVALUATE) {
            const auto t0 = Clock::now();
            Scalar f = 0;
            rosenbrock(n, stepper.point(), f, stepper.gradient());
            inside += seconds(t0, Clock::now());
            e = stepper.tell(f);
        } else {
            e = stepper.resume(false);
        }
    }
    finalF = stepper.f();
    return (seconds(start, Clock::now()) - inside) / std::max<size_t>(stepper.summary().iterations, 1);
}

// One read of S and Y: every entry added up, rows shared among the pool's workers.
double streamRead(const Matrix& S, const Matrix& Y, WorkerPool* pool, std::vector<double>& sums)
{
    const Index n = S.rows();
    const int workers = pool ? pool->size() : 1;
    auto task = [&](int worker) {
        const RowRange rows = rowRange(n, worker, workers);
        sums[worker] = S.middleRows(rows.begin, rows.size()).sum() + Y.middleRows(rows.begin, rows.size()).sum();
    };
    const auto t0 = Clock::now();
    if (pool)
        pool->run(task);
    else
        task(0);
    return seconds(t0, Clock::now());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: threadCost OUT.json [n] [m] [iterations] [threads] [repeats]\n");
        return 2;
    }
    const Index n = argc > 2 ? std::atoll(argv[2]) : 1000000;
    const Index m = argc > 3 ? std::atoll(argv[3]) : 10;
    const int iterations = argc > 4 ? std::atoi(argv[4]) : 30;
    const int threads = argc > 5 ? std::atoi(argv[5]) : 2;
    const int repeats = argc > 6 ? std::atoi(argv[6]) : 5;

    const Setting settings[] = {{"one thread", 1, false, false},
                                {"threads, same iterates", threads, false, false},
                                {"threads, split sums", threads, true, false},
                                {"threads, split sums, compact", threads, true, true}};
    constexpr int count = sizeof(settings) / sizeof(settings[0]);
    LBFGSBStepper stepper(n, m, silentSink());
    std::vector<double> times[2][count];
    Scalar finalF[2][count];
    for (int r = 0; r < repeats; ++r)
        for (int bounded = 0; bounded < 2; ++bounded)
            for (int s = 0; s < count; ++s)
                times[bounded][s].push_back(perIteration(stepper, n, bounded, iterations, settings[s], finalF[bounded][s]));

    Matrix S(n, m), Y(n, m);
    for (Index j = 0; j < m; ++j)
        for (Index i = 0; i < n; ++i) {
            S(i, j) = 1e-3 * static_cast<Scalar>((i * 7 + j) % 1000);
            Y(i, j) = 2e-3 * static_cast<Scalar>((i * 13 + j) % 1000);
        }
    WorkerPool pool(threads);
    std::vector<double> sums(threads), stream1, streamT;
    for (int r = 0; r < 5 * repeats; ++r) {
        stream1.push_back(streamRead(S, Y, nullptr, sums));
        streamT.push_back(streamRead(S, Y, &pool, sums));
    }
    const double floor1 = median(stream1), floorT = median(streamT);

    FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out,
                 "{\"n\": %lld, \"m\": %lld, \"iterations\": %d, \"threads\": %d, \"repeats\": %d, "
                 "\"target_floor_ratio\": %.2f,\n",
                 static_cast<long long>(n), static_cast<long long>(m), iterations, threads, repeats, targetFloorRatio);
    std::fprintf(out, " \"stream_seconds\": {\"one thread\": %.6e, \"threads\": %.6e},\n \"runs\": [", floor1, floorT);
    for (int bounded = 0; bounded < 2; ++bounded)
        for (int s = 0; s < count; ++s) {
            const double t = median(times[bounded][s]);
            const double floor = settings[s].threads > 1 ? floorT : floor1;
            std::fprintf(out, "%s\n  {\"bounds\": %s, \"setting\": \"%s\", \"threads\": %d, \"seconds_per_iteration\": %.6e, "
                         "\"floor_ratio\": %.3f, \"final_f\": %.17g}",
                         bounded || s ? "," : "", bounded ? "true" : "false", settings[s].name, settings[s].threads, t,
                         t / floor, finalF[bounded][s]);
            std::printf("%-9s %-28s %8.2f ms per iteration, %5.2f x the floor (%.2f ms; target <= %.1f), %5.2f x two "
                        "reads (the least an iteration needs), f = %.17g\n",
                        bounded ? "bounds" : "no bounds", settings[s].name, 1e3 * t, t / floor, 1e3 * floor,
                        targetFloorRatio, t / (2 * floor), finalF[bounded][s]);
        }
    std::fprintf(out, "\n ]}\n");
    std::fclose(out);
    std::printf("read of S and Y (%.0f MB): %.2f ms on one thread, %.2f ms on %d\n", 2.0 * n * m * 8 / 1e6, 1e3 * floor1,
                1e3 * floorT, threads);
    return 0;
}
