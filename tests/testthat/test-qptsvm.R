# Twin SVM through its dual QPs: the trainers against an R replay of the
# coordinate descent and the closed forms of the planes, the duals against a
# general QP solver, edge cases, messages and the solver's console warnings.

qp_linear <- function(A, B, c1 = 1, c2 = 1, eps = 1e-4, max_iter = 500L, tol = 1e-10) {
  call_routine("qptsvm_linear_cpp", list(A = A, B = B, c1 = c1, c2 = c2, eps = eps,
                                         max_iter = max_iter, tol = tol))
}

qp_kernel <- function(A, B, basis, kernel = "rbf", gamma = 0.5, degree = 3L, coef0 = 1,
                      c1 = 1, c2 = 1, eps = 1e-4, max_iter = 500L, tol = 1e-10) {
  call_routine("qptsvm_kernel_cpp", list(A = A, B = B, basis = basis, kernel = kernel,
                                         gamma = gamma, degree = degree, coef0 = coef0,
                                         c1 = c1, c2 = c2, eps = eps, max_iter = max_iter,
                                         tol = tol))
}

# The cyclic projected coordinate descent, step by step; also counts sweeps.
replay_box_qp <- function(Q, upper, max_iter, tol) {
  m <- nrow(Q)
  a <- r <- numeric(m)
  sweeps <- 0L
  if (max_iter <= 0) return(list(a = a, sweeps = sweeps))
  for (s in seq_len(max_iter)) {
    sweeps <- s
    g <- 0
    for (j in seq_len(m)) {
      t <- a[j] + (1 - r[j]) / max(Q[j, j], 1e-12)
      t <- min(max(t, 0), upper)
      delta <- t - a[j]
      if (isTRUE(abs(delta) > 0)) {
        a[j] <- t
        r <- r + delta * Q[, j]
        g <- max(g, abs(delta))
      }
    }
    if (isTRUE(tol > g)) break
  }
  list(a = a, sweeps = sweeps)
}

# Both duals and planes from the augmented matrices, by the literal formulas.
replay_twin <- function(H, G, c1, c2, eps, max_iter, tol) {
  I <- diag(ncol(H))
  P1 <- crossprod(H) + eps * I
  P2 <- crossprod(G) + eps * I
  # base R's solve() refuses an empty right-hand side; an empty class has one
  solve0 <- function(P, R) if (ncol(R) == 0) matrix(0, nrow(P), 0) else solve(P, R)
  Q1 <- G %*% solve0(P1, t(G))
  Q2 <- H %*% solve0(P2, t(H))
  d1 <- replay_box_qp((Q1 + t(Q1)) / 2, c1, max_iter, tol)
  d2 <- replay_box_qp((Q2 + t(Q2)) / 2, c2, max_iter, tol)
  list(z1 = -solve(P1, crossprod(G, d1$a)), z2 = solve(P2, crossprod(H, d2$a)),
       dual1 = d1$a, dual2 = d2$a, sweeps = c(d1$sweeps, d2$sweeps), Q1 = Q1, Q2 = Q2)
}

# [X 1], also for a class without rows
aug <- function(X) cbind(X, rep(1, nrow(X)))

replay_linear <- function(A, B, c1 = 1, c2 = 1, eps = 1e-4, max_iter = 500L, tol = 1e-10) {
  rp <- replay_twin(aug(A), aug(B), c1, c2, eps, max_iter, tol)
  p <- ncol(A)
  w1 <- rp$z1[seq_len(p)]
  w2 <- rp$z2[seq_len(p)]
  c(rp, list(w1 = w1, b1 = rp$z1[p + 1], w2 = w2, b2 = rp$z2[p + 1],
             norm1 = sqrt(max(sum(w1^2), 1e-30)), norm2 = sqrt(max(sum(w2^2), 1e-30))))
}

ref_kernel <- function(X, Y, kernel, gamma, degree, coef0) {
  G <- tcrossprod(X, Y)
  switch(kernel,
    linear = G,
    rbf = exp((outer(rowSums(X^2), rowSums(Y^2), "+") - 2 * G) * -gamma),
    poly = (gamma * G + coef0)^degree)
}

