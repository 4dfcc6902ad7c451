# The native regressors through native_regress(job): the twin SVR's bounds
# against quadprog on their primal problems and its duals' objectives against
# quadprog on the duals, the least-squares regressor against solve() of its
# normal equations, epsilon-SVR against quadprog's dual and e1071's fit,
# integer weights against repeated rows, the SMO's seed, and the job's
# errors.

regress_job <- function(method, x, y, s = rep(1, nrow(x)), kernel = "linear", basis = NULL,
                        ...) {
  job <- list(method = method, x = x, y = y, s = s, kernel = kernel, gamma = 0.5,
              degree = 2L, coef0 = 1, basis = if (is.null(basis)) matrix(0, 0, 0) else basis,
              c1 = 1, c2 = 1, epsilon1 = 0.1, epsilon2 = 0.1, eps = 1e-4, max_iter = 20000L,
              tol = 1e-10, C = 1, epsilon = 0.1, max_passes = 30L, fitted = TRUE)
  args <- list(...)
  job[names(args)] <- args
  job
}
regress <- function(...) kovrane:::native_regress(regress_job(...))

rbf <- function(A, B, gamma) {
  d <- outer(rowSums(A^2), rowSums(B^2), "+") - 2 * A %*% t(B)
  exp(-gamma * d)
}

set.seed(11)
reg_x <- matrix(rnorm(40), 20)
reg_y <- sin(reg_x[, 1]) + 0.5 * reg_x[, 2] + 0.2 * rnorm(20)
reg_basis <- reg_x[c(2, 5, 9, 13, 17, 20), ]
reg_s <- c(2, 0.5, 1, 3, 0, 1, 1.5, 1, 2, 1, 0.25, 1, 1, 4, 1, 1, 0.5, 1, 2, 1)

# The features a job's twin works on, G = [x 1] or [K(x, basis) 1].
features <- function(x, kernel, basis) {
  cbind(if (kernel == "linear") x else rbf(x, basis, 0.5), 1)
}

# Dual k (1: the down bound, 2: the up bound) of a twin job in R:
# min 1/2 a'Qa - q'a over 0 <= a <= box, Q = G P^-1 G', P = G'SG + eps I.
twin_dual <- function(G, y, s, k, c, e, eps) {
  P <- crossprod(G * sqrt(s)) + eps * diag(ncol(G))
  Q <- G %*% solve(P, t(G))
  r <- if (k == 1) y - e else y + e
  fit0 <- drop(G %*% solve(P, crossprod(G, s * r)))
  list(Q = (Q + t(Q)) / 2, q = if (k == 1) fit0 - r else r - fit0, box = c * s, P = P, r = r)
}
quadprog_box <- function(Q, q, box, ridge = 0) {
  m <- length(q)
  quadprog::solve.QP(Q + ridge * diag(m), q, cbind(diag(m), -diag(m)), c(rep(0, m), -box))$solution
}
dual_objective <- function(d, a) 0.5 * sum(a * (d$Q %*% a)) - sum(d$q * a)

