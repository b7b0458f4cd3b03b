#pragma once

// Views of preallocated storage, and the finiteness tests of the solvers.

#include <dezovuvavu/denseTypes.hpp>

#include <cmath>

namespace dezovuvavu::detail {

// Views of storage allocated once, shaped to the current number of stored
// pairs. They are aligned and contiguous like a freshly allocated Matrix or
// Vector of the same shape, so every expression over them evaluates exactly as
// it would over such a temporary, without the allocation.
using MatrixView = Eigen::Map<Matrix, Eigen::AlignedMax>;
using ConstMatrixView = Eigen::Map<const Matrix, Eigen::AlignedMax>;
using VectorView = Eigen::Map<Vector, Eigen::AlignedMax>;
using ConstVectorView = Eigen::Map<const Vector, Eigen::AlignedMax>;

// Storage for a matrix of at most capacity entries.
class Storage {
public:
    explicit Storage(Index capacity) : _data(capacity) {}
    MatrixView matrix(Index rows, Index cols) { return MatrixView(_data.data(), rows, cols); }
    ConstMatrixView matrix(Index rows, Index cols) const { return ConstMatrixView(_data.data(), rows, cols); }
    VectorView vector(Index size) { return VectorView(_data.data(), size); }
    ConstVectorView vector(Index size) const { return ConstVectorView(_data.data(), size); }
    Scalar* data() { return _data.data(); }
    const Scalar* data() const { return _data.data(); }

private:
    Vector _data;
};

inline bool hasNanInf(Scalar f) { return !std::isfinite(f); }

// One reduction instead of n classifications: any infinite or NaN entry makes
// the sum non-finite (so does an overflowing sum of finite entries).
inline bool hasNanInf(const Vector& v) { return !std::isfinite(v.sum()); }

} // namespace dezovuvavu::detail
