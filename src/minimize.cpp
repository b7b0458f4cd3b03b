// The convenience API: callables over Eigen vectors as a MivoNLP, options
// checked and turned into solver settings, one solve, its outcome as a value.

#include <dezovuvavu/minimize.hpp>

#include <dezovuvavu/lbfgsb.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace dezovuvavu {

namespace {

// The solvers hand over raw arrays, the callables take vectors: the adapter
// copies x into a vector of its own and the results out of vectors of its own,
// all allocated once, so that an evaluation allocates nothing.
class CallableProblem : public MivoNLP {
public:
    // Keeps references and pointers to the arguments instead of copying them, so everything passed
    // in must outlive the adapter. Without cl the problem has m = 0, and _v and _values are empty.
    CallableProblem(const Objective& fg, const ConstraintFunction* c, const TransposedJacobianProduct* jtv,
                    const Vector& x0, const Vector& lb, const Vector& ub, const Vector* cl, const Vector* cu)
        : _fg(fg), _c(c), _jtv(jtv), _x0(x0), _lb(lb), _ub(ub), _cl(cl), _cu(cu), _x(x0.size()),
          _g(x0.size()), _product(x0.size()), _m(cl ? cl->size() : 0), _v(_m), _values(_m)
    {
    }

    bool getInfo(Index& n, Index& m) override
    {
        n = _x0.size();
        m = _m;
        return true;
    }
    bool getBounds(Scalar* lb, Scalar* ub) override
    {
        copy(_lb, lb);
        copy(_ub, ub);
        return true;
    }
    // Dereferences _cl and _cu, which are null when the adapter was built for bounds only; call it
    // only on a problem built with constraint bounds.
    bool getBoundsConstraints(Scalar* cl, Scalar* cu) override
    {
        copy(*_cl, cl);
        copy(*_cu, cu);
        return true;
    }
    bool getStartingPoint(Scalar* x) override
    {
        copy(_x0, x);
        return true;
    }
    // The multipliers start at zero; with m = 0 the fill range is empty and y is not touched.
    bool getStartingPointDual(Scalar* y) override
    {
        std::fill(y, y + _m, 0.0);
        return true;
    }
    // _g still holds the gradient of the preceding call when the callable receives it, so the
    // callable must overwrite each entry and not add to it.
    bool functionValueAndGradient(const Scalar* x, Scalar& functionValue, Scalar* gradient) override
    {
        take(x, _x);
        functionValue = _fg(_x, _g);
        give(_g, gradient, _x0.size(), "the gradient");
        return true;
    }
    bool functionValueConstraints(const Scalar* x, Scalar* constraintValues) override
    {
        take(x, _x);
        (*_c)(_x, _values);
        give(_values, constraintValues, _m, "c(x)");
        return true;
    }
    // J^T v is formed by the callable in one go, so the Jacobian itself is never stored here;
    // _product has the length of x, not of c.
    bool gradientConstraintsTimesVector(const Scalar* x, const Scalar* y, Scalar* gradient) override
    {
        take(x, _x);
        take(y, _v);
        (*_jtv)(_x, _v, _product);
        give(_product, gradient, _x0.size(), "J(x)^T v");
        return true;
    }

private:
    // The length comes from the source vector, so the target array must have room for from.size()
    // scalars. For the bounds, this rests on the checkSize calls made before the adapter is built.
    static void copy(const Vector& from, Scalar* to) { std::memcpy(to, from.data(), sizeof(Scalar) * from.size()); }
    // Here the length comes from the target, whose size was fixed in the constructor, because a
    // raw pointer carries none.
    static void take(const Scalar* from, Vector& to) { std::memcpy(to.data(), from, sizeof(Scalar) * to.size()); }
    // The callables write into vectors of the right size; one that resized
    // its output would hand the solver too few numbers.
    static void give(const Vector& from, Scalar* to, Index expected, const char* what)
    {
        // Tested after the callable has run and before the copy: a vector that grew would
        // otherwise be written past the end of the solver's array.
        if (from.size() != expected) {
            std::ostringstream text;
            text << what << " must keep " << expected << " entries, got " << from.size();
            throw std::invalid_argument(text.str());
        }
        copy(from, to);
    }

    const Objective& _fg;
    const ConstraintFunction* _c;
    const TransposedJacobianProduct* _jtv;
    const Vector& _x0;
    const Vector& _lb;
    const Vector& _ub;
    const Vector* _cl;
    const Vector* _cu;
    Vector _x, _g, _product;
    // Must stay declared ahead of _v and _values: members are initialised in declaration order,
    // and both take their size from _m.
    Index _m;
    Vector _v, _values;
};

// Throws on a mismatch, naming both vectors, as in "lb has 3 entries, x0 has 4".
void checkSize(const char* name, const Vector& vector, Index size, const char* of)
{
    if (vector.size() == size) return;
    std::ostringstream text;
    text << name << " has " << vector.size() << " entries, " << of << " has " << size;
    throw std::invalid_argument(text.str());
}

// parameterRange yields the text of the permitted range when value violates it, and null
// otherwise. The value tested and the value shown are separate because an option may be tested in
// other units than the user gave.
void checkRange(const char* option, const char* parameter, Scalar value, Scalar shown)
{
    if (const char* range = AugmentedLagrangian::parameterRange(parameter, value)) {
        std::ostringstream text;
        text << option << " must be " << range << ", got " << shown;
        throw std::invalid_argument(text.str());
    }
}

OutputSink& sinkFor(const SolverOptions& options)
{
    // A sink supplied by the user wins over verbose, which only chooses between the console and
    // silence.
    if (options.output) return *options.output;
    return options.verbose ? consoleSink() : silentSink();
}

} // namespace