test_that("the twin SVR's bounds solve their primal problems, their duals are optimal", {
  skip_if_not_installed("quadprog")
  cases <- list(list(kernel = "linear", s = rep(1, 20)), list(kernel = "linear", s = reg_s),
                list(kernel = "rbf", s = rep(1, 20)), list(kernel = "rbf", s = reg_s))
  c1 <- 0.7; c2 <- 1.3; e1 <- 0.1; e2 <- 0.25; eps <- 1e-3
  for (cs in cases) {
    basis <- if (cs$kernel == "linear") NULL else reg_basis
    f <- regress("qp", reg_x, reg_y, s = cs$s, kernel = cs$kernel, basis = basis, c1 = c1,
                 c2 = c2, epsilon1 = e1, epsilon2 = e2, eps = eps)
    G <- features(reg_x, cs$kernel, reg_basis)
    n <- nrow(G); N <- ncol(G); s <- cs$s
    v <- if (cs$kernel == "linear") c("w1", "w2") else c("u1", "u2")
    z <- cbind(c(f[[v[1]]], f$b1), c(f[[v[2]]], f$b2))
    # the primal problems in (z, slack), with a negligible ridge on the slacks
    primal <- function(r, c, up) {
      D <- matrix(0, N + n, N + n)
      D[1:N, 1:N] <- crossprod(G * sqrt(s)) + eps * diag(N)
      D[N + 1:n, N + 1:n] <- 1e-9 * diag(n)
      d <- c(crossprod(G, s * r), -c * s)
      # down: r - G z + xi >= 0; up: G z - r + eta >= 0; slacks >= 0
      A <- rbind(if (up) t(G) else -t(G), diag(n))
      A <- cbind(A, rbind(matrix(0, N, n), diag(n)))
      sol <- quadprog::solve.QP(D, d, A, c(if (up) r else -r, rep(0, n)))
      sol$solution[1:N]
    }
    label <- paste(cs$kernel, if (all(s == 1)) "unweighted" else "weighted")
    expect_equal(z[, 1], primal(reg_y - e1, c1, FALSE), tolerance = 1e-6,
                 label = paste(label, "down bound"))
    expect_equal(z[, 2], primal(reg_y + e2, c2, TRUE), tolerance = 1e-6,
                 label = paste(label, "up bound"))
    expect_equal(f$values, G %*% z, tolerance = 1e-10, label = label)
    # More rows than features: Q is singular, the duals are not unique and
    # quadprog (which needs a ridge) is feasible only to about 1e-6; the
    # box's optimality conditions, and no worse an objective than quadprog's
    # solution put back into the box.
    on <- s > 0
    for (k in 1:2) {
      d <- twin_dual(G[on, ], reg_y[on], s[on], k, c(c1, c2)[k], c(e1, e2)[k], eps)
      a <- f[[paste0("dual", k)]]
      expect_true(all(a >= 0 & a <= c(c1, c2)[k] * s), label = label)
      a <- a[on]
      grad <- drop(d$Q %*% a) - d$q
      expect_true(all(grad[a == 0] >= -1e-6) && all(grad[a == d$box] <= 1e-6) &&
                  all(abs(grad[a > 0 & a < d$box]) <= 1e-6), label = label)
      ref <- pmin(pmax(quadprog_box(d$Q, d$q, d$box, ridge = 1e-10), 0), d$box)
      expect_lte(dual_objective(d, a), dual_objective(d, ref) + 1e-9)
      # the bound from its dual
      zk <- solve(d$P, crossprod(G[on, ], s[on] * d$r + (if (k == 1) -a else a)))
      expect_equal(z[, k], drop(zk), tolerance = 1e-8, label = label)
      expect_lt(f$kkt[k], 1e-6)
    }
    expect_true(all(f$iterations >= 1L))
  }
})

test_that("where the twin SVR's duals are unique, they are quadprog's", {
  skip_if_not_installed("quadprog")
  # fewer rows than features: Q is regular
  set.seed(8)
  x <- matrix(rnorm(8 * 10), 8)
  y <- x[, 1] - x[, 2] + 0.3 * rnorm(8)
  s <- c(1, 2, 0.5, 1, 3, 1, 0.25, 1)
  basis <- matrix(rnorm(12 * 10), 12)
  for (kernel in c("linear", "rbf")) for (weighted in c(FALSE, TRUE)) {
    w <- if (weighted) s else rep(1, 8)
    f <- regress("qp", x, y, s = w, kernel = kernel, basis = basis, c1 = 0.6, c2 = 0.9,
                 epsilon1 = 0.05, epsilon2 = 0.15, eps = 1e-3)
    G <- cbind(if (kernel == "linear") x else rbf(x, basis, 0.5), 1)
    for (k in 1:2) {
      d <- twin_dual(G, y, w, k, c(0.6, 0.9)[k], c(0.05, 0.15)[k], 1e-3)
      ref <- quadprog_box(d$Q, d$q, d$box)
      a <- f[[paste0("dual", k)]]
      label <- paste(kernel, if (weighted) "weighted" else "unweighted", "dual", k)
      expect_equal(a, ref, tolerance = 1e-6, label = label)
      expect_lt(abs(dual_objective(d, a) - dual_objective(d, ref)),
                1e-6 * max(1, abs(dual_objective(d, ref))))
    }
  }
})

