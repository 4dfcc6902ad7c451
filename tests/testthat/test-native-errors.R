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
    list(quote(.Call(routine("kernel_values_cpp"), X, X, matrix(1, 10, 1), 0, "gauss", 1, 3L,
                     0)),
         "Unknown kernel."),
    list(quote(.Call(routine("smo_weighted_cpp"), X, y, rep(1, 9), 1, "linear", 1, 3L, 0,
                     1e-3, 5L, 100L)),
         "s holds 9 weights for the 10 rows of X."),
    list(quote(.Call(routine("lstsvm_linear_weighted_cpp"), A, B, rep(1, 5), rep(1, 4), 1, 1,
                     1)),
         "sB holds 4 weights for the 5 rows of B."),
    list(quote(.Call(routine("qptsvm_fit_cpp"), A, B, rep(1, 6), rep(1, 5), matrix(0, 0, 0),
                     "linear", 1, 1L, 0, 1, 1, 1, 100L, 1e-6)),
         "sA holds 6 weights for the 5 rows of A."),
    list(quote(.Call(routine("lstsvm_fold_scores_cpp"), X %*% t(X), first[-1], folds,
                     double(), KS, 1, 1, 1e-4)),
         "the rows, their classes, folds and weights differ in length."),
    list(quote(.Call(routine("lstsvm_fold_scores_cpp"), X %*% t(X), first, folds, double(),
                     KS[-1, ], 1, 1, 1e-4)),
         "the basis Gram does not match the features."),
    list(quote(.Call(routine("qptsvm_fold_scores_cpp"), X %*% t(X), first, c(folds[-1], 11),
                     double(), KS, 1, 1, 1e-4, 100L, 1e-6, double(), double())),
         "folds must be numbered from 1 to the number of rows."),
    list(quote(.Call(routine("qptsvm_fold_scores_cpp"), X %*% t(X), first, folds, double(), KS,
                     1, 1, 1e-4, 100L, 1e-6, rep(0, 5), rep(0, 4))),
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
    expect_cpp_error(.Call(routine("smo_values_cpp"), X, y, rep(1, 70000), 1, name, 1, 3L, 0,
                           1e-3, 5L, 10L),
                     too_large, "std::logic_error")
  }
})
