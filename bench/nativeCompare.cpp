// Native comparison with the Fortran L-BFGS-B 3.0 (Debian's liblbfgsb): the
// scalable problems of the bound benchmark solved in one process by our LBFGSB
// and by the Fortran code through its reverse-communication entry setulb,
// alternating, with the same settings (m corrections, pgtol, factr = 100).
//
//     nativeCompare OUT.json [sizes...]
//
// Our solver runs twice: with the explicit middle-matrix inverse (the default)
// and with the compact factorization ("compactalgebra"). Where the LBFGSpp
// headers were found at build time (MIVO_BENCH_LBFGSPP), its L-BFGS-B solver
// runs as a third peer with the same m, pgtol and relative-reduction test.
//
// For every problem and size: iterations, evaluations, final value, and the
// solver's own time per iteration (wall time of the solve minus the time spent
// in the objective, divided by the iterations), medians over the repeats. At
// n = 1e6 that time is also given in units of one pass over S and Y (n x m
// each), the memory-bandwidth floor of an iteration.

#include <dezovuvavu/detail/fullPivotInverse.hpp>
#include <dezovuvavu/lbfgsb.hpp>
#include "scalableProblems.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#ifdef MIVO_BENCH_LBFGSPP
#include <LBFGSB.h>
#include <stdexcept>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;
#endif

// L-BFGS-B 3.0, reverse communication (Zhu, Byrd, Lu, Nocedal; Morales,
// Nocedal 2011). Fortran arguments by reference; task and csave are
// CHARACTER*60, whose lengths gfortran appends as hidden trailing arguments.
// nbd(i): 0 unbounded, 1 lower bound only, 2 both, 3 upper bound only.
// wa holds 2 m n + 5 n + 11 m^2 + 8 m doubles, iwa 3 n integers; lsave(4),
// isave(44), dsave(29) keep the state between calls.
extern "C" void setulb_(const int* n, const int* m, double* x, const double* l, const double* u, const int* nbd,
                        double* f, double* g, const double* factr, const double* pgtol, double* wa, int* iwa,
                        char* task, const int* iprint, char* csave, int* lsave, int* isave, double* dsave,
                        std::size_t taskLength, std::size_t csaveLength);

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr double pgtol = 1e-6;
constexpr double factr = 100; // in units of machine epsilon for both solvers
constexpr int corrections = 10;

struct Run {
    int iterations = 0;
    long evaluations = 0;
    double f = 0;
    double total = 0;     // wall time of the solve
    double objective = 0; // of which in the objective
    std::string status;
    double solverPerIteration() const { return iterations > 0 ? (total - objective) / iterations : 0.0; }
};

int maxIterations(Index n) { return n <= 10000 ? 10000 : 2000; }

