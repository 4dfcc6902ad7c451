# Every error of the R layer, with its exact message, before anything is trained.

set.seed(21)
X <- matrix(rnorm(40), 20, dimnames = list(NULL, c("a", "b")))
y <- rep(c("p", "q"), 10)
df <- data.frame(cls = y, a = X[, 1], b = X[, 2])

expect_r_error <- function(expr, message) {
  e <- catch_error(expr)
  expect_false(is.null(e), label = paste("an error for", message))
  expect_identical(conditionMessage(e), message)
  expect_null(conditionCall(e))
}

with_na <- function(M, i = 3, j = 2, v = NA) { M[i, j] <- v; M }

test_that("training data errors are reported the same by both classifiers", {
  cases <- list(
    list(list(with_na(X), y, na.action = na.pass), "x has missing values."),
    list(list(with_na(X, v = NaN), y, na.action = na.pass), "x has missing values."),
    list(list(X, replace(y, 4, NA), na.action = na.pass), "y has missing values."),
    list(list(with_na(X, v = Inf), y), "x has non-finite values."),
    list(list(with_na(X, v = -Inf), y), "x has non-finite values."),
    list(list(X, rep("p", 20)), "y must have at least two classes; it has 1."),
    list(list(X, factor(rep("p", 20), levels = c("p", "q"))),
         "y must have at least two classes; it has 1."),
    list(list(X, y[-1]), "length of y (19) differs from the number of rows of x (20)."),
    list(list(X, c(y, "p")), "length of y (21) differs from the number of rows of x (20)."),
    list(list(data.frame(a = X[, 1], s = "t", f = factor(y)), y),
         "x has non-numeric columns: s, f."),
    list(list(matrix(letters[1:20], 10), y[1:10]), "x must be numeric."),
    list(list(X > 0, y), "x must be numeric."),
    list(list(X[, 0], y), "x must have at least one column."),
    list(list(X, data.frame(y, y)),
         "y must be a vector or factor of classes, or a one-column data frame."),
    # the checks run in this order: columns, length, missing values, labels
    list(list(with_na(X), y[-1]), "length of y (19) differs from the number of rows of x (20)."),
    list(list(with_na(X), rep("p", 20)), "y must have at least two classes; it has 1."),
    # na.action leaves no row: what has only missing values is named
    list(list(X[0, ], y[0]), "x has no rows."),
    list(list(as.matrix(as.data.frame(X)[0, ]), y[0]), "x has no rows."),
    list(list(replace(X, cbind(1:20, 2), NA), y), "column b of x has only missing values."),
    list(list(replace(X, TRUE, NA), y), "columns a, b of x have only missing values."),
    list(list(unname(replace(X, cbind(1:20, 2), NA)), y), "column 2 of x has only missing values."),
    list(list(X, rep(NA, 20)), "y has only missing values."),
    list(list(X, y, weights = rep(NA_real_, 20)), "weights has only missing values."),
    list(list(replace(X, cbind(1:20, rep(1:2, 10)), NA), y),
         "x and y have no complete rows: every row has a missing value.")
  )
  for (cs in cases) {
    expect_r_error(do.call(twin_svm, cs[[1]]), cs[[2]])
    expect_r_error(do.call(twin_svm, c(cs[[1]], method = "ls", kernel = "rbf")), cs[[2]])
    expect_r_error(do.call(smo_svm, cs[[1]]), cs[[2]])
  }
  # na.fail stops as it does in a model frame
  expect_error(twin_svm(with_na(X), y, na.action = na.fail), "missing values in object")
})

