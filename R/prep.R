# The one data path. mold_xy() and mold_formula() turn what the user gave
# into training rows (x: the unscaled numeric matrix, y: the classes) and a
# `prep` record: terms, xlevels, contrasts and variable classes of a formula,
# the training columns, the scaling, and the rows na.action left out. forge()
# turns new rows into scaled model rows with the same record. Fitting,
# prediction, the basis, plot, cross_validate and tune_svm use these two.
# A large x is copied as little as possible: the checks scan it without
# allocating, and scaling is applied to the per-class copies that the
# routines need anyway.

new_mold <- function(x, y, prep, call) {
  structure(list(x = x, y = y, prep = prep, call = call), class = "kovrane_mold")
}

is_mold <- function(x) inherits(x, "kovrane_mold")

# Training rows of the x, y form after na.action. na.action sees one column of
# row numbers with NA where x, y or the weights are missing, so na.omit,
# na.exclude, na.fail and na.pass behave as in a model frame.
mold_xy <- function(x, y, na.action, call, weights = NULL) {
  x <- as_samples(x, "x")
  if (ncol(x) < 1L) fail("x must have at least one column.")
  given <- given_levels(y)
  y <- as_outcome(y)
  if (length(y) != nrow(x))
    fail("length of y (%d) differs from the number of rows of x (%d).", length(y), nrow(x))
  if (!nrow(x)) fail("x has no rows.")
  weights <- check_case_weights(weights, nrow(x))
  dropped <- NULL
  if (anyNA(x) || anyNA(y) || anyNA(weights)) {
    miss <- is.na(y)
    if (anyNA(x)) miss <- miss | rowSums(is.na(x)) > 0
    if (anyNA(weights)) miss <- miss | is.na(weights)
    rows <- seq_len(nrow(x))
    frame <- data.frame(row = ifelse(miss, NA_integer_, rows),
                        row.names = if (is.null(rownames(x))) rows else rownames(x))
    kept <- na.action(frame)
    dropped <- attr(kept, "na.action")
    kept <- kept$row
    if (!length(kept))
      fail_no_complete_rows(stats::setNames(lapply(seq_len(ncol(x)), function(j) x[, j]),
                                            if (is.null(colnames(x))) seq_len(ncol(x))
                                            else colnames(x)),
                            "x", list(y = y, weights = weights), "x and y have")
    if (anyNA(kept))
      fail("%s has missing values.", if (anyNA(y)) "y" else if (anyNA(x)) "x" else "weights")
    x <- x[kept, , drop = FALSE]
    y <- outcome_rows(y, kept)
    weights <- weights[kept]
  }
  check_values(x, "x")
  y <- check_outcome(y)
  m <- new_mold(x, y, list(columns = colnames(x), n_features = ncol(x), na.action = dropped,
                           outcome_levels = unused_kept(given, y)), call)
  m$weights <- weights
  m
}

# na.action left no row: the error names what has only missing values (y or
# the weights, in `others`; else the columns of `source`, a named list),
# or says that every row misses something.
fail_no_complete_rows <- function(columns, source, others, whole) {
  empty <- function(cols) names(cols)[vapply(cols, function(v) length(v) && all(is.na(v)), TRUE)]
  for (o in empty(others)) fail("%s has only missing values.", o)
  e <- empty(columns)
  if (length(e) == 1L) fail("column %s of %s has only missing values.", e, source)
  if (length(e)) fail("columns %s of %s have only missing values.", paste(e, collapse = ", "), source)
  fail("%s no complete rows: every row has a missing value.", whole)
}

# Training rows of a formula call (formula, data, subset, na.action), with
# the levels and contrasts of the whole of those rows.
mold_formula <- function(call, env) {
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
  y <- check_outcome(as_outcome(stats::model.response(mf)))
  xlevels <- stats::.getXlevels(tt, mf)
  prep <- list(columns = colnames(x), n_features = ncol(x), na.action = attr(mf, "na.action"),
               terms = tt, xlevels = xlevels, contrasts = contrasts,
               classes = attr(tt, "dataClasses"),
               outcome_levels = unused_kept(attr(mf, "given_levels"), y),
               dropped_levels = dropped_levels(attr(mf, "data_levels"), xlevels))
  m <- new_mold(x, y, prep, call)
  m$weights <- stats::model.weights(mf)
  m
}