// The solvers' own notes (skipped updates, line-search warnings) go to a file,
// so that the terminal shows only the benchmark's progress lines.
class FileSink : public OutputSink {
public:
    explicit FileSink(const std::string& path) : _file(std::fopen(path.c_str(), "w")) {}
    ~FileSink() override
    {
        if (_file) std::fclose(_file);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    void write(Channel, const char* text, bool) override
    {
        if (_file) std::fputs(text, _file);
    }

private:
    std::FILE* _file;
};

Run runOurs(ScalableProblem& problem, OutputSink& notes, bool compact)
{
    static const char* names[] = {"SOLVED",    "SUBOPTIMAL",       "UNBOUNDED",    "INFEASIBLE",
                                  "NUM_ERROR", "INIT_POINT_ERROR", "CALLBACK_STOP"};
    problem.evaluationSeconds = 0;
    problem.evaluations = 0;
    Run run;
    const auto start = Clock::now();
    LBFGSB solver(problem, corrections, false, notes);
    solver.setParameter("pgtol", pgtol);
    solver.setParameter("factr", factr);
    solver.setParameter("maxiter", maxIterations(problem.n()));
    solver.setParameter("compactalgebra", compact ? 1 : 0);
    const SolverStatus status = solver.solve();
    run.total = seconds(start, Clock::now());
    run.objective = problem.evaluationSeconds;
    run.iterations = solver.iter();
    run.evaluations = solver.funEval();
    run.f = solver.f();
    run.status = names[static_cast<int>(status)];
    return run;
}

Run runFortran(ScalableProblem& problem)
{
    problem.evaluationSeconds = 0;
    problem.evaluations = 0;
    Run run;
    const auto start = Clock::now();
    const int n = static_cast<int>(problem.n());
    const int m = corrections;
    std::vector<double> x(n), l(n), u(n), g(n);
    std::vector<int> nbd(n);
    problem.getBounds(l.data(), u.data());
    problem.getStartingPoint(x.data());
    constexpr double infinity = std::numeric_limits<double>::infinity();
    for (int i = 0; i < n; ++i) {
        const bool lower = l[i] != -infinity, upper = u[i] != infinity;
        nbd[i] = lower ? (upper ? 2 : 1) : (upper ? 3 : 0);
    }
    const std::size_t waSize = 2 * std::size_t(m) * n + 5 * std::size_t(n) + 11 * m * m + 8 * m;
    std::unique_ptr<double[]> wa(new double[waSize]);
    std::unique_ptr<int[]> iwa(new int[3 * std::size_t(n)]);
    char task[60], csave[60];
    int lsave[4] = {};
    int isave[44] = {};
    double dsave[29] = {};
    const int iprint = -1;
    double f = 0;
    auto setTask = [&](const char* text) {
        std::memset(task, ' ', sizeof task);
        std::memcpy(task, text, std::strlen(text));
    };
    setTask("START");
    const int maxIter = maxIterations(problem.n());
    for (;;) {
        setulb_(&n, &m, x.data(), l.data(), u.data(), nbd.data(), &f, g.data(), &factr, &pgtol, wa.get(), iwa.get(),
                task, &iprint, csave, lsave, isave, dsave, sizeof task, sizeof csave);
        if (std::strncmp(task, "FG", 2) == 0) {
            problem.functionValueAndGradient(x.data(), f, g.data());
        } else if (std::strncmp(task, "NEW_X", 5) == 0) {
            if (++run.iterations >= maxIter) {
                run.status = "ITERATION LIMIT";
                break;
            }
        } else {
            std::string text(task, sizeof task);
            text.erase(text.find_last_not_of(' ') + 1);
            run.status = text;
            break;
        }
    }
    run.total = seconds(start, Clock::now());
    run.objective = problem.evaluationSeconds;
    run.evaluations = problem.evaluations;
    run.f = f;
    return run;
}

#ifdef MIVO_BENCH_LBFGSPP
// LBFGSpp's L-BFGS-B: the projected-gradient test with pgtol, the relative
// reduction of f over one iteration with factr eps, m pairs; a line search
// that fails ends the solve with its message as the status.
Run runLbfgspp(ScalableProblem& problem)
{
    problem.evaluationSeconds = 0;
    problem.evaluations = 0;
    Run run;
    const auto start = Clock::now();
    const Index n = problem.n();
    LBFGSpp::LBFGSBParam<double> param;
    param.m = corrections;
    param.epsilon = pgtol;
    param.epsilon_rel = 0;
    param.past = 1;
    param.delta = factr * std::numeric_limits<double>::epsilon();
    param.max_iterations = maxIterations(n);
    LBFGSpp::LBFGSBSolver<double> solver(param);
    Vector x(n), lb(n), ub(n);
    problem.getBounds(lb.data(), ub.data());
    problem.getStartingPoint(x.data());
    auto objective = [&problem](const Vector& point, Vector& gradient) {
        double f = 0;
        problem.functionValueAndGradient(point.data(), f, gradient.data());
        return f;
    };
    double f = 0;
    try {
        run.iterations = solver.minimize(objective, x, f, lb, ub);
        run.status = run.iterations >= param.max_iterations ? "ITERATION LIMIT" : "CONVERGED";
    } catch (const std::exception& error) {
        run.iterations = 0; // unknown: the report leaves this run out
        run.status = std::string("FAILED: ") + error.what();
        f = std::numeric_limits<double>::quiet_NaN();
    }
    run.total = seconds(start, Clock::now());
    run.objective = problem.evaluationSeconds;
    run.evaluations = problem.evaluations;
    run.f = f;
    return run;
}
#endif

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t k = v.size();
    return k % 2 ? v[k / 2] : 0.5 * (v[k / 2 - 1] + v[k / 2]);
}

