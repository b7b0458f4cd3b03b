// The solvers' settings as data: defaults that validate, each field out of its
// range named in the message, and the rules of setting them by name.

#include <dezovuvavu/augmentedLagrangian.hpp>
#include "testProblems.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

using namespace dezovuvavu;

namespace {

// NaN fails each ordered comparison, so the range checks must be written to accept good values
// rather than to reject bad ones: "value < 0" would let NaN through.
constexpr Scalar nan = std::numeric_limits<Scalar>::quiet_NaN();

// One way to break a default settings object. Each case spoils a single field, so the expected
// message can come from that field alone, whatever order validate() checks in.
struct FieldCase {
    const char* name;
    // Takes the outer settings even for an inner field, so one signature reaches constraintsTol,
    // safeguards and inner alike.
    std::function<void(AugmentedLagrangianSettings&)> spoil;
    const char* message; // what validate() says
    // Decides what the inner settings must say when asked alone: the same message when true, an
    // empty string when false.
    bool innerField;     // a field of LBFGSBSettings
};

// LBFGSBSettings is reached through the inner settings: its fields are checked
// on their own and as part of the outer settings, which add their own.
class SettingsOutOfRange : public testing::TestWithParam<FieldCase> {};

// Applies the spoiler to fresh defaults and asks both levels for their verdict, which shows that
// the outer check passes an inner message on unchanged.
TEST_P(SettingsOutOfRange, NamedByValidate)
{
    const FieldCase& k = GetParam();
    AugmentedLagrangianSettings settings;
    k.spoil(settings);
    // The whole text is compared, so the lower-case name, the wording of the range and the printed
    // form of the value are all fixed: a pgtol of -1e-3 must appear as -0.001.
    EXPECT_EQ(settings.validate(), k.message);
    // An outer field must not leak into the inner verdict, hence the empty string for those cases.
    EXPECT_EQ(settings.inner.validate(), k.innerField ? k.message : "");
}

// The rows cover both excluded limits, such as a penalty growth of exactly 1, and NaN. The factr
// row spoils tolFun, since factr is tolFun counted in machine epsilons: -epsilon is reported as
// -1. The thread count has a limit at each end, so it gets two rows. The last argument turns the
// case name into the test name, which GoogleTest requires to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Fields, SettingsOutOfRange,
    testing::Values(
        FieldCase{"ConstraintsTolNegative", [](auto& s) { s.constraintsTol = -1; },
                  "constraintstol must be a number >= 0, got -1", false},
        FieldCase{"ConstraintsTolNaN", [](auto& s) { s.constraintsTol = nan; },
                  "constraintstol must be a number >= 0, got nan", false},
        FieldCase{"PenaltyGrowthOne", [](auto& s) { s.safeguards.penaltyGrowth = 1; },
                  "penaltygrowth must be a number > 1, got 1", false},
        FieldCase{"PenaltyGrowthNaN", [](auto& s) { s.safeguards.penaltyGrowth = nan; },
                  "penaltygrowth must be a number > 1, got nan", false},
        FieldCase{"MultiplierBoundZero", [](auto& s) { s.safeguards.multiplierBound = 0; },
                  "multiplierbound must be a number > 0, got 0", false},
        FieldCase{"MultiplierBoundNaN", [](auto& s) { s.safeguards.multiplierBound = nan; },
                  "multiplierbound must be a number > 0, got nan", false},
        FieldCase{"InitialPenaltyNegative", [](auto& s) { s.safeguards.initialPenalty = -2; },
                  "initialpenalty must be a number > 0, got -2", false},
        FieldCase{"InnerTolFactorNaN", [](auto& s) { s.safeguards.innerTolFactor = nan; },
                  "innertolfactor must be a number > 0, got nan", false},
        FieldCase{"SaddleStepZero", [](auto& s) { s.safeguards.saddleStep = 0; },
                  "saddlestep must be a number > 0, got 0", false},
        FieldCase{"ObjectiveScaleZero", [](auto& s) { s.safeguards.objectiveScale = 0; },
                  "objectivescale must be a number > 0, got 0", false},
        FieldCase{"InnerPgtol", [](auto& s) { s.inner.pgtol = -1e-3; },
                  "pgtol must be a number >= 0, got -0.001", true},
        FieldCase{"InnerFactr", [](auto& s) { s.inner.tolFun = -std::numeric_limits<Scalar>::epsilon(); },
                  "factr must be a number >= 0, got -1", true},
        FieldCase{"InnerMaxls", [](auto& s) { s.inner.maxLs = 0; }, "maxls must be a count >= 1, got 0", true},
        FieldCase{"InnerThreadsNone", [](auto& s) { s.inner.threads = 0; },
                  "threads must be a count from 1 to 1024, got 0", true},
        FieldCase{"InnerThreadsTooMany", [](auto& s) { s.inner.threads = 2048; },
                  "threads must be a count from 1 to 1024, got 2048", true},
        FieldCase{"InnerThreadMinSize", [](auto& s) { s.inner.threadMinSize = -1; },
                  "threadminsize must be a count >= 0, got -1", true}),
    [](const testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

// Pins the default values themselves, then checks that a newly built solver carries them. A
// changed default has to be changed here too.
TEST(Settings, DefaultsValidateCleanAndAreThePlainMethods)
{
    const AugmentedLagrangianSettings settings;
    EXPECT_EQ(settings.validate(), "");
    EXPECT_EQ(LBFGSBSettings().validate(), "");
    EXPECT_EQ(settings.constraintsTol, 1e-4);
    EXPECT_EQ(settings.maxIter, 50u);
    EXPECT_FALSE(settings.verbose || settings.progress);
    const AugmentedLagrangianSafeguards& g = settings.safeguards;
    // One disjunction covers these switches: a single one that defaults to on makes it true and
    // fails the test, without telling which one it was.
    EXPECT_FALSE(g.warmPairs || g.inexactInner || g.patientInfeasibility || g.keepBest || g.confirmSolution ||
                 g.saddleCheck || g.shortFirstStep || g.kktTest || g.perConstraintPenalty ||
                 g.freshPairsOnIncrease || g.complementarityProgress || g.convergedRaise || g.stopDiverging);
    EXPECT_EQ(g.penaltyGrowth, 2.0);
    EXPECT_EQ(g.multiplierBound, 1e20);
    EXPECT_EQ(g.initialPenalty, 1.0);
    EXPECT_EQ(g.innerTolFactor, 0.1);
    EXPECT_EQ(g.objectiveScale, 1.0);
    // The solver starts from these defaults; its constructor sets only verbose.
    LambdaConstrainedProblem problem(
        {0.0},
        [](const Scalar* x, Scalar& f, Scalar* g) {
            // The solver is built but not run, so x squared with no constraints is enough of a
            // problem.
            f = x[0] * x[0];
            g[0] = 2 * x[0];
        },
        {}, {}, [](const Scalar*, Scalar*) {}, [](const Scalar*, const Scalar*, Scalar* g) { g[0] = 0; });
    // Verbose is passed as true because the default is false; otherwise the next check could not
    // tell the argument from the default.
    AugmentedLagrangian solver(problem, 5, true);
    EXPECT_TRUE(solver.settings().verbose);
    // Compared with the settings object instead of literals, so the solver cannot drift to
    // defaults of its own.
    EXPECT_EQ(solver.settings().constraintsTol, settings.constraintsTol);
    EXPECT_EQ(solver.settings().maxIter, settings.maxIter);
    EXPECT_EQ(solver.settings().inner.pgtol, LBFGSBSettings().pgtol);
}

// The five names a plain caller has always used take any value; every other
// name refuses one outside its range and leaves the settings as they were.
TEST(Settings, SetParameterChecksRangesExceptUnderThePlainNames)
{
    // Shared by the calls below, which leave it holding values that validate() refuses, such as a
    // constraintsTol of -1.
    AugmentedLagrangianSettings s;
    EXPECT_TRUE(setParameter(s, "constraintsTol", -1));
    EXPECT_EQ(s.constraintsTol, -1);
    EXPECT_TRUE(setParameter(s, "PGTOL", -2));
    EXPECT_EQ(s.inner.pgtol, -2);
    EXPECT_TRUE(setParameter(s, "factr", -1));
    // The value given as factr is multiplied by machine epsilon before it is stored in tolFun.
    EXPECT_EQ(s.inner.tolFun, -std::numeric_limits<Scalar>::epsilon());
    EXPECT_TRUE(setParameter(s, "maxiter", -3));
    // maxIter is unsigned, so a negative request has to end at 0; a plain conversion of -3 would
    // wrap to a huge count.
    EXPECT_EQ(s.maxIter, 0u);
    // NaN is unequal to zero and so turns the switch on.
    EXPECT_TRUE(setParameter(s, "verbose", nan));
    EXPECT_TRUE(s.verbose);

    // Names are given in mixed case while the messages use lower case, which tests the case-blind
    // lookup along with the range.
    const struct {
        const char* name;
        Scalar value;
        const char* message;
    } refused[] = {
        {"penaltyGrowth", 0.5, "penaltygrowth must be a number > 1, got 0.5"},
        {"multiplierBound", -1, "multiplierbound must be a number > 0, got -1"},
        {"initialpenalty", 0, "initialpenalty must be a number > 0, got 0"},
        {"InnerTolFactor", 0, "innertolfactor must be a number > 0, got 0"},
        {"SaddleStep", -1e-2, "saddlestep must be a number > 0, got -0.01"},
        {"ObjectiveScale", -1, "objectivescale must be a number > 0, got -1"},
        {"ExtraPairs", -1, "extrapairs must be a count >= 0, got -1"},
        {"maxls", 0, "maxls must be a count >= 1, got 0"},
        {"MaxFun", -1, "maxfun must be a count >= 0, got -1"},
    };
    for (const auto& k : refused) {
        // Fresh defaults for each row, so a field changed by one refusal cannot be blamed on
        // another.
        AugmentedLagrangianSettings before;
        try {
            setParameter(before, k.name, k.value);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << k.name << " " << k.value << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), k.message);
        }
        // validate() alone would miss a field changed to another legal value, so several fields
        // are also compared with their defaults. innerTolFactor, saddleStep and objectiveScale
        // rely on validate(), which would report the refused value if it had been stored.
        EXPECT_EQ(before.validate(), "") << k.name;
        EXPECT_EQ(before.safeguards.penaltyGrowth, 2.0);
        EXPECT_EQ(before.safeguards.multiplierBound, 1e20);
        EXPECT_EQ(before.safeguards.initialPenalty, 1.0);
        EXPECT_EQ(before.safeguards.extraPairs, 0u);
        EXPECT_EQ(before.inner.maxLs, LBFGSBSettings().maxLs);
        EXPECT_EQ(before.inner.maxFun, LBFGSBSettings().maxFun);
    }

