#' Twin support vector machine
#'
#' Fits two planes (or, with a kernel, two kernel surfaces): plane 1 close to
#' the samples of the first class and away from the second, plane 2 close to
#' the second class and away from the first. A new sample goes to the class
#' whose plane is nearer. More than two classes are handled one-vs-one or
#' one-vs-rest (see `multiclass`).
#'
#' `method = "qp"` obtains each plane from its box-constrained dual quadratic
#' programme (multipliers bounded by `c1` and `c2`), solved by projected
#' coordinate descent; `method = "ls"` obtains each plane from one regularised
#' linear system, with `c1` and `c2` weighting the other class's squared
#' distances from -1 and +1.
#'
#' With `kernel = "linear"` the planes are x.w + b in the input space and
#' `basis`, `gamma`, `degree` and `coef0` are not used. With `"rbf"` or
#' `"poly"` (also accepted as `"radial"` and `"polynomial"`) each surface is
#' K(x, basis) u + b over the rows of a basis (see [kernel_matrix()]):
#' * `basis = NULL`: all training rows when there are at most 1000, otherwise
#'   1000 rows drawn at random (with R's generator, so [set.seed()] fixes them);
#' * a number in (0, 1]: that fraction of the training rows,
#'   `round(fraction * n)` of them (at least 2), drawn at random (no draw when
#'   the fraction covers every row);
#' * a matrix or data frame: its rows (at least 2), in the units and columns
#'   of `x` (or, for the formula form, of `data`).
#' Drawn rows keep their training order; `fit$basis_index` gives their row
#' numbers. With more than two classes one basis, drawn from all training
#' rows, serves every pair, so that prediction evaluates each sample's kernel
#' once.
#'
#' **More than two classes.** `multiclass = "ovo"` trains one binary model
#' for each pair of classes on those two classes' rows, and a sample goes to
#' the class with the most votes; a tie goes to the tied class that comes
#' first in the level order. `"ovr"` trains, for each class, the binary
#' problem "this class against all the others" and keeps its first plane (the
#' surface close to that class); a sample goes to the class whose surface is
#' nearest, |f_k(x)| / norm_k, the first in level order on a tie.
#'
#' **Convergence.** For `method = "qp"` the fit measures how far each dual
#' is from optimal by its projected-gradient KKT residual, computed from the
#' multipliers and the planes' values at the training rows; `print()` shows
#' it, and a residual above 0.1 (in the units of the planes' margin of 1)
#' gives a warning: the descent stopped at `max_iter`, or `tol` stopped it
#' early.
#'
#' @param x a numeric matrix or data frame, one sample per row (or, for the
#'   generic, a formula).
#' @param y the classes: a factor, or anything [factor()] turns into one (a
#'   one-column data frame too), with at least two levels. For two classes
#'   the first level is the first class. Unused levels are dropped.
#' @param method `"qp"` (dual quadratic programmes) or `"ls"` (least squares).
#' @param kernel `"linear"`, `"rbf"` or `"poly"`.
#' @param c1,c2 penalties of the first and second plane: single positive
#'   finite numbers.
#' @param eps ridge added to the diagonal of every normal matrix, which keeps
#'   the systems solvable: a single non-negative finite number (0 is allowed,
#'   and may leave a system singular).
#' @param gamma,degree,coef0 kernel parameters, as for [kernel_matrix()]:
#'   `gamma` a positive finite number, `degree` a positive whole number,
#'   `coef0` a finite number; checked only where the kernel uses them.
#' @param basis the basis rows of the kernel forms, as described above.
#' @param max_iter,tol for `"qp"`: the most coordinate-descent sweeps per dual
#'   (a positive whole number) and the largest change of a sweep that stops it
#'   (a positive finite number).
#' @param scale `TRUE` (the default) or `FALSE`: if `TRUE`, every column is
#'   centred and divided by its standard deviation (a constant column is only
#'   centred); the same transformation is applied to `basis` and at
#'   prediction.
#' @param multiclass `"ovo"` (one-vs-one, the default) or `"ovr"`
#'   (one-vs-rest), for more than two classes.
#' @param probability `TRUE` to fit class probabilities (see
#'   [predict.twin_svm()]); it costs an internal cross-validation.
#' @param fitted `TRUE` (the default) to keep the training rows' classes for
#'   `fitted()`. `FALSE` skips that pass over the training rows (a kernel
#'   evaluation of every row against the basis) for least-squares fits; QP
#'   fits take it anyway, for their convergence check, and keep the classes.
#' @param na.action what to do with rows that have missing values:
#'   [stats::na.omit()] (the default) drops them, [stats::na.exclude()] drops
#'   them and pads `fitted()` with `NA`, [stats::na.fail()] stops.
#' @param formula a formula `class ~ predictors`. Predictors may be numeric,
#'   logical, factors or characters (coded by [stats::model.matrix()] with the
#'   formula's contrasts), and transformed (`log(x)`, `I(x^2)`, `a:b`).
#' @param data a data frame holding the variables of `formula` (by default they
#'   are looked up where the formula was made).
#' @param subset an index vector of the rows of `data` to train on.
#' @param ... arguments passed from the formula form to the default method.
#'
#' @return An object of class `"twin_svm"`: a list with `call`, `method`,
#'   `kernel`, `levels`, `counts` (training rows per class), `columns`
#'   (training column names, or `NULL`), `n_features`, `scaling` (`NULL` or a
#'   list of `center` and `scale`), `params`, `basis` (scaled basis rows,
#'   kernel forms only), `basis_index`, `fitted` (the training classes),
#'   `na.action`, `time` (seconds of training) and, for the formula form,
#'   `terms`, `xlevels` and `contrasts`. A two-class fit holds `planes` (the
#'   native routine's result unchanged: `w1`, `b1`, `w2`, `b2` or `u1`, `b1`,
#'   `u2`, `b2`, then `norm1`, `norm2` and, for `"qp"`, the dual multipliers
#'   `dual1` (one per second-class row) and `dual2` (one per first-class
#'   row)) and `convergence` (for `"qp"`, the KKT residuals of both duals).
#'   A fit of more than two classes holds `multiclass` and `pairs`: one entry
#'   per pair (or per class, for `"ovr"`) with its `levels`, `counts`,
#'   `planes` and `convergence`.
#'
#' @section Errors:
#' Every argument is checked before anything is trained, for example
#' `"c1 must be a single positive finite number."`, `"eps must be a single
#' non-negative finite number."`, `"degree must be a single positive whole
#' number."`, `"max_iter must be a single positive whole number."`, `"scale
#' must be TRUE or FALSE."`, `"kernel must be one of "linear", "rbf", "poly",
#' "radial", "polynomial"."`, `"unused argument: cost."`. Data: `"x must be
#' numeric."`, `"x has non-numeric columns: <names>."`, `"x must have at
#' least one column."`, `"length of y (<n>) differs from the number of rows
#' of x (<m>)."`, `"x has missing values."` (with `na.action = na.pass`),
#' `"x has non-finite values."`, `"y must have at least two classes; it has
#' <k>."`; for `basis`, `"basis must be a numeric matrix of rows or a
#' fraction in (0, 1]."` and `"basis must have at least 2 rows."`. The
#' formula form reports `"data has non-finite values."` and `"formula must
#' have the classes on its left, as in class ~ x1 + x2."`. A fit whose
#' planes come out non-finite is an error; a fit that puts every training row
#' in one class, or whose duals did not converge, gives a warning.
#'
#' @seealso [predict.twin_svm()], [plot.twin_svm()], [smo_svm()].
#' @examples
#' data(iris)
#' fit <- twin_svm(Species ~ ., data = iris, kernel = "rbf")
#' fit
#' table(predict(fit, iris), iris$Species)
#' @export
twin_svm <- function(x, ...) UseMethod("twin_svm")