# Levels of the data's factors that no training row has (their rows were
# left out by subset or na.action), by variable; NULL when there are none.
dropped_levels <- function(data_levels, xlevels) {
  out <- Map(function(v, kept) {
    l <- data_levels[[v]]
    setdiff(l[!is.na(l)], kept)
  }, names(xlevels), xlevels)
  out <- out[lengths(out) > 0L]
  if (length(out)) out
}

# The model frame of a formula call, built on its terms: variables that no
# term uses (as in class ~ . - id) are left out before anything is checked or
# dropped for missing values.
formula_frame <- function(call, env) {
  call <- call[c(1L, match(c("formula", "data", "subset", "weights", "na.action"), names(call),
                           0L))]
  data <- eval(call$data, env)
  formula <- eval(call$formula, env)
  # weights are checked on every row of data, before subset and na.action;
  # a missing weight is a missing value of its row
  if (!is.null(call$weights))
    check_case_weights(eval(call$weights, data, environment(formula)),
                       if (is.data.frame(data)) nrow(data))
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
  if (!nrow(mf)) explain_empty_frame(call, env)
  if (anyNA(mf[["(weights)"]])) fail("weights has missing values.")
  if (anyNA(mf)) fail("data has missing values.")
  # the levels the data's factors had before subset and na.action
  attr(mf, "data_levels") <- lapply(Filter(function(v) is.factor(v) || is.character(v),
                                           as.list(data)[intersect(names(mf), names(data))]),
                                    function(v) if (is.factor(v)) levels(v) else unique(v))
  # the frame drops the classes' unused levels with the predictors'
  attr(mf, "given_levels") <- tryCatch(given_levels(eval(formula[[2L]], data,
                                                         environment(formula))),
                                       error = function(e) NULL)
  mf
}

# A model frame without rows: the data have none, subset selects none, or
# na.action left none (see fail_no_complete_rows()).
explain_empty_frame <- function(call, env) {
  call$na.action <- quote(stats::na.pass)
  mf <- eval(call, env)
  if (!nrow(mf)) fail(if (is.null(call$subset)) "data has no rows." else "subset selects no rows.")
  w <- names(mf) == "(weights)"
  fail_no_complete_rows(as.list(mf[!w]), "data", list(weights = mf[["(weights)"]]), "data has")
}

# The model matrix of a frame, without the intercept column (the planes have
# offsets of their own); factors are coded by the formula's contrasts, and
# dates and time differences by their numbers, as lm() does.
model_matrix <- function(tt, mf, contrasts = NULL) {
  x <- stats::model.matrix(tt, mf, contrasts.arg = contrasts)
  contrasts <- attr(x, "contrasts")
  x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
  attr(x, "assign") <- NULL
  attr(x, "contrasts") <- NULL
  structure(x, coding = contrasts)
}

# Scaled model rows of newdata (or of basis rows, `what`), in the training
# columns; rows with a missing value are set to 0 and listed in attribute
# "incomplete".
forge <- function(prep, newdata, what = "newdata") {
  x <- forge_columns(prep, newdata, what)
  incomplete <- NULL
  if (anyNA(x)) {
    incomplete <- which(rowSums(is.na(x)) > 0)
    x[incomplete, ] <- 0
  }
  check_values(x, what)
  structure(apply_scaling(x, prep$scaling), incomplete = incomplete)
}

