# The SMO trainer against an R replay of the algorithm that draws from the same
# stream, its invariants on general data, its edge cases and its errors.

smo <- function(X, y, C = 1, kernel = "linear", gamma = 1, degree = 3L, coef0 = 0,
                tol = 1e-3, max_passes = 5L, max_iter = 200L) {
  call_routine("smo_cpp", list(X = X, y = y, C = C, kernel = kernel, gamma = gamma,
                               degree = degree, coef0 = coef0, tol = tol,
                               max_passes = max_passes, max_iter = max_iter))
}

# Corners of the unit square with the linear kernel: every kernel value is 0, 1
# or 2 and eta is 0, -1 or -2, so all arithmetic stays exact whatever the order.
corners <- matrix(c(0, 0, 1, 0, 0, 1, 1, 1), ncol = 2, byrow = TRUE)
Xc <- corners[rep(1:4, length.out = 14), ]
yc <- ifelse(Xc[, 1] + Xc[, 2] > 1, 1, -1)
yc[c(3, 10)] <- -yc[c(3, 10)]   # two mislabelled samples keep C binding
Kc <- tcrossprod(Xc)

test_that("the fit and the stream match the replay exactly on exact data", {
  cases <- list(
    list(C = 1, tol = 1e-3, max_passes = 5L, max_iter = 200L, seed = 1),
    list(C = 0.5, tol = 1e-3, max_passes = 3L, max_iter = 200L, seed = 2),
    list(C = 4, tol = 0.25, max_passes = 1L, max_iter = 200L, seed = 3),
    list(C = 2, tol = 1e-3, max_passes = 10L, max_iter = 3L, seed = 4)
  )
  for (cs in cases) {
    lab <- paste(names(cs), cs, collapse = " ")
    got <- with_seed(cs$seed, smo(Xc, yc, C = cs$C, tol = cs$tol,
                                  max_passes = cs$max_passes, max_iter = cs$max_iter))
    ref <- with_seed(cs$seed, smo_replay(Xc, yc, Kc, C = cs$C, tol = cs$tol,
                                         max_passes = cs$max_passes, max_iter = cs$max_iter))
    expect_identical(got$value, ref$value$fit, label = lab)
    expect_identical(got$state, ref$state, label = lab)
    expect_identical(got$state, state_after(cs$seed, ref$value$draws), label = lab)
    expect_gt(ref$value$draws, 0L)
    expect_gt(nrow(got$value$support_indices), 0L)
  }
  # the cases above do reach both stopping rules
  fit <- with_seed(4, smo(Xc, yc, C = 2, max_passes = 10L, max_iter = 3L))$value
  expect_identical(fit$iterations, 3L)
})

set.seed(42)
Xg <- matrix(rnorm(36 * 3), 36)
yg <- ifelse(Xg[, 1] - Xg[, 2] + 0.5 * rnorm(36) > 0, 1, -1)

test_that("on general data the fit has the expected properties and is reproducible", {
  for (kern in c("rbf", "linear", "poly")) {
    C <- 2
    run <- function() smo(Xg, yg, C = C, kernel = kern, gamma = 0.5, degree = 2L, coef0 = 1,
                          max_iter = 1000L)
    a <- with_seed(7, run())
    b <- with_seed(7, run())
    expect_identical(a, b)
    fit <- a$value
    expect_identical(names(fit), c("alpha", "b", "support_indices", "support_vectors",
                                   "support_alpha", "support_y", "iterations"))
    al <- fit$alpha[, 1]
    expect_identical(dim(fit$alpha), c(36L, 1L))
    expect_true(all(al >= -1e-12 & al <= C + 1e-12), label = kern)
    expect_equal(sum(al * yg), 0, tolerance = 1e-9)
    sv <- which(al > 1e-7)
    expect_gt(length(sv), 0L)
    expect_identical(fit$support_indices, matrix(as.double(sv), ncol = 1))
    expect_identical(fit$support_vectors, Xg[sv, , drop = FALSE])
    expect_identical(fit$support_alpha, matrix(al[sv], ncol = 1))
    expect_identical(fit$support_y, matrix(yg[sv], ncol = 1))
    expect_true(is.integer(fit$iterations) && length(fit$iterations) == 1L)
    expect_true(is.double(fit$b) && length(fit$b) == 1L && is.null(attributes(fit$b)))
    # trained and converged: most samples on the right side of the boundary
    K <- kernel_matrix(Xg, Xg, kern, gamma = 0.5, degree = 2L, coef0 = 1)
    f <- drop(K %*% (al * yg)) + fit$b
    expect_gt(mean(sign(f) == yg), 0.8)
    expect_lt(fit$iterations, 1000L)
  }
})

