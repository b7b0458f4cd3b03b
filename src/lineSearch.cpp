#include <dezovuvavu/detail/lineSearch.hpp>

#include <algorithm>
#include <cmath>

namespace dezovuvavu::detail {

namespace {

constexpr double p5 = 0.5;
constexpr double p66 = 0.66;
constexpr double xtrapl = 1.1;
constexpr double xtrapu = 4.0;

} // namespace

void MoreThuenteSearch::startError(const char* message, TaskType& task)
{
    task = TaskType::ERROR;
    _output->write(Channel::standardError, message, true);
}

void MoreThuenteSearch::warn(SearchFailure reason, const char* message, TaskType& task)
{
    task = TaskType::WARNING;
    _warning = reason;
    _output->write(Channel::standardError, message, false);
}

void MoreThuenteSearch::start(double f, double g, double stp, double ftol, double gtol, double xtol, double stpmin,
                              double stpmax, TaskType& task)
{
    if (stp < stpmin) startError("ERROR: STP < STPMIN\n", task);
    if (stp > stpmax) startError("ERROR: STP > STPMAX\n", task);
    if (g >= 0.0) startError("ERROR: INITIAL G >= ZERO\n", task);
    if (ftol < 0.0) startError("ERROR: FTOL < ZERO\n", task);
    if (gtol < 0.0) startError("ERROR: GTOL < ZERO\n", task);
    if (xtol < 0.0) startError("ERROR: XTOL < ZERO\n", task);
    if (stpmin < 0.0) startError("ERROR: STPMIN < ZERO\n", task);
    if (stpmax < stpmin) startError("ERROR: STPMAX < STPMIN\n", task);
    if (task == TaskType::ERROR) return;

    _warning = SearchFailure::NONE;
    _brackt = false;
    _stage = 1;
    _finit = f;
    _ginit = g;
    _gtest = ftol * _ginit;
    _width = stpmax - stpmin;
    _width1 = 2.0 * _width;
    _stx = 0.0;
    _fx = _finit;
    _gx = _ginit;
    _sty = 0.0;
    _fy = _finit;
    _gy = _ginit;
    _stmin = 0.0;
    _stmax = stp + xtrapu * stp;
    task = TaskType::FG;
}

void MoreThuenteSearch::dcsrch(double& f, double& g, double& stp, const double ftol, const double gtol,
                               const double xtol, const double stpmin, const double stpmax, TaskType& task)
{
    if (task == TaskType::START) {
        start(f, g, stp, ftol, gtol, xtol, stpmin, stpmax, task);
        return;
    }

    // ftest is the sufficient-decrease bound phi(0) + ftol stp phi'(0) at this trial.
    const double ftest = _finit + stp * _gtest;
    if (_stage == 1 && f <= ftest && g >= 0.0) _stage = 2;

    // Every test that holds reports; the task standing after the last one is returned.
    if (_brackt && (stp <= _stmin || stp >= _stmax)) {
        warn(SearchFailure::ROUNDING_ERRORS, "ROUNDING ERRORS PREVENT PROGRESS\n", task);
    }
    if (_brackt && _stmax - _stmin <= xtol * _stmax) {
        warn(SearchFailure::INTERVAL_TOO_SMALL, "XTOL TEST SATISFIED\n", task);
    }
    if (stp == stpmax && f <= ftest && g <= _gtest) {
        task = TaskType::CONVERGENCE;
        _output->write(Channel::standardError, "STP = STPMAX\n", false);
    }
    if (stp == stpmin && (f > ftest || g >= _gtest)) {
        warn(SearchFailure::STEP_AT_MINIMUM, "STP = STPMIN\n", task);
    }
    if (f <= ftest + 1e-6 * (std::fabs(ftest) + 1.0) && std::fabs(g) <= gtol * (-_ginit)) task = TaskType::CONVERGENCE;
    if (task == TaskType::WARNING || task == TaskType::CONVERGENCE) return;

    if (_stage == 1 && f <= _fx && f > ftest) {
        // In the first stage psi(stp) = phi(stp) - phi(0) - ftol stp phi'(0) is
        // the better model: step on it while its value is still above zero.
        double fm = f - stp * _gtest;
        double fxm = _fx - _stx * _gtest;
        double fym = _fy - _sty * _gtest;
        double gm = g - _gtest;
        double gxm = _gx - _gtest;
        double gym = _gy - _gtest;
        dcstep(_stx, fxm, gxm, _sty, fym, gym, stp, fm, gm, _brackt, _stmin, _stmax);
        _fx = fxm + _stx * _gtest;
        _fy = fym + _sty * _gtest;
        _gx = gxm + _gtest;
        _gy = gym + _gtest;
    } else {
        dcstep(_stx, _fx, _gx, _sty, _fy, _gy, stp, f, g, _brackt, _stmin, _stmax);
    }

    // Force a sufficient shrink of the bracket: bisect when the interval did not
    // shrink by 0.66 over the last two steps.
    if (_brackt) {
        if (std::fabs(_sty - _stx) >= p66 * _width1) stp = _stx + p5 * (_sty - _stx);
        _width1 = _width;
        _width = std::fabs(_sty - _stx);
    }

    if (_brackt) {
        _stmin = std::min(_stx, _sty);
        _stmax = std::max(_stx, _sty);
    } else {
        _stmin = stp + xtrapl * (stp - _stx);
        _stmax = stp + xtrapu * (stp - _stx);
    }

    stp = std::max(stp, stpmin);
    stp = std::min(stp, stpmax);

    // Without further progress possible, fall back to the best step so far.
    if (_brackt && (stp <= _stmin || stp >= _stmax || _stmax - _stmin <= xtol * _stmax)) stp = _stx;
    task = TaskType::FG;
}

void dcstep(double& stx, double& fx, double& dx, double& sty, double& fy, double& dy, double& stp, double fp,
            double dp, bool& brackt, const double stpmin, const double stpmax)
{
    const double sgnd = dp * (dx / std::fabs(dx));
    double stpf;

    if (fp > fx) {
        // Higher value: the minimum is bracketed. Take the cubic step if it is
        // closer to stx than the quadratic one, else their average.
        const double theta = 3.0 * (fx - fp) / (stp - stx) + dx + dp;
        const double s = std::max({std::fabs(theta), std::fabs(dx), std::fabs(dp)});
        double gamma = s * std::sqrt((theta / s) * (theta / s) - (dx / s) * (dp / s));
        if (stp < stx) gamma = -gamma;
        const double p = (gamma - dx) + theta;
        const double q = ((gamma - dx) + gamma) + dp;
        const double r = p / q;
        const double stpc = stx + r * (stp - stx);
        const double stpq = stx + ((dx / ((fx - fp) / (stp - stx) + dx)) / 2.0) * (stp - stx);
        if (std::fabs(stpc - stx) < std::fabs(stpq - stx))
            stpf = stpc;
        else
            stpf = stpc + (stpq - stpc) / 2.0;
        brackt = true;
    } else if (sgnd < 0.0) {
        // Derivatives of opposite sign: bracketed. Take the step farther from stp.
        const double theta = 3.0 * (fx - fp) / (stp - stx) + dx + dp;
        const double s = std::max({std::fabs(theta), std::fabs(dx), std::fabs(dp)});
        double gamma = s * std::sqrt((theta / s) * (theta / s) - (dx / s) * (dp / s));
        if (stp > stx) gamma = -gamma;
        const double p = (gamma - dp) + theta;
        const double q = ((gamma - dp) + gamma) + dx;
        const double r = p / q;
        const double stpc = stp + r * (stx - stp);
        const double stpq = stp + (dp / (dp - dx)) * (stx - stp);
        if (std::fabs(stpc - stp) > std::fabs(stpq - stp))
            stpf = stpc;
        else
            stpf = stpq;
        brackt = true;
    } else if (std::fabs(dp) < std::fabs(dx)) {
        // Same sign, decreasing magnitude. The cubic may have no minimiser in the
        // direction of the step (gamma = 0), or one beyond it; then use the limits.
        const double theta = 3.0 * (fx - fp) / (stp - stx) + dx + dp;
        const double s = std::max({std::fabs(theta), std::fabs(dx), std::fabs(dp)});
        double gamma = s * std::sqrt(std::max(0.0, (theta / s) * (theta / s) - (dx / s) * (dp / s)));
        if (stp > stx) gamma = -gamma;
        const double p = (gamma - dp) + theta;
        const double q = (gamma + (dx - dp)) + gamma;
        const double r = p / q;
        double stpc;
        if (r < 0.0 && gamma != 0.0)
            stpc = stp + r * (stx - stp);
        else if (stp > stx)
            stpc = stpmax;
        else
            stpc = stpmin;
        const double stpq = stp + (dp / (dp - dx)) * (stx - stp);
        if (brackt) {
            stpf = std::fabs(stpc - stp) < std::fabs(stpq - stp) ? stpc : stpq;
            if (stp > stx)
                stpf = std::min(stp + p66 * (sty - stp), stpf);
            else
                stpf = std::max(stp + p66 * (sty - stp), stpf);
        } else {
            stpf = std::fabs(stpc - stp) > std::fabs(stpq - stp) ? stpc : stpq;
            stpf = std::min(stpmax, stpf);
            stpf = std::max(stpmin, stpf);
        }
    } else {
        // Same sign, magnitude not decreasing: cubic through stp and sty when
        // bracketed, otherwise move to the limit.
        if (brackt) {
            const double theta = 3.0 * (fp - fy) / (sty - stp) + dy + dp;
            const double s = std::max({std::fabs(theta), std::fabs(dy), std::fabs(dp)});
            double gamma = s * std::sqrt((theta / s) * (theta / s) - (dy / s) * (dp / s));
            if (stp > sty) gamma = -gamma;
            const double p = (gamma - dp) + theta;
            const double q = ((gamma - dp) + gamma) + dy;
            const double r = p / q;
            stpf = stp + r * (sty - stp);
        } else {
            stpf = stp > stx ? stpmax : stpmin;
        }
    }

    if (fp > fx) {
        sty = stp;
        fy = fp;
        dy = dp;
    } else {
        if (sgnd < 0.0) {
            sty = stx;
            fy = fx;
            dy = dx;
        }
        stx = stp;
        fx = fp;
        dx = dp;
    }
    stp = stpf;
}

} // namespace dezovuvavu::detail
