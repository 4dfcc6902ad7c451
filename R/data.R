# Input preparation shared by the fitting and prediction functions: sample
# matrices, classes, missing values, scaling, the formula's model matrix. A
# large x is copied as little as possible: the checks scan it without
# allocating, and scaling is applied to the per-class copies that the
# routines need anyway.

# A numeric sample matrix from a matrix, a data frame or a vector (one column).
# Missing values are kept here; non-finite ones are found by check_values().
as_samples <- function(x, what) {
  if (is.data.frame(x)) {
    bad <- !vapply(x, is.numeric, logical(1))
    if (any(bad))
      fail("%s has non-numeric columns: %s.", what, paste(names(x)[bad], collapse = ", "))
    x <- as.matrix(x)
  } else {
    if (!is.numeric(x)) fail("%s must be numeric.", what)
    if (is.null(dim(x))) x <- matrix(x, ncol = 1L)
    if (length(dim(x)) != 2L) fail("%s must be a matrix, a data frame or a vector.", what)
  }
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

# Missing values (after NA handling) and infinities are errors naming the
# argument. The sum is a scan without allocation; only an overflowing sum
# needs the element-wise test.
check_values <- function(x, what) {
  if (anyNA(x)) fail("%s has missing values.", what)
  s <- sum(x)
  if (!is.finite(s) && any(is.infinite(x))) fail("%s has non-finite values.", what)
  invisible(x)
}

# The classes as a factor without unused levels (as factor() drops them).
as_classes <- function(y) {
  if (is.data.frame(y)) {
    if (ncol(y) != 1L) fail("y must be a vector or factor of classes, or a one-column data frame.")
    y <- y[[1L]]
  }
  if (is.matrix(y) && ncol(y) == 1L) y <- drop(y)
  if (!is.null(dim(y)) || is.list(y))
    fail("y must be a vector or factor of classes, or a one-column data frame.")
  factor(y)
}

check_class_count <- function(y) {
  k <- nlevels(y)
  if (k < 2L) fail("y must have at least two classes; it has %d.", k)
  y
}

# Training rows after na.action: x, y and what was dropped (NULL if nothing).
# na.action sees one column of row numbers with NA where x or y is missing,
# so na.omit, na.exclude, na.fail and na.pass behave as in a model frame.
training_data <- function(x, y, na.action) {
  x <- as_samples(x, "x")
  if (ncol(x) < 1L) fail("x must have at least one column.")
  y <- as_classes(y)
  if (length(y) != nrow(x))
    fail("length of y (%d) differs from the number of rows of x (%d).", length(y), nrow(x))
  dropped <- NULL
  if (anyNA(x) || anyNA(y)) {
    miss <- is.na(y)
    if (anyNA(x)) miss <- miss | rowSums(is.na(x)) > 0
    rows <- seq_len(nrow(x))
    frame <- data.frame(row = ifelse(miss, NA_integer_, rows),
                        row.names = if (is.null(rownames(x))) rows else rownames(x))
    kept <- na.action(frame)
    dropped <- attr(kept, "na.action")
    kept <- kept$row
    if (anyNA(kept)) fail("%s has missing values.", if (anyNA(y)) "y" else "x")
    x <- x[kept, , drop = FALSE]
    y <- factor(y[kept])
  }
  check_values(x, "x")
  list(x = x, y = check_class_count(y), na.action = dropped)
}

# Column centres and spreads; a constant column is centred only, since
# dividing by a zero spread would turn it into NaN. One column at a time, so
# the working memory is a column, not a copy of x.
scaling_of <- function(x) {
  center <- colMeans(x)
  n <- nrow(x)
  spread <- vapply(seq_len(ncol(x)), function(j) {
    if (n < 2L) return(NA_real_)
    v <- x[, j] - center[[j]]
    sqrt(sum(v * v) / (n - 1L))
  }, 0)
  spread[!is.finite(spread) | spread == 0] <- 1
  names(spread) <- colnames(x)
  list(center = center, scale = spread)
}

# Scales x column by column, in place when x is not shared.
apply_scaling <- function(x, scaling) {
  if (is.null(scaling)) return(x)
  for (j in seq_len(ncol(x))) x[, j] <- (x[, j] - scaling$center[[j]]) / scaling$scale[[j]]
  x
}

# The rows of x that one class, or one pair of classes, trains on, scaled:
# the copy is made here and scaled where it lies.
class_rows <- function(x, rows, scaling) {
  out <- x[rows, , drop = FALSE]
  if (!is.null(scaling))
    for (j in seq_len(ncol(out))) out[, j] <- (out[, j] - scaling$center[[j]]) / scaling$scale[[j]]
  out
}

# The model frame of a formula fit, built on its terms: variables that no
# term uses (as in class ~ . - id) are left out before anything is checked or
# dropped for missing values.
formula_frame <- function(call, env) {
  call <- call[c(1L, match(c("formula", "data", "subset", "na.action"), names(call), 0L))]
  data <- eval(call$data, env)
  formula <- eval(call$formula, env)
  if (!inherits(formula, "formula") || length(formula) != 3L)
    fail("formula must have the classes on its left, as in class ~ x1 + x2.")
  tt <- stats::terms(formula, data = data)
  labels <- attr(tt, "term.labels")
  if (!length(labels)) fail("formula must name at least one predictor.")
  lhs <- paste(deparse(formula[[2L]], width.cutoff = 500L), collapse = " ")
  f <- stats::reformulate(labels, response = lhs, intercept = TRUE)
  environment(f) <- environment(formula)
  call$formula <- f
  if (is.null(call$na.action)) call$na.action <- quote(stats::na.omit)
  call$drop.unused.levels <- TRUE
  call[[1L]] <- quote(stats::model.frame)
  mf <- eval(call, env)
  if (anyNA(mf)) fail("data has missing values.")
  mf
}

# The model matrix of a frame, without the intercept column (the planes have
# offsets of their own); factors are coded by the formula's contrasts.
model_matrix <- function(tt, mf, contrasts = NULL) {
  x <- stats::model.matrix(tt, mf, contrasts.arg = contrasts)
  contrasts <- attr(x, "contrasts")
  x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
  attr(x, "assign") <- NULL
  attr(x, "contrasts") <- NULL
  structure(x, coding = contrasts)
}

# Everything the fit needs from a formula call.
formula_data <- function(call, env) {
  mf <- formula_frame(call, env)
  tt <- attr(mf, "terms")
  single <- vapply(mf[-1L], function(v) (is.factor(v) || is.character(v)) &&
                     length(unique(v)) < 2L, logical(1))
  if (any(single))
    fail("data has factors with a single level: %s; leave them out of the formula (as in . - %s).",
         paste(names(mf)[-1L][single], collapse = ", "), names(mf)[-1L][single][1L])
  x <- model_matrix(tt, mf)
  contrasts <- attr(x, "coding")
  attr(x, "coding") <- NULL
  if (ncol(x) < 1L) fail("formula must name at least one predictor.")
  check_values(x, "data")
  y <- check_class_count(as_classes(stats::model.response(mf)))
  list(x = x, y = y, terms = tt, xlevels = stats::.getXlevels(tt, mf),
       contrasts = contrasts, na.action = attr(mf, "na.action"))
}

# Rows of newdata in the training columns, unscaled; rows with a missing
# value stay, as NA.
training_columns <- function(object, newdata, what) {
  if (!is.null(object$terms)) return(formula_samples(object, newdata, what))
  if (is.null(dim(newdata)) && !is.data.frame(newdata) && is.numeric(newdata) &&
      object$n_features > 1L) {
    # a vector is one row when the model has several features
    newdata <- matrix(newdata, nrow = 1L, dimnames = list(NULL, names(newdata)))
  } else if (is.null(dim(newdata)) && !is.data.frame(newdata)) {
    newdata <- matrix(newdata, ncol = 1L)
  }
  cols <- object$columns
  have <- colnames(newdata)
  if (!is.null(cols) && !is.null(have)) {
    missing <- setdiff(cols, have)
    if (length(missing))
      fail("%s lacks the training columns: %s.", what, paste(missing, collapse = ", "))
    if (!identical(have, cols)) newdata <- newdata[, cols, drop = FALSE]
  } else if (ncol(newdata) != object$n_features) {
    fail("%s has %d columns; the model was trained on %d.", what, ncol(newdata),
         object$n_features)
  }
  as_samples(newdata, what)
}

# The model matrix of newdata for a formula fit, with the training levels and
# contrasts; a level unseen in training is an error naming it.
formula_samples <- function(object, data, what) {
  if (is.null(dim(data)) && is.atomic(data) && !is.null(names(data)))
    data <- as.data.frame(as.list(data))  # one row given as a named vector
  data <- as.data.frame(data)
  tt <- stats::delete.response(object$terms)
  missing <- setdiff(all.vars(tt), names(data))
  if (length(missing))
    fail("%s lacks the training columns: %s.", what, paste(missing, collapse = ", "))
  for (v in names(object$xlevels)) {
    if (!v %in% names(data)) next
    seen <- unique(as.character(data[[v]]))
    new <- setdiff(seen[!is.na(seen)], object$xlevels[[v]])
    if (length(new))
      fail("%s has a level of %s unseen in training: %s.", what, v,
           paste(new, collapse = ", "))
  }
  mf <- stats::model.frame(tt, data, na.action = stats::na.pass, xlev = object$xlevels)
  types <- vapply(mf, function(v) is.numeric(v) || is.factor(v) || is.character(v) ||
                    is.logical(v), logical(1))
  if (!all(types))
    fail("%s has columns that cannot be coded: %s.", what, paste(names(mf)[!types], collapse = ", "))
  num <- names(mf) %in% names(object$xlevels)
  chr <- vapply(mf, function(v) is.character(v) || is.factor(v), logical(1))
  if (any(chr & !num))
    fail("%s has non-numeric columns: %s.", what, paste(names(mf)[chr & !num], collapse = ", "))
  x <- model_matrix(tt, mf, object$contrasts)
  attr(x, "coding") <- NULL
  rownames(x) <- rownames(data)
  x
}

# Rows ready for the model: training columns, scaled as in training. Rows
# with a missing value are reported in attribute "incomplete".
model_rows <- function(object, newdata, what = "newdata") {
  x <- training_columns(object, newdata, what)
  incomplete <- NULL
  if (anyNA(x)) {
    incomplete <- which(rowSums(is.na(x)) > 0)
    x[incomplete, ] <- 0
  }
  check_values(x, what)
  structure(apply_scaling(x, object$scaling), incomplete = incomplete)
}

# Applies fun to blocks of rows of x and stacks the results, so that a
# kernel against the basis never needs more than `block` rows at a time.
by_row_blocks <- function(x, fun, block = 4096L) {
  n <- nrow(x)
  if (n <= block) return(fun(x))
  starts <- seq.int(1L, n, by = block)
  parts <- lapply(starts, function(s) fun(x[s:min(n, s + block - 1L), , drop = FALSE]))
  if (is.matrix(parts[[1L]])) do.call(rbind, parts) else unlist(parts, use.names = FALSE)
}

# The kernel parameters of a fit, as kernel_matrix_cpp takes them.
kernel_of <- function(object, x, y) {
  p <- object$params
  .Call(`_kovrane_kernel_matrix_cpp`, x, y, object$kernel, p$gamma, p$degree, p$coef0)
}

# The formula front end shared by both classifiers.
fit_formula <- function(fit_data, call, env) {
  d <- formula_data(call, env)
  fit <- fit_data(d)
  fit$terms <- d$terms
  fit$xlevels <- d$xlevels
  fit$contrasts <- d$contrasts
  fit$na.action <- d$na.action
  fit
}

# A method's call as the user writes it, through the generic.
generic_call <- function(call, generic) {
  call[[1L]] <- as.name(generic)
  call
}