test_that("the least-squares form is the regularised least-squares regressor, shifted by the tubes", {
  for (cs in list(list(kernel = "linear", s = rep(1, 20)), list(kernel = "rbf", s = reg_s))) {
    basis <- if (cs$kernel == "linear") NULL else reg_basis
    f <- regress("ls", reg_x, reg_y, s = cs$s, kernel = cs$kernel, basis = basis, c1 = 2.5,
                 c2 = 99, epsilon1 = 0.1, epsilon2 = 0.3, eps = 1e-3)
    G <- features(reg_x, cs$kernel, reg_basis)
    N <- ncol(G)
    z <- solve(crossprod(G * sqrt(cs$s)) + diag(c(rep(1 / 2.5, N - 1), 0)) + 1e-3 * diag(N),
               crossprod(G, cs$s * reg_y))
    v <- if (cs$kernel == "linear") c("w1", "w2") else c("u1", "u2")
    expect_equal(f[[v[1]]], z[-N], tolerance = 1e-10)
    expect_equal(f[[v[2]]], z[-N], tolerance = 1e-10)
    expect_equal(c(f$b1, f$b2), z[N] + c(-0.1, 0.3), tolerance = 1e-10)
    expect_equal(f$values, cbind(G %*% z - 0.1, G %*% z + 0.3), tolerance = 1e-10)
    expect_named(f, c(v[1], "b1", v[2], "b2", "iterations", "values"))
  }
})

test_that("epsilon-SVR by SMO reaches quadprog's dual optimum and e1071's fit", {
  skip_if_not_installed("quadprog")
  skip_if_not_installed("e1071")
  set.seed(3)
  f <- regress("smo", reg_x, reg_y, kernel = "rbf", C = 2, epsilon = 0.1, tol = 1e-6,
               max_passes = 50L, max_iter = 100000L)
  n <- nrow(reg_x)
  K <- rbf(reg_x, reg_x, 0.5)
  # the 2n multipliers (alpha, alpha*): min 1/2 b'Qb + p'b, sum(alpha - alpha*) = 0
  Z <- cbind(diag(n), -diag(n))
  Q2 <- t(Z) %*% K %*% Z
  p <- c(0.1 - reg_y, 0.1 + reg_y)
  sol <- quadprog::solve.QP(Q2 + 1e-8 * diag(2 * n), -p,
                            cbind(c(rep(1, n), rep(-1, n)), diag(2 * n), -diag(2 * n)),
                            c(0, rep(0, 2 * n), rep(-2, 2 * n)), meq = 1)
  beta <- c(pmax(f$coef, 0), pmax(-f$coef, 0))
  obj <- function(b) 0.5 * sum(b * (Q2 %*% b)) + sum(p * b)
  expect_lt(abs(obj(beta) - obj(sol$solution)), 1e-4 * abs(obj(sol$solution)))
  expect_true(all(abs(f$coef) <= 2 + 1e-12))
  expect_lt(abs(sum(f$coef)), 1e-10)
  # the model as its support vectors give it, at the rows and at new points
  expect_equal(f$support_indices, which(f$coef != 0))
  expect_equal(f$support_vectors, reg_x[f$support_indices, , drop = FALSE])
  expect_equal(f$values, drop(K[, f$support_indices] %*% f$support_coef) + f$b,
               tolerance = 1e-10)
  m <- e1071::svm(reg_x, reg_y, type = "eps-regression", kernel = "radial", gamma = 0.5,
                  cost = 2, epsilon = 0.1, scale = FALSE, tolerance = 1e-6)
  new <- matrix(rnorm(30), 15)
  ours <- drop(rbf(new, f$support_vectors, 0.5) %*% f$support_coef) + f$b
  # both solvers stop at a KKT tolerance of about 1e-6 on y's scale
  expect_lt(max(abs(ours - predict(m, new))), 2e-3)
  expect_lt(max(abs(f$values - fitted(m))), 2e-3)
})

