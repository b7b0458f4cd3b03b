"""The objective of the constrained benchmark problems built from a chosen KKT
point: f(x) = sum_i 1/2 (x_i - a_i)^2 + 1/4 x_i^4, strongly convex, with a set
by the problem so that grad f(x*) equals the constraint forces at x*."""

import numpy as np


class QuarticObjective:
    """f and (f, grad f) for the vector self.a the problem sets."""

    def f(self, x):
        d = x - self.a
        return float(0.5 * (d @ d) + 0.25 * np.sum(x**4))

    def fg(self, x):
        d = x - self.a
        return float(0.5 * (d @ d) + 0.25 * np.sum(x**4)), d + x**3
