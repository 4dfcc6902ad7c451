# plot() draws the decision regions into any device; here a PNG file.

skip_under_valgrind("drawing is R glue over predictions checked elsewhere")

draw_png <- function(expr) {
  path <- tempfile(fileext = ".png")
  grDevices::png(path, width = 400, height = 400)
  on.exit(if (grDevices::dev.cur() > 1) grDevices::dev.off())
  expr
  grDevices::dev.off()
  path
}

test_that("every kind of model draws its regions into a PNG file", {
  skip_if_not(capabilities("png"), "no PNG device")
  set.seed(31)
  X <- rbind(matrix(rnorm(40, -1), 20), matrix(rnorm(40, 1), 20))
  colnames(X) <- c("u", "v")
  y <- factor(rep(c("one", "two"), each = 20))
  df <- data.frame(X, cls = y)
  fits <- list(
    twin_svm(X, y),
    twin_svm(X * 50, y, method = "ls", kernel = "rbf", scale = TRUE),
    twin_svm(cls ~ u + v, data = df, kernel = "poly", degree = 2L, coef0 = 1),
    smo_svm(X, y),
    smo_svm(cls ~ ., data = df, kernel = "linear", scale = TRUE)
  )
  data <- list(X, X * 50, df, X, df)
  for (i in seq_along(fits)) {
    path <- draw_png(expect_identical(plot(fits[[i]], data[[i]], y = if (i == 1) y,
                                           grid = 40L), fits[[i]]))
    expect_gt(file.size(path), 1000)
  }
  # without classes the points are drawn unfilled; titles can be given
  path <- draw_png(plot(fits[[4]], X, main = "plain", xlab = "first", ylab = "second"))
  expect_gt(file.size(path), 1000)
})