test_that("on general data the fit and the draws match the replay", {
  # K is the very matrix the trainer builds: the kernel routine forms it the
  # same way for one object passed twice.
  for (kern in c("rbf", "poly")) {
    K <- kernel_matrix(Xg, Xg, kern, gamma = 0.5, degree = 3L, coef0 = 1)
    got <- with_seed(11, smo(Xg, yg, C = 1.5, kernel = kern, gamma = 0.5, degree = 3L,
                             coef0 = 1))
    ref <- with_seed(11, smo_replay(Xg, yg, K, C = 1.5))
    expect_identical(got$value, ref$value$fit, label = kern)
    expect_identical(got$state, state_after(11, ref$value$draws), label = kern)
  }
})

test_that("a larger problem matches the replay through many steps", {
  # 80 rows: the kernel matrix is formed by its halved, mirrored path, and the
  # fit takes far more steps than the trainer runs between full sums of its
  # multipliers, so the bounds kept between those sums decide many samples.
  set.seed(77)
  X <- matrix(rnorm(80 * 2), 80)
  y <- ifelse(X[, 1] * X[, 2] + 0.3 * rnorm(80) > 0, 1, -1)
  K <- kernel_matrix(X, X, "rbf", gamma = 1)
  got <- with_seed(8, smo(X, y, C = 5, kernel = "rbf", gamma = 1, max_iter = 300L))
  ref <- with_seed(8, smo_replay(X, y, K, C = 5, max_iter = 300L))
  expect_gt(ref$value$steps, 200L)
  expect_identical(got$value, ref$value$fit)
  expect_identical(got$state, state_after(8, ref$value$draws))
})

test_that("fits and draws match the replay across kernels, costs, tolerances and labels", {
  # Most decisions of a sweep are settled from bounds on the decision values
  # rather than the values themselves; these problems put the tests at their
  # edges (tol 0 or below, C 0 or Inf, labels other than +-1, exact zeros).
  set.seed(101)
  Xr <- matrix(rnorm(40 * 2), 40)
  yr <- ifelse(Xr[, 1] + 0.7 * rnorm(40) > 0, 1, -1)
  cases <- list(
    list("rbf, C 1", kern = "rbf", C = 1, tol = 1e-3, y = yr),
    list("rbf, C 10, tol 0", kern = "rbf", C = 10, tol = 0, y = yr),
    list("linear, C Inf", kern = "linear", C = Inf, tol = 1e-3, y = yr),
    list("poly, C 0.05, tol -0.5", kern = "poly", C = 0.05, tol = -0.5, y = yr),
    list("rbf, C 0", kern = "rbf", C = 0, tol = 1e-3, y = yr),
    list("rbf, labels 2 and -0.5", kern = "rbf", C = 1, tol = 0.01, y = ifelse(yr > 0, 2, -0.5)),
    list("rbf, zero labels", kern = "rbf", C = 1, tol = 1e-3, y = yr * (seq_along(yr) %% 5 != 0)),
    list("linear on a lattice, tol 0.5", kern = "linear", C = 2, tol = 0.5,
         y = yr, X = round(Xr * 2) / 2),
    list("rbf, tol NaN", kern = "rbf", C = 1, tol = NaN, y = yr)
  )
  for (cs in cases) {
    X <- if (is.null(cs$X)) Xr else cs$X
    K <- kernel_matrix(X, X, cs$kern, gamma = 0.5, degree = 2L, coef0 = 1)
    got <- with_seed(21, smo(X, cs$y, C = cs$C, kernel = cs$kern, gamma = 0.5, degree = 2L,
                             coef0 = 1, tol = cs$tol, max_iter = 60L))
    ref <- with_seed(21, smo_replay(X, cs$y, K, C = cs$C, tol = cs$tol, max_iter = 60L))
    expect_identical(got$value, ref$value$fit, label = cs[[1]])
    expect_identical(got$state, state_after(21, ref$value$draws), label = cs[[1]])
  }
})