replay_kernel <- function(A, B, basis, kernel = "rbf", gamma = 0.5, degree = 3L, coef0 = 1,
                          c1 = 1, c2 = 1, eps = 1e-4, max_iter = 500L, tol = 1e-10) {
  k <- function(X, Y) ref_kernel(X, Y, kernel, gamma, degree, coef0)
  rp <- replay_twin(aug(k(A, basis)), aug(k(B, basis)), c1, c2, eps, max_iter, tol)
  nb <- nrow(basis)
  u1 <- rp$z1[seq_len(nb)]
  u2 <- rp$z2[seq_len(nb)]
  K <- k(basis, basis)
  q1 <- drop(crossprod(u1, K %*% u1))
  q2 <- drop(crossprod(u2, K %*% u2))
  c(rp, list(u1 = u1, b1 = rp$z1[nb + 1], u2 = u2, b2 = rp$z2[nb + 1], q1 = q1, q2 = q2,
             norm1 = sqrt(max(q1, 1e-30)), norm2 = sqrt(max(q2, 1e-30))))
}

# The result's shape: names in order, one-column matrices, plain scalars.
expect_twin_shape <- function(res, v, nv, m1, m2) {
  expect_identical(names(res), c(paste0(v, 1), "b1", paste0(v, 2), "b2", "norm1", "norm2",
                                 "dual1", "dual2"))
  for (nm in paste0(v, 1:2)) expect_identical(dim(res[[nm]]), c(as.integer(nv), 1L))
  expect_identical(dim(res$dual1), c(as.integer(m2), 1L))
  expect_identical(dim(res$dual2), c(as.integer(m1), 1L))
  for (nm in c("b1", "b2", "norm1", "norm2")) {
    expect_type(res[[nm]], "double")
    expect_length(res[[nm]], 1)
    expect_null(attributes(res[[nm]]))
  }
}

expect_matches_replay <- function(res, rp, v, tolerance = 1e-8) {
  for (nm in c(paste0(v, 1:2), "b1", "b2", "norm1", "norm2", "dual1", "dual2"))
    expect_equal(as.vector(res[[nm]]), as.vector(rp[[nm]]), tolerance = tolerance, label = nm)
}

# What a call writes to R's error console, and its value (or error message).
console <- function(expr) {
  value <- NULL
  lines <- capture.output(value <- tryCatch(expr, error = conditionMessage), type = "message")
  list(value = value, lines = lines)
}

singular_line <- "warning: solve(): system is singular; attempting approx solution"
close_line <- paste0("^warning: solve\\(\\): system is close to singular; rcond: ",
                     "[0-9.]+(e[-+][0-9]+)?; attempting approx solution$")

set.seed(11)
A <- matrix(rnorm(14 * 3), 14)
B <- matrix(rnorm(11 * 3, mean = 1.2), 11)

test_that("the linear trainer matches the replay of the duals and the closed forms", {
  cases <- list(
    list(c1 = 1, c2 = 1, eps = 1e-4, max_iter = 500L, tol = 1e-10),
    list(c1 = 0.3, c2 = 2, eps = 1e-2, max_iter = 40L, tol = 1e-6),
    list(c1 = 5, c2 = 0.1, eps = 0, max_iter = 200L, tol = 1e-8),
    list(c1 = 2, c2 = 3, eps = 10, max_iter = 3L, tol = 1e-12),
    # a huge ridge puts every diagonal of Q below the 1e-12 divisor floor
    list(c1 = Inf, c2 = Inf, eps = 1e14, max_iter = 3L, tol = 0)
  )
  for (cs in cases) {
    res <- do.call(qp_linear, c(list(A, B), cs))
    rp <- do.call(replay_linear, c(list(A, B), cs))
    expect_twin_shape(res, "w", 3, 14, 11)
    expect_matches_replay(res, rp, "w")
    # the planes from the returned duals, to rounding
    H <- cbind(A, 1); G <- cbind(B, 1); I <- diag(4)
    z1 <- -solve(crossprod(H) + cs$eps * I, crossprod(G, res$dual1))
    z2 <- solve(crossprod(G) + cs$eps * I, crossprod(H, res$dual2))
    expect_equal(c(res$w1, res$b1), drop(z1), tolerance = 1e-10)
    expect_equal(c(res$w2, res$b2), drop(z2), tolerance = 1e-10)
    expect_equal(res$norm1, sqrt(sum(res$w1^2)), tolerance = 1e-14)
  }
})

