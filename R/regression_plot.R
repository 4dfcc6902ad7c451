#' Plot a regression
#'
#' Draws, with base graphics, either the fit over its one predictor
#' (`which = "fit"`): the samples, the regressor (solid) and its tube
#' (dashed): for a twin regression its two bound functions, for an SMO
#' regression f(x) - epsilon and f(x) + epsilon in the units of `y`; or the
#' predicted against the observed values (`which = "observed"`) with the
#' line of equality. Axes are in the units of the data.
#'
#' @param x a regression fit of [twin_svm()] or [smo_svm()].
#' @param data the samples: for a formula fit, a data frame holding the
#'   formula's variables (by default the fit's own data); otherwise a matrix
#'   or data frame of the training columns (required: a fit of x and y keeps
#'   no copy of x).
#' @param y the observed response of the rows of `data`; by default the
#'   response of a formula fit.
#' @param which `"fit"` (the default for one predictor) or `"observed"` (the
#'   default otherwise).
#' @param grid the number of points the fit is drawn through.
#' @param col the colours of the points and of the lines.
#' @param main,xlab,ylab titles; by default the model, the column and the response names.
#' @param ... further graphical parameters for [graphics::plot()].
#' @return Invisibly, what was drawn: for `"fit"` a data frame of the grid
#'   (`x`), the fit (`fit`) and the tube (`lower`, `upper`); for
#'   `"observed"` a data frame of `observed` and `predicted`.
#' @section Errors: `"plot(which = "fit") needs a model of one predictor
#'   column; this one has <p>: use which = "observed"."`, `"plot(which =
#'   "observed") needs the observed response: give y, or data holding the
#'   formula's response."`, and the column errors of [predict()] for `data`.
#' @examples
#' fit <- twin_svm(dist ~ speed, data = cars, kernel = "rbf")
#' plot(fit)
#' plot(fit, which = "observed")
#' @export
plot.kovrane_regression <- function(x, data = NULL, y = NULL, which = NULL, grid = 200L,
                                    col = c("#1F5F9E", "#C4501B"), main = NULL, xlab = NULL,
                                    ylab = NULL, ...) {
  if (is.null(which)) which <- if (x$n_features == 1L) "fit" else "observed"
  which <- check_choice(which, c("fit", "observed"), "which")
  grid <- check_count(grid, "grid")
  if (is.null(data)) data <- training_frame(x)
  if (is.null(y) && !is.null(x$terms)) y <- formula_response(x$terms, data)
  if (is.null(main)) main <- regression_title(x)
  response <- if (is.null(x$terms)) "y" else deparse(x$terms[[2L]])
  if (which == "fit") {
    plot_fit(x, data, y, grid, col, main, xlab, if (is.null(ylab)) response else ylab, ...)
  } else {
    plot_observed(x, data, y, col, main,
                  if (is.null(xlab)) paste(response, "observed") else xlab,
                  if (is.null(ylab)) paste(response, "predicted") else ylab, ...)
  }
}

plot_fit <- function(object, data, y, grid, col, main, xlab, ylab, ...) {
  if (object$n_features != 1L)
    fail(paste0("plot(which = \"fit\") needs a model of one predictor column; this one has %d: ",
                "use which = \"observed\"."), object$n_features)
  pts <- forge_columns(object, data, "data")[, 1L]
  name <- if (is.null(object$columns)) "x" else object$columns
  at <- seq(min(pts, na.rm = TRUE), max(pts, na.rm = TRUE), length.out = grid)
  rows <- apply_scaling(matrix(at, ncol = 1L, dimnames = list(NULL, object$columns)),
                        object$scaling)
  drawn <- data.frame(x = at, fit = unname(predict_rows(object, rows, "response")))
  tube <- regression_tube(object, rows, drawn$fit)
  drawn$lower <- tube[, 1L]
  drawn$upper <- tube[, 2L]
  span <- range(c(drawn$lower, drawn$upper, y), na.rm = TRUE)
  graphics::plot(pts, if (is.null(y)) rep(NA_real_, length(pts)) else y, ylim = span,
                 col = col[1L], main = main, xlab = if (is.null(xlab)) name else xlab,
                 ylab = ylab, ...)
  graphics::lines(drawn$x, drawn$fit, col = col[2L], lwd = 2)
  graphics::lines(drawn$x, drawn$lower, col = col[2L], lty = 2)
  graphics::lines(drawn$x, drawn$upper, col = col[2L], lty = 2)
  invisible(drawn)
}

regression_title <- function(object) UseMethod("regression_title")
regression_title.twin_svm <- function(object) {
  sprintf("twin SVR (%s, %s)", object$method, object$kernel)
}
regression_title.smo_svm <- function(object) sprintf("epsilon-SVR by SMO (%s)", object$kernel)

# The tube around the fit at scaled rows, in the units of y.
regression_tube <- function(object, rows, fit) UseMethod("regression_tube")
regression_tube.twin_svm <- function(object, rows, fit) predict_rows(object, rows, "bounds")
regression_tube.smo_svm <- function(object, rows, fit) {
  e <- object$params$epsilon * (if (is.null(object$y_scaling)) 1 else object$y_scaling$scale[[1L]])
  cbind(fit - e, fit + e)
}

plot_observed <- function(object, data, y, col, main, xlab, ylab, ...) {
  if (is.null(y))
    fail(paste0("plot(which = \"observed\") needs the observed response: give y, or data ",
                "holding the formula's response."))
  predicted <- unname(stats::predict(object, data))
  drawn <- data.frame(observed = as.double(y), predicted = predicted)
  graphics::plot(drawn$observed, drawn$predicted, col = col[1L], main = main,
                 xlab = xlab, ylab = ylab, ...)
  graphics::abline(0, 1, col = col[2L], lty = 2)
  invisible(drawn)
}
