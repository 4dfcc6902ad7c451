# K(X, Y) W + 1 b' in row blocks over reused buffers, against the kernel
# matrix and R's own product, across the block edge.

values <- function(X, Y, W, b, kernel = "rbf", gamma = 0.3, degree = 3L, coef0 = 1)
  values_job("kernel", X, Y, W, b, kernel, gamma, degree, coef0)

by_hand <- function(X, Y, W, b, kernel = "rbf", gamma = 0.3, degree = 3L, coef0 = 1)
  sweep(kernel_matrix(X, Y, kernel = kernel, gamma = gamma, degree = degree, coef0 = coef0) %*% W,
        2L, b, "+")

test_that("values equal the kernel matrix times the weights, over the block edge", {
  set.seed(3)
  Y <- matrix(rnorm(7 * 3), 7)
  cases <- expand.grid(n = c(1, 4095, 4096, 4097, 8193), q = c(1, 3),
                       kernel = c("linear", "rbf", "poly"), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    X <- matrix(rnorm(cs$n * 3), cs$n)
    W <- matrix(rnorm(7 * cs$q), 7)
    b <- rnorm(cs$q)
    got <- values(X, Y, W, b, cs$kernel)
    expect_identical(dim(got), c(as.integer(cs$n), as.integer(cs$q)))
    expect_equal(got, by_hand(X, Y, W, b, cs$kernel), tolerance = 1e-12,
                 label = paste(cs, collapse = " "))
  }
})

test_that("empty shapes, and sizes that do not agree", {
  Y <- matrix(1:6 / 3, 3)
  expect_identical(dim(values(matrix(0, 0, 2), Y, diag(3), 1:3)), c(0L, 3L))
  expect_identical(values(matrix(1, 4, 2), Y, matrix(0, 3, 0), numeric(0)), matrix(0, 4, 0))
  expect_identical(values(matrix(1, 2, 2), matrix(0, 0, 2), matrix(0, 0, 2), c(1, -1)),
                   matrix(c(1, 1, -1, -1), 2))
  expect_cpp_error(values(matrix(1, 4, 2), Y, diag(3), 1:3, "radial"), "Unknown kernel.")
  expect_cpp_error(values(matrix(1, 4, 5), Y, diag(3), 1:3),
                   size_error("matrix multiplication", 4, 5, 2, 3))
  expect_cpp_error(values(matrix(1, 4, 2), Y, diag(2), 1:2),
                   size_error("matrix multiplication", 4, 3, 2, 2))
  expect_cpp_error(values(matrix(1, 4, 2), Y, diag(3), 1:2),
                   size_error("addition", 4, 3, 2, 1))
})