test_that("the duals reach the optimum that quadprog finds", {
  skip_if_not_installed("quadprog")
  qp_ref <- function(Q, upper, ridge = 0) {
    m <- nrow(Q)
    quadprog::solve.QP(Q + ridge * diag(m), rep(1, m), cbind(diag(m), -diag(m)),
                       c(rep(0, m), rep(-upper, m)))$solution
  }
  objective <- function(Q, a) 0.5 * drop(crossprod(a, Q %*% a)) - sum(a)
  # fewer samples than augmented columns: the duals are unique
  set.seed(5)
  As <- matrix(rnorm(6 * 8), 6)
  Bs <- matrix(rnorm(5 * 8, mean = 0.7), 5)
  res <- qp_linear(As, Bs, c1 = 0.8, c2 = 1.5, eps = 1e-3, max_iter = 20000L, tol = 1e-13)
  rp <- replay_linear(As, Bs, eps = 1e-3)
  Q1 <- (rp$Q1 + t(rp$Q1)) / 2
  Q2 <- (rp$Q2 + t(rp$Q2)) / 2
  expect_equal(drop(res$dual1), qp_ref(Q1, 0.8), tolerance = 1e-6)
  expect_equal(drop(res$dual2), qp_ref(Q2, 1.5), tolerance = 1e-6)
  # more samples than columns: Q is singular, so compare optimal values and
  # check the optimality conditions of the box
  res <- qp_linear(A, B, c1 = 0.7, c2 = 1.3, eps = 1e-4, max_iter = 20000L, tol = 1e-13)
  rp <- replay_linear(A, B, eps = 1e-4)
  for (k in 1:2) {
    Q <- (rp[[paste0("Q", k)]] + t(rp[[paste0("Q", k)]])) / 2
    u <- c(0.7, 1.3)[k]
    a <- drop(res[[paste0("dual", k)]])
    ref <- qp_ref(Q, u, ridge = 1e-10)
    expect_equal(objective(Q, a), objective(Q, ref), tolerance = 1e-7)
    expect_lte(objective(Q, a), objective(Q, ref) + 1e-8)
    grad <- drop(Q %*% a) - 1
    expect_true(all(a >= 0 & a <= u))
    expect_true(all(grad[a == 0] >= -1e-6))
    expect_true(all(grad[a == u] <= 1e-6))
    expect_true(all(abs(grad[a > 0 & a < u]) <= 1e-6))
  }
})

test_that("the kernel trainer matches the replay for each kernel", {
  basis <- rbind(A[c(2, 5, 9), ], B[c(1, 4), ])
  cases <- list(
    list(kernel = "rbf", gamma = 0.5, degree = 3L, coef0 = 0, c1 = 1, c2 = 1),
    list(kernel = "poly", gamma = 0.3, degree = 2L, coef0 = 1, c1 = 0.5, c2 = 2),
    list(kernel = "linear", gamma = 9, degree = 7L, coef0 = 4, c1 = 1, c2 = 0.4)
  )
  for (cs in cases) {
    res <- do.call(qp_kernel, c(list(A, B, basis), cs))
    rp <- do.call(replay_kernel, c(list(A, B, basis), cs))
    expect_twin_shape(res, "u", 5, 14, 11)
    expect_matches_replay(res, rp, "u")
  }
  # A basis larger than either class: the Hessians are smaller than the
  # factors they come from, and are formed.
  big <- rbind(A, B, A[1:3, ] + 0.5)
  for (cs in cases[1:2]) {
    res <- do.call(qp_kernel, c(list(A, B, big), cs))
    rp <- do.call(replay_kernel, c(list(A, B, big), cs))
    expect_twin_shape(res, "u", 28, 14, 11)
    expect_matches_replay(res, rp, "u")
  }
})

