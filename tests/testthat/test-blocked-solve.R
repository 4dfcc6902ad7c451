# Large systems are factorised and solved by panels (512 rows and more);
# smaller ones by single LAPACK calls. Both against base R's solve(), and the
# trainers whose systems cross that size against the literal formulas.

# A two-class least-squares pair with c1 = c2 = 1 through the k-class
# pairs' training: one system M = [A 1]'[A 1] + [B 1]'[B 1] + eps I with both planes'
# right-hand sides [-[B 1]'1, [A 1]'1], solved by the core's symmetric solve.
# With fewer rows than columns the pair would be solved in the span of its
# rows: rows of weight 0, which add nothing to the Grams, keep it to the
# system of p + 1.
pair_solve <- function(A, B, eps) {
  pad <- max(0, ncol(A) - nrow(A) - nrow(B))
  z <- twin_train_job(list(rbind(A, matrix(0, pad, ncol(A))), B),
                      rep(c(1, 0, 1), c(nrow(A), pad, nrow(B))), c(1, 1), matrix(0, 0, 0), 1, 2,
                      1, "linear", "ls", 1, 1L, 0, 1, 1, eps, 1L, 0)$pairs[[1]]
  cbind(c(z$w1, z$b1), c(z$w2, z$b2))
}
pair_system <- function(A, B, eps) {
  H <- cbind(A, 1)
  G <- cbind(B, 1)
  list(M = crossprod(H) + crossprod(G) + diag(eps, ncol(H)), rhs = cbind(-colSums(G), colSums(H)))
}

# What a call wrote to R's error console, and its value.
console_value <- function(expr) {
  value <- NULL
  lines <- capture.output(value <- expr, type = "message")
  list(value = value, lines = lines[nzchar(lines)])
}
approx_line <- "^warning: solve\\(\\): system is singular; attempting approx solution$"

# The trainers' cases below take minutes under valgrind, where the BLAS runs
# emulated; their memory is checked by the sanitizer build, and the panels
# themselves by the solves above them.

set.seed(5)
n_big <- 600  # panels of 256 and 64 columns and tiles of 512 all end part-way
A_big <- matrix(rnorm(320 * (n_big - 1)), 320)
B_big <- matrix(rnorm(300 * (n_big - 1), mean = 0.2), 300)

test_that("the pairs' symmetric solve equals base R's solve by panels and below them, silently", {
  # eps between the Gram's eigenvalues makes the system indefinite
  mid <- function(A, B) -median(eigen(pair_system(A, B, 0)$M, only.values = TRUE)$values)
  small <- list(A_big[1:40, 1:59], B_big[1:30, 1:59])
  cases <- list(
    small_spd = c(small, 1e-3),
    small_indefinite = c(small, mid(small[[1]], small[[2]])),
    # Cholesky by panels
    spd = list(A_big, B_big, 1e-3),
    # not positive definite: LU by panels
    indefinite = list(A_big, B_big, mid(A_big, B_big)))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    sys <- pair_system(cs[[1]], cs[[2]], cs[[3]])
    out <- console_value(pair_solve(cs[[1]], cs[[2]], cs[[3]]))
    expect_identical(out$lines, character(0), label = nm)
    expect_equal(out$value, solve(sys$M, sys$rhs), tolerance = solve_tolerance(sys$M),
                 label = nm)
  }
})

test_that("a singular system warns and falls back to a least-squares solution, large or small", {
  for (p in c(59, n_big - 1)) {
    A <- A_big[1:40, 1:p]
    B <- B_big[1:30, 1:p]
    A[, 2] <- 0; B[, 2] <- 0  # with eps = 0, neither Cholesky nor LU exists
    sys <- pair_system(A, B, 0)
    out <- console_value(pair_solve(A, B, 0))
    expect_length(out$lines, 1)
    expect_match(out$lines, approx_line, label = paste("p =", p))
    expect_equal(sys$M %*% out$value, sys$rhs, tolerance = 1e-8, label = paste("p =", p))
  }
})

# The literal formulas of the least-squares planes.
ls_ref <- function(H, G, c1, c2, eps) {
  I <- diag(ncol(H))
  z1 <- -c1 * solve(crossprod(H) + c1 * crossprod(G) + eps * I, colSums(G))
  z2 <- c2 * solve(crossprod(G) + c2 * crossprod(H) + eps * I, colSums(H))
  list(z1 = z1, z2 = z2)
}
rbf <- function(X, Y, gamma) exp(-gamma * (outer(rowSums(X^2), rowSums(Y^2), "+") - 2 * tcrossprod(X, Y)))