# Every argument, with values that would train a useless model or none.
bad_arguments <- list(
  list("c1", list(0, -1, NA, NaN, Inf, "1", c(1, 2), TRUE, NULL),
       "c1 must be a single positive finite number."),
  list("c2", list(0, -Inf, NA_real_, 1:2), "c2 must be a single positive finite number."),
  list("eps", list(-1e-4, NA, Inf, "0"), "eps must be a single non-negative finite number."),
  list("gamma", list(0, -1, Inf, NA, "0.5"), "gamma must be a single positive finite number."),
  list("degree", list(0, 2.9, -1, NA, TRUE, 2^31, "3"),
       "degree must be a single positive whole number."),
  list("coef0", list(NA, Inf, "0"), "coef0 must be a single finite number."),
  list("max_iter", list(0, -5, 1.5, NA, Inf), "max_iter must be a single positive whole number."),
  list("tol", list(0, -1, NA, Inf), "tol must be a single positive finite number."),
  list("scale", list(1, "yes", NA, c(TRUE, FALSE), NULL), "scale must be TRUE or FALSE."),
  list("method", list("QP", "svm", NA, 1), "method must be one of \"qp\", \"ls\"."),
  list("multiclass", list("ova", NA), "multiclass must be one of \"ovo\", \"ovr\"."),
  list("kernel", list("RBF", "gaussian", ""),
       "kernel must be one of \"linear\", \"rbf\", \"poly\", \"radial\", \"polynomial\"."),
  list("probability", list(NA, "no", 1), "probability must be TRUE or FALSE.")
)

test_that("every bad argument of twin_svm is an error that names it", {
  for (arg in bad_arguments) {
    for (v in arg[[2]]) {
      args <- list(X, y, kernel = "poly")
      args[arg[[1]]] <- list(v)
      if (arg[[1]] == "kernel") args$kernel <- v
      expect_r_error(do.call(twin_svm, args), arg[[3]])
    }
  }
  expect_r_error(twin_svm(X, y, cost = 10), "unused argument: cost.")
  expect_r_error(twin_svm(X, y, cost = 10, gamma2 = 3), "unused arguments: cost, gamma2.")
  expect_r_error(twin_svm(X, y, na.action = "nothing"), "na.action must be a function, such as na.omit.")
  # kernel parameters the linear kernel does not use are not checked
  expect_s3_class(twin_svm(X, y, gamma = -1, degree = 2.5), "twin_svm")
})

test_that("every bad argument of smo_svm is an error that names it", {
  cases <- list(
    list("C", list(0, -1, NA, Inf, "1"), "C must be a single positive finite number."),
    list("max_passes", list(0, 1.5, NA), "max_passes must be a single positive whole number."),
    list("max_iter", list(0, -1), "max_iter must be a single positive whole number."),
    list("tol", list(0, NaN), "tol must be a single positive finite number."),
    list("gamma", list(Inf, 0), "gamma must be a single positive finite number."),
    list("scale", list("yes"), "scale must be TRUE or FALSE.")
  )
  for (cs in cases) for (v in cs[[2]]) {
    args <- list(X, y)
    args[cs[[1]]] <- list(v)
    expect_r_error(do.call(smo_svm, args), cs[[3]])
  }
  expect_r_error(smo_svm(X, y, kernel = "sigmoid"),
                 "kernel must be one of \"rbf\", \"linear\", \"poly\", \"radial\", \"polynomial\".")
})

test_that("kernel names as e1071 users type them are accepted", {
  expect_identical(twin_svm(X, y, kernel = "radial")$kernel, "rbf")
  expect_identical(twin_svm(X, y, kernel = "polynomial", method = "ls")$kernel, "poly")
  set.seed(1); a <- smo_svm(X, y, kernel = "radial")
  set.seed(1); b <- smo_svm(X, y)
  expect_identical(a$model, b$model)
  expect_identical(kernel_matrix(X, kernel = "radial"), kernel_matrix(X, kernel = "rbf"))
})

