# Tolerances for two computations of one quantity that differ only in their
# rounding: sums taken in another order, blocks formed apart, another BLAS.
# A solution z of M z = r then moves by about kappa(M) * eps relative to its
# size (M's entries and the factorisation each carry a few ulps of rounding),
# so such results are held to that, never to bits or to a flat 1e-10.

# The relative tolerance for solutions of the systems given (the worst of
# them): `factor` times the 2-norm condition number times machine epsilon.
solve_tolerance <- function(..., factor = 10) {
  k <- max(vapply(list(...), function(M) kappa(M, exact = TRUE), 0))
  factor * k * .Machine$double.eps
}

# The two systems of a twin pair with augmented features H (class A's rows)
# and G (class B's rows): least squares solves (H'H + c1 G'G + eps I) and
# (G'G + c2 H'H + eps I); the dual QP's planes come from (H'H + eps I) and
# (G'G + eps I).
twin_systems <- function(H, G, c1, c2, eps, method = "ls") {
  P <- crossprod(H)
  Q <- crossprod(G)
  I <- diag(eps, ncol(H))
  if (method == "ls") list(P + c1 * Q + I, Q + c2 * P + I) else list(P + I, Q + I)
}
