# The fit object of both families, classed at birth c(<family>, "kovrane_fit"),
# and the methods they share. A fit holds its prep record's fields (columns,
# n_features, scaling, na.action and, for a formula, terms, xlevels,
# contrasts, classes), its parameters and `pairs`: one binary model per pair
# of classes (per class, one-vs-rest); a two-class fit is one pair. The
# families differ by the S3 methods of twin_svm.R and smo_svm.R.

# `wts` is settle_weights()'s: the case weights enter the scaling (a row of
# weight 0 as if dropped, an integer weight as that many copies of the row);
# class weights do not.
new_fit <- function(family, m, kernel, scale, params, wts, ...) {
  lev <- levels(m$y)
  prep <- m$prep
  prep$scaling <- if (scale) scaling_of(m$x, wts$weights) else NULL
  # by which predict() without newdata knows the rows it rebuilds from the call
  if (!is.null(prep$terms)) prep$rows_check <- rows_check(m$x)
  structure(c(list(call = m$call, kernel = kernel, levels = lev,
                   counts = stats::setNames(tabulate(m$y, length(lev)), lev)),
              prep, list(params = params), list(...),
              list(weights = wts$weights, class_weights = wts$class_weights)),
            class = c(family, "kovrane_fit"))
}

# Every fit is trained here, when all about it is known: the family and its
# parameters, the rows and columns of m, the basis, the classes and whether
# probability folds follow.
# Where a family trains a pair and its probability folds in one pass
# (fold_fits()), or scores the folds in its training call (fold_plan()),
# the pairs come with their held-out scores.
train_fit <- function(fit, m, fitted, probability) {
  check_size(fit, m, fitted, probability)
  both <- if (probability) fold_fits(fit, m)
  folds <- if (probability && is.null(both)) fold_plan(fit, m)
  fit <- train_pairs(fit, m, fitted, both, folds)
  if (probability) {
    scores <- if (!is.null(both)) both$scores else fit$held_out
    fit$held_out <- NULL
    fit <- add_probability(fit, m, scores, folds)
  }
  fit
}

# Class codes as a factor: the trained classes, with the levels of the
# classes as given (unused levels too).
class_factor <- function(object, codes) {
  factor(object$levels[codes],
         levels = if (is.null(object$outcome_levels)) object$levels else object$outcome_levels)
}

# What each family does differently (methods in twin_svm.R, twin_train.R and
# smo_svm.R): the size it refuses, how it trains a pair and all pairs, the
# records it makes of their results (pair_records(), pairs.R), how it checks
# their convergence, and how it describes and gives its coefficients. All
# else reads the records.
check_size <- function(fit, m, fitted, probability) UseMethod("check_size")
# With values = TRUE a family may bring back the values at the pair's rows
# from training, which split_values() then takes off the models.
train_binary <- function(fit, A, B, first, w = NULL, values = FALSE) UseMethod("train_binary")
# folds: the probability folds that training may score (fold_plan()).
train_all <- function(fit, parts, jobs, groups, m, fitted = FALSE, folds = NULL)
  UseMethod("train_all")
check_converged <- function(fit, values, jobs, m, groups) UseMethod("check_converged")
describe <- function(x, detail = FALSE) UseMethod("describe")
# One note per binary model for summary()'s table (its convergence), or NULL.
pair_notes <- function(x) UseMethod("pair_notes")
coef_pair <- function(object, pair) UseMethod("coef_pair")
summary_parts <- function(object) UseMethod("summary_parts")
summary_lines <- function(x) UseMethod("summary_lines")

