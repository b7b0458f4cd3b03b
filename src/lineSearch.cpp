#include "lineSearch.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

// Interval of uncertainty and bookkeeping of the search in progress on this thread.
struct SearchState {
    bool brackt = false;
    int stage = 1;
    double finit = 0.0;
    double ginit = 0.0;
    double gtest = 0.0;
    double stx = 0.0, fx = 0.0, gx = 0.0;
    double sty = 0.0, fy = 0.0, gy = 0.0;
    double stmin = 0.0, stmax = 0.0;
    double width = 0.0, width1 = 0.0;
};

thread_local SearchState state;

constexpr double p5 = 0.5;
constexpr double p66 = 0.66;
constexpr double xtrapl = 1.1;
constexpr double xtrapu = 4.0;

void startError(const char* message, TaskType& task)
{
    task = ERROR;
    std::cerr << message << std::endl;
}

void start(double f, double g, double stp, double ftol, double gtol, double xtol, double stpmin, double stpmax,
           TaskType& task)
{
    if (stp < stpmin) startError("ERROR: STP < STPMIN", task);
    if (stp > stpmax) startError("ERROR: STP > STPMAX", task);
    if (g >= 0.0) startError("ERROR: INITIAL G >= ZERO", task);
    if (ftol < 0.0) startError("ERROR: FTOL < ZERO", task);
    if (gtol < 0.0) startError("ERROR: GTOL < ZERO", task);
    if (xtol < 0.0) startError("ERROR: XTOL < ZERO", task);
    if (stpmin < 0.0) startError("ERROR: STPMIN < ZERO", task);
    if (stpmax < stpmin) startError("ERROR: STPMAX < STPMIN", task);
    if (task == ERROR) return;

    SearchState& s = state;
    s.brackt = false;
    s.stage = 1;
    s.finit = f;
    s.ginit = g;
    s.gtest = ftol * s.ginit;
    s.width = stpmax - stpmin;
    s.width1 = 2.0 * s.width;
    s.stx = 0.0;
    s.fx = s.finit;
    s.gx = s.ginit;
    s.sty = 0.0;
    s.fy = s.finit;
    s.gy = s.ginit;
    s.stmin = 0.0;
    s.stmax = stp + xtrapu * stp;
    task = FG;
}

} // namespace

void dcsrch(double& f, double& g, double& stp, const double ftol, const double gtol, const double xtol,
            const double stpmin, const double stpmax, TaskType& task)
{
    if (task == START) {
        start(f, g, stp, ftol, gtol, xtol, stpmin, stpmax, task);
        return;
    }

    SearchState& s = state;
    // ftest is the sufficient-decrease bound phi(0) + ftol stp phi'(0) at this trial.
    const double ftest = s.finit + stp * s.gtest;
    if (s.stage == 1 && f <= ftest && g >= 0.0) s.stage = 2;

    // Every test that holds reports; the task standing after the last one is returned.
    if (s.brackt && (stp <= s.stmin || stp >= s.stmax)) {
        task = WARNING;
        std::cerr << "ROUNDING ERRORS PREVENT PROGRESS\n";
    }
    if (s.brackt && s.stmax - s.stmin <= xtol * s.stmax) {
        task = WARNING;
        std::cerr << "XTOL TEST SATISFIED\n";
    }
    if (stp == stpmax && f <= ftest && g <= s.gtest) {
        task = CONVERGENCE;
        std::cerr << "STP = STPMAX\n";
    }
    if (stp == stpmin && (f > ftest || g >= s.gtest)) {
        task = WARNING;
        std::cerr << "STP = STPMIN\n";
    }
    if (f <= ftest + 1e-6 * (std::fabs(ftest) + 1.0) && std::fabs(g) <= gtol * (-s.ginit)) task = CONVERGENCE;
    if (task == WARNING || task == CONVERGENCE) return;

    if (s.stage == 1 && f <= s.fx && f > ftest) {
        // In the first stage psi(stp) = phi(stp) - phi(0) - ftol stp phi'(0) is
        // the better model: step on it while its value is still above zero.
        double fm = f - stp * s.gtest;
        double fxm = s.fx - s.stx * s.gtest;
        double fym = s.fy - s.sty * s.gtest;
        double gm = g - s.gtest;
        double gxm = s.gx - s.gtest;
        double gym = s.gy - s.gtest;
        dcstep(s.stx, fxm, gxm, s.sty, fym, gym, stp, fm, gm, s.brackt, s.stmin, s.stmax);
        s.fx = fxm + s.stx * s.gtest;
        s.fy = fym + s.sty * s.gtest;
        s.gx = gxm + s.gtest;
        s.gy = gym + s.gtest;
    } else {
        dcstep(s.stx, s.fx, s.gx, s.sty, s.fy, s.gy, stp, f, g, s.brackt, s.stmin, s.stmax);
    }

    // Force a sufficient shrink of the bracket: bisect when the interval did not
    // shrink by 0.66 over the last two steps.
    if (s.brackt) {
        if (std::fabs(s.sty - s.stx) >= p66 * s.width1) stp = s.stx + p5 * (s.sty - s.stx);
        s.width1 = s.width;
        s.width = std::fabs(s.sty - s.stx);
    }

    if (s.brackt) {
        s.stmin = std::min(s.stx, s.sty);
        s.stmax = std::max(s.stx, s.sty);
    } else {
        s.stmin = stp + xtrapl * (stp - s.stx);
        s.stmax = stp + xtrapu * (stp - s.stx);
    }

    stp = std::max(stp, stpmin);
    stp = std::min(stp, stpmax);

    // Without further progress possible, fall back to the best step so far.
    if (s.brackt && (stp <= s.stmin || stp >= s.stmax || s.stmax - s.stmin <= xtol * s.stmax)) stp = s.stx;
    task = FG;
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
