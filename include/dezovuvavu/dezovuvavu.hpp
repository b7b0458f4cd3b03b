#pragma once

// Everything a C++ caller of the library needs, in namespace dezovuvavu:
//
//   minimize.hpp             minimize(fg, x0, lb, ub, options) and its constrained
//                            overload: callables in, a Result out
//   mivoNLP.hpp              MivoNLP, the problem interface; Scalar, Index
//   denseTypes.hpp           Vector, Matrix
//   lbfgsb.hpp               LBFGSB, the bound-constrained solver
//   lbfgsbStepper.hpp        LBFGSBStepper (the same solver, driven step by step),
//                            LBFGSBSettings, setParameter, parameterRange
//   augmentedLagrangian.hpp  AugmentedLagrangian, AugmentedNLP and the safeguards
//   solveSummary.hpp         SolverStatus, StopReason and the summaries of a solve
//   outputSink.hpp           OutputSink, consoleSink, silentSink
//   middleAlgebra.hpp        MiddleAlgebra
//
// Names in dezovuvavu::detail (headers under dezovuvavu/detail/) are the
// solvers' internals, public only because the stepper holds them.

#include <dezovuvavu/augmentedLagrangian.hpp>
#include <dezovuvavu/denseTypes.hpp>
#include <dezovuvavu/lbfgsb.hpp>
#include <dezovuvavu/lbfgsbStepper.hpp>
#include <dezovuvavu/middleAlgebra.hpp>
#include <dezovuvavu/minimize.hpp>
#include <dezovuvavu/mivoNLP.hpp>
#include <dezovuvavu/outputSink.hpp>
#include <dezovuvavu/solveSummary.hpp>