#' Predict with a twin or soft-margin support vector machine
#'
#' @param object a fit from [twin_svm()] or [smo_svm()].
#' @param newdata a matrix or data frame of new samples (a single row may be
#'   given as a named vector). Its columns are matched to the training
#'   columns by name when both have names (other columns are ignored),
#'   otherwise by position; for a formula fit it must hold the variables of
#'   the formula. A factor level that no training row had is an error in a
#'   complete row, as in [stats::predict.lm()] (a level of the data whose
#'   rows were all left out by `na.action` or `subset` is one, and the error
#'   says so); in a row with a missing value, which gives `NA` anyway, it
#'   gives `NA` too. Scaling learnt in training is applied.
#'
#'   Without `newdata`, the training rows' values, as [stats::predict.lm()]
#'   gives them: for `"class"` the fitted classes (as [fitted()]); for the
#'   other types, and for `"class"` after `fitted = FALSE`, the rows that
#'   [model.frame()] rebuilds from a formula fit's call (an error if the
#'   data have since changed or gone). Rows left out by `na.action =
#'   na.exclude` give `NA`. A fit of x and y keeps no copy of x: give it as
#'   `newdata`.
#' @param type what to predict, one of the types below.
#' @param ... not used; an argument given here is an error that names it.
#' @return One row of output per row of `newdata`, in order (none for a
#'   newdata of no rows); a row with a missing value gives `NA`. Each type
#'   has one shape:
#'
#'   | type | two classes | k classes, one-vs-one | k classes, one-vs-rest (twin only) |
#'   | --- | --- | --- | --- |
#'   | `"class"` | factor | factor | factor |
#'   | `"decision"` | twin: n x 2; SMO: vector | n x k | n x k |
#'   | `"score"` | vector | n x k(k-1)/2 | n x k |
#'   | `"prob"` | n x 2 | n x k | n x k |
#'
#'   `"class"` is a factor with every level of the classes as given: a
#'   factor's unused levels stay (as the data's own classes have them), though
#'   only classes with training rows are predicted. `"decision"` is what
#'   the class is chosen from. For a two-class twin model, the distances
#'   |f_k(x)| / norm_k from the two planes (f_k(x) = x.w_k + b_k, or K(x,
#'   basis) u_k + b_k), columns named by the levels: the nearer plane's class
#'   wins, the first on a tie. For a two-class SMO model, f(x) = sum_j
#'   alpha_j y_j k(x_j, x) + b: the first class where f(x) >= 0. One-vs-one,
#'   the votes each class gets from the pairs (columns named by the levels):
#'   the most votes wins, the first tied class in level order. One-vs-rest,
#'   the distances from each class's surface: the nearest wins.
#'
#'   `"score"` is one signed score per binary model, positive for its first
#'   class: for twin models d_2 - d_1 (distance from the second plane less
#'   distance from the first), for SMO models f(x). For two classes a vector;
#'   one-vs-one a matrix with one column per pair, named `"a/b"` and positive
#'   for `a`; one-vs-rest one column per class (that class against the rest),
#'   named by the levels. The class probabilities are fitted to these scores.
#'
#'   `"prob"` (fits made with `probability = TRUE`) is the matrix of class
#'   probabilities, one column per trained class; rows sum to 1.
#'
#' @section Errors:
#' `"newdata lacks the training columns: <names>."`, `"newdata has <p>
#' columns; the model was trained on <q>."`, `"newdata has non-numeric
#' columns: <names>."`, `"newdata must be numeric."`, `"newdata has
#' non-finite values."`, `"newdata has a level of <variable> unseen in
#' training: <levels>."`, `"newdata has a level of <variable> that no
#' training row had: <levels> (the data's rows with it were left out by
#' na.action or subset); such rows cannot be predicted."`, `"type = "prob"
#' needs a model fitted with probability = TRUE."`, and for an argument
#' predict() does not take, `"predict() has no argument <names>; ..."`.
#' Without `newdata`: `"predict() without newdata gives type = "<type>" only
#' for a formula fit; a fit of x and y keeps no copy of x: use predict(fit,
#' x, type = "<type>")."`, `"predict() without newdata cannot rebuild the
#' training rows from the fit's call (the data are gone or have changed):
#' use predict(fit, data, type = "<type>")."`, and for `"class"` after
#' `fitted = FALSE` the error of [fitted()].
#' @examples
#' data(iris)
#' fit <- twin_svm(Species ~ ., data = iris, probability = TRUE)
#' predict(fit, iris[c(1, 51, 101), ])
#' predict(fit, iris[c(1, 51, 101), ], type = "decision")  # votes
#' predict(fit, iris[c(1, 51, 101), ], type = "score")     # one column per pair
#' round(predict(fit, iris[c(1, 51, 101), ], type = "prob"), 3)
#' two <- droplevels(subset(iris, Species != "setosa"))
#' s <- smo_svm(Species ~ Petal.Length + Petal.Width, data = two)
#' predict(s, two[1:3, ], type = "decision")
#' @aliases predict.twin_svm predict.smo_svm
#' @export
predict.kovrane_fit <- function(object, newdata, type = c("class", "decision", "score", "prob"),
                                ...) {
  check_predict_dots(...)
  type <- check_choice(type, c("class", "decision", "score", "prob"), "type")
  predict_type(object, if (missing(newdata)) NULL else newdata, type, "class")
}

