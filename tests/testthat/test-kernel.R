# Kernel matrices against the formulas written in base R.

ref_kernel <- function(X, Y, kernel, gamma = 1, degree = 3L, coef0 = 0) {
  G <- tcrossprod(X, Y)
  switch(kernel,
    linear = G,
    rbf = exp((outer(rowSums(X^2), rowSums(Y^2), "+") - 2 * G) * -gamma),
    poly = (gamma * G + coef0)^as.integer(degree))
}

km <- function(X, Y, kernel, gamma = 1, degree = 3L, coef0 = 0) {
  call_routine("kernel_matrix_cpp", list(X = X, Y = Y, kernel = kernel, gamma = gamma,
                                         degree = degree, coef0 = coef0))
}

set.seed(1)
X <- matrix(rnorm(7 * 3), 7)
Y <- matrix(rnorm(5 * 3), 5)

test_that("kernel values match the formulas, for each kernel and parameter set", {
  cases <- list(
    list("linear", 1, 3L, 0), list("linear", -2, 7L, 5),
    list("rbf", 0.7, 3L, 0), list("rbf", 0, 3L, 0), list("rbf", -0.3, 3L, 0),
    list("poly", 0.5, 2L, 1), list("poly", 0.5, 3L, 1), list("poly", 2, 1L, -1),
    list("poly", 0.5, 0L, 1), list("poly", 0.5, -2L, 3), list("poly", 1.5, 5L, 0.2)
  )
  for (cs in cases) {
    K <- do.call(km, c(list(X, Y), cs))
    expect_identical(dim(K), c(7L, 5L))
    expect_equal(K, do.call(ref_kernel, c(list(X, Y), cs)), tolerance = 1e-13,
                 label = paste(cs, collapse = " "))
  }
})

test_that("special parameters give the closed forms", {
  expect_identical(km(X, Y, "rbf", gamma = 0), matrix(1, 7, 5))
  expect_identical(km(X, Y, "poly", gamma = 0.5, degree = 0L, coef0 = 1), matrix(1, 7, 5))
  Kn <- km(X, Y, "rbf", gamma = -0.3)
  D <- outer(rowSums(X^2), rowSums(Y^2), "+") - 2 * tcrossprod(X, Y)
  expect_true(all(Kn[D > 0] > 1))
  # a zero cross product raised to a negative power is +Inf
  Z <- cbind(c(1, 0)); W <- cbind(c(0, 1))
  expect_identical(km(Z, W, "poly", gamma = 1, degree = -1L, coef0 = 0), matrix(c(Inf, Inf, 1, Inf), 2))
  # non-finite input propagates
  Xn <- X; Xn[2, 1] <- NaN
  K <- km(Xn, Y, "rbf", 0.5)
  expect_true(all(is.nan(K[2, ])))
  expect_false(anyNA(K[-2, ]))
})

test_that("the degree is converted to an integer by truncation", {
  expect_identical(km(X, Y, "poly", 0.5, 2.9, 1), km(X, Y, "poly", 0.5, 2L, 1))
  expect_identical(km(X, Y, "poly", 0.5, TRUE, 1), km(X, Y, "poly", 0.5, 1L, 1))
  expect_equal(km(X, Y, "poly", 0.5, -1.7, 1), (0.5 * tcrossprod(X, Y) + 1)^-1, tolerance = 1e-13)
})

test_that("one matrix given twice gives an exactly symmetric kernel", {
  # sizes around the 64-row tiles in which the triangle is filled and mirrored
  for (n in c(60, 64, 65, 130, 203)) {
    Xb <- matrix(rnorm(n * 4), n)
    cases <- list(list("linear", 1, 3L, 0), list("rbf", 0.37, 3L, 0),
                  list("poly", 0.37, 3L, 0.5), list("poly", 0.5, 2L, 1))
    for (cs in cases) {
      lab <- paste(n, paste(cs, collapse = " "))
      K <- do.call(km, c(list(Xb, Xb), cs))
      expect_identical(K, t(K), label = lab)
      expect_equal(K, do.call(ref_kernel, c(list(Xb, Xb), cs)), tolerance = 1e-12, label = lab)
      # a copy of the same matrix takes the general product
      expect_equal(K, do.call(km, c(list(Xb, Xb + 0), cs)), tolerance = 1e-14, label = lab)
    }
  }
  Xb <- matrix(rnorm(60 * 4), 60)
  # also when R coerces it first
  Xi <- matrix(c(3L, -1L, 4L, 1L, -5L, 9L, 2L, 6L), 4)
  K <- km(Xi, Xi, "rbf", 0.1)
  expect_identical(K, t(K))
  # the rbf diagonal is 1 up to rounding, never clamped
  expect_equal(diag(km(Xb, Xb, "rbf", 0.37)), rep(1, 60), tolerance = 1e-14)
})

