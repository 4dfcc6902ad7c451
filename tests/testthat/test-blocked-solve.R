# Large systems are factorised and solved by panels (512 rows and more);
# smaller ones by single LAPACK calls. Both against base R's solve(), and the
# trainers whose systems cross that size against the literal formulas.

spd_solve <- function(M, rhs) .Call(routine("spd_solve_cpp"), M, rhs)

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
X <- matrix(rnorm(n_big * n_big), n_big)
spd <- crossprod(X) / n_big + diag(n_big)
indefinite <- (X + t(X)) / 2
rhs <- matrix(rnorm(n_big * 300), n_big)  # two panels of right-hand sides

test_that("spd_solve_cpp equals base R's solve by panels and below them, silently", {
  cases <- list(
    small_spd = list(spd[1:60, 1:60], rhs[1:60, 1:4]),
    small_indefinite = list(indefinite[1:60, 1:60], rhs[1:60, 1, drop = FALSE]),
    # Cholesky by panels
    spd = list(spd, rhs),
    # not positive definite: LU by panels
    indefinite = list(indefinite, rhs[, 1:3]),
    one_rhs = list(spd, rhs[, 7, drop = FALSE]))
  for (nm in names(cases)) {
    M <- cases[[nm]][[1]]; b <- cases[[nm]][[2]]
    out <- console_value(spd_solve(M, b))
    expect_identical(out$lines, character(0), label = nm)
    expect_identical(dim(out$value), dim(b), label = nm)
    expect_equal(out$value, solve(M, b), tolerance = 1e-9, label = nm)
  }
  # nothing to solve
  expect_identical(dim(spd_solve(spd, rhs[, 0])), c(as.integer(n_big), 0L))
})

test_that("a singular system warns and falls back to a least-squares solution, large or small", {
  for (n in c(60, n_big)) {
    M <- spd[1:n, 1:n]
    M[, 2] <- 0; M[2, ] <- 0  # neither Cholesky nor LU exists
    b <- M %*% rnorm(n)  # consistent: M x = b has solutions
    out <- console_value(spd_solve(M, b))
    expect_length(out$lines, 1)
    expect_match(out$lines, approx_line, label = paste("n =", n))
    expect_equal(M %*% out$value, b, tolerance = 1e-8, label = paste("n =", n))
  }
})

test_that("a right-hand side of the wrong height is Armadillo's error, large or small", {
  for (n in c(60, n_big))
    expect_cpp_error(spd_solve(spd[1:n, 1:n], rhs[1:5, 1, drop = FALSE]),
                     "solve(): number of rows in given matrices must be the same",
                     "std::logic_error")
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