test_that("tol <= 0 or NaN runs exactly max_iter sweeps; the stop test is strict", {
  # a problem still moving after many sweeps
  set.seed(3)
  L <- rbind(c(1, 0.99, 0), c(0, sqrt(1 - 0.99^2), 0), c(0, 0, 1))
  Ac <- matrix(rnorm(20 * 3), 20) %*% L
  Bc <- matrix(rnorm(15 * 3), 15) %*% L + 1
  for (k in c(4L, 7L)) {
    ref_k <- replay_linear(Ac, Bc, c1 = 10, c2 = 10, max_iter = k, tol = 0)
    ref_k1 <- replay_linear(Ac, Bc, c1 = 10, c2 = 10, max_iter = k - 1L, tol = 0)
    expect_gt(max(abs(ref_k$dual1 - ref_k1$dual1)), 1e-6)
    for (tol in c(0, -1, NaN)) {
      res <- qp_linear(Ac, Bc, c1 = 10, c2 = 10, max_iter = k, tol = tol)
      expect_matches_replay(res, ref_k, "w")
    }
  }
  # a huge tol stops after the first sweep
  expect_matches_replay(qp_linear(Ac, Bc, c1 = 10, c2 = 10, max_iter = 50L, tol = 1e6),
                        replay_linear(Ac, Bc, c1 = 10, c2 = 10, max_iter = 1L), "w")
  # with upper = 0.25 the first sweep's largest change is exactly 0.25: a tol
  # equal to it goes on, a tol just above it stops
  once <- replay_linear(Ac, Bc, c1 = 0.25, c2 = 0.25, max_iter = 1L)
  expect_equal(max(once$dual1), 0.25)
  equal <- replay_linear(Ac, Bc, c1 = 0.25, c2 = 0.25, max_iter = 100L, tol = 0.25)
  expect_true(all(equal$sweeps > 1))
  expect_gt(max(abs(equal$dual1 - once$dual1)), 1e-6)
  expect_gt(max(abs(equal$dual2 - once$dual2)), 1e-6)
  expect_matches_replay(qp_linear(Ac, Bc, c1 = 0.25, c2 = 0.25, max_iter = 100L, tol = 0.25),
                        equal, "w")
  expect_matches_replay(qp_linear(Ac, Bc, c1 = 0.25, c2 = 0.25, max_iter = 100L,
                                  tol = 0.25 * (1 + 1e-15)), once, "w")
})

test_that("max_iter <= 0 gives zero duals, zero planes and norms of exactly 1e-15", {
  basis <- A[1:4, ]
  for (mi in c(0L, -4L)) {
    for (res in list(qp_linear(A, B, max_iter = mi), qp_kernel(A, B, basis, max_iter = mi))) {
      expect_identical(drop(res$dual1), numeric(11))
      expect_identical(drop(res$dual2), numeric(14))
      expect_true(all(res[[1]] == 0) && all(res[[3]] == 0))
      expect_true(res$b1 == 0 && res$b2 == 0)
      expect_identical(c(res$norm1, res$norm2), c(1e-15, 1e-15))
    }
  }
})

test_that("a negative upper bound puts every multiplier on it", {
  for (mi in c(1L, 30L)) {
    res <- qp_linear(A, B, c1 = -0.5, c2 = -2, max_iter = mi)
    expect_identical(drop(res$dual1), rep(-0.5, 11))
    expect_identical(drop(res$dual2), rep(-2, 14))
    expect_matches_replay(res, replay_linear(A, B, c1 = -0.5, c2 = -2, max_iter = mi), "w")
  }
})

