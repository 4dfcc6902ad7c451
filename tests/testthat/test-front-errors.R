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
    list(list(with_na(X), y), "x has missing values."),
    list(list(with_na(X, v = NaN), y), "x has missing values."),
    list(list(X, replace(y, 4, NA)), "y has missing values."),
    list(list(X, rep(c("p", "q", "r", "s"), 5)), "y must have exactly two classes; it has 4."),
    list(list(X, rep("p", 20)), "y must have exactly two classes; it has 1."),
    list(list(X, factor(rep("p", 20), levels = c("p", "q"))),
         "y must have exactly two classes; it has 1."),
    list(list(X, y[-1]), "length of y (19) differs from the number of rows of x (20)."),
    list(list(X, c(y, "p")), "length of y (21) differs from the number of rows of x (20)."),
    list(list(data.frame(a = X[, 1], s = "t", f = factor(y)), y),
         "x has non-numeric columns: s, f."),
    list(list(matrix(letters[1:20], 10), y[1:10]), "x must be numeric."),
    list(list(X > 0, y), "x must be numeric."),
    # the checks run in this order: columns, missing values, length, labels
    list(list(with_na(X), y[-1]), "x has missing values."),
    list(list(X, replace(y[-1], 2, NA)),
         "length of y (19) differs from the number of rows of x (20).")
  )
  for (cs in cases) {
    expect_r_error(do.call(twin_svm, cs[[1]]), cs[[2]])
    expect_r_error(do.call(twin_svm, c(cs[[1]], method = "ls", kernel = "rbf")), cs[[2]])
    expect_r_error(do.call(smo_svm, cs[[1]]), cs[[2]])
  }
})

test_that("the formula form reports data errors", {
  cases <- list(
    list(transform(df, a = replace(a, 2, NA)), "data has missing values."),
    list(transform(df, cls = replace(cls, 2, NA)), "data has missing values."),
    list(transform(df, b = as.character(b)), "data has non-numeric columns: b."),
    list(transform(df, cls = rep(1:4, 5)), "y must have exactly two classes; it has 4.")
  )
  for (cs in cases) {
    expect_r_error(twin_svm(cls ~ a + b, data = cs[[1]]), cs[[2]])
    expect_r_error(smo_svm(cls ~ ., data = cs[[1]]), cs[[2]])
  }
})

test_that("a basis must be rows or a fraction in (0, 1]", {
  msg <- "basis must be a numeric matrix of rows or a fraction in (0, 1]."
  for (b in list(0, 1.5, -0.2, NA_real_, c(0.2, 0.3), "all", list(0.5)))
    expect_r_error(twin_svm(X, y, kernel = "rbf", basis = b), msg)
  expect_r_error(twin_svm(X, y, kernel = "rbf", basis = X[, "a", drop = FALSE]),
                 "basis lacks the training columns: b.")
  expect_r_error(twin_svm(unname(X), y, kernel = "rbf", basis = matrix(1, 2, 3)),
                 "basis has 3 columns; the model was trained on 2.")
  expect_r_error(twin_svm(X, y, kernel = "rbf", basis = with_na(X[1:4, ])),
                 "basis has missing values.")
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
    expect_r_error(predict(fit, 1:5), "newdata has 1 columns; the model was trained on 2.")
    expect_r_error(predict(fit, with_na(X)), "newdata has missing values.")
    expect_r_error(predict(fit, data.frame(a = "1", b = 2)), "newdata has non-numeric columns: a.")
    expect_r_error(predict(fit, matrix("1", 2, 2)), "newdata must be numeric.")
  }
  fm <- twin_svm(cls ~ a + b, data = df)
  expect_r_error(predict(fm, df[c("cls", "b")]), "newdata lacks the training columns: a.")
  expect_r_error(predict(fm, transform(df, b = replace(b, 1, NA))), "newdata has missing values.")
  expect_r_error(predict(fm, transform(df, a = "x")), "newdata has non-numeric columns: a.")
})

test_that("plot needs a model of two features", {
  W <- cbind(X, c = 1)
  expect_r_error(plot(twin_svm(W, y), W), "plot needs a model of two features; this one has 3.")
  expect_r_error(plot(smo_svm(X[, 1], y), X[, 1]), "plot needs a model of two features; this one has 1.")
  expect_r_error(plot(twin_svm(X, y), X[, "a", drop = FALSE]), "data lacks the training columns: b.")
})