# Rows of newdata in the training columns, unscaled; rows with a missing
# value stay, as NA.
forge_columns <- function(prep, newdata, what) {
  if (!is.null(prep$terms)) return(forge_formula(prep, newdata, what))
  if (is.null(dim(newdata)) && !is.data.frame(newdata) && is.numeric(newdata) &&
      prep$n_features > 1L) {
    # a vector is one row when the model has several features
    newdata <- matrix(newdata, nrow = 1L, dimnames = list(NULL, names(newdata)))
  } else if (is.null(dim(newdata)) && !is.data.frame(newdata)) {
    newdata <- matrix(newdata, ncol = 1L)
  }
  cols <- prep$columns
  have <- colnames(newdata)
  if (!is.null(cols) && !is.null(have)) {
    missing <- setdiff(cols, have)
    if (length(missing))
      fail("%s lacks the training columns: %s.", what, paste(missing, collapse = ", "))
    if (!identical(have, cols)) newdata <- newdata[, cols, drop = FALSE]
  } else if (ncol(newdata) != prep$n_features) {
    fail("%s has %d columns; the model was trained on %d.", what, ncol(newdata),
         prep$n_features)
  }
  if (is.data.frame(newdata) && !nrow(newdata))
    return(matrix(0, 0L, ncol(newdata), dimnames = list(NULL, colnames(newdata))))
  as_samples(newdata, what)
}

# The variables `vars` of a formula that are neither columns of `data` nor
# objects of its environment `env` (k in I(x > k), as predict.lm() finds
# them; a function is not one: a column named c or t is not base's function).
absent_columns <- function(vars, data, env) {
  env <- env %||% globalenv()
  vars[!vars %in% names(data) & !vapply(vars, function(v)
    exists(v, envir = env) && !is.function(get(v, envir = env)), TRUE)]
}

# The model matrix of newdata for a formula fit, with the training levels and
# contrasts. A level unseen in training is an error naming it, in a row that
# is otherwise complete; a row with a missing value gives NA anyway, so there
# the level only makes the row incomplete.
forge_formula <- function(prep, data, what) {
  if (is.null(dim(data)) && is.atomic(data) && !is.null(names(data)))
    data <- as.data.frame(as.list(data))  # one row given as a named vector
  data <- as.data.frame(data)
  tt <- stats::delete.response(prep$terms)
  # a variable may be an object of the formula's environment (k in I(x > k)), as in predict.lm()
  missing <- absent_columns(all.vars(tt), data, environment(tt))
  if (length(missing))
    fail("%s lacks the training columns: %s.", what, paste(missing, collapse = ", "))
  # rows with an unseen level, by variable; the level stands in as a training
  # level until the model matrix shows which of those rows are complete
  unseen <- list()
  for (v in names(prep$xlevels)) {
    if (!v %in% names(data)) next
    val <- as.character(data[[v]])
    at <- which(!is.na(val) & !val %in% prep$xlevels[[v]])
    if (!length(at)) next
    unseen[[v]] <- list(rows = at, levels = val[at])
    val[at] <- prep$xlevels[[v]][1L]
    data[[v]] <- val
  }
  # a logical predictor may come back as 0/1
  for (v in names(prep$classes)[prep$classes == "logical"])
    if (v %in% names(data) && is.numeric(data[[v]]) && all(data[[v]] %in% c(0, 1, NA)))
      data[[v]] <- as.logical(data[[v]])
  mf <- stats::model.frame(tt, data, na.action = stats::na.pass, xlev = prep$xlevels)
  types <- vapply(mf, function(v) is.numeric(v) || is.factor(v) || is.character(v) ||
                    is.logical(v) || inherits(v, c("Date", "POSIXt", "difftime")), logical(1))
  if (!all(types))
    fail("%s has columns that cannot be coded: %s.", what, paste(names(mf)[!types], collapse = ", "))
  num <- names(mf) %in% names(prep$xlevels)
  chr <- vapply(mf, function(v) is.character(v) || is.factor(v), logical(1))
  if (any(chr & !num))
    fail("%s has non-numeric columns: %s.", what, paste(names(mf)[chr & !num], collapse = ", "))
  if (!nrow(mf))
    return(matrix(0, 0L, prep$n_features, dimnames = list(NULL, prep$columns)))
  x <- model_matrix(tt, mf, prep$contrasts)
  attr(x, "coding") <- NULL
  rownames(x) <- rownames(data)
  if (length(unseen)) {
    incomplete <- rowSums(is.na(x)) > 0
    for (v in names(unseen)) check_unseen(prep, v, unseen[[v]], incomplete, what)
    x[unlist(lapply(unseen, `[[`, "rows")), ] <- NA
  }
  x
}