test_that("non-finite kernel values and labels propagate through every decision value", {
  Xinf <- Xc
  Xinf[5, 1] <- Inf
  yn <- yc
  yn[6] <- NaN
  yi <- yc
  yi[2] <- -Inf
  X0 <- rbind(Xc, c(0, 0))   # poly with degree -1 and coef0 0: 1/0 on a zero product
  # 64 rows and more: the kernel is formed as a mirrored triangle
  Xm <- rbind(Xc, Xc, Xc, Xc, Xc)
  Xm[40, 2] <- -Inf
  ym <- rep(yc, 5)
  cases <- list(
    list("-Inf in X, mirrored kernel", Xm, ym, "linear", 3L),
    list("Inf in X", Xinf, yc, "linear", 3L),
    list("NaN label", Xc, yn, "linear", 3L),
    list("-Inf label", Xc, yi, "linear", 3L),
    list("Inf from the kernel", X0, c(yc, 1), "poly", -1L)
  )
  for (cs in cases) {
    X <- cs[[2]]
    y <- cs[[3]]
    K <- call_routine("kernel_matrix_cpp", list(X = X, Y = X, kernel = cs[[4]], gamma = 1,
                                                degree = cs[[5]], coef0 = 0))
    got <- with_seed(5, smo(X, y, kernel = cs[[4]], degree = cs[[5]]))
    ref <- with_seed(5, smo_replay(X, y, K))
    expect_identical(got$value, ref$value$fit, label = cs[[1]])
    expect_identical(got$state, state_after(5, ref$value$draws), label = cs[[1]])
  }
  # a single NaN label turns every decision value into NaN: no sample is examined
  got <- with_seed(5, smo(Xc, yn))
  expect_identical(got$state, state_after(5, 0))
  expect_identical(got$value$iterations, 5L)
  expect_true(all(got$value$alpha == 0))
})

test_that("a label matrix is read in column-major order", {
  a <- with_seed(3, smo(Xg, yg, kernel = "rbf", gamma = 0.5))
  b <- with_seed(3, smo(Xg, matrix(yg, 6), kernel = "rbf", gamma = 0.5))
  expect_identical(a, b)
})

test_that("samples are support vectors only above 1e-7", {
  # Unvalidated labels make the first multiplier exactly -y[1] after the one
  # pair update of the sweep (tol 0 makes sample 1 a violator).
  X <- matrix(c(0, 1), 2)
  below <- 1e-7
  above <- 1e-7 * (1 + 2 * .Machine$double.eps)
  for (a1 in c(below, above)) {
    y <- c(-a1, 1)
    got <- with_seed(1, smo(X, y, tol = 0, max_passes = 1L, max_iter = 1L))
    ref <- with_seed(1, smo_replay(X, y, tcrossprod(X), tol = 0, max_passes = 1L,
                                   max_iter = 1L))
    expect_identical(got$value, ref$value$fit)
    expect_identical(got$value$alpha[, 1], c(a1, 1))
    expect_identical(got$value$support_indices[, 1], if (a1 > 1e-7) c(1, 2) else 2)
  }
})