#' @rdname twin_svm
#' @export
twin_svm.default <- function(x, y, method = c("qp", "ls"), kernel = c("linear", "rbf", "poly"),
                             c1 = 1, c2 = c1, eps = 1e-4, gamma = 1 / ncol(x), degree = 3L,
                             coef0 = 0, basis = NULL, max_iter = 1000L, tol = 1e-6,
                             scale = TRUE, multiclass = c("ovo", "ovr"), probability = FALSE,
                             fitted = TRUE, na.action = stats::na.omit, ...) {
  check_dots(...)
  call <- generic_call(match.call(), "twin_svm")
  method <- check_choice(method, c("qp", "ls"), "method")
  kernel <- check_kernel(kernel, c("linear", "rbf", "poly"))
  multiclass <- check_choice(multiclass, c("ovo", "ovr"), "multiclass")
  probability <- check_flag(probability, "probability")
  fitted <- check_flag(fitted, "fitted")
  na.action <- check_na_action(na.action)
  d <- training_data(x, y, na.action)
  x <- d$x  # gamma's default counts the columns of the sample matrix
  params <- c(list(c1 = check_positive(c1, "c1"), c2 = check_positive(c2, "c2"),
                   eps = check_nonnegative(eps, "eps")),
              check_kernel_params(kernel, gamma, degree, coef0),
              list(max_iter = check_count(max_iter, "max_iter"), tol = check_positive(tol, "tol")))
  scale <- check_flag(scale, "scale")

  fit <- new_fit(d, call, kernel, scale)
  fit$method <- method
  fit$params <- params
  fit$basis <- NULL
  fit$basis_index <- NULL
  if (kernel != "linear") {
    picked <- pick_basis(basis, fit, d$x)
    fit$basis <- picked$rows
    fit$basis_index <- picked$index
  }
  check_memory("twin_svm", method, kernel, ncol(d$x), tabulate(d$y), NROW(fit$basis), multiclass,
               probability, fitted)
  fit <- train_pairs(fit, d, multiclass, train_twin, fitted)
  fit <- structure(fit, class = "twin_svm")
  if (probability) fit <- add_probability(fit, d, twin_svm.default, call)
  fit
}

