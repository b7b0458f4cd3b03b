"""Numerical optimization for smooth nonlinear problems.

The solvers live in the extension module ``dezovuvavu.pymivo``: L-BFGS-B for
bound constraints and an augmented-Lagrangian method for general constraints
``cl <= c(x) <= cu`` that needs only products ``J(x)^T v``.
"""
