# Every kind of failure the native core reports of its arguments, through
# a routine that meets it: R sees Rcpp's exception with the exact message.

test_that("each kind of native error reaches R as an Rcpp exception with its message", {
  set.seed(11)
  X <- matrix(rnorm(40), 10)
  y <- rep(c(-1, 1), 5)
  A <- X[y > 0, ]
  B <- X[y < 0, ]
  first <- as.double(y > 0)
  folds <- as.double(rep(1:5, 2))
  KS <- diag(10)
  cases <- list(
    list(quote(.Call(routine("kernel_matrix_cpp"), X, X, "Linear", 1, 3L, 0)),
         "Unknown kernel."),
    list(quote(values_job("kernel", X, X, matrix(1, 10, 1), 0, "gauss")), "Unknown kernel."),
    list(quote(smo_model(X, y, s = rep(1, 9), max_iter = 100L)),
         "s holds 9 weights for the 10 rows of X."),
    list(quote(twin_train_job(list(A, B), rep(1, 9), c(1, 1), matrix(0, 0, 0), 1, 2, 1,
                              "linear", "ls", 1, 1L, 0, 1, 1, 1, 1L, 0)),
         "the classes' rows, weights and pairs do not match."),
    list(quote(fold_job("scores", "ls", X %*% t(X), first[-1], folds, KS = KS)),
         "the rows, their classes, folds and weights differ in length."),
    list(quote(fold_job("scores", "ls", X %*% t(X), first, folds, KS = KS[-1, ])),
         "the basis Gram does not match the features."),
    list(quote(fold_job("scores", "qp", X %*% t(X), first, c(folds[-1], 11), KS = KS)),
         "folds must be numbered from 1 to the number of rows."),
    list(quote(fold_job("scores", "qp", X %*% t(X), first, folds, KS = KS, start1 = rep(0, 5),
                        start2 = rep(0, 4))),
         "the starting duals do not match the classes' rows."),
    list(quote(.Call(routine("platt_fit_cpp"), rnorm(4), c(1, 0, 1), double(), 100L)),
         "the decision values, labels and weights differ in length.")
  )
  for (case in cases) expect_cpp_error(eval(case[[1]]), case[[2]], "Rcpp::exception")
})

test_that("the SMO refuses a kernel past the 32-bit element limit before it reads the name", {
  # as the exported kernel matrix does (test-kernel.R); the twin trainers
  # read the name first (test-lstsvm.R)
  X <- matrix(numeric(0), 70000, 0)
  y <- rep(c(-1, 1), 35000)
  too_large <- "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD"
  for (name in c("rbf", "nope")) {
    expect_cpp_error(.Call(routine("smo_cpp"), X, y, 1, name, 1, 3L, 0, 1e-3, 5L, 10L),
                     too_large, "std::logic_error")
    expect_cpp_error(smo_model(X, y, kernel = name, max_passes = 5L, max_iter = 10L,
                               s = rep(1, 70000), values = TRUE),
                     too_large, "std::logic_error")
  }
})