# Levels of v unseen in training in complete rows are an error; a level the
# training data had, in rows left out by subset or na.action, says so.
check_unseen <- function(prep, v, unseen, incomplete, what) {
  new <- unique(unseen$levels[!incomplete[unseen$rows]])
  if (!length(new)) return(invisible())
  had <- new %in% prep$dropped_levels[[v]]
  if (!all(had))
    fail("%s has a level of %s unseen in training: %s.", what, v, paste(new[!had], collapse = ", "))
  fail(paste0("%s has a level of %s that no training row had: %s (the data's rows with it ",
              "were left out by na.action or subset); such rows cannot be predicted."),
       what, v, paste(new, collapse = ", "))
}

# A numeric sample matrix from a matrix, a data frame or a vector (one column).
# Missing values are kept here; non-finite ones are found by check_values().
as_samples <- function(x, what) {
  if (is.data.frame(x)) {
    bad <- !vapply(x, is.numeric, logical(1))
    if (any(bad))
      fail("%s has non-numeric columns: %s.", what, paste(names(x)[bad], collapse = ", "))
    x <- as.matrix(x)
  } else {
    # as.matrix() of a data frame without rows gives a logical matrix
    if (!is.numeric(x) && !(is.logical(x) && !length(x))) fail("%s must be numeric.", what)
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

# The classes as a factor without unused levels (as factor() drops them):
# a factor, character or logical y. A numeric y is a regression's response
# (see as_outcome()).
as_classes <- function(y) {
  y <- one_column(y)
  factor(y)
}

# A one-column y as a vector.
one_column <- function(y) {
  if (is.data.frame(y)) {
    if (ncol(y) != 1L)
      fail("y must be a vector or factor of classes, or a one-column data frame.")
    y <- y[[1L]]
  }
  if (is.matrix(y) && ncol(y) == 1L) y <- y[, 1L]
  if (!is.null(dim(y)) || is.list(y))
    fail("y must be a vector or factor of classes, or a one-column data frame.")
  y
}

# The levels of classes given as a factor, unused ones included. Training
# knows only the classes that have rows; predicted classes carry all of
# these levels, so they compare with the data's own classes (as e1071's do).
given_levels <- function(y) {
  if (is.data.frame(y) && ncol(y) == 1L) y <- y[[1L]]
  if (is.factor(y)) levels(y)
}

# The given levels where some have no training rows, else NULL.
unused_kept <- function(given, y) {
  if (length(given) && length(setdiff(given, levels(y)))) given
}

check_class_count <- function(y) {
  k <- nlevels(y)
  if (k < 2L) fail("y must have at least two classes; it has %d.", k)
  y
}

# Column centres and spreads; a constant column is centred only, since
# dividing by a zero spread would turn it into NaN. One column at a time, so
# the working memory is a column, not a copy of x. With case weights w the
# centres and spreads are weighted, with the divisor sum(w) - 1, so that a
# row of weight 0 counts as dropped and an integer weight as that many
# copies of the row; weights summing to less than 2 take sum(w) / 2, which
# meets sum(w) - 1 at 2 and stays positive.
scaling_of <- function(x, w = NULL) {
  if (is.null(w)) {
    center <- colMeans(x)
    n <- nrow(x)
    spread <- vapply(seq_len(ncol(x)), function(j) {
      if (n < 2L) return(NA_real_)
      v <- x[, j] - center[[j]]
      sqrt(sum(v * v) / (n - 1L))
    }, 0)
  } else {
    total <- sum(w)
    center <- drop(crossprod(w, x)) / total
    names(center) <- colnames(x)
    counted <- w > 0
    spread <- vapply(seq_len(ncol(x)), function(j) {
      # constant over the counted rows: the weighted centre may be off by
      # a rounding, which must not become a tiny spread
      r <- range(x[counted, j])
      if (r[1L] == r[2L]) return(0)
      v <- x[, j] - center[[j]]
      sqrt(sum(w * v * v) / max(total - 1, total / 2))
    }, 0)
  }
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

# Scaled rows back in the units of the data.
undo_scaling <- function(x, scaling) {
  if (is.null(scaling)) return(x)
  for (j in seq_len(ncol(x))) x[, j] <- x[, j] * scaling$scale[[j]] + scaling$center[[j]]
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