// Time of one pass over S and Y (n x m each): best of several repeats.
double streamSeconds(Index n, Index m)
{
    const Matrix S = Matrix::Random(n, m);
    const Matrix Y = Matrix::Random(n, m);
    double best = std::numeric_limits<double>::infinity();
    volatile double sink = 0;
    for (int r = 0; r < 10; ++r) {
        const auto t0 = Clock::now();
        sink = sink + S.sum() + Y.sum();
        best = std::min(best, seconds(t0, Clock::now()));
    }
    return best;
}

// The floor that the explicit middle-matrix inverse sets on a full store: one
// full-pivoting LU with inverse of a 2m x 2m matrix, as every update does it.
// Median over repeats of batches.
double middleInverseSeconds(Index m)
{
    const Index size = 2 * m;
    Matrix A = Matrix::Random(size, size) + Scalar(size) * Matrix::Identity(size, size);
    FullPivotInverse inverse(size);
    Matrix out(size, size);
    std::vector<double> perCall;
    for (int r = 0; r < 21; ++r) {
        const int calls = 2000;
        const auto t0 = Clock::now();
        for (int c = 0; c < calls; ++c) {
            A(0, 0) += 1e-12;
            inverse.invert(A, MatrixView(out.data(), size, size));
        }
        perCall.push_back(seconds(t0, Clock::now()) / calls);
    }
    return median(perCall);
}

// One update of a full store (m pairs, n = 10: the O(n m) products are small)
// and one product with M, under each algebra: the middle matrix's share of an
// iteration at small n. Medians over repeats of batches.
struct UpdateCost {
    double update = 0, product = 0;
};

UpdateCost updateSeconds(Index m, MiddleAlgebra algebra)
{
    const Index n = 10;
    CorrectionStore store(n, m);
    store.setAlgebra(algebra);
    const Vector ws = Vector::Ones(n);
    Matrix pairs = Matrix::Random(n, 64);
    const Vector curvature = Vector::LinSpaced(n, 0.5, 20.0);
    auto push = [&](int j) { store.updateB(pairs.col(j), curvature.cwiseProduct(pairs.col(j)), ws, silentSink()); };
    for (int j = 0; j < m; ++j) push(j);
    std::vector<double> updates, products;
    Vector v = Vector::Random(2 * m), out(2 * m);
    for (int r = 0; r < 21; ++r) {
        const int calls = 2000;
        auto t0 = Clock::now();
        for (int c = 0; c < calls; ++c) push(c % 64);
        updates.push_back(seconds(t0, Clock::now()) / calls);
        t0 = Clock::now();
        for (int c = 0; c < calls; ++c) {
            store.applyM(ConstVectorView(v.data(), 2 * m), VectorView(out.data(), 2 * m));
            v[c % (2 * m)] += 1e-3 * out[0];
        }
        products.push_back(seconds(t0, Clock::now()) / calls);
    }
    return {median(updates), median(products)};
}

