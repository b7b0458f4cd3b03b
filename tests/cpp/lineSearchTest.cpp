#include <dezovuvavu/detail/lineSearch.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

namespace {

// phi(stp) and phi'(stp) along a search direction.
using Phi = std::function<std::pair<double, double>(double)>;

struct Tolerances {
    double ftol = 1e-3;
    double gtol = 0.9;
    double xtol = 0.1;
    double stpmin = 0.0;
    double stpmax = 1e10;
};

// Drives one search step by step; the caller chooses f and g for every trial
// (and may evaluate somewhere other than at the returned step).
struct Search {
    Tolerances tol;
    double f = 0.0;
    double g = 0.0;
    double stp = 0.0;
    TaskType task = TaskType::START;
    MoreThuenteSearch search;

    TaskType start(double f0, double g0, double stp0)
    {
        f = f0;
        g = g0;
        stp = stp0;
        task = TaskType::START;
        search.dcsrch(f, g, stp, tol.ftol, tol.gtol, tol.xtol, tol.stpmin, tol.stpmax, task);
        return task;
    }

    // Reports phi and phi' at the current stp.
    TaskType next(double fAtStp, double gAtStp)
    {
        f = fAtStp;
        g = gAtStp;
        search.dcsrch(f, g, stp, tol.ftol, tol.gtol, tol.xtol, tol.stpmin, tol.stpmax, task);
        return task;
    }