#' @rdname twin_svm
#' @export
twin_svm.formula <- function(formula, data = NULL, subset, na.action = stats::na.omit, ...,
                             basis = NULL) {
  call <- generic_call(match.call(), "twin_svm")
  d <- formula_data(match.call(), parent.frame())
  if (is.data.frame(basis) || is.matrix(basis)) basis <- basis_from_data(d, basis)
  formula_fit(twin_svm.default(d$x, d$y, ..., basis = basis), d, call)
}

# Basis rows given in the units of data: the model matrix of their rows.
basis_from_data <- function(d, basis) {
  x <- formula_samples(d, basis, "basis")
  if (anyNA(x)) fail("basis has missing values.")
  x
}

# Basis rows (scaled like the training rows) and their training row numbers.
pick_basis <- function(basis, fit, x) {
  n <- nrow(x)
  draw <- function(k) if (k >= n) seq_len(n) else sort(sample.int(n, k))
  if (is.null(basis)) {
    index <- draw(min(n, 1000L))
  } else if (is.numeric(basis) && is.null(dim(basis)) && length(basis) == 1L &&
             isTRUE(basis > 0 && basis <= 1)) {
    k <- round(basis * n)
    if (k < 2L) fail("basis = %g gives %d of %d training rows; a basis needs at least 2.",
                     basis, k, n)
    index <- draw(k)
  } else if (is.matrix(basis) || is.data.frame(basis)) {
    rows <- model_rows(fit, basis, "basis")
    if (length(attr(rows, "incomplete"))) fail("basis has missing values.")
    attr(rows, "incomplete") <- NULL
    if (nrow(rows) < 2L) fail("basis must have at least 2 rows.")
    return(list(rows = rows, index = NULL))
  } else {
    fail("basis must be a numeric matrix of rows or a fraction in (0, 1].")
  }
  if (length(index) < 2L) fail("basis must have at least 2 rows.")
  list(rows = class_rows(x, index, fit$scaling), index = index)
}

