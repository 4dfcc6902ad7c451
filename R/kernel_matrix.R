#' Kernel matrix between the rows of two matrices
#'
#' @param x,y numeric matrices or data frames with one sample per row and the
#'   same columns, without missing or infinite values.
#' @param kernel one of "linear", "rbf" (or "radial") and "poly" (or
#'   "polynomial").
#' @param gamma,degree,coef0 kernel parameters: rbf is exp(-gamma |x - y|^2),
#'   poly is (gamma x.y + coef0)^degree; `gamma` a positive finite number,
#'   `degree` a positive whole number, `coef0` a finite number (checked only
#'   where the kernel uses them).
#' @return the nrow(x) by nrow(y) matrix of kernel values. When `y` is `x`
#'   (the default), the result is exactly symmetric.
#' @section Errors: `"x must be numeric."`, `"x has non-numeric columns:
#'   <names>."`, `"x has missing values."`, `"x has non-finite values."`
#'   (likewise for `y`), `"y has <q> columns; x has <p>."`, and the argument
#'   errors of [twin_svm()].
#' @examples
#' kernel_matrix(iris[1:3, 1:4], kernel = "rbf", gamma = 0.5)
#' @export
kernel_matrix <- function(x, y = x, kernel = "rbf", gamma = 1 / ncol(x), degree = 3L,
                          coef0 = 0) {
  same <- missing(y) || identical(x, y)
  kernel <- check_kernel(kernel, c("linear", "rbf", "poly"))
  x <- check_values(as_samples(x, "x"), "x")
  y <- if (same) x else check_values(as_samples(y, "y"), "y")
  if (ncol(y) != ncol(x)) fail("y has %d columns; x has %d.", ncol(y), ncol(x))
  p <- check_kernel_params(kernel, gamma, degree, coef0)
  native_kernel_matrix(x, y, kernel, p$gamma, p$degree, p$coef0)
}