test_that("integer, logical, complex and raw matrices are read as doubles", {
  Xi <- matrix(1:6, 3); Yi <- matrix(c(2L, 0L, 1L, 1L), 2)
  expect_identical(km(Xi, Yi, "linear"), tcrossprod(Xi + 0, Yi + 0))
  Xl <- matrix(c(TRUE, FALSE, TRUE, TRUE), 2)
  expect_identical(km(Xl, Xl + 0, "linear"), tcrossprod(Xl + 0))
  Xr <- matrix(as.raw(1:4), 2)
  expect_identical(km(Xr, Xr, "linear"), tcrossprod(matrix(1:4 + 0, 2)))
})

test_that("the result carries a dim attribute and nothing else", {
  Xd <- X; dimnames(Xd) <- list(letters[1:7], c("a", "b", "c"))
  K <- km(Xd, Y, "rbf", 1)
  expect_identical(attributes(K), list(dim = c(7L, 5L)))
  expect_identical(typeof(K), "double")
})

test_that("empty inputs give empty or constant results", {
  for (k in c("linear", "rbf", "poly")) {
    expect_identical(km(X[0, , drop = FALSE], Y, k), matrix(numeric(0), 0, 5), label = k)
    expect_identical(km(X, Y[0, , drop = FALSE], k), matrix(numeric(0), 7, 0), label = k)
  }
  E1 <- matrix(numeric(0), 3, 0); E2 <- matrix(numeric(0), 2, 0)
  expect_identical(km(E1, E2, "linear"), matrix(0, 3, 2))
  expect_identical(km(E1, E2, "rbf", 0.5), matrix(1, 3, 2))
  expect_identical(km(E1, E2, "poly", 0.5, 3L, 1.5), matrix(1.5^3, 3, 2))
  expect_identical(km(E1, E2, "poly", 0.5, 2L, 1.5), matrix(1.5 * 1.5, 3, 2))
})

test_that("unknown kernel names are refused, exactly and case-sensitively", {
  for (name in c("", "LINEAR", "RBF", "Poly", "polynomial", "sigmoid", " rbf", "rbf ",
                 NA_character_)) {
    expect_cpp_error(km(X, Y, name), "Unknown kernel.", "Rcpp::exception")
  }
})

test_that("column counts that differ fail in the cross product, for every kernel", {
  for (k in c("linear", "rbf", "poly")) {
    expect_cpp_error(km(matrix(1, 5, 3), matrix(1, 4, 2), k),
                     size_error("matrix multiplication", 5, 3, 2, 4), "std::logic_error")
    expect_cpp_error(km(matrix(1, 0, 3), matrix(1, 4, 2), k),
                     size_error("matrix multiplication", 0, 3, 2, 4), "std::logic_error")
  }
  # the name is checked before the sizes
  expect_cpp_error(km(matrix(1, 5, 3), matrix(1, 4, 2), "bogus"), "Unknown kernel.")
})

test_that("a result past the 32-bit element limit is refused before the name is read", {
  big <- matrix(numeric(0), 70000, 0)
  too_large <- "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD"
  expect_cpp_error(km(big, big, "rbf"), too_large, "std::logic_error")
  expect_cpp_error(km(big, big, "nope"), too_large, "std::logic_error")
  # n * m above the limit only counts when one side is above 65535
  expect_identical(dim(km(big, matrix(numeric(0), 2, 0), "linear")), c(70000L, 2L))
})

test_that("kernel_matrix() calls the routine with its defaults", {
  expect_identical(kernel_matrix(X), km(X, X, "rbf", 1 / 3, 3L, 0))
  expect_identical(kernel_matrix(X, Y, "poly", 2, 2L, 1), km(X, Y, "poly", 2, 2L, 1))
})