    AugmentedLagrangianSettings unknown;
    // An unknown name returns false instead of throwing, even with a value that would be out of
    // range. Names must match in full: "constraints" begins constraintsTol and "tol" ends pgtol,
    // yet neither may set that field.
    EXPECT_FALSE(setParameter(unknown, "constraints", -1));
    EXPECT_FALSE(setParameter(unknown, "tol", 1));
    EXPECT_EQ(unknown.constraintsTol, 1e-4);
    EXPECT_EQ(unknown.inner.pgtol, LBFGSBSettings().pgtol);

    // The switches take any number; progress is one of them.
    AugmentedLagrangianSettings switches;
    // A switch is on for each nonzero number tried here, negative ones included, with no range
    // check.
    EXPECT_TRUE(setParameter(switches, "Progress", -7));
    EXPECT_TRUE(setParameter(switches, "kkttest", 1));
    EXPECT_TRUE(setParameter(switches, "penaltygrowth", 10));
    EXPECT_TRUE(setParameter(switches, "PerConstraintPenalty", 1));
    EXPECT_TRUE(setParameter(switches, "freshpairsonincrease", 2));
    EXPECT_TRUE(setParameter(switches, "CorrectPairs", 1));
    EXPECT_TRUE(setParameter(switches, "multiplierbound", 1e6));
    EXPECT_TRUE(setParameter(switches, "initialPenalty", 100));
    EXPECT_TRUE(setParameter(switches, "ReuseEvaluations", 3));
    // Counts are rounded to the nearest integer, not cut off: 9.6 is stored as 10.
    EXPECT_TRUE(setParameter(switches, "extrapairs", 9.6));
    EXPECT_TRUE(setParameter(switches, "ComplementarityProgress", 1));
    // A half also means on, so a switch must not be rounded or truncated to an integer first.
    EXPECT_TRUE(setParameter(switches, "convergedraise", 0.5));
    EXPECT_TRUE(setParameter(switches, "StopDiverging", 1));
    EXPECT_TRUE(switches.progress && switches.safeguards.kktTest && switches.safeguards.perConstraintPenalty &&
                switches.safeguards.freshPairsOnIncrease && switches.safeguards.correctPairs &&
                switches.safeguards.reuseEvaluations &&
                switches.safeguards.complementarityProgress && switches.safeguards.convergedRaise &&
                switches.safeguards.stopDiverging);
    EXPECT_EQ(switches.safeguards.penaltyGrowth, 10);
    EXPECT_EQ(switches.safeguards.multiplierBound, 1e6);
    EXPECT_EQ(switches.safeguards.initialPenalty, 100);
    EXPECT_EQ(switches.safeguards.extraPairs, 10u);
    // Switches and numbers set together by name must still form settings that validate.
    EXPECT_EQ(switches.validate(), "");
}

} // namespace