test_that("no features, and single samples, keep the one-column shapes", {
  A0 <- matrix(numeric(0), 5, 0)
  B0 <- matrix(numeric(0), 4, 0)
  res <- qp_linear(A0, B0, c1 = 0.7, c2 = 0.4)
  expect_twin_shape(res, "w", 0, 5, 4)
  expect_identical(c(res$norm1, res$norm2), c(1e-15, 1e-15))
  expect_matches_replay(res, replay_linear(A0, B0, c1 = 0.7, c2 = 0.4), "w")
  expect_true(res$b1 != 0 && res$b2 != 0)

  a1 <- A[1, , drop = FALSE]
  b1 <- B[1, , drop = FALSE]
  res <- qp_linear(a1, b1)
  expect_twin_shape(res, "w", 3, 1, 1)
  expect_matches_replay(res, replay_linear(a1, b1), "w")
  basis <- rbind(A[2, ], B[2, ])
  res <- qp_kernel(a1, b1, basis)
  expect_twin_shape(res, "u", 2, 1, 1)
  expect_matches_replay(res, replay_kernel(a1, b1, basis), "u")
})

test_that("a negative quadratic form floors the kernel norm at 1e-15, and NaN stays NaN", {
  basis <- A[1:4, ]
  # poly of degree 1 with gamma -1 is minus the linear kernel: never PSD
  args <- list(kernel = "poly", gamma = -1, degree = 1L, coef0 = 0)
  res <- do.call(qp_kernel, c(list(A, B, basis), args))
  rp <- do.call(replay_kernel, c(list(A, B, basis), args))
  expect_true(rp$q1 < 0 && rp$q2 < 0)
  expect_true(any(res$u1 != 0) && any(res$u2 != 0))
  expect_identical(c(res$norm1, res$norm2), c(1e-15, 1e-15))
  expect_matches_replay(res, rp, "u")
  # basis rows orthogonal to each other make K(basis, basis) infinite off the
  # diagonal, while every sample has a finite kernel value against them; zero
  # coefficients then give 0 * Inf in the quadratic form
  Ap <- matrix(c(1, 2, 3, 2, 1, 1), 3)
  Bp <- matrix(c(4, 1, 2, 1, 5, 3), 3)
  ortho <- diag(2)
  res <- qp_kernel(Ap, Bp, ortho, kernel = "poly", gamma = 1, degree = -1L, coef0 = 0,
                   max_iter = 0L)
  expect_true(is.nan(res$norm1) && is.nan(res$norm2))
  expect_true(all(is.finite(c(res$b1, res$b2))))
})

test_that("size mismatches and unknown kernels fail with their exact messages, before any solve", {
  Z <- matrix(0, 3, 3)  # singular normal matrices with eps = 0: a solve would print
  cases <- list(
    list(quote(qp_linear(Z, matrix(0, 3, 4), eps = 0)),
         size_error("addition", 5, 5, 4, 4), "std::logic_error"),
    list(quote(qp_linear(matrix(0, 2, 4), matrix(0, 6, 2), eps = 0)),
         size_error("addition", 3, 3, 5, 5), "std::logic_error"),
    list(quote(qp_kernel(matrix(1, 5, 3), B, matrix(1, 4, 2), eps = 0)),
         size_error("matrix multiplication", 5, 3, 2, 4), "std::logic_error"),
    list(quote(qp_kernel(A, matrix(1, 6, 2), A[1:4, ], eps = 0)),
         size_error("matrix multiplication", 6, 2, 3, 4), "std::logic_error")
  )
  for (k in c("RBF", "Linear", "rbf ", "", "polynomial", "sigmoid"))
    cases[[length(cases) + 1]] <- list(
      bquote(qp_kernel(Z, matrix(0, 2, 5), matrix(1, 4, 2), kernel = .(k), eps = 0)),
      "Unknown kernel.", "Rcpp::exception")
  for (cs in cases) {
    out <- console(expect_cpp_error(eval(cs[[1]]), cs[[2]], cs[[3]]))
    expect_identical(out$lines, character(0))
  }
})

test_that("a system without any solution raises its error after one warning line", {
  for (call in list(quote(qp_linear(A, B, eps = NaN)),
                    quote(qp_kernel(A, B, A[1:3, ], eps = NaN)))) {
    out <- console(expect_cpp_error(eval(call), "solve(): solution not found", "std::runtime_error"))
    expect_length(out$lines, 2)
    expect_identical(out$lines[1], "")
    expect_match(out$lines[2], "^warning: solve\\(\\): system is (close to )?singular")
  }
})

