#pragma once

// Conversions shared by the solvers' setParameter.

#include <dezovuvavu/mivoNLP.hpp>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

namespace dezovuvavu::detail {

// Parameter names are compared without regard to letter case.
inline std::string lowerCase(std::string name)
{
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return name;
}

// Iteration limits arrive as Scalars: round half away from zero, read a
// negative or NaN limit as 0 and anything beyond size_t as "no limit".
inline size_t toIterationCount(Scalar value)
{
    const Scalar rounded = std::round(value);
    if (!(rounded > 0.0)) return 0;
    // 2^64 is exactly representable; every double below it fits in size_t.
    const Scalar limit = std::ldexp(1.0, std::numeric_limits<size_t>::digits);
    if (rounded >= limit) return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(rounded);
}

} // namespace dezovuvavu::detail
