// Cost of one L-BFGS-B iteration at large n, measured against the memory floor:
// the time to stream the stored corrections S and Y (n x m each) once.
//
//     iterationCost [n] [m] [iterations] [threads] [front]
//
// Solves the extended Rosenbrock function for a fixed number of iterations and
// reports the solver's own time per iteration (total minus the objective's),
// and that time in units of one pass over S and Y. threads (default 1) shares
// the passes over n; front (0 or 1, default 0) takes the front ends' settings,
// the compact algebra with split sums, instead of the solver's defaults. One
// setting per run, so that a profiler (perf record) sees that setting alone.

#include <dezovuvavu/lbfgsb.hpp>
#include "problems.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

using namespace dezovuvavu;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The extended Rosenbrock function, timing its own evaluations.
class TimedRosenbrock : public ExtendedRosenbrock {
public:
    using ExtendedRosenbrock::ExtendedRosenbrock;
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override
    {
        const auto start = Clock::now();
        ExtendedRosenbrock::functionValueAndGradient(x, f, g);
        evaluationSeconds += seconds(start, Clock::now());
        return true;
    }
    double evaluationSeconds = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const Index n = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const Index m = argc > 2 ? std::atoll(argv[2]) : 10;
    const int iterations = argc > 3 ? std::atoi(argv[3]) : 60;
    const int threads = argc > 4 ? std::atoi(argv[4]) : 1;
    const bool front = argc > 5 && std::atoi(argv[5]) != 0;

    TimedRosenbrock problem(n);
    LBFGSB solver(problem, m, false);
    solver.setParameter("maxiter", iterations);
    solver.setParameter("pgtol", 0);
    solver.setParameter("factr", 0);
    solver.setParameter("threads", threads);
    solver.setParameter("threadminsize", 0);
    solver.setParameter("compactalgebra", front);
    solver.setParameter("splitsums", front);
    const auto start = Clock::now();
    const SolverStatus status = solver.solve();
    const double total = seconds(start, Clock::now());
    const double perIteration = (total - problem.evaluationSeconds) / solver.iter();

    // One pass over S and Y: read 2 n m doubles, best of several repeats.
    const Matrix S = Matrix::Random(n, m);
    const Matrix Y = Matrix::Random(n, m);
    double stream = std::numeric_limits<double>::infinity();
    volatile double sink = 0;
    for (int r = 0; r < 10; ++r) {
        const auto t0 = Clock::now();
        sink = sink + S.sum() + Y.sum();
        stream = std::min(stream, seconds(t0, Clock::now()));
    }

    std::printf("n = %lld, m = %lld, %d thread(s), %s: status %d after %d iterations, %d evaluations\n",
                static_cast<long long>(n), static_cast<long long>(m), threads,
                front ? "compact algebra, split sums" : "default settings", static_cast<int>(status), solver.iter(),
                solver.funEval());
    std::printf("solver time per iteration (objective excluded): %.3f ms\n", 1e3 * perIteration);
    std::printf("objective time per evaluation: %.3f ms\n", 1e3 * problem.evaluationSeconds / solver.funEval());
    std::printf("one pass over S and Y (%.0f MB): %.3f ms\n", 2.0 * n * m * 8 / 1e6, 1e3 * stream);
    std::printf("iteration / stream ratio: %.2f (target <= 1.3); / two streams, the least an iteration reads: %.2f\n",
                perIteration / stream, perIteration / (2 * stream));
    return 0;
}