# One binary twin model: the routine's planes for first class A and second
# class B, already scaled.
train_twin <- function(fit, A, B, rows, first, d) {
  p <- fit$params
  if (fit$kernel == "linear") {
    if (fit$method == "qp") .Call(`_kovrane_qptsvm_linear_cpp`, A, B, p$c1, p$c2, p$eps,
                                  p$max_iter, p$tol)
    else .Call(`_kovrane_lstsvm_linear_cpp`, A, B, p$c1, p$c2, p$eps)
  } else {
    if (fit$method == "qp") .Call(`_kovrane_qptsvm_kernel_cpp`, A, B, fit$basis, fit$kernel,
                                  p$gamma, p$degree, p$coef0, p$c1, p$c2, p$eps,
                                  p$max_iter, p$tol)
    else .Call(`_kovrane_lstsvm_kernel_cpp`, A, B, fit$basis, fit$kernel, p$gamma, p$degree,
               p$coef0, p$c1, p$c2, p$eps)
  }
}

# The largest violation of the optimality conditions of a box-constrained
# dual, from its gradient: zero at the optimum.
kkt_residual <- function(alpha, gradient, upper) {
  if (!length(alpha)) return(0)
  pg <- ifelse(alpha <= 0, pmin(gradient, 0), ifelse(alpha >= upper, pmax(gradient, 0), gradient))
  max(abs(pg))
}

# Both duals' residuals. Since z1 = -P1^-1 G' alpha, the gradient Q1 alpha - 1
# of the first dual is -f1 - 1 at the second class's rows; likewise f2 - 1
# at the first class's rows for the second dual. No Hessian is formed.
twin_convergence <- function(fit, planes, f1_second, f2_first) {
  if (fit$method != "qp") return(NULL)
  p <- fit$params
  c(dual1 = kkt_residual(planes$dual1, -f1_second - 1, p$c1),
    dual2 = kkt_residual(planes$dual2, f2_first - 1, p$c2))
}

kkt_limit <- 0.1

#' Predict with a twin support vector machine
#'
#' @param object a fit from [twin_svm()].
#' @param newdata a matrix or data frame of new samples (a single row may be
#'   given as a named vector). Its columns are matched to the training
#'   columns by name when both have names (other columns are ignored),
#'   otherwise by position; for a formula fit it must hold the variables of
#'   the formula, and a factor level unseen in training is an error. Scaling
#'   learnt in training is applied. Without `newdata`, the fitted classes.
#' @param type `"class"`, `"decision"`, `"score"` or `"prob"`.
#' @param ... not used.
#' @return One row of output per row of `newdata`, in order; a row with a
#'   missing value gives `NA`. For `"class"`, a factor with every training
#'   level. For two classes, each sample goes to the class whose plane is
#'   nearer, the first class on a tie, and `"decision"` gives a two-column
#'   matrix whose columns, named by the two levels, hold each sample's
#'   distance |f_k(x)| / norm_k from plane k (f_k(x) = x.w_k + b_k, or
#'   K(x, basis) u_k + b_k). For more than two classes, `"decision"` gives,
#'   one-vs-one, a matrix with one column per pair, named `"a/b"`, holding
#'   the signed score of that pair (below), and, one-vs-rest, the matrix of
#'   distances from each class's surface, named by the levels. `"score"`
#'   gives, for two classes, the signed score d_2 - d_1 (distance from the
#'   second plane minus distance from the first): positive for the first
#'   class. `"prob"` (fits made with `probability = TRUE`) gives a matrix of
#'   class probabilities, one column per level.
#'
#' @section Errors:
#' `"newdata lacks the training columns: <names>."`, `"newdata has <p>
#' columns; the model was trained on <q>."`, `"newdata has non-numeric
#' columns: <names>."`, `"newdata must be numeric."`, `"newdata has
#' non-finite values."`, `"newdata has a level of <variable> unseen in
#' training: <levels>."`.
#' @export
predict.twin_svm <- function(object, newdata, type = c("class", "decision", "score", "prob"),
                             ...) {
  predict_model(object, newdata, type)
}

