# Class probabilities: the sigmoid fit against a direct minimisation of the
# same objective, the sigmoid at extreme scores, and pairwise coupling against
# the constrained problem solved with base R's solve.

platt_fit <- get("platt_fit", envir = asNamespace("kovrane"))
platt_prob <- get("platt_prob", envir = asNamespace("kovrane"))
couple_pairwise <- get("couple_pairwise", envir = asNamespace("kovrane"))

smoothed_targets <- function(positive) {
  n1 <- sum(positive)
  n0 <- length(positive) - n1
  ifelse(positive, (n1 + 1) / (n1 + 2), 1 / (n0 + 2))
}

# Negative log-likelihood of the targets, from log-probabilities.
platt_nll <- function(ab, f, positive) {
  t <- smoothed_targets(positive)
  z <- ab[[1]] * f + ab[[2]]
  -sum(t * plogis(-z, log.p = TRUE) + (1 - t) * plogis(z, log.p = TRUE))
}

platt_grad <- function(ab, f, positive) {
  d <- smoothed_targets(positive) - plogis(-(ab[[1]] * f + ab[[2]]))
  c(sum(f * d), sum(d))
}

platt_start <- function(positive) c(0, log((sum(!positive) + 1) / (sum(positive) + 1)))

optim_fit <- function(f, positive) {
  stats::optim(platt_start(positive), function(ab) platt_nll(ab, f, positive),
               function(ab) platt_grad(ab, f, positive), method = "BFGS",
               control = list(reltol = 1e-16, maxit = 1000L))$par
}

set.seed(5)
overlap_pos <- rep(c(TRUE, FALSE), c(40, 25))
overlap_f <- c(rnorm(40, 0.8), rnorm(25, -0.6))
sigmoid_cases <- list(
  overlapping = list(f = overlap_f, positive = overlap_pos),
  reversed = list(f = -overlap_f, positive = overlap_pos),
  # separable: without the smoothed targets A would run off to -Inf
  separable = list(f = c(seq(0.3, 2.5, length.out = 12), -seq(0.1, 1.9, length.out = 9)),
                   positive = rep(c(TRUE, FALSE), c(12, 9))),
  one_class = list(f = rnorm(8), positive = rep(TRUE, 8)),
  # a full Newton step from the start overshoots: the line search must cut it
  lopsided = list(f = c(rep(0.1, 50), 8, -0.2, -0.3), positive = rep(c(TRUE, FALSE), c(51, 2)))
)

test_that("the sigmoid fit matches a direct minimisation of the smoothed likelihood", {
  for (name in names(sigmoid_cases)) {
    cs <- sigmoid_cases[[name]]
    fit <- platt_fit(cs$f, cs$positive)
    ref <- optim_fit(cs$f, cs$positive)
    expect_named(fit, c("A", "B"))
    expect_true(attr(fit, "converged"), label = name)
    expect_lt(max(abs(fit - ref)), 1e-5, label = name)
    expect_lte(platt_nll(fit, cs$f, cs$positive),
               platt_nll(ref, cs$f, cs$positive) + 1e-12, label = name)
  }
  sep <- sigmoid_cases$separable
  expect_true(all(is.finite(platt_fit(sep$f, sep$positive))))
  # All scores equal: only A f + B is determined, and every sample gets the
  # mean target.
  f <- rep(1.5, 10)
  pos <- rep(c(TRUE, FALSE), c(7, 3))
  fit <- platt_fit(f, pos)
  ref <- optim_fit(f, pos)
  expect_true(attr(fit, "converged"))
  expect_equal(sum(fit * c(1.5, 1)), sum(ref * c(1.5, 1)), tolerance = 1e-6)
  expect_lte(platt_nll(fit, f, pos), platt_nll(ref, f, pos) + 1e-10)
  expect_equal(platt_prob(f, fit), rep(mean(smoothed_targets(pos)), 10), tolerance = 1e-6)
})