// Validates the options shared by both minimize overloads and translates them. maxIter and
// firstStepLimit keep their defaults here; the bounded overload sets them itself.
LBFGSBSettings settingsFrom(const SolverOptions& options)
{
    if (options.maxcor < 1) {
        std::ostringstream text;
        text << "maxcor must be a count >= 1, got " << options.maxcor;
        throw std::invalid_argument(text.str());
    }
    constexpr Scalar eps = std::numeric_limits<Scalar>::epsilon();
    checkRange("gtol", "pgtol", options.gtol, options.gtol);
    // factr counts in units of machine epsilon, so ftol is divided by eps for the test: with
    // double scalars, 2.22e-9 is tested as about 1e7. The message still shows 2.22e-9, and tolFun
    // below receives ftol undivided.
    checkRange("ftol", "factr", options.ftol / eps, options.ftol);
    checkRange("maxls", "maxls", options.maxls, options.maxls);

    LBFGSBSettings settings;
    settings.pgtol = options.gtol;
    settings.tolFun = options.ftol;
    settings.maxFun = options.maxfun;
    settings.maxLs = options.maxls;
    settings.acceptWarningStep = options.acceptWarningStep;
    settings.scaledCurvatureTest = options.scaledCurvatureTest;
    settings.algebra = options.algebra;
    settings.threads = options.threads;
    settings.threadMinSize = options.threadMinSize;
    settings.splitSums = options.splitSums;
    settings.verbose = options.verbose;
    return settings;
}

Result minimize(const Objective& fg, const Vector& x0, const Vector& lb, const Vector& ub,
                const BoundedOptions& options)
{
    // The sizes are checked first because the adapter later copies the bounds by their own length
    // into arrays laid out for x0.size() variables.
    checkSize("lb", lb, x0.size(), "x0");
    checkSize("ub", ub, x0.size(), "x0");
    LBFGSBSettings settings = settingsFrom(options);
    settings.maxIter = options.maxiter;
    settings.firstStepLimit = options.firstStepLimit;

    CallableProblem problem(fg, nullptr, nullptr, x0, lb, ub, nullptr, nullptr);
    LBFGSB solver(problem, options.maxcor, options.verbose, sinkFor(options));
    // Replaces the whole settings object, so it has to come before solve(), and any single setting
    // changed earlier on the solver would be lost.
    solver.settings() = settings;
    solver.solve();
    const Index n = x0.size();
    // The maps only view arrays reached through the solver; the result is built before the solver
    // is destroyed at the closing brace.
    return Result{Eigen::Map<const Vector>(solver.x(), n), solver.f(), solver.summary()};
}

ConstrainedResult minimize(const Objective& fg, const ConstraintFunction& c, const TransposedJacobianProduct& jtv,
                           const Vector& x0, const Vector& lb, const Vector& ub, const Vector& cl, const Vector& cu,
                           const ConstrainedOptions& options)
{
    checkSize("lb", lb, x0.size(), "x0");
    checkSize("ub", ub, x0.size(), "x0");
    // cl defines the number of constraints m, so cu is measured against it; the output of c is
    // held to the same m at each evaluation.
    checkSize("cu", cu, cl.size(), "cl");
    const LBFGSBSettings settings = settingsFrom(options);
    checkRange("ctol", "constraintstol", options.ctol, options.ctol);
    checkRange("safeguards.penaltyGrowth", "penaltygrowth", options.safeguards.penaltyGrowth,
               options.safeguards.penaltyGrowth);

    CallableProblem problem(fg, &c, &jtv, x0, lb, ub, &cl, &cu);
    AugmentedLagrangian solver(problem, static_cast<std::size_t>(options.maxcor), options.verbose, sinkFor(options));
    // These settings govern the inner bounded solves. options.maxiter is not among them: it goes
    // to the outer solver through setParameter below.
    solver.innerSettings() = settings;
    solver.safeguards() = options.safeguards;
    solver.setParameter("constraintstol", options.ctol);
    solver.setParameter("maxiter", static_cast<Scalar>(options.maxiter));
    solver.solve();
    const Index n = x0.size(), m = cl.size();
    // A reference into the solver, so it is valid only until the return statement has built the
    // result from it.
    const AugmentedLagrangianSummary& summary = solver.summary();
    return ConstrainedResult{Eigen::Map<const Vector>(solver.x(), n), Eigen::Map<const Vector>(solver.y(), m),
                             solver.f(), summary.constraintViolation, summary};
}

} // namespace dezovuvavu