    // Reports phi and phi' at a step of the caller's choosing.
    TaskType nextAt(double stpEvaluated, double fAtStp, double gAtStp)
    {
        stp = stpEvaluated;
        return next(fAtStp, gAtStp);
    }
};

struct SearchRecord {
    std::vector<double> trials; // every step at which phi was evaluated
    TaskType task = TaskType::START;
    double stp = 0.0;
    double f = 0.0;
    double g = 0.0;
};

// Runs a complete search; stepHook (if set) is called before every dcsrch call.
SearchRecord runSearch(const Phi& phi, double stp0, const Tolerances& tol, std::size_t maxTrials,
                       const std::function<void()>& stepHook = {})
{
    SearchRecord r;
    Search s;
    s.tol = tol;
    const auto [f0, g0] = phi(0.0);
    if (stepHook) stepHook();
    s.start(f0, g0, stp0);
    while (s.task == TaskType::FG && r.trials.size() < maxTrials) {
        r.trials.push_back(s.stp);
        const auto [f, g] = phi(s.stp);
        if (stepHook) stepHook();
        s.next(f, g);
    }
    r.task = s.task;
    r.stp = s.stp;
    r.f = s.f;
    r.g = s.g;
    return r;
}

const Phi linearPhi = [](double a) { return std::make_pair(-a, -1.0); };

// Minimum at a = 10, reached by extrapolation from a = 1 and then bracketing.
const Phi farQuadratic = [](double a) { return std::make_pair((a - 10.0) * (a - 10.0), 2.0 * (a - 10.0)); };

// 2-D Rosenbrock function along the steepest-descent direction at (-1.2, 1).
std::pair<double, double> rosenbrockPhi(double a)
{
    const double x0 = -1.2, y0 = 1.0;
    const double gx0 = -400.0 * x0 * (y0 - x0 * x0) - 2.0 * (1.0 - x0);
    const double gy0 = 200.0 * (y0 - x0 * x0);
    const double dx = -gx0, dy = -gy0;
    const double x = x0 + a * dx, y = y0 + a * dy;
    const double f = 100.0 * (y - x * x) * (y - x * x) + (1.0 - x) * (1.0 - x);
    const double gx = -400.0 * x * (y - x * x) - 2.0 * (1.0 - x);
    const double gy = 200.0 * (y - x * x);
    return {f, gx * dx + gy * dy};
}

// ---------------------------------------------------------------------------
// Start checks

struct StartErrorCase {
    const char* name;
    double g;
    double stp;
    Tolerances tol;
    const char* messages;
};

class LineSearchStartError : public testing::TestWithParam<StartErrorCase> {};

TEST_P(LineSearchStartError, ReportsEveryFailedCheckInOrderAndLeavesStepAlone)
{
    const StartErrorCase& c = GetParam();
    double f = 3.0, g = c.g, stp = c.stp;
    TaskType task = TaskType::START;
    MoreThuenteSearch search;
    testing::internal::CaptureStderr();
    search.dcsrch(f, g, stp, c.tol.ftol, c.tol.gtol, c.tol.xtol, c.tol.stpmin, c.tol.stpmax, task);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(task, TaskType::ERROR);
    EXPECT_EQ(err, c.messages);
    EXPECT_EQ(stp, c.stp);
    EXPECT_EQ(f, 3.0);
    EXPECT_EQ(g, c.g);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSearchStartError,
    testing::Values(
        StartErrorCase{"ZeroSlope", 0.0, 1.0, {}, "ERROR: INITIAL G >= ZERO\n"},
        StartErrorCase{"StepAboveMaxAndAscent", 1.0, 2.0, {1e-3, 0.9, 0.1, 0.0, 1.5},
                       "ERROR: STP > STPMAX\nERROR: INITIAL G >= ZERO\n"},
        StartErrorCase{"StepBelowMin", -1.0, 0.5, {1e-3, 0.9, 0.1, 1.0, 2.0}, "ERROR: STP < STPMIN\n"},
        StartErrorCase{"NegativeFtol", -1.0, 1.0, {-1e-3, 0.9, 0.1, 0.0, 2.0}, "ERROR: FTOL < ZERO\n"},
        StartErrorCase{"NegativeGtol", -1.0, 1.0, {1e-3, -0.9, 0.1, 0.0, 2.0}, "ERROR: GTOL < ZERO\n"},
        StartErrorCase{"NegativeXtol", -1.0, 1.0, {1e-3, 0.9, -0.1, 0.0, 2.0}, "ERROR: XTOL < ZERO\n"},
        StartErrorCase{"NegativeStpmin", -1.0, 1.0, {1e-3, 0.9, 0.1, -1.0, 2.0}, "ERROR: STPMIN < ZERO\n"},
        // stp = 1.5 lies outside the empty range [2, 1] on both sides.
        StartErrorCase{"StpmaxBelowStpmin", -1.0, 1.5, {1e-3, 0.9, 0.1, 2.0, 1.0},
                       "ERROR: STP < STPMIN\nERROR: STP > STPMAX\nERROR: STPMAX < STPMIN\n"},
        StartErrorCase{"EverythingWrong", 0.5, -1.5, {-1.0, -1.0, -1.0, -1.0, -2.0},
                       "ERROR: STP < STPMIN\nERROR: STP > STPMAX\nERROR: INITIAL G >= ZERO\n"
                       "ERROR: FTOL < ZERO\nERROR: GTOL < ZERO\nERROR: XTOL < ZERO\n"
                       "ERROR: STPMIN < ZERO\nERROR: STPMAX < STPMIN\n"}),
    [](const testing::TestParamInfo<StartErrorCase>& info) { return std::string(info.param.name); });

struct ValidStartCase {
    const char* name;
    double stp;
    Tolerances tol;
};

class LineSearchValidStart : public testing::TestWithParam<ValidStartCase> {};

TEST_P(LineSearchValidStart, AsksForTheFirstTrialAtTheCallersStep)
{
    const ValidStartCase& c = GetParam();
    Search s;
    s.tol = c.tol;
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.start(2.0, -1e-12, c.stp), TaskType::FG);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s.stp, c.stp);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineSearchValidStart,
                         testing::Values(ValidStartCase{"Typical", 1.0, {}},
                                         ValidStartCase{"AtStpmax", 2.0, {1e-3, 0.9, 0.1, 0.0, 2.0}},
                                         ValidStartCase{"AtStpmin", 0.5, {1e-3, 0.9, 0.1, 0.5, 2.0}},
                                         ValidStartCase{"ZeroTolerancesDegenerateRange", 1.0, {0.0, 0.0, 0.0, 1.0, 1.0}}),
                         [](const testing::TestParamInfo<ValidStartCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Search paths

// On a line no trial meets the curvature condition: every step extrapolates to
// the upper limit stp + 4 (stp - stx), giving (4^k - 1) / 3, until the cap
// stpmax is reached, where the sufficient decrease counts as convergence.
TEST(LineSearch, LinearFunctionExtrapolatesToStpmax)
{
    std::vector<double> expected;
    for (double s = 1.0; s < 1e10; s = 4.0 * s + 1.0) expected.push_back(s);
    expected.push_back(1e10);
    ASSERT_EQ(expected.size(), 18u);
    ASSERT_EQ(expected[3], 85.0);

    testing::internal::CaptureStderr();
    const SearchRecord r = runSearch(linearPhi, 1.0, {}, 100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "STP = STPMAX\n");
    EXPECT_EQ(r.task, TaskType::CONVERGENCE);
    EXPECT_EQ(r.trials, expected);
    EXPECT_EQ(r.stp, 1e10);
}

TEST(LineSearch, ExactMinimizerAsFirstTrialConverges)
{
    // phi(a) = (a - 1)^2 - 1: phi(1) = -1 is below the bound and phi'(1) = 0.
    Search s;
    ASSERT_EQ(s.start(0.0, -2.0, 1.0), TaskType::FG);
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.next(-1.0, 0.0), TaskType::CONVERGENCE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s.stp, 1.0);
}