test_that("least-squares twins with systems of 601 rows solve them by panels", {
  skip_under_valgrind("minutes of BLAS under valgrind")
  # the first class's Gram update by column tiles (a deep block of 1000 rows)
  A <- matrix(rnorm(1000 * 3), 1000); B <- matrix(rnorm(250 * 3, mean = 0.7), 250)
  basis <- matrix(rnorm(600 * 3), 600)
  res <- .Call(routine("lstsvm_kernel_cpp"), A, B, basis, "rbf", 0.5, 3L, 0, 1, 2, 0.5)
  ref <- ls_ref(cbind(rbf(A, basis, 0.5), 1), cbind(rbf(B, basis, 0.5), 1), 1, 2, 0.5)
  expect_equal(c(res$u1, res$b1), ref$z1, tolerance = 1e-8)
  expect_equal(c(res$u2, res$b2), ref$z2, tolerance = 1e-8)
  # linear, 600 features
  A <- matrix(rnorm(200 * 600), 200); B <- matrix(rnorm(150 * 600, mean = 0.1), 150)
  res <- .Call(routine("lstsvm_linear_cpp"), A, B, 0.5, 1.5, 0.1)
  ref <- ls_ref(cbind(A, 1), cbind(B, 1), 0.5, 1.5, 0.1)
  expect_equal(c(res$w1, res$b1), ref$z1, tolerance = 1e-8)
  expect_equal(c(res$w2, res$b2), ref$z2, tolerance = 1e-8)
})

# The coordinate descent of the duals, replayed in R.
box_qp <- function(Q, upper, sweeps) {
  a <- r <- numeric(nrow(Q))
  for (s in seq_len(sweeps)) for (j in seq_along(a)) {
    t <- min(max(a[j] + (1 - r[j]) / max(Q[j, j], 1e-12), 0), upper)
    if (abs(t - a[j]) > 0) { r <- r + (t - a[j]) * Q[, j]; a[j] <- t }
  }
  a
}

test_that("the kernel twin QP with a basis of 1100 rows factors and solves by panels", {
  skip_under_valgrind("minutes of BLAS under valgrind")
  # the first class longer than the basis (descent on the factor, and H'H by
  # tiles), the second shorter (its Hessian formed)
  A <- matrix(rnorm(2000 * 3), 2000); B <- matrix(rnorm(300 * 3, mean = 0.8), 300)
  basis <- rbind(A[1:700, ], B[1:300, ], matrix(rnorm(100 * 3), 100))
  sweeps <- 6L
  res <- .Call(routine("qptsvm_kernel_cpp"), A, B, basis, "rbf", 0.5, 3L, 0, 1, 1, 0.5,
               sweeps, -1)
  H <- cbind(rbf(A, basis, 0.5), 1); G <- cbind(rbf(B, basis, 0.5), 1)
  P1 <- crossprod(H) + 0.5 * diag(ncol(H)); P2 <- crossprod(G) + 0.5 * diag(ncol(G))
  Q1 <- G %*% solve(P1, t(G)); Q2 <- H %*% solve(P2, t(H))
  alpha <- box_qp((Q1 + t(Q1)) / 2, 1, sweeps); beta <- box_qp((Q2 + t(Q2)) / 2, 1, sweeps)
  expect_equal(drop(res$dual1), alpha, tolerance = 1e-7)
  expect_equal(drop(res$dual2), beta, tolerance = 1e-7)
  expect_equal(c(res$u1, res$b1), drop(-solve(P1, crossprod(G, alpha))), tolerance = 1e-7)
  expect_equal(c(res$u2, res$b2), drop(solve(P2, crossprod(H, beta))), tolerance = 1e-7)
})

test_that("long, deep kernel products are formed in chunks of rows as well as of columns", {
  skip_under_valgrind("minutes of BLAS under valgrind")
  X <- matrix(rnorm(2000 * 1100), 2000)
  Y <- matrix(rnorm(300 * 1100), 300)
  km <- function(X, Y, kernel) .Call(routine("kernel_matrix_cpp"), X, Y, kernel, 1e-3, 2L, 1)
  expect_equal(km(X, Y, "linear"), tcrossprod(X, Y), tolerance = 1e-12)
  expect_equal(km(X, Y, "poly"), (1e-3 * tcrossprod(X, Y) + 1)^2, tolerance = 1e-12)
  # one matrix twice: the upper triangle by panels, and still exactly symmetric
  K <- km(X, X, "linear")
  expect_identical(K, t(K))
  expect_equal(K, tcrossprod(X), tolerance = 1e-12)
})