# What predict() gives of a type: the training rows' (newdata NULL; those
# of type `own`, what fitted() gives, from the fit itself) or newdata's,
# padded where rows are incomplete.
predict_type <- function(object, newdata, type, own, what = "newdata") {
  if (is_chunks(newdata)) return(predict_chunks(object, newdata, type))
  if (is.null(newdata)) {
    if (type == own && (!is.null(object$fitted) || is.null(object$terms)))
      return(stats::fitted(object))
    return(predict_training(object, type))
  }
  rows <- forge(object, newdata, what)
  if (!nrow(rows)) {
    # the shape of one row, cut to none
    out <- predict_rows(object, matrix(0, 1L, ncol(rows)), type)
    return(if (is.matrix(out)) out[0L, , drop = FALSE] else out[0L])
  }
  pad_incomplete(predict_rows(object, rows, type), attr(rows, "incomplete"))
}

# predict() without newdata: the training rows' values, from the rows that
# model.frame() rebuilds from a formula fit's call (their rows_check() must
# be the training rows'), padded for na.exclude as fitted() is. A fit of x
# and y keeps no copy of x.
predict_training <- function(object, type) {
  if (!is.null(object$chunks))
    fail(paste0("a fit from data chunks keeps no training rows: use predict(fit, ",
                "data_chunks(...), type = \"%s\")."), type)
  if (is.null(object$terms))
    fail(paste0("predict() without newdata gives type = \"%s\" only for a formula fit; a fit of ",
                "x and y keeps no copy of x: use predict(fit, x, type = \"%s\")."), type, type)
  x <- tryCatch({
    x <- model_matrix(object$terms, stats::model.frame(object), object$contrasts)
    attr(x, "coding") <- NULL
    x
  }, error = function(e) NULL)
  same <- !is.null(x) && identical(dim(x), c(sum(object$counts), object$n_features)) &&
    isTRUE(all.equal(rows_check(x), object$rows_check))
  if (!same)
    fail(paste0("predict() without newdata cannot rebuild the training rows from the fit's call ",
                "(the data are gone or have changed): use predict(fit, data, type = \"%s\")."),
         type)
  stats::napredict(object$na.action, predict_rows(object, apply_scaling(x, object$scaling), type))
}

# The columns' means weighted by the rows' positions: p numbers that change
# when the rows' values or their order do.
rows_check <- function(x) drop(crossprod(seq_len(nrow(x)) / nrow(x), x)) / nrow(x)

# The output of a type at rows already scaled (by task: a regression's in
# regression.R).
predict_rows <- function(object, rows, type) UseMethod("predict_rows")

predict_rows.default <- function(object, rows, type) {
  names <- rownames(rows)
  if (type == "prob") return(probabilities(object, rows, names))
  counts_at <- if (type %in% c("class", "decision")) count_function(object)
  if (!is.null(counts_at)) {
    counts <- counts_at(rows)
    if (type == "class")
      return(structure(class_factor(object, max.col(counts, ties.method = "first")),
                       names = names))
    dimnames(counts) <- list(names, object$levels)
    return(counts)
  }
  values <- decision_values(object, rows)
  switch(type,
         class = structure(class_factor(object, vote(object, values)), names = names),
         decision = decisions(object, values, names),
         score = scores(object, values, names))
}

# Results for rows with a missing value become NA, keeping rows aligned.
pad_incomplete <- function(out, incomplete) {
  if (!length(incomplete)) return(out)
  if (is.matrix(out)) out[incomplete, ] <- NA else out[incomplete] <- NA
  out
}