test_that("smo_svm refuses a kernel matrix too large to hold, with its size", {
  big <- factor(rep(c("a", "b"), 35000))
  expect_r_error(kovrane:::check_smo_size(big, avail = NA),
                 paste0("smo_svm needs the 70000 x 70000 kernel matrix of its training rows ",
                        "(39.2 GB), more than the 4294967295 elements a matrix may hold; it ",
                        "fits on a sample of at most 65527 rows, the same share of each class, ",
                        "or as twin_svm(method = \"ls\", kernel = \"rbf\")."))
  expect_r_error(kovrane:::check_smo_size(factor(rep(c("a", "b"), 25000)), avail = 16e9),
                 paste0("smo_svm needs the 50000 x 50000 kernel matrix of its training rows ",
                        "(20.0 GB), more than the 16.0 GB of memory available; it fits on a ",
                        "sample of at most 44713 rows, the same share of each class, or as ",
                        "twin_svm(method = \"ls\", kernel = \"rbf\")."))
  expect_null(kovrane:::check_smo_size(factor(rep(c("a", "b"), 100)), avail = 16e9))
  # the check runs before training, on the data as given (with no memory
  # limit, so that what fits does not depend on this machine's memory)
  old <- options(kovrane.memory_limit = Inf)
  on.exit(options(old))
  expect_r_error(smo_svm(matrix(0, 70000, 1), big),
                 paste0("smo_svm needs the 70000 x 70000 kernel matrix of its training rows ",
                        "(39.2 GB), more than the 4294967295 elements a matrix may hold; it ",
                        "fits on a sample of at most 65527 rows, the same share of each class, ",
                        "or as twin_svm(method = \"ls\", kernel = \"rbf\")."))
})

test_that("the formula form reports data errors", {
  cases <- list(
    list(transform(df, a = replace(a, 2, Inf)), "data has non-finite values."),
    list(transform(df, cls = "p"), "y must have at least two classes; it has 1.")
  )
  for (cs in cases) {
    expect_r_error(twin_svm(cls ~ a + b, data = cs[[1]]), cs[[2]])
    expect_r_error(smo_svm(cls ~ ., data = cs[[1]]), cs[[2]])
  }
  expect_r_error(twin_svm(~ a + b, data = df),
                 "formula must have the classes on its left, as in class ~ x1 + x2.")
  expect_r_error(twin_svm(cls ~ 1, data = df), "formula must name at least one predictor.")
  expect_r_error(twin_svm(cls ~ ., data = transform(df, k = factor("z"), s = "t")),
                 paste0("data has factors with a single level: k, s; leave them out of the ",
                        "formula (as in . - k)."))
  expect_r_error(twin_svm(cls ~ a + b, data = transform(df, a = replace(a, 2, NA)),
                          na.action = na.pass), "data has missing values.")
})

test_that("a formula whose rows are all left out says why", {
  cases <- list(
    list(df[0, ], "data has no rows."),
    list(transform(df, b = NA_real_), "column b of data has only missing values."),
    list(transform(df, a = NA_real_, b = NA_real_), "columns a, b of data have only missing values."),
    list(transform(df, cls = NA), "column cls of data has only missing values."),
    list(transform(df, a = ifelse(cls == "p", NA, a), b = ifelse(cls == "q", NA, b)),
         "data has no complete rows: every row has a missing value.")
  )
  for (cs in cases) {
    expect_r_error(twin_svm(cls ~ a + b, data = cs[[1]]), cs[[2]])
    expect_r_error(twin_svm(cls ~ a + b, data = cs[[1]], method = "ls", kernel = "rbf"), cs[[2]])
    expect_r_error(smo_svm(cls ~ a + b, data = cs[[1]]), cs[[2]])
  }
  # a variable left out of the formula does not count
  expect_s3_class(twin_svm(cls ~ a + b, data = transform(df, z = NA)), "twin_svm")
  expect_r_error(twin_svm(cls ~ a + b, data = df, subset = a > 100), "subset selects no rows.")
  expect_r_error(twin_svm(cls ~ a + b, data = transform(df, w = NA_real_), weights = w),
                 "weights has only missing values.")
})