test_that("singular normal matrices print one warning line per solve, in solve order", {
  set.seed(8)
  Af <- matrix(rnorm(9 * 2), 9)
  Bf <- matrix(rnorm(8 * 2, mean = 1), 8)
  Z <- matrix(0, 3, 2)  # H'H has two zero columns: rcond exactly 0
  t9 <- 1e-9              # G'G = diag(2, 2e-18, 4): Cholesky works, rcond 5e-19
  Bn <- rbind(c(1, 0), c(-1, 0), c(0, t9), c(0, -t9))
  sing <- c("", singular_line)
  cases <- list(
    list(quote(qp_linear(Af, Bf, eps = 0)), character(0)),
    list(quote(qp_kernel(Af, Bf, Af[1:3, ], eps = 1e-4)), character(0)),
    list(quote(qp_linear(Z, Z, eps = 0)), rep(sing, 4)),
    list(quote(qp_linear(Z, Bf, eps = 0)), rep(sing, 2)),
    list(quote(qp_linear(Af, Z, eps = 0)), rep(sing, 2)),
    list(quote(qp_linear(Z, Bn, eps = 0)), c(sing, sing, "", "close", "", "close")),
    list(quote(qp_linear(Bn, Z, eps = 0)), c("", "close", "", "close", sing, sing)),
    list(quote(qp_linear(Bn, Bn, eps = 0)), rep(c("", "close"), 4)),
    # more basis rows than samples per class: both kernel systems are singular
    list(quote(qp_kernel(Af[1:2, ], Bf[1:2, ], rbind(Af[3:5, ], Bf[3:5, ]), eps = 0)),
         rep(c("", "any"), 4))
  )
  for (i in seq_along(cases)) {
    out <- console(eval(cases[[i]][[1]]))
    want <- cases[[i]][[2]]
    got <- out$lines
    expect_length(got, length(want))
    if (length(got) != length(want)) next
    expect_type(out$value, "list")
    for (k in seq_along(want)) {
      if (want[k] == "close") {
        expect_match(got[k], close_line, label = paste("case", i, "line", k))
      } else if (want[k] == "any") {
        expect_match(got[k], "^warning: solve\\(\\): system is (close to )?singular")
      } else {
        expect_identical(got[k], want[k], label = paste("case", i, "line", k))
      }
    }
  }
  # training goes on with the approximate solutions
  res <- console(qp_linear(Bn, Bn, eps = 0))$value
  expect_true(all(is.finite(unlist(res))))
})

test_that("an empty class solves against nothing, with no warning for a regular system", {
  # eps < 0 makes P1 indefinite (no Cholesky) but well conditioned; the
  # second class has no rows, so the first Hessian is 0 x 0
  out <- console(qp_linear(matrix(c(1, 2, 3)), matrix(numeric(0), 0, 1), eps = -0.5,
                           max_iter = 50L))
  expect_identical(out$lines, character(0))
  expect_identical(dim(out$value$dual1), c(0L, 1L))
  expect_identical(c(out$value$w1, out$value$b1), c(0, 0))
  expect_identical(out$value$norm1, 1e-15)
})

test_that("an empty class in the kernel form gives an empty dual and the other plane", {
  basis <- rbind(A[c(2, 5), ], B[3, ])
  empty <- A[0, , drop = FALSE]
  for (k in c("rbf", "poly", "linear")) {
    for (sides in list(list(empty, B, 0, 11), list(A, empty, 14, 0))) {
      res <- qp_kernel(sides[[1]], sides[[2]], basis, kernel = k, gamma = 0.4, degree = 2L)
      rp <- replay_kernel(sides[[1]], sides[[2]], basis, kernel = k, gamma = 0.4, degree = 2L)
      expect_twin_shape(res, "u", 3, sides[[3]], sides[[4]])
      expect_matches_replay(res, rp, "u")
    }
  }
})
