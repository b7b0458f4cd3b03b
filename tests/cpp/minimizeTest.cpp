// The convenience API: sizes and options checked with errors that name what is
// wrong, options mapped onto the solvers' settings (default options give the
// plain solvers' iterates bit for bit), answers of a constrained problem, and
// silence unless output is asked for.

#include <dezovuvavu/dezovuvavu.hpp>
#include "testProblems.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace dezovuvavu;

namespace {

// As an upper limit it leaves a constraint one-sided, as in the first entry of cu below.
constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();

// The Map only views v, but the returned Vector holds its own copy, so a braced list that dies at
// the end of the statement can be passed.
Vector toVector(const std::vector<Scalar>& v) { return Eigen::Map<const Vector>(v.data(), v.size()); }

// Extended Rosenbrock (n = 6) in a box that holds some variables at a bound.
constexpr Index rosenbrockN = 6;
// The parentheses matter: they give six copies of -2.0, whereas braces would give a two-element
// list holding 6 and -2.
const std::vector<Scalar> rosenbrockLower(rosenbrockN, -2.0);
// 0.8 lies below 1, the value of every coordinate at Rosenbrock's well-known minimizer, so the
// first, third and fifth variables are kept from reaching it.
const std::vector<Scalar> rosenbrockUpper{0.8, 2.0, 0.8, 2.0, 0.8, 2.0};

// Adapts the pointer-style rosenbrock to the Vector signature. The gradient is written through
// g.data(), so g must already have x.size() entries.
Scalar rosenbrockFg(const Vector& x, Vector& g)
{
    Scalar f = 0;
    rosenbrock(x.size(), x.data(), f, g.data());
    return f;
}

Result minimizeRosenbrock(const BoundedOptions& options)
{
    return minimize(rosenbrockFg, toVector(rosenbrockStart(rosenbrockN)), toVector(rosenbrockLower),
                    toVector(rosenbrockUpper), options);
}

// Hock-Schittkowski 71: x1 x4 (x1 + x2 + x3) + x3 with x1 x2 x3 x4 >= 25,
// |x|^2 = 40 and 1 <= x <= 5 from (1, 5, 5, 1); f* = 17.0140173.
void hs71Objective(const Scalar* x, Scalar& f, Scalar* g)
{
    // At the start (1, 5, 5, 1) this gives f = 1 * 1 * 11 + 5 = 16 and the gradient (12, 1, 2,
    // 11). The 2 * x[0] in g[0] comes from the product rule, as x[0] is both a factor and a term
    // of the sum.
    f = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
    g[0] = x[3] * (2 * x[0] + x[1] + x[2]);
    g[1] = x[0] * x[3];
    g[2] = x[0] * x[3] + 1;
    g[3] = x[0] * (x[0] + x[1] + x[2]);
}
void hs71Constraints(const Scalar* x, Scalar* c)
{
    // At the start the values are 25 and 52: the product sits exactly on its lower limit while the
    // sum of squares misses its required 40.
    c[0] = x[0] * x[1] * x[2] * x[3];
    c[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
}
// Applies the transposed constraint Jacobian to v without forming it: out is v[0] times the
// gradient of the product plus v[1] times that of the sum of squares. Each partial of the product
// multiplies the other three variables rather than dividing by x[i], so a zero entry does no harm.
// At (1, 5, 5, 1) with v = (1, 1), out is (27, 15, 15, 27).
void hs71Product(const Scalar* x, const Scalar* v, Scalar* out)
{
    out[0] = v[0] * x[1] * x[2] * x[3] + 2 * v[1] * x[0];
    out[1] = v[0] * x[0] * x[2] * x[3] + 2 * v[1] * x[1];
    out[2] = v[0] * x[0] * x[1] * x[3] + 2 * v[1] * x[2];
    out[3] = v[0] * x[0] * x[1] * x[2] + 2 * v[1] * x[3];
}

// Wraps the pointer functions above as Vector callables, so that minimize and the directly built
// AugmentedLagrangian evaluate the same arithmetic and their results can be compared exactly.
struct HS71 {
    Vector x0 = toVector({1, 5, 5, 1});
    Vector lb = Vector::Constant(4, 1.0);
    Vector ub = Vector::Constant(4, 5.0);
    Vector cl = toVector({25, 40});
    // The second entry equals its counterpart in cl, which makes that constraint an equality.
    Vector cu = toVector({inf, 40});
    Objective fg = [](const Vector& x, Vector& g) {
        Scalar f = 0;
        hs71Objective(x.data(), f, g.data());
        return f;
    };
    ConstraintFunction c = [](const Vector& x, Vector& values) { hs71Constraints(x.data(), values.data()); };
    TransposedJacobianProduct jtv = [](const Vector& x, const Vector& v, Vector& out) {
        hs71Product(x.data(), v.data(), out.data());
    };

    ConstrainedResult solve(const ConstrainedOptions& options = ConstrainedOptions()) const
    {
        return minimize(fg, c, jtv, x0, lb, ub, cl, cu, options);
    }
};

// Returns the exception's text, or a fixed sentence if nothing was thrown, so a missing refusal
// shows up as a readable string mismatch. Exceptions of other types pass through to the test
// framework.
template <typename Call>
std::string invalidArgument(Call call)
{
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "no std::invalid_argument";
}

// Joins the text of all channels in order of arrival. The parameter hides the member of the same
// name, hence this->text.
class RecordingSink : public OutputSink {
public:
    void write(Channel, const char* text, bool) override { this->text += text; }
    std::string text;
};

} // namespace

TEST(Minimize, SizesThatDoNotMatchAreRefusedByName)
{
    const HS71 hs;
    const Vector three = Vector::Zero(3);
    // The sizes of x0 and cl are the references the other vectors are measured against. Both
    // overloads of minimize are covered, and std::function<void()> discards their differing
    // results.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { minimize(hs.fg, hs.x0, three, hs.ub); }, "lb has 3 entries, x0 has 4"},
        {[&] { minimize(hs.fg, hs.x0, hs.lb, three); }, "ub has 3 entries, x0 has 4"},
        {[&] { minimize(hs.fg, hs.c, hs.jtv, hs.x0, three, hs.ub, hs.cl, hs.cu); }, "lb has 3 entries, x0 has 4"},
        {[&] { minimize(hs.fg, hs.c, hs.jtv, hs.x0, hs.lb, hs.ub, hs.cl, three); }, "cu has 3 entries, cl has 2"},
        // A callable that resizes its output would leave the solver short of numbers.
        {[&] {
             // Assigning x.head(1) shrinks g from 4 entries to 1 during the evaluation, so this
             // error can only be found after the callable has run.
             minimize([](const Vector& x, Vector& g) { return (g = x.head(1)).sum(); }, hs.x0, hs.lb, hs.ub);
         },
         "the gradient must keep 4 entries, got 1"},
    };
    for (const auto& [call, message] : cases) EXPECT_EQ(invalidArgument(call), message);
}

