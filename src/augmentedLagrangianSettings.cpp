// The augmented-Lagrangian solver's settings: parameter names, ranges, checks.

#include <dezovuvavu/augmentedLagrangianSettings.hpp>
#include "parameters.hpp"

#include <sstream>
#include <stdexcept>
#include <utility>

namespace dezovuvavu {

using namespace detail;

namespace {

// "name must be range, got value".
std::string outOfRange(const char* name, const char* range, Scalar value)
{
    // The stream keeps its default six significant digits, so the value in the message can be
    // rounded: a growth factor of 0.9999999 is reported as "got 1".
    std::ostringstream text;
    text << name << " must be " << range << ", got " << value;
    return text.str();
}

// The on/off safeguard a parameter name (in lower case) stands for, or null.
bool* safeguardFlag(AugmentedLagrangianSafeguards& safeguards, const std::string& name)
{
    using Flag = bool AugmentedLagrangianSafeguards::*;
    // Pointers to members, not to one object's fields, so the one static table serves whichever
    // safeguards object is passed in. The keys must be in lower case, since the lookup compares
    // them exactly. A new switch needs a row here to be settable by name.
    static const std::pair<const char*, Flag> flags[] = {
        {"warmpairs", &AugmentedLagrangianSafeguards::warmPairs},
        {"inexactinner", &AugmentedLagrangianSafeguards::inexactInner},
        {"patientinfeasibility", &AugmentedLagrangianSafeguards::patientInfeasibility},
        {"keepbest", &AugmentedLagrangianSafeguards::keepBest},
        {"confirmsolution", &AugmentedLagrangianSafeguards::confirmSolution},
        {"saddlecheck", &AugmentedLagrangianSafeguards::saddleCheck},
        {"shortfirststep", &AugmentedLagrangianSafeguards::shortFirstStep},
        {"kkttest", &AugmentedLagrangianSafeguards::kktTest},
        {"perconstraintpenalty", &AugmentedLagrangianSafeguards::perConstraintPenalty},
        {"freshpairsonincrease", &AugmentedLagrangianSafeguards::freshPairsOnIncrease},
        {"correctpairs", &AugmentedLagrangianSafeguards::correctPairs},
        {"reuseevaluations", &AugmentedLagrangianSafeguards::reuseEvaluations},
        {"complementarityprogress", &AugmentedLagrangianSafeguards::complementarityProgress},
        {"convergedraise", &AugmentedLagrangianSafeguards::convergedRaise},
        {"stopdiverging", &AugmentedLagrangianSafeguards::stopDiverging},
    };
    // The result points into the caller's object, so writing through it changes that object's
    // setting.
    for (const auto& flag : flags)
        if (name == flag.first) return &(safeguards.*flag.second);
    // Null lets the else-if chain in apply() move on to the numeric names.
    return nullptr;
}

// The names a plain caller has always set without a range check.
bool isPlainName(const std::string& name)
{
    // For these names setParameter() throws no range error. A "constraintstol" of -1 is stored as
    // given, and AugmentedLagrangianSettings::validate() is what reports it.
    return name == "pgtol" || name == "factr" || name == "constraintstol" || name == "maxiter" || name == "verbose";
}

// Applies a name already in lower case; false for an unknown one.
bool apply(AugmentedLagrangianSettings& settings, const std::string& parameter, Scalar value)
{
    if (parameter == "constraintstol") {
        settings.constraintsTol = value;
    } else if (parameter == "maxiter") {
        settings.maxIter = toIterationCount(value);
    } else if (parameter == "verbose") {
        // Zero switches off and any other number switches on, so 0.5 and -1 both mean on. The
        // other switches below follow the same rule.
        settings.verbose = value != 0;
    } else if (parameter == "progress") {
        settings.progress = value != 0;
    } else if (bool* flag = safeguardFlag(settings.safeguards, parameter)) {
        *flag = value != 0;
    } else if (parameter == "penaltygrowth") {
        settings.safeguards.penaltyGrowth = value;
    } else if (parameter == "multiplierbound") {
        settings.safeguards.multiplierBound = value;
    } else if (parameter == "initialpenalty") {
        settings.safeguards.initialPenalty = value;
    } else if (parameter == "innertolfactor") {
        settings.safeguards.innerTolFactor = value;
    } else if (parameter == "saddlestep") {
        settings.safeguards.saddleStep = value;
    } else if (parameter == "objectivescale") {
        settings.safeguards.objectiveScale = value;
    } else if (parameter == "extrapairs") {
        settings.safeguards.extraPairs = toIterationCount(value);
    } else {
        // The rest belongs to the inner solver ("pgtol", "factr", "maxls", ...),
        // but not its iteration limit, whose name the outer loop uses.
        return setParameter(settings.inner, parameter, value);
    }
    // Reached only when one of the outer loop's own names matched; for the rest the inner solver's
    // answer decides.
    return true;
}

} // namespace

// Returns the first range error found, or an empty string if there is none. It asks the same range
// function as setParameter(), so fields assigned directly meet the same limits as those set by
// name.
std::string AugmentedLagrangianSafeguards::validate() const
{
    if (const char* range = augmentedLagrangianParameterRange("penaltygrowth", penaltyGrowth))
        return outOfRange("penaltygrowth", range, penaltyGrowth);
    if (const char* range = augmentedLagrangianParameterRange("multiplierbound", multiplierBound))
        return outOfRange("multiplierbound", range, multiplierBound);
    if (const char* range = augmentedLagrangianParameterRange("initialpenalty", initialPenalty))
        return outOfRange("initialpenalty", range, initialPenalty);
    if (const char* range = augmentedLagrangianParameterRange("innertolfactor", innerTolFactor))
        return outOfRange("innertolfactor", range, innerTolFactor);
    if (const char* range = augmentedLagrangianParameterRange("saddlestep", saddleStep))
        return outOfRange("saddlestep", range, saddleStep);
    if (const char* range = augmentedLagrangianParameterRange("objectivescale", objectiveScale))
        return outOfRange("objectivescale", range, objectiveScale);
    return std::string();
}

std::string AugmentedLagrangianSettings::validate() const
{
    if (const char* range = augmentedLagrangianParameterRange("constraintstol", constraintsTol))
        return outOfRange("constraintstol", range, constraintsTol);
    // The negated comparison also catches NaN, which a plain "tolerance < 0.0" would let through.
    // An empty list passes.
    for (const Scalar tolerance : constraintTolerances)
        if (!(tolerance >= 0.0)) return outOfRange("constraint tolerances", "numbers >= 0", tolerance);
    std::string error = safeguards.validate();
    // The inner solver's settings are checked only once the safeguards have passed, so an earlier
    // message is not overwritten.
    if (error.empty()) error = inner.validate();
    return error;
}

// The range check comes before any assignment, so a value that is out of range throws and leaves
// the settings as they were. The result is false for a name that neither the outer loop nor the
// inner solver knows.
bool setParameter(AugmentedLagrangianSettings& settings, std::string parameter, Scalar value)
{
    parameter = lowerCase(std::move(parameter));
    if (!isPlainName(parameter))
        if (const char* range = augmentedLagrangianParameterRange(parameter, value))
            throw std::invalid_argument(outOfRange(parameter.c_str(), range, value));
    return apply(settings, parameter, value);
}

// Returns null for an acceptable value, otherwise the text that completes "must be ...". The tests
// here ask whether the value is good, so NaN fails each of them, while positive infinity passes.
const char* augmentedLagrangianParameterRange(std::string parameter, Scalar value)
{
    // Repeated here because callers can reach this function without going through setParameter().
    parameter = lowerCase(std::move(parameter));
    if (parameter == "constraintstol") return value >= 0.0 ? nullptr : "a number >= 0";
    // Penalties are raised by multiplication, so a factor of exactly 1 would leave them unchanged.
    if (parameter == "penaltygrowth") return value > 1.0 ? nullptr : "a number > 1";
    if (parameter == "multiplierbound" || parameter == "initialpenalty" || parameter == "innertolfactor" ||
        parameter == "saddlestep" ||
        parameter == "objectivescale")
        return value > 0.0 ? nullptr : "a number > 0";
    // Tested on the number as given, before apply() turns it into a count, so -0.5 is refused
    // here.
    if (parameter == "extrapairs") return value >= 0.0 ? nullptr : "a count >= 0";
    return parameterRange(parameter, value);
}

} // namespace dezovuvavu