#' Print and summarise a fitted classifier
#'
#' `print()` gives a short account of a fit, whatever its number of classes:
#' the call; the model, method and kernel; the classes with their training
#' rows (for many classes, as many as fit in three lines, then how many
#' more); the features, parameters and basis; for more than two classes the
#' number of binary models; convergence in one line (dual QPs: how many
#' binary models reached a KKT residual of at most 0.1, and the largest;
#' SMO: how many stopped before `max_iter`, and their sweeps); whether class
#' probabilities were fitted; and the training time. `summary()` adds the
#' details: every class, one line per binary model (its rows and its KKT
#' residual or sweeps) and each model's offsets and norms (twin) or bias
#' (SMO).
#'
#' @param x a fit from [twin_svm()] or [smo_svm()], or its summary.
#' @param object a fit from [twin_svm()] or [smo_svm()].
#' @param ... not used.
#' @return `print()` returns `x` invisibly; `summary()` an object of class
#'   `summary.twin_svm` or `summary.smo_svm` (and `summary.kovrane_fit`) with
#'   the `call`, the `description` (lines of text) and, for twin fits, the
#'   matrices `offsets` and `norms` (one row per binary model, one column per
#'   plane), for SMO fits the biases `b` and `alpha_range`.
#' @examples
#' fit <- twin_svm(Species ~ ., data = iris, kernel = "rbf")
#' fit
#' summary(fit)
#' @aliases print.twin_svm print.smo_svm summary.twin_svm summary.smo_svm
#' @export
print.kovrane_fit <- function(x, ...) {
  cat_call(x$call)
  cat(describe(x), sep = "\n")
  invisible(x)
}

#' @rdname print.kovrane_fit
#' @export
summary.kovrane_fit <- function(object, ...) {
  structure(c(list(description = describe(object, detail = TRUE), call = object$call),
              summary_parts(object)),
            class = c(paste0("summary.", class(object)[1L]), "summary.kovrane_fit"))
}

#' @rdname print.kovrane_fit
#' @export
print.summary.kovrane_fit <- function(x, ...) {
  cat_call(x$call)
  cat(x$description, sep = "\n")
  cat(summary_lines(x), sep = "")
  invisible(x)
}

cat_call <- function(call) {
  if (!is.null(call)) cat("Call: ", paste(deparse(call), collapse = "\n"), "\n", sep = "")
}

# The lines of print() that both families share. In print() (detail FALSE)
# many classes are cut to three lines.
describe_data <- function(x, detail = FALSE) {
  classes <- if (length(x$levels) == 2L)
    sprintf("  classes: %s (%d, first) and %s (%d, second)", x$levels[1L], x$counts[[1L]],
            x$levels[2L], x$counts[[2L]])
  else wrap_items(paste0(x$levels, " (", x$counts, ")"), "classes: ", if (detail) Inf else 3L)
  dropped <- length(x$na.action)
  c(classes,
    sprintf("  features: %d%s", x$n_features, if (is.null(x$scaling)) "" else ", scaled"),
    describe_chunks(x),
    describe_weights(x),
    if (dropped) sprintf("  %d row%s with missing values left out", dropped,
                         if (dropped > 1L) "s" else ""))
}

# A fit from chunks has no fitted values: the error says where they are.
no_fitted_chunks <- function(object) {
  if (!is.null(object$chunks))
    fail("a fit from data chunks keeps no fitted values: predict(fit, data_chunks(...)) gives them.")
}

describe_chunks <- function(x) {
  if (!is.null(x$chunks))
    sprintf("  from data chunks: %d chunks, %.0f rows", as.integer(x$chunks$n), x$chunks$rows)
}

# Items joined by commas after `head`, wrapped between items to the
# console's width, indented by 2 (then 6); beyond `lines` lines, the first
# items that fit and how many more.
wrap_items <- function(items, head, lines = Inf, width = getOption("width", 80L)) {
  wrap <- function(m) {
    more <- length(items) - m
    parts <- paste0(items[seq_len(m)], ifelse(seq_len(m) < m | more > 0L, ",", ""))
    if (more) parts <- c(parts, sprintf("... (%d more)", more))
    out <- character()
    line <- paste0("  ", head, parts[1L])
    for (part in parts[-1L]) {
      if (nchar(line) + 1L + nchar(part) > width) {
        out <- c(out, line)
        line <- paste0("      ", part)
      } else line <- paste(line, part)
    }
    c(out, line)
  }
  out <- wrap(length(items))
  if (length(out) <= lines) return(out)
  # at most as many items as the lines' characters hold, then fewer until
  # they fit
  m <- max(1L, sum(cumsum(nchar(items) + 2L) <= lines * width))
  repeat {
    out <- wrap(m)
    if (length(out) <= lines || m == 1L) return(out)
    m <- m - 1L
  }
}

