#' Kernel matrix between the rows of two matrices
#'
#' @param x,y numeric matrices with one sample per row and the same columns.
#' @param kernel one of "linear", "rbf" or "poly".
#' @param gamma,degree,coef0 kernel parameters: rbf is exp(-gamma |x - y|^2),
#'   poly is (gamma x.y + coef0)^degree.
#' @return the nrow(x) by nrow(y) matrix of kernel values.
#' @export
kernel_matrix <- function(x, y = x, kernel = "rbf", gamma = 1 / ncol(x), degree = 3L,
                          coef0 = 0) {
  .Call(`_kovrane_kernel_matrix_cpp`, x, y, kernel, gamma, degree, coef0)
}