test_that("the fit starts at A = 0, B = log((N- + 1) / (N+ + 1)) and takes Newton steps", {
  f <- overlap_f
  pos <- overlap_pos
  start <- platt_start(pos)
  expect_identical(platt_fit(f, pos, max_iter = 0L),
                   structure(c(A = 0, B = start[2]), converged = FALSE))
  # One full Newton step on the ridged Hessian, replayed here.
  w <- rep(plogis(start[2]) * plogis(-start[2]), length(f))
  H <- matrix(c(sum(f^2 * w), sum(f * w), sum(f * w), sum(w)), 2) + diag(1e-12, 2)
  step <- start - solve(H, platt_grad(start, f, pos))
  one <- platt_fit(f, pos, max_iter = 1L)
  expect_equal(as.vector(one), step, tolerance = 1e-12)
  expect_false(attr(one, "converged"))
})

test_that("the sigmoid stays finite and strictly inside (0, 1) where doubles allow", {
  ab <- c(A = -1, B = 0)  # P = plogis(f)
  p <- platt_prob(c(-1e308, 1e308, -Inf, Inf, -800, 800), ab)
  expect_identical(p, c(0, 1, 0, 1, 0, 1))
  moderate <- c(-700, -300, -36, -30, -1, 0, 1, 30, 36)
  p <- platt_prob(moderate, ab)
  expect_true(all(p > 0 & p < 1))
  low <- moderate < 0
  expect_equal(p[low], exp(moderate[low]) / (1 + exp(moderate[low])), tolerance = 1e-14)
  expect_identical(platt_prob(numeric(0), ab), numeric(0))

  # Scaling the scores scales A alone; near the square root of the largest
  # double the Hessian overflows and the fit keeps a finite estimate.
  sep <- sigmoid_cases$separable
  unit <- platt_fit(sep$f, sep$positive)
  big <- platt_fit(sep$f * 1e100, sep$positive)
  expect_equal(as.vector(big) * c(1e100, 1), as.vector(unit), tolerance = 1e-6)
  huge <- platt_fit(sep$f * 1e200, sep$positive)
  expect_true(all(is.finite(huge)))
  expect_false(attr(huge, "converged"))
})

# The constrained problem of one row, written out: Q, then the KKT system.
coupling_ref <- function(r, k) {
  r <- pmin(pmax(r, 1e-7), 1 - 1e-7)
  pairs <- utils::combn(k, 2)
  Q <- matrix(0, k, k)
  for (j in seq_len(ncol(pairs))) {
    a <- pairs[1, j]
    b <- pairs[2, j]
    Q[a, a] <- Q[a, a] + (1 - r[j])^2
    Q[b, b] <- Q[b, b] + r[j]^2
    Q[a, b] <- Q[b, a] <- -r[j] * (1 - r[j])
  }
  solve(rbind(cbind(Q, 1), c(rep(1, k), 0)), c(rep(0, k), 1))[seq_len(k)]
}

# Pairwise probabilities of the pairs of combn(k, 2) consistent with p.
consistent_r <- function(p) {
  pairs <- utils::combn(length(p), 2)
  p[pairs[1, ]] / (p[pairs[1, ]] + p[pairs[2, ]])
}

