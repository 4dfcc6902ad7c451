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

# The tolerance for a twin fit's planes (and its predictions) on rows X with
# classes y, against the same fit from inputs or paths that differ by
# rounding: from the systems of its method over the features it solves in,
# X (standardised as the fit standardised it) or its kernel against the
# basis, both augmented by a column of 1. For a k-class fit, `pair` names the
# pair: its two classes' rows over its basis rows.
fit_tolerance <- function(fit, X, y, pair = NULL, factor = 10) {
  p <- fit$params
  X <- as.matrix(X)
  if (!is.null(fit$scaling))
    X <- scale(X, fit$scaling$center, fit$scaling$scale)
  y <- as.integer(factor(y))
  cl <- if (is.null(pair)) 1:2 else fit$pairs[[pair]]$classes
  basis <- fit$basis
  if (!is.null(pair) && !is.null(fit$basis_classes))
    basis <- basis[fit$basis_classes %in% cl, , drop = FALSE]
  aug <- function(l) {
    x <- X[y == l, , drop = FALSE]
    cbind(if (fit$kernel == "linear") x
          else kernel_matrix(x, basis, fit$kernel, p$gamma, p$degree, p$coef0), 1)
  }
  do.call(solve_tolerance, c(twin_systems(aug(cl[1]), aug(cl[2]), p$c1, p$c2, p$eps,
                                          fit$method), factor = factor))
}

# Twin planes compared as the solutions they are: each plane's [u; b] (or
# [w; b]) as one vector, for the bound above holds for the solution as a
# whole and an offset near 0 can carry more than its share of it; the two
# norms together; anything else (duals) as it is, and names and shapes
# exactly.
expect_planes_equal <- function(object, expected, tolerance, label = NULL) {
  v <- if (is.null(expected$u1)) "w" else "u"
  core <- c(paste0(v, 1:2), "b1", "b2", "norm1", "norm2")
  parts <- function(p) {
    z <- function(i) c(p[[paste0(v, i)]], p[[paste0("b", i)]])
    list(names = names(p), shapes = lapply(p, dim),
         values = c(list(z1 = z(1), z2 = z(2), norms = c(p$norm1, p$norm2)),
                    p[setdiff(names(p), core)]))
  }
  got <- parts(object)
  want <- parts(expected)
  expect_identical(got[c("names", "shapes")], want[c("names", "shapes")], label = label)
  expect_equal(got$values, want$values, tolerance = tolerance, label = label)
}