test_that("a basis must be at least two rows, or a fraction in (0, 1] giving two", {
  msg <- paste0("basis must be a numeric matrix of rows, a fraction in (0, 1] or a whole ",
                "number of rows of at least 2.")
  for (b in list(0, 1.5, -0.2, NA_real_, c(0.2, 0.3), "all", list(0.5), Inf, -3))
    expect_r_error(twin_svm(X, y, kernel = "rbf", basis = b), msg)
  expect_r_error(twin_svm(X, y, kernel = "rbf", basis = 0.05),
                 "basis = 0.05 gives 1 of 20 training rows; a basis needs at least 2.")
  expect_r_error(twin_svm(X, y, kernel = "rbf", basis = X[1, , drop = FALSE]),
                 "basis must have at least 2 rows.")
  expect_r_error(twin_svm(X, y, kernel = "rbf", basis = X[0, , drop = FALSE]),
                 "basis must have at least 2 rows.")
  expect_r_error(twin_svm(X, y, kernel = "rbf", basis = X[, "a", drop = FALSE]),
                 "basis lacks the training columns: b.")
  expect_r_error(twin_svm(unname(X), y, kernel = "rbf", basis = matrix(1, 2, 3)),
                 "basis has 3 columns; the model was trained on 2.")
  expect_r_error(twin_svm(X, y, kernel = "rbf", basis = with_na(X[1:4, ])),
                 "basis has missing values.")
  expect_r_error(twin_svm(X, y, kernel = "rbf", basis = with_na(X[1:4, ], v = Inf)),
                 "basis has non-finite values.")
  expect_r_error(twin_svm(cls ~ a + b, data = df, kernel = "rbf", basis = df[, c("cls", "b")]),
                 "basis lacks the training columns: a.")
})

test_that("newdata errors name the missing columns, or count them without names", {
  set.seed(1)
  fits <- list(twin_svm(X, y, method = "ls"), twin_svm(X, y, kernel = "rbf"), smo_svm(X, y))
  for (fit in fits) {
    expect_r_error(predict(fit, X[, "b", drop = FALSE]), "newdata lacks the training columns: a.")
    expect_r_error(predict(fit, cbind(c = 1, d = 2)), "newdata lacks the training columns: a, b.")
    expect_r_error(predict(fit, unname(cbind(X, 1))), "newdata has 3 columns; the model was trained on 2.")
    expect_r_error(predict(fit, with_na(X, v = Inf)), "newdata has non-finite values.")
    expect_r_error(predict(fit, data.frame(a = "1", b = 2)), "newdata has non-numeric columns: a.")
    expect_r_error(predict(fit, matrix("1", 2, 2)), "newdata must be numeric.")
    expect_r_error(predict(fit, X, type = "probability"),
                   "type must be one of \"class\", \"decision\", \"score\", \"prob\".")
    expect_r_error(predict(fit, type = "decision"), paste0(
      "predict() without newdata gives type = \"decision\" only for a formula fit; a fit of x ",
      "and y keeps no copy of x: use predict(fit, x, type = \"decision\")."))
  }
  fm <- twin_svm(cls ~ a + b, data = df)
  expect_r_error(predict(fm, df[c("cls", "b")]), "newdata lacks the training columns: a.")
  expect_r_error(predict(fm, transform(df, a = "x")), "newdata has non-numeric columns: a.")
})

test_that("plot needs a model of two features", {
  W <- cbind(X, c = 1)
  expect_r_error(plot(twin_svm(W, y), W), "plot needs a model of two features; this one has 3.")
  expect_r_error(plot(smo_svm(X[, 1], y), X[, 1]), "plot needs a model of two features; this one has 1.")
  expect_r_error(plot(twin_svm(X, y), X[, "a", drop = FALSE]), "data lacks the training columns: b.")
})

test_that("kernel_matrix checks its matrices and parameters", {
  expect_r_error(kernel_matrix(X, X[, 1, drop = FALSE]), "y has 1 columns; x has 2.")
  expect_r_error(kernel_matrix(with_na(X)), "x has missing values.")
  expect_r_error(kernel_matrix(X, with_na(X, v = Inf)), "y has non-finite values.")
  expect_r_error(kernel_matrix(df), "x has non-numeric columns: cls.")
  expect_r_error(kernel_matrix(X, kernel = "nope"),
                 "kernel must be one of \"linear\", \"rbf\", \"poly\", \"radial\", \"polynomial\".")
  expect_r_error(kernel_matrix(X, kernel = "poly", degree = 1.5),
                 "degree must be a single positive whole number.")
  expect_r_error(kernel_matrix(X, gamma = Inf), "gamma must be a single positive finite number.")
  # a data frame of numbers is a matrix of samples
  expect_identical(kernel_matrix(df[-1]), kernel_matrix(X))
  expect_identical(kernel_matrix(df[-1], df[1:3, -1], "linear"), tcrossprod(X, X[1:3, ]))
})