predict_rows <- function(object, rows, type) {
  if (type == "prob") return(probabilities(object, rows))
  values <- model_values(object, rows)
  if (type == "score") return(pair_scores(object, values, rownames(rows)))
  if (type == "decision") return(pair_decisions(object, values, rownames(rows)))
  classes(object, vote(object, values), rownames(rows))
}

classes <- function(object, code, names) {
  structure(factor(object$levels[code], levels = object$levels), names = names)
}

describe_twin <- function(x) {
  res <- if (is.null(x$pairs)) list(x) else x$pairs
  c(sprintf("Twin SVM trained through %s, %s kernel",
            if (x$method == "qp") "its dual QPs" else "least squares", x$kernel),
    describe_data(x),
    sprintf("  c1 = %g, c2 = %g, eps = %g%s", x$params$c1, x$params$c2, x$params$eps,
            describe_kernel(x)),
    if (!is.null(x$basis)) sprintf("  basis: %d rows", nrow(x$basis)),
    if (x$method == "qp" && is.null(x$pairs))
      sprintf("  duals: %d and %d multipliers, %d and %d positive",
              length(x$planes$dual1), length(x$planes$dual2),
              sum(x$planes$dual1 > 0), sum(x$planes$dual2 > 0)),
    if (x$method == "qp")
      sprintf("  largest KKT residual: %.2g (max_iter = %d, tol = %g)",
              max(vapply(res, function(r) max(r$convergence), 0)), x$params$max_iter,
              x$params$tol),
    describe_pairs(x),
    sprintf("  training time: %.3f s", x$time))
}

#' @export
print.twin_svm <- function(x, ...) {
  cat(describe_twin(x), sep = "\n")
  invisible(x)
}

#' @export
summary.twin_svm <- function(object, ...) {
  planes <- if (is.null(object$pairs)) list(object$planes) else
    lapply(object$pairs, `[[`, "planes")
  structure(list(description = describe_twin(object), call = object$call,
                 offsets = t(vapply(planes, function(p) c(p$b1, p$b2), c(0, 0))),
                 norms = t(vapply(planes, function(p) c(p$norm1, p$norm2), c(0, 0)))),
            class = "summary.twin_svm")
}

#' @export
print.summary.twin_svm <- function(x, ...) {
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat(x$description, sep = "\n")
  for (i in seq_len(nrow(x$offsets)))
    cat(sprintf("  %splane 1: offset %g, norm %g\n  %splane 2: offset %g, norm %g\n",
                if (nrow(x$offsets) > 1L) paste0(rownames(x$offsets)[i], ": ") else "",
                x$offsets[i, 1L], x$norms[i, 1L],
                if (nrow(x$offsets) > 1L) paste0(rownames(x$offsets)[i], ": ") else "",
                x$offsets[i, 2L], x$norms[i, 2L]))
  invisible(x)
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
#' @export
coef.twin_svm <- function(object, ...) {
  one <- function(planes, levels) {
    w <- if (object$kernel == "linear") c("w1", "w2") else c("u1", "u2")
    m <- rbind(cbind(planes[[w[1L]]], planes[[w[2L]]]), c(planes$b1, planes$b2))
    rn <- if (object$kernel == "linear") object$columns else rownames(object$basis)
    if (is.null(rn)) rn <- paste0(if (object$kernel == "linear") "x" else "basis", seq_len(nrow(m) - 1L))
    dimnames(m) <- list(c(rn, "(offset)"), levels)
    m
  }
  if (is.null(object$pairs)) return(one(object$planes, object$levels))
  lapply(object$pairs, function(p) one(p$planes, p$levels))
}
