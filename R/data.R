# Input checks and preparation shared by the fitting and prediction functions.
# The native routines check nothing a user is likely to get wrong (missing
# values, a third class, text columns), so the clear errors are raised here.

fail <- function(...) stop(sprintf(...), call. = FALSE)

# A numeric sample matrix from a matrix, a data frame or a vector (one column).
as_samples <- function(x, what) {
  if (is.data.frame(x)) {
    bad <- !vapply(x, is.numeric, logical(1))
    if (any(bad))
      fail("%s has non-numeric columns: %s.", what, paste(names(x)[bad], collapse = ", "))
    x <- as.matrix(x)
  } else {
    if (!is.numeric(x)) fail("%s must be numeric.", what)
    if (is.null(dim(x))) x <- matrix(x, ncol = 1L)
    x <- as.matrix(x)
  }
  storage.mode(x) <- "double"
  if (anyNA(x)) fail("%s has missing values.", what)
  x
}

# Labels as a two-level factor; the first level is the first class.
as_classes <- function(y, n) {
  if (NROW(y) != n)
    fail("length of y (%d) differs from the number of rows of x (%d).", NROW(y), n)
  if (anyNA(y)) fail("y has missing values.")
  y <- factor(y)  # drops unused levels, keeps the order of the others
  if (nlevels(y) != 2L) fail("y must have exactly two classes; it has %d.", nlevels(y))
  y
}

# Column centres and spreads; a constant column is centred only, since
# dividing by a zero spread would turn it into NaN.
scaling_of <- function(x) {
  center <- colMeans(x)
  spread <- vapply(seq_len(ncol(x)), function(j) stats::sd(x[, j]), 0)
  spread[!is.finite(spread) | spread == 0] <- 1
  names(spread) <- colnames(x)
  list(center = center, scale = spread)
}

apply_scaling <- function(x, scaling) {
  if (is.null(scaling)) return(x)
  x <- sweep(x, 2L, scaling$center, check.margin = FALSE)
  sweep(x, 2L, scaling$scale, "/", check.margin = FALSE)
}

# The model matrix of a formula fit's predictors, for data, newdata or basis.
formula_samples <- function(terms, data, what) {
  tt <- stats::delete.response(terms)
  data <- as.data.frame(data)
  missing <- setdiff(all.vars(tt), names(data))
  if (length(missing))
    fail("%s lacks the training columns: %s.", what, paste(missing, collapse = ", "))
  mf <- stats::model.frame(tt, data, na.action = stats::na.pass)
  bad <- !vapply(mf, is.numeric, logical(1))
  if (any(bad))
    fail("%s has non-numeric columns: %s.", what, paste(names(mf)[bad], collapse = ", "))
  if (anyNA(mf)) fail("%s has missing values.", what)
  model_matrix(tt, mf)
}

model_matrix <- function(terms, mf) {
  x <- stats::model.matrix(terms, mf)
  x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
  attr(x, "assign") <- NULL
  x
}

# Rows in the training columns (by name when both sides have names, else by
# count), unscaled.
training_columns <- function(object, newdata, what) {
  if (!is.null(object$terms)) return(formula_samples(object$terms, newdata, what))
  if (is.null(dim(newdata)) && !is.data.frame(newdata)) newdata <- matrix(newdata, ncol = 1L)
  cols <- object$columns
  have <- colnames(newdata)
  if (!is.null(cols) && !is.null(have)) {
    missing <- setdiff(cols, have)
    if (length(missing))
      fail("%s lacks the training columns: %s.", what, paste(missing, collapse = ", "))
    newdata <- newdata[, cols, drop = FALSE]
  } else if (ncol(newdata) != object$n_features) {
    fail("%s has %d columns; the model was trained on %d.", what, ncol(newdata),
         object$n_features)
  }
  as_samples(newdata, what)
}

# Rows ready for the model: training columns, scaled as in training.
model_rows <- function(object, newdata, what = "newdata") {
  apply_scaling(training_columns(object, newdata, what), object$scaling)
}

# The kernel parameters of a fit, as kernel_matrix takes them.
kernel_of <- function(object, x, y) {
  p <- object$params
  kernel_matrix(x, y, kernel = object$kernel, gamma = p$gamma, degree = p$degree,
                coef0 = p$coef0)
}

# The formula front end shared by both classifiers: model frame, checks, model
# matrix; the fitted object remembers the terms for prediction and plotting.
fit_formula <- function(fit_default, formula, data, call, ...) {
  mf <- stats::model.frame(formula, data, na.action = stats::na.pass)
  tt <- attr(mf, "terms")
  preds <- mf[-1L]
  bad <- !vapply(preds, is.numeric, logical(1))
  if (any(bad))
    fail("data has non-numeric columns: %s.", paste(names(preds)[bad], collapse = ", "))
  if (anyNA(mf)) fail("data has missing values.")
  x <- model_matrix(stats::delete.response(tt), mf)
  fit <- fit_default(x, stats::model.response(mf), ...)
  fit$terms <- tt
  fit$call <- call
  fit
}

# A method's call as the user writes it, through the generic.
generic_call <- function(call, generic) {
  call[[1L]] <- as.name(generic)
  call
}
