#' kovrane: twin, least-squares twin and standard support vector machines
#'
#' Support vector classifiers, of two classes or more, with a compiled core.
#'
#' * [twin_svm()] fits two planes (or kernel surfaces), each close to one
#'   class and away from the other, through their two dual quadratic
#'   programmes (`method = "qp"`) or two regularised linear systems
#'   (`method = "ls"`).
#' * [smo_svm()] fits the standard soft-margin classifier by simplified
#'   sequential minimal optimisation.
#' * [kernel_matrix()] computes linear, radial basis and polynomial kernel
#'   matrices.
#'
#' Fitted models have [predict()][predict.kovrane_fit], `print()`, `summary()`
#' and, for two features, [plot()][plot.twin_svm] methods.
#'
#' @examples
#' fit <- twin_svm(Species ~ ., data = iris, kernel = "rbf")
#' mean(predict(fit, iris) == iris$Species)
#' @keywords internal
#' @useDynLib kovrane, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats coef fitted formula model.frame nobs predict residuals
"_PACKAGE"
