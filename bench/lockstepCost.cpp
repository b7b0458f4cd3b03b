// Processor time per evaluation inside the steppers when many small problems
// advance in lockstep, as minimize_many advances them on one worker: every
// round evaluates all problems that asked, then advances each of them, in
// turn, with one shared workspace, to its next request. The objective's time
// is left out. The problems are robust fits like those of many_bench.py
// (soft-L1 loss, 40 samples, a Chebyshev basis, coefficients boxed in
// [-5, 5]), solved with the front ends' settings (the compact algebra and the
// safeguards). Each line repeats `distinct` problems to fill K: the same
// arithmetic per problem at every K, so the difference between the lines is
// what the steppers' state costs once it no longer stays in cache (the
// state of one problem: stepperFootprint). Each line gives it twice: as
// it is, and with every stepper's state prefetched (LBFGSBStepper::prefetch)
// while the two before it advance, as minimize_many's workers do.
//
//     lockstepCost [n] [repeats] [K...]      (default 10 5 200 1000 4000)

#include <dezovuvavu/lbfgsbStepper.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace {

using dezovuvavu::Index;
using dezovuvavu::LBFGSBStepper;
using dezovuvavu::StepperEvent;
using dezovuvavu::StepperWorkspace;

constexpr int samples = 40;
constexpr Index pairs = 10;
// How many steppers ahead the state is prefetched: as minimize_many does.
constexpr size_t prefetchAhead = 2;

double processorSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Fits {
    Index n;
    int distinct;
    std::vector<double> basis; // samples x n, row-major
    std::vector<double> data;  // distinct x samples

    Fits(Index variables, int problems) : n(variables), distinct(problems), basis(samples * variables),
                                          data(static_cast<size_t>(problems) * samples)
    {
        for (int i = 0; i < samples; ++i) {
            const double t = -1.0 + 2.0 * i / (samples - 1);
            double* row = &basis[static_cast<size_t>(i * n)];
            for (Index j = 0; j < n; ++j) row[j] = j == 0 ? 1.0 : j == 1 ? t : 2.0 * t * row[j - 1] - row[j - 2];
        }
        std::mt19937_64 random(5);
        std::uniform_real_distribution<double> uniform(-1.0, 1.0);
        std::vector<double> truth(static_cast<size_t>(n));
        for (int k = 0; k < distinct; ++k) {
            for (Index j = 0; j < n; ++j) truth[static_cast<size_t>(j)] = 2.0 * uniform(random) / (1.0 + j);
            for (int i = 0; i < samples; ++i) {
                double value = 0.05 * uniform(random);
                for (Index j = 0; j < n; ++j) value += truth[static_cast<size_t>(j)] * basis[static_cast<size_t>(i * n + j)];
                if (uniform(random) > 0.8) value += 4.0 * uniform(random); // a gross outlier
                data[static_cast<size_t>(k * samples + i)] = value;
            }
        }
    }

    // Soft-L1 loss of problem k at x and its gradient.
    double operator()(int k, const double* x, double* g) const
    {
        const double* y = &data[static_cast<size_t>((k % distinct) * samples)];
        double f = 0.0;
        std::fill(g, g + n, 0.0);
        for (int i = 0; i < samples; ++i) {
            const double* row = &basis[static_cast<size_t>(i * n)];
            double r = -y[i];
            for (Index j = 0; j < n; ++j) r += x[j] * row[j];
            const double root = std::sqrt(1.0 + r * r);
            f += 2.0 * (root - 1.0);
            for (Index j = 0; j < n; ++j) g[j] += 2.0 * r / root * row[j];
        }
        return f;
    }
};

struct Run {
    double seconds = 0; // in the steppers: made, started, told, resumed and freed
    long evaluations = 0;
};