void writeRun(std::FILE* out, const char* label, const std::vector<Run>& runs)
{
    std::vector<double> totals, perIteration, objective;
    for (const Run& r : runs) {
        totals.push_back(r.total);
        perIteration.push_back(r.solverPerIteration());
        objective.push_back(r.objective);
    }
    const Run& r = runs.front();
    std::fprintf(out,
                 "\"%s\": {\"iterations\": %d, \"evaluations\": %ld, \"f\": %.17g, \"status\": \"%s\", "
                 "\"seconds\": %.9g, \"objective_seconds\": %.9g, \"solver_seconds_per_iteration\": %.9g, "
                 "\"repeats\": %zu}",
                 label, r.iterations, r.evaluations, r.f, r.status.c_str(), median(totals), median(objective),
                 median(perIteration), runs.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: nativeCompare OUT.json [sizes...]\n");
        return 2;
    }
    FileSink solverNotes(std::string(argv[1]) + ".log");
    std::vector<Index> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
    if (sizes.empty()) sizes = {2, 10, 100, 10000, 1000000};

    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "{\"pgtol\": %g, \"factr\": %g, \"corrections\": %d, \"compiler\": \"g++ %s\", "
                      "\"eigen\": \"%d.%d.%d\",\n\"rows\": [\n",
                 pgtol, factr, corrections, __VERSION__, EIGEN_WORLD_VERSION, EIGEN_MAJOR_VERSION, EIGEN_MINOR_VERSION);
    bool first = true;
    for (const Index n : sizes) {
        for (auto& problem : scalableProblems(n)) {
            // Small problems repeat until each solver has run for about 0.3 s.
            std::vector<Run> ours, compact, fortran, lbfgspp;
            double spent = 0;
            const size_t minRepeats = n <= 100 ? 5 : (n <= 10000 ? 5 : 2);
            const double budget = n <= 100 ? 0.3 : 0.0;
            for (size_t r = 0; r < minRepeats || spent < budget; ++r) {
                if (r % 2 == 0) {
                    ours.push_back(runOurs(*problem, solverNotes, false));
                    compact.push_back(runOurs(*problem, solverNotes, true));
                    fortran.push_back(runFortran(*problem));
#ifdef MIVO_BENCH_LBFGSPP
                    lbfgspp.push_back(runLbfgspp(*problem));
#endif
                } else {
#ifdef MIVO_BENCH_LBFGSPP
                    lbfgspp.push_back(runLbfgspp(*problem));
#endif
                    fortran.push_back(runFortran(*problem));
                    compact.push_back(runOurs(*problem, solverNotes, true));
                    ours.push_back(runOurs(*problem, solverNotes, false));
                }
                spent += ours.back().total;
                if (r > 100000) break;
            }
            std::fprintf(out, "%s{\"name\": \"%s\", \"n\": %lld, \"fstar\": %.17g, ", first ? "" : ",\n",
                         problem->name().c_str(), static_cast<long long>(problem->n()), problem->fstar());
            writeRun(out, "ours", ours);
            std::fprintf(out, ", ");
            writeRun(out, "fortran", fortran);
            std::fprintf(out, ", ");
            writeRun(out, "compact", compact);
            if (!lbfgspp.empty()) {
                std::fprintf(out, ", ");
                writeRun(out, "lbfgspp", lbfgspp);
            }
            std::fprintf(out, "}");
            std::fflush(out);
            first = false;
            auto perIteration = [](const std::vector<Run>& runs) {
                std::vector<double> v;
                for (const Run& r : runs) v.push_back(r.solverPerIteration());
                return runs.empty() ? std::numeric_limits<double>::quiet_NaN() : 1e6 * median(v);
            };
            std::fprintf(stderr,
                         "  %-24s n=%-8lld ours %5d it %7.3f us/it | compact %5d it %7.3f us/it | fortran %5d it "
                         "%7.3f us/it | lbfgspp %5d it %7.3f us/it\n",
                         problem->name().c_str(), static_cast<long long>(problem->n()), ours.front().iterations,
                         perIteration(ours), compact.front().iterations, perIteration(compact),
                         fortran.front().iterations, perIteration(fortran),
                         lbfgspp.empty() ? 0 : lbfgspp.front().iterations, perIteration(lbfgspp));
        }
    }
    std::fprintf(out, "\n],\n");
#ifdef MIVO_BENCH_LBFGSPP
    std::fprintf(out, "\"lbfgspp\": \"%s\",\n", MIVO_BENCH_LBFGSPP);
#else
    std::fprintf(out, "\"lbfgspp\": null,\n");
#endif
    const Index streamN = 1000000;
    std::fprintf(out, "\"middle_inverse\": {\"m\": %d, \"seconds\": %.9g},\n", corrections,
                 middleInverseSeconds(corrections));
    const UpdateCost explicitCost = updateSeconds(corrections, MiddleAlgebra::EXPLICIT_INVERSE);
    const UpdateCost compactCost = updateSeconds(corrections, MiddleAlgebra::COMPACT);
    std::fprintf(out,
                 "\"full_store_update\": {\"n\": 10, \"m\": %d, \"explicit_seconds\": %.9g, \"compact_seconds\": "
                 "%.9g, \"explicit_product_seconds\": %.9g, \"compact_product_seconds\": %.9g},\n",
                 corrections, explicitCost.update, compactCost.update, explicitCost.product, compactCost.product);
    std::fprintf(out, "\"stream\": {\"n\": %lld, \"m\": %d, \"seconds\": %.9g}\n}\n", static_cast<long long>(streamN),
                 corrections, streamSeconds(streamN, corrections));
    std::fclose(out);
    return 0;
}
