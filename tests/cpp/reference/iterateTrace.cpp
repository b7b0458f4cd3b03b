// Fingerprints of complete solves: every point the solvers evaluate, every value
// and gradient they receive back, and the final results, hashed bit for bit.
//
// The table below runs the bound-constrained and the augmented-Lagrangian
// solver over problems chosen to pass through every branch of an iteration
// (free and bounded variables, a full and a wrapping correction store, skipped
// updates, refreshes, line-search warnings, non-finite trial points, iteration
// limits, outer restarts). With --print the program writes one line per solve;
// given a file of such lines it compares and fails on any difference, so a
// change that moves a single bit of a single iterate shows up here.

#include <dezovuvavu/augmentedLagrangian.hpp>
#include <dezovuvavu/lbfgsb.hpp>
#include "testProblems.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace dezovuvavu;

namespace {

constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();

// FNV-1a over the bytes of doubles and integers.
class Fingerprint {
public:
    void add(const Scalar* v, Index n)
    {
        for (Index i = 0; i < n; ++i) add(v[i]);
    }
    void add(Scalar v)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        add(bits);
    }
    void add(std::uint64_t bits)
    {
        for (int byte = 0; byte < 8; ++byte) {
            _hash ^= (bits >> (8 * byte)) & 0xff;
            _hash *= 1099511628211ull;
        }
    }
    std::uint64_t value() const { return _hash; }

private:
    std::uint64_t _hash = 14695981039346656037ull;
};

using Objective = std::function<void(Index n, const Scalar* x, Scalar& f, Scalar* g)>;
using Values = std::function<void(Index n, const Scalar* x, Scalar* c)>;
using Product = std::function<void(Index n, const Scalar* x, const Scalar* v, Scalar* g)>;

// A problem as data, copied into a fresh Problem for every solve.
struct Spec {
    Index n = 0;
    std::vector<Scalar> lb, ub, x0, cl, cu;
    Objective fg;
    Values c;
    Product jtv;
};

struct Problem : MivoNLP, Spec {
    explicit Problem(const Spec& spec) : Spec(spec) {}
    Fingerprint trace;

    bool getInfo(Index& nOut, Index& mOut) override
    {
        nOut = n;
        mOut = static_cast<Index>(cl.size());
        return true;
    }
    bool getBounds(Scalar* l, Scalar* u) override
    {
        std::copy(lb.begin(), lb.end(), l);
        std::copy(ub.begin(), ub.end(), u);
        return true;
    }
    bool getBoundsConstraints(Scalar* l, Scalar* u) override
    {
        std::copy(cl.begin(), cl.end(), l);
        std::copy(cu.begin(), cu.end(), u);
        return true;
    }
    bool getStartingPoint(Scalar* x) override
    {
        std::copy(x0.begin(), x0.end(), x);
        return true;
    }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override
    {
        fg(n, x, f, g);
        trace.add(x, n);
        trace.add(f);
        trace.add(g, n);
        return true;
    }
    bool functionValueConstraints(const Scalar* x, Scalar* values) override
    {
        c(n, x, values);
        trace.add(values, static_cast<Index>(cl.size()));
        return true;
    }
    bool gradientConstraintsTimesVector(const Scalar* x, const Scalar* v, Scalar* g) override
    {
        jtv(n, x, v, g);
        trace.add(v, static_cast<Index>(cl.size()));
        trace.add(g, n);
        return true;
    }
};

Spec boxed(Index n, Scalar lower, Scalar upper, std::vector<Scalar> x0, Objective fg)
{
    Spec p;
    p.n = n;
    p.lb.assign(n, lower);
    p.ub.assign(n, upper);
    p.x0 = std::move(x0);
    p.fg = std::move(fg);
    return p;
}

// A coupled quartic with targets outside [-1, 1] for every third variable.
void quartic(Index n, const Scalar* x, Scalar& f, Scalar* g)
{
    f = 0;
    for (Index i = 0; i < n; ++i) {
        const Scalar t = (i % 3 == 0 ? 2.0 : 0.3) * (i % 2 == 0 ? 1 : -1);
        const Scalar d = x[i] - t;
        f += (i + 1) * d * d + 0.1 * d * d * d * d;
        g[i] = 2 * (i + 1) * d + 0.4 * d * d * d;
    }
    for (Index i = 0; i + 1 < n; ++i) {
        const Scalar p = x[i] * x[i + 1];
        f += 0.5 * p * p;
        g[i] += p * x[i + 1];
        g[i + 1] += p * x[i];
    }
}