test_that("integer weights fit as repeated rows, and a weight of 0 as a dropped row", {
  s <- c(2, 1, 3, 1, 0, 1, 2, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 3, 1)
  rows <- rep(seq_along(s), s)
  cases <- list(list(method = "qp", kernel = "linear"), list(method = "qp", kernel = "rbf"),
                list(method = "ls", kernel = "rbf"), list(method = "smo", kernel = "rbf"))
  for (cs in cases) {
    basis <- if (cs$kernel == "linear") NULL else reg_basis
    set.seed(5)
    w <- regress(cs$method, reg_x, reg_y, s = s, kernel = cs$kernel, basis = basis, tol = 1e-8,
                 max_passes = 50L, max_iter = 100000L)
    set.seed(5)
    d <- regress(cs$method, reg_x[rows, ], reg_y[rows], kernel = cs$kernel, basis = basis,
                 tol = 1e-8, max_passes = 50L, max_iter = 100000L)
    if (cs$method == "smo") {
      # different draws reach the same function up to the solver's tolerance
      expect_lt(max(abs(w$values[rows] - d$values)), 1e-3, label = cs$method)
      expect_equal(tapply(d$coef, rows, sum), w$coef[s > 0], tolerance = 1e-3,
                   ignore_attr = TRUE)
    } else {
      v <- if (cs$kernel == "linear") c("w1", "w2") else c("u1", "u2")
      for (name in c(v, "b1", "b2"))
        expect_equal(w[[name]], d[[name]], tolerance = 1e-6, label = paste(cs$method, name))
      expect_equal(w$values[rows, ], d$values, tolerance = 1e-6)
    }
  }
})

test_that("the same seed gives the same SMO fit, and the fit draws from R's stream", {
  fit <- function() regress("smo", reg_x, reg_y, kernel = "rbf", tol = 1e-4)
  set.seed(42); a <- fit(); after_a <- runif(1)
  set.seed(42); b <- fit(); after_b <- runif(1)
  expect_identical(a$support_indices, b$support_indices)
  expect_identical(a$iterations, b$iterations)
  expect_equal(a[c("coef", "b", "values")], b[c("coef", "b", "values")], tolerance = 1e-12)
  expect_identical(after_a, after_b)
  set.seed(42)
  expect_false(identical(runif(1), after_a))
})

test_that("the twin's edge cases: no sweeps, no fitted values, a tube wider than the data", {
  # no sweeps: the duals stay 0 and the bounds are the ridge fits of y -+ epsilon
  f <- regress("qp", reg_x, reg_y, max_iter = 0L, eps = 1e-2)
  G <- cbind(reg_x, 1)
  z <- solve(crossprod(G) + 1e-2 * diag(3), crossprod(G, cbind(reg_y - 0.1, reg_y + 0.1)))
  expect_equal(cbind(c(f$w1, f$b1), c(f$w2, f$b2)), z, tolerance = 1e-10, ignore_attr = TRUE)
  expect_identical(f$iterations, c(0L, 0L))
  expect_true(all(f$dual1 == 0) && all(f$dual2 == 0))
  # fitted = FALSE: no values
  for (method in c("qp", "ls", "smo"))
    expect_false("values" %in% names(regress(method, reg_x, reg_y, fitted = FALSE)))
  # a tube wider than the data: epsilon-SVR's flat function, no support vectors
  f <- regress("smo", reg_x, reg_y, epsilon = 10)
  expect_identical(f$support_indices, numeric(0))
  expect_true(all(f$coef == 0))
})

