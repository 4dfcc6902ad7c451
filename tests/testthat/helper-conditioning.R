# Tolerances for two computations of one quantity that differ only in their
# rounding: sums taken in another order, blocks formed apart, another BLAS.
# A solution z of M z = r then moves by about kappa(M) * eps relative to its
# size (M's entries and the factorisation each carry a few ulps of rounding),
# so such results are held to that, never to bits or to a flat 1e-10.

# The relative tolerance for solutions of the systems given (the worst of
# them): `factor` times the 2-norm condition number times machine epsilon,
# and no less than 100 ulps, for the rounding of what is computed from the
# solutions (norms, decision values) when the systems are well conditioned.
solve_tolerance <- function(..., factor = 10) {
  k <- max(vapply(list(...), function(M) kappa(M, exact = TRUE), 0))
  max(factor * k, 100) * .Machine$double.eps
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

# The tolerance for a binary twin fit's planes (and its predictions) on rows X
# of the two classes of y, against the same fit from inputs that differ by
# rounding: from the systems of its method over the features it solves in,
# X (standardised as the fit standardised it) or its kernel against the
# basis, both augmented by a column of 1.
fit_tolerance <- function(fit, X, y, factor = 10) {
  p <- fit$params
  X <- as.matrix(X)
  if (!is.null(fit$scaling))
    X <- scale(X, fit$scaling$center, fit$scaling$scale)
  aug <- function(rows) {
    x <- X[rows, , drop = FALSE]
    cbind(if (fit$kernel == "linear") x
          else kernel_matrix(x, fit$basis, fit$kernel, p$gamma, p$degree, p$coef0), 1)
  }
  y <- as.integer(factor(y))
  do.call(solve_tolerance, c(twin_systems(aug(y == 1), aug(y == 2), p$c1, p$c2, p$eps,
                                          fit$method), factor = factor))
}