// cos(14.5 x0 - 0.3) + (x1 + 0.2) x1 + (x0 + 0.2) x0: many local minima, and
// line searches that end in warnings.
void cosine(Index, const Scalar* x, Scalar& f, Scalar* g)
{
    f = std::cos(14.5 * x[0] - 0.3) + (x[1] + 0.2) * x[1] + (x[0] + 0.2) * x[0];
    g[0] = -14.5 * std::sin(14.5 * x[0] - 0.3) + 2 * x[0] + 0.2;
    g[1] = 2 * x[1] + 0.2;
}

// Defined only for x0 < 1.5: trial points beyond it come back NaN.
void barrier(Index n, const Scalar* x, Scalar& f, Scalar* g)
{
    f = 0;
    for (Index i = 0; i < n; ++i) {
        f += (x[i] - 2) * (x[i] - 2);
        g[i] = 2 * (x[i] - 2);
    }
    f -= std::log(1.5 - x[0]);
    g[0] += 1 / (1.5 - x[0]);
    if (!(x[0] < 1.5)) f = std::nan("");
}

// Lines "name status iter funEval f-bits fingerprint".
struct Run {
    std::string name;
    std::string line;
};

std::string describe(const std::string& name, int status, int iter, int funEval, Scalar f, Fingerprint fp)
{
    std::uint64_t fBits;
    std::memcpy(&fBits, &f, sizeof fBits);
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s %d %d %d %016llx %016llx", name.c_str(), status, iter, funEval,
                  static_cast<unsigned long long>(fBits), static_cast<unsigned long long>(fp.value()));
    return buffer;
}

std::string bounded(const std::string& name, const Spec& spec, Index m,
                    std::vector<std::pair<std::string, Scalar>> settings)
{
    Problem p(spec);
    LBFGSB solver(p, m, false, silentSink());
    for (const auto& s : settings) solver.setParameter(s.first, s.second);
    const SolverStatus status = solver.solve();
    const int iter = solver.iter(), funEval = solver.funEval();
    const Scalar f = solver.f();
    Fingerprint fp = p.trace;
    fp.add(solver.x(), p.n);
    fp.add(solver.g(), p.n);
    // A second solve on the same object continues with the stored pairs.
    solver.setParameter("maxiter", 3);
    const SolverStatus again = solver.solve();
    fp.add(static_cast<std::uint64_t>(again));
    fp.add(solver.x(), p.n);
    fp.add(static_cast<std::uint64_t>(solver.iter()));
    fp.add(static_cast<std::uint64_t>(solver.funEval()));
    fp.add(p.trace.value());
    return describe(name, static_cast<int>(status), iter, funEval, f, fp);
}

// The evaluations of a constrained solve, then what it returns: x, the
// projected gradient, the multipliers, the slack and the inner iterations.
Fingerprint constrainedFingerprint(const Problem& p, AugmentedLagrangian& solver)
{
    Fingerprint fp = p.trace;
    fp.add(solver.x(), p.n);
    fp.add(solver.g(), p.n);
    fp.add(solver.y(), static_cast<Index>(p.cl.size()));
    fp.add(solver.slack());
    fp.add(static_cast<std::uint64_t>(solver.inner()));
    return fp;
}

std::string constrained(const std::string& name, const Spec& spec, Index m,
                        std::vector<std::pair<std::string, Scalar>> settings)
{
    Problem p(spec);
    AugmentedLagrangian solver(p, static_cast<size_t>(m), false, silentSink());
    for (const auto& s : settings) solver.setParameter(s.first, s.second);
    const SolverStatus status = solver.solve();
    Fingerprint fp = constrainedFingerprint(p, solver);
    return describe(name, static_cast<int>(status), solver.iter(), solver.funEval(), solver.f(), fp);
}

