// Time per L-BFGS-B iteration at large n on one and on several threads,
// against memory-bandwidth floors measured in the same run on as many threads:
// one read of the stored corrections S and Y (n x m each), and the least an
// iteration has to move through memory, a STREAM-like kernel of two passes:
// the first reads S and Y and g and writes a new column into each of S and Y
// (the store update with the products W^T g, W = [S Y]), the second reads S
// and Y again with x and g and writes the step d (d = -H g as a combination of
// the columns of S and Y).
//
//     threadCost OUT.json [n] [m] [iterations] [threads] [repeats] [front]
//
// With the word front last, only the front ends' setting runs (a quicker
// run, for comparing builds: link this file against another build of the
// library and alternate the two programs).
//
// Extended Rosenbrock from (-1.2, 1, ...), without bounds and with every third
// variable boxed in [-0.5, 0.8], a fixed number of iterations (no stopping
// test fires). Four settings: one thread; the threads sharing only row-wise
// work (same iterates as one thread); the threads with split sums; and those
// with the compact middle-matrix algebra too (the front ends' setting; without
// bounds its step is the compact form of the two-loop recursion, two passes
// over S and Y, the first fused with the store update). The solver's time
// excludes the objective's. Each figure is the median over the repeats, the
// settings alternating repeat by repeat, the floors measured between them.
//
// Why two reads are the floor: the step is d = -H g with H g = gamma g + S p
// - gamma Y u, whose coefficients p and u solve small triangular systems in
// W^T g. Every coefficient depends on all of W^T g, a sum over all n rows, so
// no row of d can be formed before the last row of S and Y has been read
// once; forming d then reads them again. (W^T g cannot be carried over from
// the last iteration either: g is new, and so is the pair the update writes.)
// With m = 10 and n = 1e6, S and Y are 160 MB, far beyond any cache that
// would let the second read come for free. So one read of S and Y, the
// figure kept for comparison, is out of reach for any L-BFGS-B iteration; the
// target is 1.3 x the two-pass floor above.
//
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

// Runs task(worker) on every worker of the pool (none: the caller alone).
template <typename Task>
void onWorkers(WorkerPool* pool, Task& task)
{
    if (pool)
        pool->run(task);
    else
        task(0);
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
    onWorkers(pool, task);
    return seconds(t0, Clock::now());
}

// The least memory traffic of an iteration, in the two passes of the header,
// each row piece by piece (as the solver's fused passes go) on the pool's
// workers: pass one writes column j of S and Y from g and adds up S, Y and g;
// pass two adds up S, Y, x and g and writes d = x - g. The sums keep every
// read from being skipped; the second pass starts when the first has ended
// on every worker, as the step waits for all of W^T g.
double streamIteration(Matrix& S, Matrix& Y, const Vector& x, const Vector& g, Vector& d, Index j, WorkerPool* pool,
                       std::vector<double>& sums)
{
    const Index n = S.rows();
    const int workers = pool ? pool->size() : 1;
    auto update = [&](int worker) {
        const RowRange rows = rowRange(n, worker, workers);
        double sum = 0;
        for (Index b = rows.begin; b < rows.end; b += rowBlock) {
            const Index len = std::min(rowBlock, rows.end - b);
            const auto gRows = g.segment(b, len);
            S.col(j).segment(b, len) = gRows;
            Y.col(j).segment(b, len) = -gRows;
            sum += S.middleRows(b, len).sum() + Y.middleRows(b, len).sum() + gRows.sum();
        }
        sums[worker] = sum;
    };
    auto step = [&](int worker) {
        const RowRange rows = rowRange(n, worker, workers);
        double sum = 0;
        for (Index b = rows.begin; b < rows.end; b += rowBlock) {
            const Index len = std::min(rowBlock, rows.end - b);
            d.segment(b, len) = x.segment(b, len) - g.segment(b, len);
            sum += S.middleRows(b, len).sum() + Y.middleRows(b, len).sum();
        }
        sums[worker] += sum;
    };
    const auto t0 = Clock::now();
    onWorkers(pool, update);
    onWorkers(pool, step);
    return seconds(t0, Clock::now());
}

// Medians of the floors' samples: one read and the iteration's two passes, on
// one thread and on the pool.
struct Floors {
    std::vector<double> read1, readT, iteration1, iterationT;
};