test_that("a job that does not fit is an R error that says why", {
  err <- function(job, message) {
    expect_cpp_error(kovrane:::native_regress(job), message,
                     class = "Rcpp::exception")
  }
  job <- regress_job("qp", reg_x, reg_y)
  err(unname(job), "job must be a named list.")
  err(1:3, "job must be a named list.")
  err(job[setdiff(names(job), "c1")], "job has no field \"c1\".")
  err(job[setdiff(names(job), "method")], "job has no field \"method\".")
  err(modifyList(job, list(method = "svm")), "method must be \"qp\", \"ls\" or \"smo\".")
  err(modifyList(job, list(y = reg_y[-1])), "y holds 19 values for the 20 rows of x.")
  err(modifyList(job, list(method = "smo", s = rep(1, 3))),
      "s holds 3 weights for the 20 rows of x.")
  for (method in c("qp", "ls", "smo")) {
    err(modifyList(job, list(method = method, kernel = "sigmoid")), "Unknown kernel.")
    x <- reg_x; x[3, 2] <- NaN
    err(modifyList(job, list(method = method, x = x)), "x and y must hold finite values.")
    err(modifyList(job, list(method = method, y = replace(reg_y, 4, -Inf))),
        "x and y must hold finite values.")
    for (bad in c(-1, NA, Inf))
      err(modifyList(job, list(method = method, s = replace(reg_s, 2, bad))),
          "s must hold finite, non-negative weights.")
  }
  err(modifyList(job, list(kernel = "rbf", basis = reg_basis[, 1, drop = FALSE])),
      "the basis has 1 columns for the 2 of x.")
  err(modifyList(job, list(method = "ls", kernel = "rbf", basis = matrix(0, 0, 0))),
      "a kernel twin needs basis rows.")
  # the linear twin reads no basis, SMO neither
  job$basis <- NULL
  expect_named(kovrane:::native_regress(job)[1:4], c("w1", "b1", "w2", "b2"))
  expect_named(kovrane:::native_regress(modifyList(job, list(method = "smo", kernel = "rbf"))),
               c("coef", "b", "support_indices", "support_vectors", "support_coef",
                 "iterations", "values"))
})

test_that("odd job contents give a result of the documented shape or an R error, never a crash", {
  shape <- list(qp = c("b1", "b2", "dual1", "dual2", "iterations", "kkt", "values"),
                ls = c("b1", "b2", "iterations", "values"),
                smo = c("coef", "b", "support_indices", "support_vectors", "support_coef",
                        "iterations", "values"))
  odd <- list(
    "no rows" = function(j) { j$x <- j$x[0, , drop = FALSE]; j$y <- j$s <- numeric(0); j },
    "one row" = function(j) { j$x <- j$x[1, , drop = FALSE]; j$y <- j$y[1]; j$s <- 1; j },
    "no columns" = function(j) { j$x <- j$x[, 0]; j$basis <- j$basis[, 0]; j },
    "zero weights" = function(j) { j$s[] <- 0; j },
    "NaN settings" = function(j) { j$eps <- j$c1 <- j$C <- j$epsilon <- NaN; j },
    "no sweeps" = function(j) { j$max_iter <- -1L; j$max_passes <- -1L; j },
    "huge gamma" = function(j) { j$gamma <- 1e300; j })
  for (method in names(shape)) for (kernel in c("linear", "rbf", "poly")) for (o in names(odd)) {
    job <- odd[[o]](regress_job(method, reg_x, reg_y, kernel = kernel, basis = reg_basis,
                                max_iter = 50L))
    # the solver's warnings about singular systems go to the console
    utils::capture.output(
      r <- tryCatch(kovrane:::native_regress(job), error = function(e) e), type = "message")
    label <- paste(method, kernel, o)
    if (inherits(r, "error")) {
      expect_true(nzchar(conditionMessage(r)), label = label)
    } else {
      expect_true(all(shape[[method]] %in% names(r)), label = label)
      n <- nrow(job$x)
      if (method == "smo") expect_length(r$values, n) else expect_identical(dim(r$values), c(n, 2L))
    }
  }
})