// The safeguards a front end switches on for constrained solves (each can be
// dropped by setting it to 0 in extra), then the solve fingerprinted like
// constrained() and with its summary, which the safeguards decide.
std::string safeguarded(const std::string& name, const Spec& spec, Index m,
                        std::vector<std::pair<std::string, Scalar>> extra)
{
    std::vector<std::pair<std::string, Scalar>> settings = {
        {"acceptwarningstep", 1}, {"scaledcurvaturetest", 1}, {"warmpairs", 1},     {"inexactinner", 1},
        {"penaltygrowth", 10},    {"patientinfeasibility", 1}, {"confirmsolution", 1}, {"saddlecheck", 1},
        {"keepbest", 1},          {"shortfirststep", 1},       {"kkttest", 1}};
    settings.insert(settings.end(), extra.begin(), extra.end());
    Problem p(spec);
    AugmentedLagrangian solver(p, static_cast<size_t>(m), false, silentSink());
    for (const auto& s : settings) solver.setParameter(s.first, s.second);
    const SolverStatus status = solver.solve();
    Fingerprint fp = constrainedFingerprint(p, solver);
    const AugmentedLagrangianSummary& s = solver.summary();
    for (std::size_t count : {static_cast<std::size_t>(s.status), static_cast<std::size_t>(s.reason),
                              s.outerIterations, s.innerIterations, s.evaluations,
                              static_cast<std::size_t>(s.lastInner.reason)})
        fp.add(static_cast<std::uint64_t>(count));
    for (Scalar v : {s.penalty, s.constraintViolation, s.relativeViolation, s.complementarity, s.stationarity,
                     s.stationarityTolerance})
        fp.add(v);
    return describe(name, static_cast<int>(status), solver.iter(), solver.funEval(), solver.f(), fp);
}