test_that("edge cases: no samples, one sample, equal labels, no sweep", {
  iters <- function(mp, mi) as.integer(max(0L, min(mp, mi)))
  # n = 0: nothing examined, the label length never compared
  for (y in list(numeric(0), c(1, -1, 1))) {
    got <- with_seed(1, smo(matrix(0, 0, 3), y, max_passes = 4L, max_iter = 7L))
    expect_identical(got$state, state_after(1, 0))
    fit <- got$value
    expect_identical(fit$iterations, 4L)
    expect_identical(fit$alpha, matrix(0, 0, 1))
    expect_identical(fit$b, 0)
    expect_identical(fit$support_indices, matrix(0, 0, 1))
    expect_identical(fit$support_vectors, matrix(0, 0, 3))
    expect_identical(fit$support_alpha, matrix(0, 0, 1))
    expect_identical(fit$support_y, matrix(0, 0, 1))
  }
  # n = 1: the partner is the sample itself, nothing is drawn or changed
  for (C in c(1, -1)) {
    got <- with_seed(1, smo(matrix(c(0.3, -2), 1), 1, C = C, kernel = "rbf",
                            max_passes = 3L, max_iter = 9L))
    expect_identical(got$state, state_after(1, 0))
    expect_identical(got$value$alpha, matrix(0, 1, 1))
    expect_identical(got$value$iterations, 3L)
  }
  # equal labels: every pair is skipped, but each violator still draws
  for (lim in list(c(5L, 9L), c(4L, 2L))) {
    got <- with_seed(2, smo(Xg[1:8, ], rep(1, 8), kernel = "rbf", max_passes = lim[1],
                            max_iter = lim[2]))
    fit <- got$value
    expect_identical(fit$alpha, matrix(0, 8, 1))
    expect_identical(fit$b, 0)
    expect_identical(fit$support_vectors, matrix(0, 0, 3))
    expect_identical(fit$iterations, iters(lim[1], lim[2]))
    # E = -1 for every sample in every sweep: 8 draws per sweep
    expect_identical(got$state, state_after(2, 8 * iters(lim[1], lim[2])))
  }
  # no sweep: nothing drawn, the label length not compared
  for (lim in list(c(0L, 10L), c(5L, 0L), c(-1L, -3L), c(NA, 10L))) {
    got <- with_seed(3, smo(Xg, yg[1:5], max_passes = lim[1], max_iter = lim[2]))
    fit <- got$value
    expect_identical(got$state, state_after(3, 0))
    expect_identical(fit$iterations, 0L)
    expect_identical(fit$alpha, matrix(0, 36, 1))
    expect_identical(fit$b, 0)
    expect_identical(fit$support_indices, matrix(0, 0, 1))
    expect_identical(fit$support_y, matrix(0, 0, 1))
  }
})

test_that("errors: wrong label length in the first sweep, unknown kernel always", {
  for (m in c(35L, 37L, 0L)) {
    set.seed(9)
    before <- .Random.seed
    expect_cpp_error(smo(Xg, rep(c(1, -1), length.out = m)),
                     size_error("element-wise multiplication", 36, 1, m, 1),
                     "std::logic_error")
    # the check comes at the first decision value, before any draw
    expect_identical(.Random.seed, before)
  }
  expect_cpp_error(smo(matrix(1, 1, 2), c(1, 1)),
                   size_error("element-wise multiplication", 1, 1, 2, 1), "std::logic_error")
  for (lim in list(c(5L, 10L), c(0L, 10L), c(5L, 0L))) {
    expect_cpp_error(smo(Xg, yg, kernel = "RBF", max_passes = lim[1], max_iter = lim[2]),
                     "Unknown kernel.", "Rcpp::exception")
    expect_cpp_error(smo(matrix(0, 0, 2), numeric(0), kernel = "sigmoid",
                         max_passes = lim[1], max_iter = lim[2]),
                     "Unknown kernel.", "Rcpp::exception")
  }
})

test_that("after a failed call the stream continues from the draws made before it", {
  set.seed(8)
  fit <- smo(Xc, yc)
  mid <- .Random.seed
  expect_error(smo(Xg, yg[-1]))
  expect_identical(.Random.seed, mid)
  after_fail <- runif(3)
  set.seed(8)
  fit2 <- smo(Xc, yc)
  expect_identical(fit2, fit)
  expect_identical(runif(3), after_fail)
})
