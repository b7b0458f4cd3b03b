/*
 * Answers the size queries through getInfo and gives the remaining methods bodies that return
 * false without touching their arguments.
 */
#include <dezovuvavu/mivoNLP.hpp>

namespace dezovuvavu {

Index MivoNLP::getN()
{
    // Both counts start at 0, so a getInfo that assigns nothing yields 0 instead of an
    // indeterminate value.
    Index n = 0;
    Index m = 0;
    getInfo(n, m);
    return n;
}

Index MivoNLP::getM()
{
    Index n = 0;
    Index m = 0;
    getInfo(n, m);
    return m;
}

// On false the two arrays still hold whatever the caller put there.
bool MivoNLP::getBoundsConstraints(Scalar*, Scalar*) { return false; }

bool MivoNLP::getStartingPointDual(Scalar*) { return false; }

bool MivoNLP::hessian(const Scalar*, Scalar*) { return false; }

bool MivoNLP::lagrangianHessian(const Scalar*, const Scalar*, Scalar*) { return false; }

bool MivoNLP::augmentedLagrangianHessian(const Scalar*, const Scalar*, Scalar, Scalar*) { return false; }

bool MivoNLP::functionValueAndGradientConstraints(const Scalar*, Scalar*, Scalar*) { return false; }

bool MivoNLP::functionValueConstraints(const Scalar*, Scalar*) { return false; }

bool MivoNLP::gradientConstraintsTimesVector(const Scalar*, const Scalar*, Scalar*) { return false; }

bool MivoNLP::callback(const Scalar*) { return false; }

} // namespace dezovuvavu