TEST(Minimize, OptionsOutsideTheirRangeAreRefusedByName)
{
    const HS71 hs;
    // Each case breaks one option of a fresh default set, so the message can only come from that
    // option. penaltyGrowth is tried at 1 itself because its limit is strict, unlike the
    // tolerances, where 0 is allowed.
    const std::pair<std::function<void(ConstrainedOptions&)>, const char*> cases[] = {
        {[](ConstrainedOptions& o) { o.maxcor = 0; }, "maxcor must be a count >= 1, got 0"},
        {[](ConstrainedOptions& o) { o.gtol = -1; }, "gtol must be a number >= 0, got -1"},
        {[](ConstrainedOptions& o) { o.ftol = -1e-9; }, "ftol must be a number >= 0, got -1e-09"},
        {[](ConstrainedOptions& o) { o.maxls = 0; }, "maxls must be a count >= 1, got 0"},
        {[](ConstrainedOptions& o) { o.ctol = -0.5; }, "ctol must be a number >= 0, got -0.5"},
        {[](ConstrainedOptions& o) { o.safeguards.penaltyGrowth = 1; },
         "safeguards.penaltyGrowth must be a number > 1, got 1"},
    };
    for (const auto& [change, message] : cases) {
        ConstrainedOptions options;
        change(options);
        EXPECT_EQ(invalidArgument([&] { hs.solve(options); }), message);
    }
    // The bounded overload checks the options it shares in the same words.
    BoundedOptions bounded;
    // Every ordered comparison with NaN is false, so a check written as gtol < 0 would let it
    // through.
    bounded.gtol = std::nan("");
    EXPECT_EQ(invalidArgument([&] { minimize(hs.fg, hs.x0, hs.lb, hs.ub, bounded); }),
              "gtol must be a number >= 0, got nan");
}