std::vector<std::string> runAll()
{
    std::vector<std::string> lines;
    for (Index n : {2, 100, 1000}) {
        Spec p = boxed(n, -inf, inf, rosenbrockStart(n), rosenbrock);
        lines.push_back(bounded("rosenbrock-free-" + std::to_string(n), p, 10, {}));
    }
    {
        Spec p = boxed(10, -2, 2, rosenbrockStart(10), rosenbrock);
        for (Index i = 0; i < 10; i += 2) p.ub[i] = 0.5;
        lines.push_back(bounded("rosenbrock-bounded-m10", p, 10, {{"maxiter", 1000}}));
        lines.push_back(bounded("rosenbrock-bounded-m3", p, 3, {{"maxiter", 1000}}));
        lines.push_back(bounded("rosenbrock-bounded-m1", p, 1, {{"maxiter", 1000}}));
    }
    {
        // Half the variables bounded below only: neither boxed nor free.
        Spec p = boxed(1001, -inf, inf, std::vector<Scalar>(1001, 0.5), quartic);
        for (Index i = 0; i < 1001; i += 2) p.lb[i] = -0.1;
        lines.push_back(bounded("quartic-half-bounded-1001", p, 7, {}));
    }
    {
        Spec p = boxed(7, -1, 1, std::vector<Scalar>(7, 3.0), quartic);
        lines.push_back(bounded("quartic-boxed-infeasible-start", p, 5, {{"pgtol", 1e-12}, {"factr", 0}}));
        lines.push_back(bounded("quartic-boxed-maxiter", p, 5, {{"maxiter", 4}}));
    }
    {
        Spec p = boxed(3, -inf, inf, {0, 0, 0}, barrier);
        lines.push_back(bounded("nan-region", p, 4, {}));
        p.lb[1] = -5;
        p.ub[1] = 1;
        lines.push_back(bounded("nan-region-bounded", p, 4, {}));
    }
    {
        // Random starts of the cosine function in [-3, 3]^2 (a fixed LCG).
        std::uint64_t state = 12345;
        auto uniform = [&] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return -3 + 6 * static_cast<Scalar>(state >> 11) / 9007199254740992.0;
        };
        Fingerprint all;
        int statuses[7] = {};
        for (int start = 0; start < 200; ++start) {
            const Scalar x0 = uniform();
            Problem p(boxed(2, -3, 3, {x0, uniform()}, cosine));
            LBFGSB solver(p, 10, false, silentSink());
            ++statuses[static_cast<int>(solver.solve())];
            all.add(p.trace.value());
            all.add(solver.x(), 2);
            all.add(static_cast<std::uint64_t>(solver.iter()));
            all.add(static_cast<std::uint64_t>(solver.funEval()));
        }
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "cosine-200-starts %d %d %d %d %016llx", statuses[0], statuses[1],
                      statuses[2], statuses[4], static_cast<unsigned long long>(all.value()));
        lines.push_back(buffer);
    }
    {
        Spec p = boxed(2, -inf, inf, {1, 1}, [](Index, const Scalar* x, Scalar& f, Scalar* g) {
            f = x[0] - 0.5 * x[1];
            g[0] = 1;
            g[1] = -0.5;
        });
        lines.push_back(bounded("linear-unbounded", p, 5, {}));
    }
    {
        // Hock–Schittkowski 71.
        Spec p = boxed(4, 1, 5, {1, 5, 5, 1}, [](Index, const Scalar* x, Scalar& f, Scalar* g) {
            f = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
            g[0] = x[3] * (2 * x[0] + x[1] + x[2]);
            g[1] = x[0] * x[3];
            g[2] = x[0] * x[3] + 1;
            g[3] = x[0] * (x[0] + x[1] + x[2]);
        });
        p.cl = {25, 40};
        p.cu = {inf, 40};
        p.c = [](Index, const Scalar* x, Scalar* c) {
            c[0] = x[0] * x[1] * x[2] * x[3];
            c[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
        };
        p.jtv = [](Index, const Scalar* x, const Scalar* v, Scalar* g) {
            g[0] = v[0] * x[1] * x[2] * x[3] + v[1] * 2 * x[0];
            g[1] = v[0] * x[0] * x[2] * x[3] + v[1] * 2 * x[1];
            g[2] = v[0] * x[0] * x[1] * x[3] + v[1] * 2 * x[2];
            g[3] = v[0] * x[0] * x[1] * x[2] + v[1] * 2 * x[3];
        };
        lines.push_back(constrained("hs71", p, 10, {{"pgtol", 1e-10}, {"constraintsTol", 1e-9}}));
        lines.push_back(constrained("hs71-default", p, 4, {}));
        lines.push_back(safeguarded("hs71-safeguarded", p, 10, {{"pgtol", 1e-10}, {"constraintsTol", 1e-9}}));
        lines.push_back(safeguarded("hs71-safeguarded-no-kkttest", p, 4, {{"kkttest", 0}}));
    }
    {
        // A chain of equalities x_i x_{i+1} = 1 with a quadratic objective, and an
        // infeasible pair x0 >= 1, x0 <= -1 that drives the penalty up.
        const Index n = 30;
        Spec p = boxed(n, -inf, inf, std::vector<Scalar>(n, 0.5), [](Index n, const Scalar* x, Scalar& f, Scalar* g) {
            f = 0;
            for (Index i = 0; i < n; ++i) {
                f += (x[i] - 0.1 * i) * (x[i] - 0.1 * i);
                g[i] = 2 * (x[i] - 0.1 * i);
            }
        });
        p.cl.assign(n - 1, 1.0);
        p.cu.assign(n - 1, 1.0);
        p.c = [](Index n, const Scalar* x, Scalar* c) {
            for (Index i = 0; i + 1 < n; ++i) c[i] = x[i] * x[i + 1];
        };
        p.jtv = [](Index n, const Scalar* x, const Scalar* v, Scalar* g) {
            for (Index i = 0; i < n; ++i) g[i] = 0;
            for (Index i = 0; i + 1 < n; ++i) {
                g[i] += v[i] * x[i + 1];
                g[i + 1] += v[i] * x[i];
            }
        };
        lines.push_back(constrained("equality-chain", p, 6, {{"constraintsTol", 1e-7}}));
        Spec q = p;
        q.cl = {1, -inf};
        q.cu = {inf, -1};
        q.c = [](Index, const Scalar* x, Scalar* c) { c[0] = c[1] = x[0]; };
        q.jtv = [](Index n, const Scalar*, const Scalar* v, Scalar* g) {
            for (Index i = 0; i < n; ++i) g[i] = 0;
            g[0] = v[0] + v[1];
        };
        lines.push_back(constrained("infeasible-pair", q, 5, {}));
        lines.push_back(safeguarded("equality-chain-safeguarded", p, 6, {{"constraintsTol", 1e-7}}));
        lines.push_back(safeguarded("infeasible-pair-safeguarded", q, 5, {}));
        lines.push_back(safeguarded("infeasible-pair-safeguarded-no-kkttest", q, 5, {{"kkttest", 0}}));
    }
    {
        // x0^2 - 100 x1^2 in [-1, 2]^2 from the saddle at the origin, with the
        // inactive x0 + x1 <= 10: the saddle check has to move on.
        Spec p = boxed(2, -1, 2, {0, 0}, [](Index, const Scalar* x, Scalar& f, Scalar* g) {
            f = x[0] * x[0] - 100 * x[1] * x[1];
            g[0] = 2 * x[0];
            g[1] = -200 * x[1];
        });
        p.cl = {-inf};
        p.cu = {10};
        p.c = [](Index, const Scalar* x, Scalar* c) { c[0] = x[0] + x[1]; };
        p.jtv = [](Index n, const Scalar*, const Scalar* v, Scalar* g) {
            for (Index i = 0; i < n; ++i) g[i] = v[0];
        };
        lines.push_back(safeguarded("saddle-safeguarded", p, 5, {}));
        lines.push_back(safeguarded("saddle-safeguarded-no-kkttest", p, 5, {{"kkttest", 0}}));
    }
    {
        // -x^3 with x = 0 from x = 2: every inner solve runs off unbounded and
        // the outer loop restarts from the start with a larger penalty.
        Spec p = boxed(1, -inf, inf, {2}, [](Index, const Scalar* x, Scalar& f, Scalar* g) {
            f = -x[0] * x[0] * x[0];
            g[0] = -3 * x[0] * x[0];
        });
        p.cl = {0};
        p.cu = {0};
        p.c = [](Index, const Scalar* x, Scalar* c) { c[0] = x[0]; };
        p.jtv = [](Index, const Scalar*, const Scalar* v, Scalar* g) { g[0] = v[0]; };
        lines.push_back(safeguarded("cubic-restarts-safeguarded", p, 5, {{"maxiter", 4}}));
    }
    {
        // Rosenbrock under the inactive x0 + x1 <= 100, with inner solves that a
        // loose relative-reduction test stops early.
        Spec p = boxed(2, -inf, inf, rosenbrockStart(2), rosenbrock);
        p.cl = {-inf};
        p.cu = {100};
        p.c = [](Index, const Scalar* x, Scalar* c) { c[0] = x[0] + x[1]; };
        p.jtv = [](Index, const Scalar*, const Scalar* v, Scalar* g) { g[0] = g[1] = v[0]; };
        lines.push_back(safeguarded("stalled-inner-safeguarded", p, 5, {{"factr", 1e12}, {"constraintsTol", 1e-8}}));
        lines.push_back(safeguarded("stalled-inner-safeguarded-maxiter-1", p, 5,
                                    {{"factr", 1e12}, {"constraintsTol", 1e-8}, {"maxiter", 1}}));
        lines.push_back(safeguarded("stalled-inner-maxls-1", p, 5, {{"maxls", 1}, {"acceptwarningstep", 0}}));
    }
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> lines = runAll();
    if (argc == 2 && std::string(argv[1]) == "--print") {
        for (const std::string& line : lines) std::cout << line << "\n";
        return 0;
    }
    if (argc != 2) {
        std::cerr << "usage: iterateTrace --print | iterateTrace EXPECTED\n";
        return 2;
    }
    std::ifstream expected(argv[1]);
    std::vector<std::string> want;
    for (std::string line; std::getline(expected, line);)
        if (!line.empty()) want.push_back(line);
    bool same = want.size() == lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string w = i < want.size() ? want[i] : "(missing)";
        if (w != lines[i]) {
            same = false;
            std::cerr << "expected: " << w << "\n     got: " << lines[i] << "\n";
        }
    }
    if (same) std::cerr << lines.size() << " solves bit-identical\n";
    return same ? 0 : 1;
}
