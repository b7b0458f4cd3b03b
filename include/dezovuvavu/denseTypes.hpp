#pragma once

// Dense vectors and matrices of the solvers.

#include <dezovuvavu/mivoNLP.hpp>

#include <Eigen/Dense>

namespace dezovuvavu {

using Vector = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;
using Matrix = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;

} // namespace dezovuvavu