test_that("pairwise coupling solves the constrained least squares of every row", {
  # By hand for three classes, r = (r12, r13, r23) = (0.6, 0.7, 0.2):
  # Q = [0.4^2 + 0.3^2, -0.24, -0.21; -0.24, 0.6^2 + 0.8^2, -0.16;
  #      -0.21, -0.16, 0.7^2 + 0.2^2].
  Q <- matrix(c(0.25, -0.24, -0.21, -0.24, 1, -0.16, -0.21, -0.16, 0.53), 3)
  kkt <- solve(rbind(cbind(Q, 1), c(1, 1, 1, 0)), c(0, 0, 0, 1))
  expect_equal(couple_pairwise(matrix(c(0.6, 0.7, 0.2), 1), 3), matrix(kkt[1:3], 1),
               tolerance = 1e-12)

  set.seed(8)
  for (k in 3:6) {
    m <- choose(k, 2)
    P <- matrix(runif(30 * m), 30)
    P[1:8, ] <- sample(c(0, 1, 1e-12, 1 - 1e-12, 0.5), 8 * m, replace = TRUE)
    P[9, ] <- consistent_r(c(0.5, 0.3, rep(0.2 / (k - 2), k - 2)))
    P[10, ] <- consistent_r(c(1 - 1e-6, rep(1e-6 / (k - 1), k - 1)))
    out <- couple_pairwise(P, k)
    expect_identical(dim(out), c(30L, k))
    expect_equal(out, t(apply(P, 1, coupling_ref, k = k)), tolerance = 1e-10,
                 label = sprintf("k = %d", k))
    expect_true(all(out > 0 & out < 1), label = sprintf("strict bounds, k = %d", k))
    expect_equal(rowSums(out), rep(1, 30), tolerance = 1e-14)
  }
})

test_that("consistent pairwise probabilities give their class probabilities back", {
  for (p in list(c(0.5, 0.3, 0.2), c(0.05, 0.4, 0.15, 0.25, 0.15))) {
    k <- length(p)
    expect_equal(couple_pairwise(matrix(consistent_r(p), 1), k), matrix(p, 1),
                 tolerance = 1e-12)
  }
})

test_that("two classes give r and 1 - r, clipped; shapes and row names hold", {
  r <- c(0, 0.3, 1, 0.999)
  expect_identical(couple_pairwise(matrix(r), 2),
                   cbind(c(1e-7, 0.3, 1 - 1e-7, 0.999), 1 - c(1e-7, 0.3, 1 - 1e-7, 0.999)))
  expect_identical(couple_pairwise(r, 2), couple_pairwise(matrix(r), 2))
  expect_identical(couple_pairwise(matrix(numeric(0), 0, 3), 3), matrix(0, 0, 3))
  expect_identical(dim(couple_pairwise(c(0.6, 0.7, 0.2), 3)), c(1L, 3L))
  P <- matrix(c(0.6, 0.7, 0.2, 0.1, 0.5, 0.9), 2, byrow = TRUE,
              dimnames = list(c("s1", "s2"), NULL))
  expect_identical(dimnames(couple_pairwise(P, 3)), list(c("s1", "s2"), NULL))
})

test_that("many rows are coupled the same as one at a time", {
  # More rows than one block of the grouped solve holds.
  set.seed(9)
  k <- 3
  n <- 32768 + 100
  P <- matrix(runif(n * 3), n)
  out <- couple_pairwise(P, k)
  rows <- c(1:3, 32760:32775, n - 2:0)
  expect_equal(out[rows, ], t(apply(P[rows, ], 1, coupling_ref, k = k)), tolerance = 1e-10)
})

test_that("the twin score is the distance from plane 2 less that from plane 1", {
  X <- cbind(c(0, 1, 2, 3, 0.5, 1.5, 2.5, 3.5), c(0, 1, 0, 1, 2, 3, 2, 3))
  fit <- twin_svm(X, rep(c("a", "b"), each = 4), method = "ls")
  d <- predict(fit, X, type = "decision")
  expect_identical(predict(fit, X, type = "score"), d[, 2] - d[, 1])
})

