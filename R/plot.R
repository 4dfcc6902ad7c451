#' Decision regions of a classifier on two features
#'
#' Draws, with base graphics, the region of each class over a grid spanning
#' the samples, the decision boundary (solid), and the samples, filled by their
#' class. For twin models the two fitted surfaces f_1(x) = 0 and f_2(x) = 0
#' are drawn dashed in their class's colour; for SMO models the support
#' vectors are ringed. Axes are in the units of the data; a model trained with
#' `scale = TRUE` applies its own scaling.
#'
#' @param x a fit from [twin_svm()] or [smo_svm()] with exactly two features.
#' @param data the samples to draw: for a formula fit, a data frame holding
#'   the formula's variables (its response, when present, gives the classes;
#'   by default the fit's own data); otherwise a matrix or data frame of the
#'   training columns (required: a fit of x and y keeps no copy of x).
#' @param y the classes of the rows of `data`; by default the response of a
#'   formula fit, or none (points drawn unfilled).
#' @param grid the number of grid points along each axis.
#' @param col region colours then point colours, one of each per class in
#'   level order (by default two of each for two classes, a palette for more).
#' @param main,xlab,ylab titles; by default the model and the column names.
#' @param ... further graphical parameters for [graphics::image()].
#' @return `x`, invisibly.
#' @section Errors: `"plot needs a model of two features; this one has <p>."`,
#'   and the column errors of [predict.kovrane_fit()], for `data`.
#' @examples
#' data(iris)
#' two <- droplevels(subset(iris, Species != "setosa"))
#' fit <- twin_svm(Species ~ Petal.Length + Petal.Width, data = two)
#' plot(fit, two)
#' @export
plot.twin_svm <- function(x, data = NULL, y = NULL, grid = 100L,
                          col = c("#D6E6F5", "#F9DCCB", "#1F5F9E", "#C4501B"),
                          main = NULL, xlab = NULL, ylab = NULL, ...) {
  if (is.null(main)) main <- sprintf("twin SVM (%s, %s)", x$method, x$kernel)
  plot_regions(x, data, y, grid, col, main, xlab, ylab, ...)
}

#' @rdname plot.twin_svm
#' @export
plot.smo_svm <- function(x, data = NULL, y = NULL, grid = 100L,
                         col = c("#D6E6F5", "#F9DCCB", "#1F5F9E", "#C4501B"),
                         main = NULL, xlab = NULL, ylab = NULL, ...) {
  if (is.null(main)) main <- sprintf("SMO SVM (%s)", x$kernel)
  plot_regions(x, data, y, grid, col, main, xlab, ylab, ...)
}

plot_regions <- function(object, data, y, grid, col, main, xlab, ylab, ...) {
  if (object$n_features != 2L)
    fail("plot needs a model of two features; this one has %d.", object$n_features)
  grid <- check_count(grid, "grid")
  if (is.null(data)) data <- training_frame(object)
  pts <- forge_columns(object, data, "data")
  if (is.null(y) && !is.null(object$terms)) y <- formula_response(object$terms, data)
  cls <- if (is.null(y)) NULL else as.integer(factor(y, levels = object$levels))
  names <- colnames(pts)
  if (is.null(names)) names <- c("x1", "x2")
  k <- length(object$levels)
  col <- region_colours(col, k)

  axis_grid <- function(v) {
    r <- range(v, na.rm = TRUE)
    r <- r + c(-1, 1) * 0.05 * max(diff(r), 1e-8)
    seq(r[1L], r[2L], length.out = grid)
  }
  g1 <- axis_grid(pts[, 1L])
  g2 <- axis_grid(pts[, 2L])
  cells <- cbind(rep(g1, times = grid), rep(g2, each = grid))
  on_grid <- function(v) matrix(v, grid, grid)
  values <- decision_values(object, apply_scaling(cells, object$scaling))
  code <- vote(object, values)

  graphics::image(g1, g2, on_grid(code), zlim = c(0.5, k + 0.5), breaks = seq(0.5, k + 0.5),
                  col = col$region, main = main,
                  xlab = if (is.null(xlab)) names[1L] else xlab,
                  ylab = if (is.null(ylab)) names[2L] else ylab, ...)
  if (k == 2L) {
    margin <- pair_scores(object, values)[, 1L]
    graphics::contour(g1, g2, on_grid(margin), levels = 0, drawlabels = FALSE, add = TRUE,
                      lwd = 2)
  } else {
    for (l in seq_len(k - 1L))
      graphics::contour(g1, g2, on_grid(as.numeric(code > l)), levels = 0.5,
                        drawlabels = FALSE, add = TRUE, lwd = 2)
  }
  if (k == 2L) draw_marks(object, g1, g2, on_grid(values[, 1L]), on_grid(values[, ncol(values)]),
                          col$point)
  pch <- rep_len(c(21, 24, 22, 23, 25), k)
  if (is.null(cls)) {
    graphics::points(pts, pch = 1)
  } else {
    graphics::points(pts, pch = pch[cls], bg = col$point[cls], col = "grey15")
    graphics::legend("topright", legend = object$levels, pch = pch, pt.bg = col$point,
                     bg = "white", cex = 0.8)
  }
  graphics::box()
  invisible(object)
}

# A binary model's own marks: a twin model's two surfaces f_1 = 0 and
# f_2 = 0, dashed; an SMO model's support vectors, ringed.
draw_marks <- function(object, g1, g2, f1, f2, col) UseMethod("draw_marks")

draw_marks.twin_svm <- function(object, g1, g2, f1, f2, col) {
  graphics::contour(g1, g2, f1, levels = 0, drawlabels = FALSE, add = TRUE, lty = 2, lwd = 1.5,
                    col = col[1L])
  graphics::contour(g1, g2, f2, levels = 0, drawlabels = FALSE, add = TRUE, lty = 2, lwd = 1.5,
                    col = col[2L])
}

draw_marks.smo_svm <- function(object, g1, g2, f1, f2, col) {
  sv <- object$basis  # a two-class fit's support vectors
  if (nrow(sv)) graphics::points(undo_scaling(sv, object$scaling), pch = 1, cex = 1.7,
                                 col = "grey30")
}

# The data of a formula fit, as its call names them; a fit of x and y has
# none.
training_frame <- function(object) {
  if (!is.null(object$chunks))
    fail("a fit from data chunks keeps no training rows: plot(fit, data) with rows to draw.")
  data <- if (!is.null(object$terms) && !is.null(object$call$data))
    tryCatch(eval(object$call$data, environment(object$terms)), error = function(e) NULL)
  if (is.null(data))
    fail("plot needs the rows to draw: plot(fit, x, y) with x in the training columns.")
  data
}

# Region and point colours: the two given for two classes, k of a palette
# otherwise (col may also give 2k colours, regions first).
region_colours <- function(col, k) {
  if (length(col) == 2L * k) return(list(region = col[seq_len(k)], point = col[k + seq_len(k)]))
  list(region = grDevices::hcl.colors(k, "Pastel 1"), point = grDevices::hcl.colors(k, "Dark 3"))
}

# The response of a formula fit, when data holds it.
formula_response <- function(terms, data) {
  lhs <- terms[[2L]]
  data <- as.data.frame(data)
  if (!all(all.vars(lhs) %in% names(data))) return(NULL)
  eval(lhs, data, environment(terms))
}