# The convergence of a fit's binary models in one line: `ok` whether each
# converged, `how` what measured it.
describe_convergence <- function(x, ok, how) {
  sprintf("  converged: %s (%s)",
          if (length(ok) == 1L) (if (ok) "yes" else "no") else
            sprintf("%d of %d %s", sum(ok), length(ok),
                    if (identical(x$multiclass, "ovr")) "binary models" else "pairs"),
          how)
}

describe_probability <- function(x) {
  sprintf("  probability: %s", if (is.null(x$sigmoids)) "no" else "yes")
}

describe_kernel <- function(x) {
  p <- x$params
  switch(x$kernel, linear = "",
         rbf = sprintf(", gamma = %g", p$gamma),
         poly = sprintf(", gamma = %g, degree = %d, coef0 = %g", p$gamma,
                        as.integer(p$degree), p$coef0))
}

#' Coefficients of a fitted classifier
#'
#' For a linear twin model, the planes: a matrix with one row per feature
#' (the normal w) and a last row `"(offset)"` (b), one column per plane,
#' named by its class. For a kernel twin model, the same with one row per
#' basis row (the weights u). For an SMO model, the signed multipliers
#' alpha_j y_j of the support vectors, named by their training row. With
#' more than two classes, a list of these, one per pair (or per class,
#' one-vs-rest).
#'
#' @param object a fit from [twin_svm()] or [smo_svm()].
#' @param ... not used.
#' @examples
#' two <- droplevels(subset(iris, Species != "setosa"))
#' coef(twin_svm(Species ~ Petal.Length + Petal.Width, data = two))
#' @aliases coef.twin_svm coef.smo_svm
#' @export
coef.kovrane_fit <- function(object, ...) {
  out <- lapply(object$pairs, function(p) coef_pair(object, p))
  if (length(object$levels) == 2L) out[[1L]] else out
}

#' Fitted classes, model frame, formula and size of a classifier
#'
#' `fitted()` gives the class each training row is predicted to have (padded
#' with `NA` for rows left out by `na.action = na.exclude`); `predict(fit)`
#' without `newdata` gives the same. `model.frame()` rebuilds the model frame
#' of a formula fit from its call, as for [stats::lm()]; `formula()` gives
#' its formula, with `.` expanded; `nobs()` the number of training rows,
#' without those of case weight 0 (as for [stats::lm()]);
#' [update()] refits with changed arguments. A classifier has no residuals:
#' `residuals()` is an error that says so.
#'
#' @param object,formula,x a fit from [twin_svm()] or [smo_svm()].
#' @param ... not used.
#' @examples
#' fit <- twin_svm(Species ~ ., data = iris)
#' table(fitted(fit), iris$Species)
#' formula(fit)
#' nobs(fit)
#' update(fit, kernel = "rbf")
#' @aliases fitted.twin_svm fitted.smo_svm
#' @export
fitted.kovrane_fit <- function(object, ...) {
  no_fitted_chunks(object)
  if (is.null(object$fitted))
    fail("the model was fitted with fitted = FALSE; predict(fit, x) gives the classes of x.")
  stats::napredict(object$na.action, object$fitted)
}

#' @rdname fitted.kovrane_fit
#' @export
residuals.kovrane_fit <- function(object, ...) {
  fail("a classifier has no residuals; compare fitted(fit) with the training classes.")
}

#' @rdname fitted.kovrane_fit
#' @export
model.frame.kovrane_fit <- function(formula, ...) {
  if (is.null(formula$terms)) fail("model.frame needs a fit made through the formula interface.")
  call <- formula$call
  call <- call[c(1L, match(c("formula", "data", "subset", "weights", "na.action"), names(call),
                           0L))]
  call$formula <- formula$terms
  if (is.null(call$na.action)) call$na.action <- quote(stats::na.omit)
  call$drop.unused.levels <- TRUE
  call[[1L]] <- quote(stats::model.frame)
  eval(call, environment(formula$terms))
}

#' @rdname fitted.kovrane_fit
#' @export
formula.kovrane_fit <- function(x, ...) {
  if (is.null(x$terms)) fail("formula needs a fit made through the formula interface.")
  f <- stats::formula(x$terms)
  attributes(f) <- list(class = "formula", .Environment = environment(x$terms))
  f
}

#' @rdname fitted.kovrane_fit
#' @export
nobs.kovrane_fit <- function(object, ...) {
  if (is.null(object$weights)) sum(object$counts) else sum(object$weights != 0)
}