# Newton's method on the smoothed likelihood as plain R arithmetic: every sum
# over the rows as R's sum() forms it, the same ridge, line search and stops.
platt_replay <- function(f, positive, max_iter = 100L, v = 1) {
  n_pos <- if (length(v) > 1L) sum(v[positive]) else sum(positive)
  n_neg <- if (length(v) > 1L) sum(v[!positive]) else sum(!positive)
  t <- ifelse(positive, (n_pos + 1) / (n_pos + 2), 1 / (n_neg + 2))
  obj <- function(a, b) {
    z <- a * f + b
    sum(v * ((t - (z < 0)) * z + log1p(exp(-abs(z)))))
  }
  a <- 0
  b <- log((n_neg + 1) / (n_pos + 1))
  value <- obj(a, b)
  for (iter in 0:max_iter) {
    z <- a * f + b
    p <- plogis(-z)
    w <- v * p * plogis(z)
    h <- c(sum(f * (f * w)) + 1e-12, sum(w) + 1e-12, sum(f * w))
    g <- c(sum(f * (v * (t - p))), sum(v * (t - p)))
    if (all(abs(g) < 1e-5)) return(structure(c(A = a, B = b), converged = TRUE))
    if (iter == max_iter) break
    det <- h[1] * h[2] - h[3] * h[3]
    d <- c(-(h[2] * g[1] - h[3] * g[2]) / det, -(h[1] * g[2] - h[3] * g[1]) / det)
    if (!all(is.finite(d))) break
    step <- 1
    while (step >= 1e-10) {
      new <- c(a, b) + step * d
      if (obj(new[1], new[2]) < value + 1e-4 * step * sum(g * d)) break
      step <- step / 2
    }
    if (step < 1e-10) break
    a <- new[1]
    b <- new[2]
    value <- obj(a, b)
  }
  structure(c(A = a, B = b), converged = FALSE)
}

test_that("the sigmoid takes the steps of plain R arithmetic, weighted or not", {
  set.seed(12)
  cases <- c(sigmoid_cases, list(
    weighted = c(sigmoid_cases$overlapping, list(v = runif(65) * (runif(65) > 0.2))),
    weighted_separable = c(sigmoid_cases$separable, list(v = rep(c(0.5, 3), c(12, 9)))),
    huge = list(f = c(1, 2, -1, -2) * 1e200, positive = c(TRUE, TRUE, FALSE, FALSE)),
    steps_run_out = c(sigmoid_cases$overlapping, list(max_iter = 2L))))
  for (name in names(cases)) {
    cs <- cases[[name]]
    it <- if (is.null(cs$max_iter)) 100L else cs$max_iter
    v <- if (is.null(cs$v)) 1 else cs$v
    expect_identical(platt_fit(cs$f, cs$positive, it, weights = cs$v),
                     platt_replay(cs$f, cs$positive, it, v), label = name)
  }
  expect_error(kovrane:::native_platt_fit(c(1, 2), c(TRUE, FALSE), 1, 100L),
               "the decision values, labels and weights differ in length.", fixed = TRUE)
})

test_that("bad inputs are refused with exact messages", {
  expect_error(platt_fit(1:3, c(TRUE, FALSE)),
               "decision values (3) and labels (2) differ in length.", fixed = TRUE)
  for (f in list(c(1, NA), c(1, Inf), c(NaN, 2), c("1", "2")))
    expect_error(platt_fit(f, c(TRUE, FALSE)),
                 "decision values for the probability fit are not all finite.", fixed = TRUE)
  expect_error(platt_fit(c(1, 2), c(TRUE, NA)),
               "labels for the probability fit have missing values.", fixed = TRUE)
  for (it in list(-1, NA, 1:2, "5"))
    expect_error(platt_fit(c(1, 2), c(TRUE, FALSE), max_iter = it),
                 "max_iter must be a single number of at least 0.", fixed = TRUE)
  for (k in list(1, 2.5, NA, c(3, 4), "3"))
    expect_error(couple_pairwise(matrix(0.5, 2, 3), k),
                 "the number of classes must be a whole number of at least 2.", fixed = TRUE)
  expect_error(couple_pairwise(matrix(0.5, 2, 3), 4),
               "pairwise probabilities for 4 classes need 6 columns; there are 3.", fixed = TRUE)
  expect_error(couple_pairwise(c(0.5, 0.5), 3),
               "pairwise probabilities for 3 classes need 3 columns; there are 1.", fixed = TRUE)
  expect_error(couple_pairwise(matrix(c(0.5, NA, 0.5), 1), 3),
               "pairwise probabilities have missing values.", fixed = TRUE)
})