// Convergence tolerates an excess of 1e-6 (|ftest| + 1) over the bound ftest.
// With phi(0) = 3, phi'(0) = -1, ftol = 0.1 and stp = 10 the bound is ftest = 2
// and the allowance 3e-6, clearly apart from 2e-6 (no "+ 1") and from 4e-6
// (measured against phi(0)).
struct ToleranceCase {
    const char* name;
    double excess; // f - ftest in units of 1e-6 (|ftest| + 1)
    double g;
    TaskType expected;
};

class LineSearchConvergenceTest : public testing::TestWithParam<ToleranceCase> {};

TEST_P(LineSearchConvergenceTest, ToleratesSmallExcessOverBound)
{
    const ToleranceCase& c = GetParam();
    Search s;
    s.tol = {0.1, 0.9, 0.1, 0.0, 100.0};
    ASSERT_EQ(s.start(3.0, -1.0, 10.0), TaskType::FG);
    const double ftest = 3.0 + 10.0 * (0.1 * -1.0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.next(ftest + c.excess * 1e-6 * (std::fabs(ftest) + 1.0), c.g), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (c.expected == TaskType::CONVERGENCE) {
        EXPECT_EQ(s.stp, 10.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LineSearchConvergenceTest,
                         testing::Values(ToleranceCase{"WithinBound", -1.0, 0.0, TaskType::CONVERGENCE},
                                         ToleranceCase{"SlightlyAboveBound", 0.9, 0.0, TaskType::CONVERGENCE},
                                         ToleranceCase{"TooFarAboveBound", 1.1, 0.0, TaskType::FG},
                                         ToleranceCase{"CurvatureBoundaryPositive", 0.0, 0.9, TaskType::CONVERGENCE},
                                         ToleranceCase{"CurvatureBoundaryNegative", 0.0, -0.9, TaskType::CONVERGENCE},
                                         ToleranceCase{"SlopeTooPositive", 0.0, 0.95, TaskType::FG},
                                         ToleranceCase{"SlopeTooNegative", 0.0, -0.95, TaskType::FG}),
                         [](const testing::TestParamInfo<ToleranceCase>& info) { return std::string(info.param.name); });

// Trials at the ends of the allowed range: phi(0) = 0, phi'(0) = -1, ftol = 1e-3,
// gtol = 0.9, so at stp = 2 the bound is ftest = -0.002 and gtest = -0.001.
struct RangeEndCase {
    const char* name;
    bool atStpmax; // trial at stpmax = 2, else at stpmin = 2 (with stpmax = 10)
    double f;
    double g;
    TaskType expected;
    const char* message;
};

class LineSearchRangeEnd : public testing::TestWithParam<RangeEndCase> {};

TEST_P(LineSearchRangeEnd, ReportsTrialAtRangeEnd)
{
    const RangeEndCase& c = GetParam();
    Search s;
    s.tol = c.atStpmax ? Tolerances{1e-3, 0.9, 0.1, 0.0, 2.0} : Tolerances{1e-3, 0.9, 0.1, 2.0, 10.0};
    ASSERT_EQ(s.start(0.0, -1.0, 2.0), TaskType::FG);
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.next(c.f, c.g), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    if (c.expected != TaskType::FG) {
        EXPECT_EQ(s.stp, 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSearchRangeEnd,
    testing::Values(
        // Sufficient decrease at stpmax, still descending steeply: accepted.
        RangeEndCase{"StpmaxSteepDescent", true, -5.0, -3.0, TaskType::CONVERGENCE, "STP = STPMAX\n"},
        RangeEndCase{"StpmaxAtGtest", true, -0.002, -0.001, TaskType::CONVERGENCE, "STP = STPMAX\n"},
        // Slope above gtest: only the ordinary test can accept, silently.
        RangeEndCase{"StpmaxFlatSlope", true, -5.0, -0.0005, TaskType::CONVERGENCE, ""},
        RangeEndCase{"StpmaxRisingSteeply", true, -5.0, 5.0, TaskType::FG, ""},
        RangeEndCase{"StpmaxNoDecrease", true, 1.0, -3.0, TaskType::FG, ""},
        RangeEndCase{"StpminNoDecrease", false, 1.0, -3.0, TaskType::WARNING, "STP = STPMIN\n"},
        RangeEndCase{"StpminRising", false, -5.0, 2.0, TaskType::WARNING, "STP = STPMIN\n"},
        RangeEndCase{"StpminDescending", false, -5.0, -3.0, TaskType::FG, ""},
        // The stpmin message is printed, but the convergence test decides last.
        RangeEndCase{"StpminButConverged", false, -5.0, 0.0, TaskType::CONVERGENCE, "STP = STPMIN\n"}),
    [](const testing::TestParamInfo<RangeEndCase>& info) { return std::string(info.param.name); });

// A first trial far above phi(0) brackets [0, 1]; with xtol = 1 the bracket is
// already too narrow, so the routine falls back to the best step stx = 0. There
// the trial sits on the bracket end and the xtol test holds: both messages are
// printed, and the final task depends only on the convergence test.
struct NarrowBracketCase {
    const char* name;
    double gtol;
    TaskType expected;
};

class LineSearchNarrowBracket : public testing::TestWithParam<NarrowBracketCase> {};

TEST_P(LineSearchNarrowBracket, FallsBackToBestStepAndReports)
{
    const NarrowBracketCase& c = GetParam();
    Search s;
    s.tol = {1e-3, c.gtol, 1.0, 0.0, 10.0};
    ASSERT_EQ(s.start(0.0, -1.0, 1.0), TaskType::FG);
    testing::internal::CaptureStderr();
    const TaskType first = s.next(1.0, 2.0);
    const double fallback = s.stp;
    const TaskType second = s.next(0.0, -1.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ROUNDING ERRORS PREVENT PROGRESS\nXTOL TEST SATISFIED\n");
    EXPECT_EQ(first, TaskType::FG);
    EXPECT_EQ(fallback, 0.0);
    EXPECT_EQ(second, c.expected);
    EXPECT_EQ(s.stp, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineSearchNarrowBracket,
                         testing::Values(NarrowBracketCase{"Warning", 0.1, TaskType::WARNING},
                                         NarrowBracketCase{"ConvergenceOverridesWarnings", 1.0, TaskType::CONVERGENCE}),
                         [](const testing::TestParamInfo<NarrowBracketCase>& info) { return std::string(info.param.name); });

TEST(LineSearch, TrialOutsideBracketWarnsOfRoundingErrors)
{
    // xtol = 0 keeps the bracket [0, 1] alive; the caller then evaluates at its end.
    Search s;
    s.tol = {1e-3, 0.1, 0.0, 0.0, 10.0};
    ASSERT_EQ(s.start(0.0, -1.0, 1.0), TaskType::FG);
    ASSERT_EQ(s.next(1.0, 2.0), TaskType::FG);
    EXPECT_GT(s.stp, 0.0);
    EXPECT_LT(s.stp, 1.0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.nextAt(1.0, 1.0, 2.0), TaskType::WARNING);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ROUNDING ERRORS PREVENT PROGRESS\n");
    EXPECT_EQ(s.stp, 1.0);
}

// While the first stage lasts, a trial that lowers phi but misses the
// sufficient-decrease bound is judged on psi(a) = phi(a) - phi(0) - ftol a phi'(0).
// With phi(0) = 0, phi'(0) = -1, ftol = 0.5: phi(1) = -0.25, phi'(1) = -0.75 keeps
// descending, but psi(1) = 0.25 > psi(0) brackets the minimum. The next trial is
// the minimizer of the cubic Hermite interpolant of psi through (0, 0, -0.5) and
// (1, 0.25, -0.25), psi(t) = -1.25 t^3 + 2 t^2 - 0.5 t, i.e. t = (4 - sqrt(8.5)) / 7.5.
TEST(LineSearch, FirstStageStepsOnAuxiliaryFunction)
{
    Search s;
    s.tol = {0.5, 0.1, 0.1, 0.0, 10.0};
    ASSERT_EQ(s.start(0.0, -1.0, 1.0), TaskType::FG);
    EXPECT_EQ(s.next(-0.25, -0.75), TaskType::FG);
    EXPECT_NEAR(s.stp, (4.0 - std::sqrt(8.5)) / 7.5, 1e-14);
}

// Before a bracket is found each new trial lies at least 1.1 times the last
// advance beyond the current step. Trial 1 on -a + a^2/4 predicts its minimizer
// a = 2 exactly. At 2 the caller reports a slope flattening a little faster, so
// both cubic and secant propose 2.25, short of the lower limit 2 + 1.1 (2 - 1).
TEST(LineSearch, ExtrapolationAdvancesAtLeastByLowerFactor)
{
    Search s;
    s.tol = {1e-3, 0.01, 0.1, 0.0, 100.0};
    ASSERT_EQ(s.start(0.0, -1.0, 1.0), TaskType::FG);
    ASSERT_EQ(s.next(-0.75, -0.5), TaskType::FG);
    ASSERT_NEAR(s.stp, 2.0, 1e-12);
    EXPECT_EQ(s.next(-1.05, -0.1), TaskType::FG);
    EXPECT_NEAR(s.stp, 3.1, 1e-9);
}

// The first bracket is only bisected if it is wider than 1.32 (stpmax - stpmin),
// which cannot happen: a bracket [0, 1] inside [0, 1.2] keeps the interpolated
// step. The Hermite cubic through (0, 0, -1) and (1, 1, 10), 7t^3 - 5t^2 - t, has
// its minimizer at (10 + sqrt(184)) / 42, farther from 0 than the minimizer 1/4
// of the quadratic through (0, 0, -1) and (1, 1), so the two are averaged.
TEST(LineSearch, FirstBracketSpanningRangeIsInterpolated)
{
    Search s;
    s.tol = {1e-3, 0.1, 1e-3, 0.0, 1.2};
    ASSERT_EQ(s.start(0.0, -1.0, 1.0), TaskType::FG);
    EXPECT_EQ(s.next(1.0, 10.0), TaskType::FG);
    EXPECT_NEAR(s.stp, ((10.0 + std::sqrt(184.0)) / 42.0 + 0.25) / 2.0, 1e-14);
}

// Bracket [0, 1] from a high first trial, then the caller creeps along from the
// low end: stx moves to 0.01, 0.02, 0.03 while sty stays at 1. The bracket width
// must shrink by 0.66 over two steps; it does not, so from the second creeping
// step on the routine bisects [stx, sty], the width history advancing every call.
TEST(LineSearch, SlowlyShrinkingBracketIsBisected)
{
    Search s;
    s.tol = {1e-3, 0.1, 1e-3, 0.0, 100.0};
    ASSERT_EQ(s.start(0.0, -1.0, 1.0), TaskType::FG);
    ASSERT_EQ(s.next(1.0, 10.0), TaskType::FG); // widths: 200 -> 100 -> 1

    ASSERT_EQ(s.nextAt(0.01, -0.01, -1.0), TaskType::FG); // 0.99 < 0.66 * 100: interpolate
    EXPECT_GT(std::fabs(s.stp - 0.505), 0.01);

    ASSERT_EQ(s.nextAt(0.02, -0.02, -1.0), TaskType::FG); // 0.98 >= 0.66 * 1: bisect
    EXPECT_NEAR(s.stp, 0.51, 1e-15);

    ASSERT_EQ(s.nextAt(0.03, -0.03, -1.0), TaskType::FG); // 0.97 >= 0.66 * 0.99: bisect
    EXPECT_NEAR(s.stp, 0.515, 1e-15);
}

// ---------------------------------------------------------------------------
// Complete searches on smooth functions

struct SmoothCase {
    const char* name;
    Phi phi;
    double stp0;
    double ftol;
    double gtol;
    std::size_t maxTrials;
};

class LineSearchSmooth : public testing::TestWithParam<SmoothCase> {};

TEST_P(LineSearchSmooth, ConvergesToStrongWolfeStep)
{
    const SmoothCase& c = GetParam();
    const Tolerances tol{c.ftol, c.gtol, 0.1, 0.0, 1e10};
    const auto [f0, g0] = c.phi(0.0);
    testing::internal::CaptureStderr();
    const SearchRecord r = runSearch(c.phi, c.stp0, tol, 100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(r.task, TaskType::CONVERGENCE);
    EXPECT_LE(r.trials.size(), c.maxTrials);
    ASSERT_FALSE(r.trials.empty());
    EXPECT_EQ(r.stp, r.trials.back());
    for (double t : r.trials) {
        EXPECT_GT(t, 0.0);
        EXPECT_LE(t, tol.stpmax);
    }
    const auto [f, g] = c.phi(r.stp);
    EXPECT_LE(f, f0 + c.ftol * r.stp * g0);
    EXPECT_LE(std::fabs(g), c.gtol * std::fabs(g0));
}

// phi(a) = -a / (a^2 + 2): minimum at sqrt(2), flat far away.
const Phi rational = [](double a) {
    const double q = a * a + 2.0;
    return std::make_pair(-a / q, (a * a - 2.0) / (q * q));
};

// phi(a) = a^4 - 4 a: minimum at 1, steep beyond it.
const Phi quartic = [](double a) { return std::make_pair(a * a * a * a - 4.0 * a, 4.0 * a * a * a - 4.0); };

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSearchSmooth,
    testing::Values(SmoothCase{"RationalTinyStep", rational, 1e-3, 1e-3, 0.1, 15},
                    SmoothCase{"RationalUnitStep", rational, 1.0, 1e-3, 0.1, 15},
                    SmoothCase{"RationalHugeStep", rational, 1e3, 1e-3, 0.1, 15},
                    SmoothCase{"QuarticTinyStep", quartic, 1e-3, 1e-3, 0.1, 15},
                    SmoothCase{"QuarticHugeStep", quartic, 1e3, 1e-3, 0.1, 25},
                    SmoothCase{"QuarticLooseCurvature", quartic, 10.0, 1e-3, 0.9, 15},
                    SmoothCase{"RosenbrockUnitStep", rosenbrockPhi, 1.0, 1e-3, 0.9, 25},
                    SmoothCase{"RosenbrockTightCurvature", rosenbrockPhi, 1.0, 1e-3, 0.1, 25},
                    SmoothCase{"RosenbrockTinyStep", rosenbrockPhi, 1e-6, 1e-3, 0.1, 25},
                    SmoothCase{"FarQuadratic", farQuadratic, 1.0, 1e-3, 0.1, 15}),
    [](const testing::TestParamInfo<SmoothCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Search state

// A search abandoned while bracketed and in its second stage must leave no
// trace: the unbracketed extrapolation of the next search depends on a full reset.
TEST(LineSearch, StartAfterAbandonedSearchBehavesLikeFreshSearch)
{
    const Tolerances tol{1e-3, 0.1, 0.1, 0.0, 1e10};
    const SearchRecord reference = runSearch(rational, 1e-3, tol, 100);
    ASSERT_EQ(reference.task, TaskType::CONVERGENCE);
    ASSERT_GE(reference.trials.size(), 4u);

    // The quartic from a = 3 rises steeply (phi(3) = 69): bracketed at once.
    // Stop after two trials, tight tolerances keeping the search open.
    const SearchRecord abandoned = runSearch(quartic, 3.0, {1e-3, 1e-6, 1e-6, 0.0, 50.0}, 2);
    ASSERT_EQ(abandoned.task, TaskType::FG);

    const SearchRecord again = runSearch(rational, 1e-3, tol, 100);
    EXPECT_EQ(again.task, reference.task);
    EXPECT_EQ(again.trials, reference.trials);
}

// Each search object carries its own state: two searches whose calls strictly
// alternate between two threads produce the same trials as when run alone.
TEST(LineSearch, InterleavedSearchesOnDifferentThreadsAreIndependent)
{
    const Tolerances tol{1e-3, 0.1, 0.1, 0.0, 1e10};
    testing::internal::CaptureStderr();
    const SearchRecord linearAlone = runSearch(linearPhi, 1.0, {}, 100);
    const SearchRecord rosenbrockAlone = runSearch(rosenbrockPhi, 1.0, tol, 100);
    testing::internal::GetCapturedStderr();
    ASSERT_GE(rosenbrockAlone.trials.size(), 3u);

    // Turn-taking: thread i makes a call only on its turn, then hands over; a
    // finished thread keeps handing over until the other one is done too.
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;
    bool done[2] = {false, false};
    auto waitTurn = [&](int i) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return turn == i || done[1 - i]; });
    };
    auto passTurn = [&](int i) {
        {
            std::lock_guard<std::mutex> lock(m);
            turn = 1 - i;
        }
        cv.notify_all();
    };
    auto finish = [&](int i) {
        {
            std::lock_guard<std::mutex> lock(m);
            done[i] = true;
            turn = 1 - i;
        }
        cv.notify_all();
    };

    SearchRecord linearThreaded, rosenbrockThreaded;
    testing::internal::CaptureStderr();
    std::thread t0([&] {
        bool first = true;
        linearThreaded = runSearch(linearPhi, 1.0, {}, 100, [&] {
            if (!first) passTurn(0);
            first = false;
            waitTurn(0);
        });
        finish(0);
    });
    std::thread t1([&] {
        bool first = true;
        rosenbrockThreaded = runSearch(rosenbrockPhi, 1.0, tol, 100, [&] {
            if (!first) passTurn(1);
            first = false;
            waitTurn(1);
        });
        finish(1);
    });
    t0.join();
    t1.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "STP = STPMAX\n");

    EXPECT_EQ(linearThreaded.task, linearAlone.task);
    EXPECT_EQ(linearThreaded.trials, linearAlone.trials);
    EXPECT_EQ(rosenbrockThreaded.task, rosenbrockAlone.task);
    EXPECT_EQ(rosenbrockThreaded.trials, rosenbrockAlone.trials);
}

// ---------------------------------------------------------------------------
// Single safeguarded steps. Function values and slopes are sampled from
// polynomials whose minimizers are known, so the cubic and secant candidates
// can be written down in closed form.

struct StepCase {
    const char* name;
    double stx, fx, dx, sty, fy, dy, stp, fp, dp;
    bool brackt;
    double stpmin, stpmax;
    // Expected interval and trial after the step.
    double stxNew, styNew, stpNew;
    bool bracktNew;
};

class LineSearchStep : public testing::TestWithParam<StepCase> {};

TEST_P(LineSearchStep, ChoosesSafeguardedTrial)
{
    const StepCase& c = GetParam();
    double stx = c.stx, fx = c.fx, dx = c.dx, sty = c.sty, fy = c.fy, dy = c.dy, stp = c.stp;
    bool brackt = c.brackt;
    dcstep(stx, fx, dx, sty, fy, dy, stp, c.fp, c.dp, brackt, c.stpmin, c.stpmax);
    EXPECT_NEAR(stp, c.stpNew, 1e-12);
    EXPECT_EQ(brackt, c.bracktNew);
    // The endpoints move as a whole: (step, value, slope) triples.
    auto expectEndpoint = [&](double st, double f, double d, double expected) {
        if (expected == c.stx) {
            EXPECT_EQ(st, c.stx);
            EXPECT_EQ(f, c.fx);
            EXPECT_EQ(d, c.dx);
        } else if (expected == c.sty) {
            EXPECT_EQ(st, c.sty);
            EXPECT_EQ(f, c.fy);
            EXPECT_EQ(d, c.dy);
        } else {
            EXPECT_EQ(st, c.stp);
            EXPECT_EQ(f, c.fp);
            EXPECT_EQ(d, c.dp);
        }
    };
    expectEndpoint(stx, fx, dx, c.stxNew);
    expectEndpoint(sty, fy, dy, c.styNew);
}

// Polynomials used below (values at the listed steps written out):
//   p1(a) = a^3 - a               minimizer 1/sqrt(3)
//   p2(a) = -a + 2a^2 - a^3/3     local minimizer 2 - sqrt(3)
//   p3(a) = -a + a^3/12           minimizer 2
//   p4(a) = a^3 - a^2 - a         minimizer 1
//   p5(a) = -7a^3/6 + 2a^2 - a    local minimizer (4 - sqrt(2)) / 7, unbounded below for a > 1
const double kInvSqrt3 = 1.0 / std::sqrt(3.0);

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSearchStep,
    testing::Values(
        // Higher value: the cubic minimizer 1/sqrt(3) is farther from stx than
        // the minimizer 1/4 of the quadratic matching fx, dx and fp, so their
        // average is taken.
        StepCase{"HigherValueAverages", 0, 0, -1, 0, 0, -1, 2, 6, 11, false, 0, 10, 0, 2,
                 (kInvSqrt3 + 0.25) / 2.0, true},
        // Opposite slopes, cubic 2 - sqrt(3) farther from stp than the secant 2/7.
        StepCase{"OppositeSlopesCubic", 0, 0, -1, 0, 0, -1, 0.5, -1.0 / 24.0, 0.75, false, 0, 10, 0.5, 0,
                 2.0 - std::sqrt(3.0), true},
        // Opposite slopes, secant 1/3 farther from stp than the cubic 1/sqrt(3).
        StepCase{"OppositeSlopesSecant", 0, 0, -1, 0, 0, -1, 1, 0, 2, false, 0, 10, 1, 0, 1.0 / 3.0, true},
        // Slope shrinking, unbracketed: the farther of cubic 2 and secant 4.
        StepCase{"ShrinkingSlopeExtrapolates", 0, 0, -1, 0, 0, -1, 1, -11.0 / 12.0, -0.75, false, 1.1, 5, 1, 0, 4,
                 false},
        // Slope shrinking, but the cubic p5 decreases for ever beyond stp (its
        // local minimizer lies behind): extrapolate to the limit, not the secant 2.
        StepCase{"ShrinkingSlopeCubicWithoutMinimizerAhead", 0, 0, -1, 0, 0, -1, 1, -1.0 / 6.0, -0.5, false, 1.1,
                 10, 1, 0, 10, false},
        StepCase{"ShrinkingSlopeClampedToStpmax", 0, 0, -1, 0, 0, -1, 1, -11.0 / 12.0, -0.75, false, 1.1, 3, 1, 0,
                 3, false},
        // Slope shrinking, bracketed: the nearer, cubic 2, unless beyond
        // stp + 0.66 (sty - stp).
        StepCase{"ShrinkingSlopeBracketed", 0, 0, -1, 10, 73.33, 24, 1, -11.0 / 12.0, -0.75, true, 0, 10, 1, 10, 2,
                 true},
        StepCase{"ShrinkingSlopeBracketedCapped", 0, 0, -1, 2.5, -1.1979166666666667, 0.5625, 1, -11.0 / 12.0, -0.75,
                 true, 0, 2.5, 1, 2.5, 1.0 + 0.66 * 1.5, true},
        // Slope growing, bracketed: cubic through stp and sty, exact for p4.
        StepCase{"GrowingSlopeBracketed", 0, 0, -1, 2, 2, 7, 0.2, -0.232, -1.28, true, 0, 2, 0.2, 2, 1, true},
        // Slope growing, unbracketed: jump to the limit on the side of the step.
        StepCase{"GrowingSlopeUnbracketed", 0, 0, -1, 0, 0, -1, 0.2, -0.232, -1.28, false, 0.22, 1.0, 0.2, 0, 1.0,
                 false},
        StepCase{"GrowingSlopeUnbracketedBackwards", 1, -1, 1, 1, -1, 1, 0.5, -1.2, 1.5, false, 0.1, 0.45, 0.5, 1,
                 0.1, false}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

} // namespace