Run lockstep(const Fits& fits, int K, bool prefetch)
{
    const Index n = fits.n;
    Run run;
    double start = processorSeconds();
    StepperWorkspace work(n, pairs);
    std::vector<std::unique_ptr<LBFGSBStepper>> steppers(static_cast<size_t>(K));
    std::vector<int> pending;
    pending.reserve(static_cast<size_t>(K));
    for (int k = 0; k < K; ++k) {
        auto stepper = std::make_unique<LBFGSBStepper>(n, pairs, dezovuvavu::silentSink(),
                                                       dezovuvavu::WorkspaceOwner::CALLER);
        stepper->bounds().lb.setConstant(-5.0);
        stepper->bounds().ub.setConstant(5.0);
        stepper->bounds().boundInit();
        stepper->x().setZero();
        stepper->settings().algebra = dezovuvavu::MiddleAlgebra::COMPACT;
        stepper->settings().acceptWarningStep = true;
        stepper->settings().scaledCurvatureTest = true;
        if (stepper->start() == StepperEvent::EVALUATE) pending.push_back(k);
        steppers[static_cast<size_t>(k)] = std::move(stepper);
    }
    run.seconds += processorSeconds() - start;
    std::vector<double> values(static_cast<size_t>(K)), gradients(static_cast<size_t>(K * n));
    while (!pending.empty()) {
        for (size_t j = 0; j < pending.size(); ++j)
            values[j] = fits(pending[j], steppers[static_cast<size_t>(pending[j])]->point(), &gradients[j * n]);
        run.evaluations += static_cast<long>(pending.size());
        start = processorSeconds();
        size_t kept = 0;
        for (size_t j = 0; j < pending.size(); ++j) {
            if (prefetch && j + prefetchAhead < pending.size())
                steppers[static_cast<size_t>(pending[j + prefetchAhead])]->prefetch();
            std::unique_ptr<LBFGSBStepper>& stepper = steppers[static_cast<size_t>(pending[j])];
            std::copy(&gradients[j * n], &gradients[(j + 1) * n], stepper->gradient());
            StepperEvent event = stepper->tell(values[j], work);
            while (event == StepperEvent::ITERATION) event = stepper->resume(false, work);
            if (event == StepperEvent::EVALUATE)
                pending[kept++] = pending[j];
            else
                stepper.reset();
        }
        pending.resize(kept);
        run.seconds += processorSeconds() - start;
    }
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    const Index n = argc > 1 ? std::atoi(argv[1]) : 10;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    bool sizesValid = true;
    for (int i = 3; i < argc; ++i) sizesValid = sizesValid && std::atoi(argv[i]) >= 1;
    if (n < 1 || repeats < 1 || !sizesValid) {
        std::fprintf(stderr, "usage: lockstepCost [n >= 1] [repeats >= 1] [K >= 1 ...]\n");
        return 2;
    }
    const int distinct = 200;
    const Fits fits(n, distinct);
    std::printf("n = %ld, m = %ld, %d distinct robust fits; the least of %d runs, in the steppers only\n",
                static_cast<long>(n), static_cast<long>(pairs), distinct, repeats);
    std::vector<int> sizes;
    for (int i = 3; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {200, 1000, 4000};
    for (const int K : sizes) {
        // Without and with the next stepper's state prefetched, alternating.
        double best[2] = {0, 0};
        long evaluations = 0;
        // The small batches run more often, so that every line's runs take
        // about as long.
        const int runs = repeats * std::max(1, 4000 / K);
        for (int r = 0; r < runs; ++r)
            for (const bool prefetch : {false, true}) {
                const Run run = lockstep(fits, K, prefetch);
                if (r == 0 || run.seconds < best[prefetch]) best[prefetch] = run.seconds;
                evaluations = run.evaluations;
            }
        const double perEvaluation = 1e6 / static_cast<double>(evaluations);
        std::printf("  K = %4d problems (%ld evaluations): %.2f us per evaluation; the next stepper prefetched: "
                    "%.2f us\n", K, evaluations, best[0] * perEvaluation, best[1] * perEvaluation);
    }
    return 0;
}