void measureFloors(Matrix& S, Matrix& Y, const Vector& x, const Vector& g, Vector& d, WorkerPool& pool,
                   std::vector<double>& sums, int samples, Floors& floors)
{
    for (int r = 0; r < samples; ++r) {
        const Index j = r % S.cols();
        floors.read1.push_back(streamRead(S, Y, nullptr, sums));
        floors.readT.push_back(streamRead(S, Y, &pool, sums));
        floors.iteration1.push_back(streamIteration(S, Y, x, g, d, j, nullptr, sums));
        floors.iterationT.push_back(streamIteration(S, Y, x, g, d, j, &pool, sums));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: threadCost OUT.json [n] [m] [iterations] [threads] [repeats] [front]\n");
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
    const bool frontOnly = argc > 7 && std::string(argv[7]) == "front";
    const int first = frontOnly ? 3 : 0;
    constexpr int all = sizeof(settings) / sizeof(settings[0]);
    LBFGSBStepper stepper(n, m, silentSink());
    Matrix S(n, m), Y(n, m);
    Vector x(n), g(n), d(n);
    for (Index i = 0; i < n; ++i) {
        x[i] = 1e-3 * static_cast<Scalar>(i % 997);
        g[i] = 2e-3 * static_cast<Scalar>(i % 991);
    }
    for (Index j = 0; j < m; ++j)
        for (Index i = 0; i < n; ++i) {
            S(i, j) = 1e-3 * static_cast<Scalar>((i * 7 + j) % 1000);
            Y(i, j) = 2e-3 * static_cast<Scalar>((i * 13 + j) % 1000);
        }
    WorkerPool pool(threads);
    std::vector<double> sums(threads);
    Floors floors;
    std::vector<double> times[2][all];
    Scalar finalF[2][all];
    for (int r = 0; r < repeats; ++r) {
        measureFloors(S, Y, x, g, d, pool, sums, 3, floors);
        for (int bounded = 0; bounded < 2; ++bounded)
            for (int s = first; s < all; ++s)
                times[bounded][s].push_back(perIteration(stepper, n, bounded, iterations, settings[s], finalF[bounded][s]));
    }
    measureFloors(S, Y, x, g, d, pool, sums, 3, floors);
    const double read1 = median(floors.read1), readT = median(floors.readT);
    const double floor1 = median(floors.iteration1), floorT = median(floors.iterationT);

    FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out,
                 "{\"n\": %lld, \"m\": %lld, \"iterations\": %d, \"threads\": %d, \"repeats\": %d, "
                 "\"target_floor_ratio\": %.2f,\n",
                 static_cast<long long>(n), static_cast<long long>(m), iterations, threads, repeats, targetFloorRatio);
    std::fprintf(out,
                 " \"stream_seconds\": {\"one thread\": %.6e, \"threads\": %.6e},\n"
                 " \"floor_seconds\": {\"one thread\": %.6e, \"threads\": %.6e},\n"
                 " \"floor\": \"two passes: S, Y and g read and a new column of S and Y written; S, Y, x and g read "
                 "and d written\",\n \"runs\": [",
                 read1, readT, floor1, floorT);
    for (int bounded = 0; bounded < 2; ++bounded)
        for (int s = first; s < all; ++s) {
            const double t = median(times[bounded][s]);
            const bool shared = settings[s].threads > 1;
            const double floor = shared ? floorT : floor1, read = shared ? readT : read1;
            std::fprintf(out, "%s\n  {\"bounds\": %s, \"setting\": \"%s\", \"threads\": %d, \"seconds_per_iteration\": %.6e, "
                         "\"floor_ratio\": %.3f, \"read_ratio\": %.3f, \"final_f\": %.17g}",
                         bounded || s > first ? "," : "", bounded ? "true" : "false", settings[s].name, settings[s].threads, t,
                         t / floor, t / read, finalF[bounded][s]);
            std::printf("%-9s %-28s %8.2f ms per iteration, %5.2f x the iteration's floor (%.2f ms; target <= %.1f), "
                        "%5.2f x one read of S and Y (%.2f ms), f = %.17g\n",
                        bounded ? "bounds" : "no bounds", settings[s].name, 1e3 * t, t / floor, 1e3 * floor,
                        targetFloorRatio, t / read, 1e3 * read, finalF[bounded][s]);
        }
    std::fprintf(out, "\n ]}\n");
    std::fclose(out);
    std::printf("read of S and Y (%.0f MB): %.2f ms on one thread, %.2f ms on %d; the iteration's floor (two passes): "
                "%.2f ms on one thread, %.2f ms on %d\n",
                2.0 * n * m * 8 / 1e6, 1e3 * read1, 1e3 * readT, threads, 1e3 * floor1, 1e3 * floorT, threads);
    return 0;
}