// Each option lands on the setting it names: minimize and an LBFGSB set up by
// parameter names take the same iterates, bit for bit. Default options are the
// plain solver with 10 pairs.
TEST(Minimize, BoundedOptionsGiveTheIteratesOfTheSolverSetTheSameWay)
{
    // The options function and the parameters list must describe the same settings. The number of
    // pairs stands apart because LBFGSB takes it in its constructor.
    struct Case {
        const char* name;
        std::function<void(BoundedOptions&)> options;
        Index pairs;
        std::vector<std::pair<const char*, Scalar>> parameters;
    };
    const Case cases[] = {
        {"defaults", [](BoundedOptions&) {}, 10, {}},
        {"memory and tolerances",
         [](BoundedOptions& o) {
             // maxcor has its counterpart in the pairs value 3, not in the parameter list. ftol
             // and factr are both zero, so the match does not depend on how one is scaled into the
             // other.
             o.maxcor = 3;
             o.gtol = 1e-11;
             o.ftol = 0;
         },
         3, {{"pgtol", 1e-11}, {"factr", 0}}},
        {"limits",
         [](BoundedOptions& o) {
             o.maxiter = 7;
             o.maxls = 2;
         },
         10, {{"maxiter", 7}, {"maxls", 2}}},
        {"evaluation limit", [](BoundedOptions& o) { o.maxfun = 12; }, 10, {{"maxfun", 12}}},
        {"safeguards and compact algebra",
         [](BoundedOptions& o) {
             o.acceptWarningStep = true;
             o.scaledCurvatureTest = true;
             o.algebra = MiddleAlgebra::COMPACT;
         },
         10, {{"acceptwarningstep", 1}, {"scaledcurvaturetest", 1}, {"compactalgebra", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoundedOptions options;
        c.options(options);
        const Result result = minimizeRosenbrock(options);

        LambdaProblem problem(rosenbrockStart(rosenbrockN),
                              [](const Scalar* x, Scalar& f, Scalar* g) { rosenbrock(rosenbrockN, x, f, g); });
        problem.lb = rosenbrockLower;
        problem.ub = rosenbrockUpper;
        LBFGSB solver(problem, c.pairs, false, silentSink());
        // A name or value that setParameter refuses ends the test here, before two differently
        // configured solves are compared.
        for (const auto& [name, value] : c.parameters) ASSERT_TRUE(solver.setParameter(name, value));
        const SolverStatus status = solver.solve();

        EXPECT_EQ(result.summary.status, status);
        EXPECT_EQ(result.summary.reason, solver.summary().reason);
        EXPECT_EQ(result.summary.iterations, solver.summary().iterations);
        EXPECT_EQ(result.summary.evaluations, solver.summary().evaluations);
        // Exact equality is intended: both runs must do the same floating-point operations in the
        // same order, and a tolerance would hide an option that is mapped slightly wrong.
        EXPECT_EQ(result.f, solver.f());
        EXPECT_EQ(result.x, Eigen::Map<const Vector>(solver.x(), rosenbrockN));
        EXPECT_EQ(result.success(), status == SolverStatus::SOLVED);
        EXPECT_EQ(result.message(), solver.summary().message());
    }
    // The cases are not all the same solve.
    BoundedOptions limited;
    // Stopping at the limit here, while the default run below converges, shows that an option
    // really changes the solve.
    limited.maxiter = 7;
    EXPECT_EQ(minimizeRosenbrock(limited).summary.reason, StopReason::ITERATION_LIMIT);
    EXPECT_TRUE(minimizeRosenbrock(BoundedOptions()).success());
}

TEST(Minimize, ConstrainedSolveFindsTheOptimumOfHS71)
{
    const HS71 hs;
    ConstrainedOptions options;
    // Both tolerances are far tighter than the 1e-6 allowed below, so that margin also absorbs the
    // rounding of the seven-decimal reference values.
    options.ctol = 1e-9;
    options.gtol = 1e-10;
    const ConstrainedResult result = hs.solve(options);
    ASSERT_TRUE(result.success()) << result.message();
    EXPECT_NEAR(result.f, 17.0140173, 1e-6);
    const Vector expected = toVector({1, 4.7429994, 3.8211503, 1.3794082});
    EXPECT_LT((result.x - expected).lpNorm<Eigen::Infinity>(), 1e-6);
    EXPECT_LE(result.constraintViolation, 1e-9);
    EXPECT_EQ(result.constraintViolation, result.summary.constraintViolation);
    // Both constraints are active: the inequality's multiplier pushes x1 x2 x3 x4 up.
    EXPECT_GT(std::fabs(result.y[0]), 1e-3);
    // Only the magnitude is tested, so the check does not depend on the sign convention of the
    // multipliers.
    EXPECT_GT(std::fabs(result.y[1]), 1e-3);
}

TEST(Minimize, DefaultConstrainedOptionsGiveThePlainAugmentedLagrangian)
{
    const HS71 hs;
    const ConstrainedResult result = hs.solve();

    LambdaConstrainedProblem problem({1, 5, 5, 1}, hs71Objective, {25, 40}, {inf, 40}, hs71Constraints,
                                     hs71Product);
    problem.lb.assign(4, 1.0);
    problem.ub.assign(4, 5.0);
    // The 10 pairs must match the default maxcor; changing that default makes the comparisons
    // below fail.
    AugmentedLagrangian solver(problem, 10, false, silentSink());
    const SolverStatus status = solver.solve();

    EXPECT_EQ(result.summary.status, status);
    EXPECT_EQ(result.summary.reason, solver.summary().reason);
    EXPECT_EQ(result.summary.outerIterations, solver.summary().outerIterations);
    EXPECT_EQ(result.summary.evaluations, solver.summary().evaluations);
    EXPECT_EQ(result.f, solver.f());
    EXPECT_EQ(result.x, Eigen::Map<const Vector>(solver.x(), 4));
    EXPECT_EQ(result.y, Eigen::Map<const Vector>(solver.y(), 2));
}

TEST(Minimize, PrintsNothingUnlessAsked)
{
    // Inconsistent bounds: the solver reports them whatever its verbosity.
    Vector x0 = Vector::Zero(2), lb = Vector::Ones(2), ub = Vector::Zero(2);
    // Capturing has to begin before the solve, and each GetCaptured call ends its capture, so
    // output from the later solves is not recorded.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Result quiet = minimize(rosenbrockFg, x0, lb, ub);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Shows that the solver did meet the inconsistent bounds, so the silence is not due to a
    // problem with nothing to report.
    EXPECT_EQ(quiet.summary.status, SolverStatus::INFEASIBLE);

    RecordingSink sink;
    BoundedOptions options;
    // The options hold only the sink's address, so the sink must outlive the call.
    options.output = &sink;
    minimize(rosenbrockFg, x0, lb, ub, options);
    EXPECT_NE(sink.text, "");

    // verbose adds the progress table, into the same sink.
    RecordingSink table;
    // A new sink keeps the earlier bounds report out of the count below, which asks for more than
    // 200 characters without fixing the table's wording.
    options.output = &table;
    options.verbose = true;
    const Result solved = minimizeRosenbrock(options);
    EXPECT_TRUE(solved.success());
    EXPECT_GT(table.text.size(), 200u);
}
