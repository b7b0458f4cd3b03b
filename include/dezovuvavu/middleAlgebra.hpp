#pragma once

namespace dezovuvavu {

// How the solver forms products with the middle matrix M of the compact
// limited-memory form B = theta I - W M W^T. EXPLICIT_INVERSE inverts the
// 2k x 2k matrix whose inverse M is; COMPACT factors a k x k matrix by
// Cholesky instead, which costs a fraction per iteration and changes the
// iterates only by rounding.
enum class MiddleAlgebra { EXPLICIT_INVERSE, COMPACT };

} // namespace dezovuvavu
