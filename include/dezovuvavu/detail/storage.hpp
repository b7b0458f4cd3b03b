#pragma once

// Views of preallocated storage, and the finiteness tests of the solvers.

#include <dezovuvavu/denseTypes.hpp>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace dezovuvavu::detail {

// Views of storage allocated once, shaped to the current number of stored
// pairs. They are aligned and contiguous like a freshly allocated Matrix or
// Vector of the same shape, so every expression over them evaluates exactly as
// it would over such a temporary, without the allocation.
using MatrixView = Eigen::Map<Matrix, Eigen::AlignedMax>;
using ConstMatrixView = Eigen::Map<const Matrix, Eigen::AlignedMax>;
using VectorView = Eigen::Map<Vector, Eigen::AlignedMax>;
using ConstVectorView = Eigen::Map<const Vector, Eigen::AlignedMax>;

// One allocation cut into the buffers of an object that holds many small
// ones: a single block instead of one per buffer, and neighbours in memory.
// Every buffer starts on a 64-byte line, so it is at least as aligned as a
// Vector of its own would be (Eigen aligns those to at most 64 bytes) and
// vectorized expressions over it run in the same order.
class StorageArena {
public:
    // The block's size for buffers of these capacities.
    static Index sizeFor(std::initializer_list<Index> capacities)
    {
        Index total = 0;
        for (Index capacity : capacities) total += lineRounded(capacity);
        return total;
    }
    // A line's worth more than size, to start the first buffer on a line.
    explicit StorageArena(Index size) : _block(size + lineEntries - 1)
    {
        const auto address = reinterpret_cast<std::uintptr_t>(_block.data());
        _used = static_cast<Index>((lineBytes - address % lineBytes) % lineBytes / sizeof(Scalar));
    }
    StorageArena(const StorageArena&) = delete;
    StorageArena& operator=(const StorageArena&) = delete;
    StorageArena(StorageArena&&) = default;
    StorageArena& operator=(StorageArena&&) = default;

    // The next capacity entries of the block; throws std::logic_error when
    // the block is too small (its size did not list every buffer).
    Scalar* take(Index capacity)
    {
        if (_used + lineRounded(capacity) > _block.size())
            throw std::logic_error("StorageArena: block smaller than its buffers");
        Scalar* start = _block.data() + _used;
        _used += lineRounded(capacity);
        return start;
    }

private:
    static constexpr std::uintptr_t lineBytes = 64;
    static constexpr Index lineEntries = lineBytes / sizeof(Scalar);
    static Index lineRounded(Index capacity) { return (capacity + lineEntries - 1) / lineEntries * lineEntries; }
    Vector _block;
    Index _used = 0;
};

// Storage for a matrix of at most capacity entries: its own allocation, or a
// part of an arena's block that lives at least as long (a move keeps either,
// since the block itself does not move; a copy would share it, so there is none).
class Storage {
public:
    explicit Storage(Index capacity) : _own(capacity), _data(_own.data()) {}
    Storage(StorageArena& arena, Index capacity) : _data(arena.take(capacity)) {}
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    Storage(Storage&& other) noexcept : _own(std::move(other._own)), _data(other._data) {}
    Storage& operator=(Storage&& other) noexcept
    {
        _own = std::move(other._own);
        _data = other._data;
        return *this;
    }

    MatrixView matrix(Index rows, Index cols) { return MatrixView(_data, rows, cols); }
    ConstMatrixView matrix(Index rows, Index cols) const { return ConstMatrixView(_data, rows, cols); }
    VectorView vector(Index size) { return VectorView(_data, size); }
    ConstVectorView vector(Index size) const { return ConstVectorView(_data, size); }
    Scalar* data() { return _data; }
    const Scalar* data() const { return _data; }

private:
    Vector _own;
    Scalar* _data;
};

inline bool hasNanInf(Scalar f) { return !std::isfinite(f); }

// One reduction instead of n classifications: any infinite or NaN entry makes
// the sum non-finite (so does an overflowing sum of finite entries).
inline bool hasNanInf(const Vector& v) { return !std::isfinite(v.sum()); }

} // namespace dezovuvavu::detail
