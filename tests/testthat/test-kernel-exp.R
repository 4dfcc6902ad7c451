# The rbf kernel's exp pass may run through a vector exp. Against R's exp (the
# C library's) it must agree within a few ulp over the whole range, including
# subnormal results, underflow to zero, overflow and the special values, and
# an entry's value must not depend on where it sits in the matrix.
#
# With X a column of x values and Y the single point 0, the kernel's argument
# is fl(fl(x * x) * -gamma) for finite x, which R forms the same way.

ulps <- function(a, b) {
  d <- numeric(length(b))
  same <- (is.nan(a) & is.nan(b)) | (!is.na(a) & !is.na(b) & a == b)
  fin <- !same & is.finite(a) & is.finite(b)
  step <- 2^(pmax(floor(log2(abs(b[fin]))), -1022) - 52)
  step[b[fin] == 0] <- 2^-1074
  d[fin] <- abs(a[fin] - b[fin]) / step
  d[!same & !fin] <- Inf
  d
}

rbf_at_zero <- function(x, gamma) {
  kernel_matrix_cpp_call(matrix(x), matrix(0, 1, 1), gamma)
}
kernel_matrix_cpp_call <- function(X, Y, gamma) {
  .Call(routine("kernel_matrix_cpp"), X, Y, "rbf", gamma, 3L, 0)
}

test_that("the rbf kernel's exp is within 4 ulp of exp over its whole range", {
  set.seed(21)
  grid <- seq(0, 28, by = 1 / 1024)  # exact squares: arguments 0 to -784 and 0 to 784
  x <- c(grid, runif(20000, 0, 28), 2^-30, 1e-160)
  for (gamma in c(1, -1, 0.37, -0.0123, 3e5, 0)) {
    arg <- (x * x) * -gamma
    got <- drop(rbf_at_zero(x, gamma))
    d <- ulps(got, exp(arg))
    expect_true(max(d) <= 4, label = sprintf("gamma %g: %g ulp at arg %g", gamma, max(d),
                                             arg[which.max(d)]))
  }
  # results of every kind: 1, subnormal, exactly 0, Inf
  got <- drop(rbf_at_zero(c(0, 27, 28, 27), c(1)))
  expect_identical(got[1], 1)
  expect_true(got[2] > 0 && got[2] < .Machine$double.xmin)
  expect_identical(got[3], 0)
  expect_identical(drop(rbf_at_zero(28, -1)), Inf)
})

test_that("special values pass through exp as exp passes them", {
  x <- c(NaN, NA, Inf, -Inf, 0, 1, 0.5)
  for (gamma in c(1, -1, 0, Inf, NaN)) {
    arg <- ((x * x + 0) - (x * 0) * 2) * -gamma  # x * 0 is the cross product
    got <- drop(rbf_at_zero(x, gamma))
    want <- exp(arg)
    expect_identical(is.na(got), is.na(want), label = paste("NaN pattern, gamma", gamma))
    expect_equal(got[!is.na(want)], want[!is.na(want)], tolerance = 1e-15)
  }
})

test_that("an entry's value does not depend on its place in the matrix", {
  set.seed(22)
  x <- runif(1001, 0, 5)
  col <- kernel_matrix_cpp_call(matrix(x), matrix(0, 1, 1), 0.8)  # one long column
  row <- kernel_matrix_cpp_call(matrix(0, 1, 1), matrix(x), 0.8)  # columns of one entry
  expect_identical(drop(col), drop(row))
  # and inside a larger matrix: every column of length 7 against the long column
  X <- matrix(x[1:7])
  K <- kernel_matrix_cpp_call(X, matrix(0, 3, 1), 0.8)
  expect_identical(K[, 1], drop(col)[1:7])
  expect_identical(K[, 3], drop(col)[1:7])
})
