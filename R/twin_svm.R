#' Twin support vector machine
#'
#' Fits two planes (or, with a kernel, two kernel surfaces): plane 1 close to
#' the samples of the first class and away from the second, plane 2 close to
#' the second class and away from the first. A new sample goes to the class
#' whose plane is nearer.
#'
#' `method = "qp"` obtains each plane from its box-constrained dual quadratic
#' programme (multipliers bounded by `c1` and `c2`), solved by projected
#' coordinate descent; `method = "ls"` obtains each plane from one regularised
#' linear system, with `c1` and `c2` weighting the other class's squared
#' distances from -1 and +1.
#'
#' With `kernel = "linear"` the planes are x.w + b in the input space and
#' `basis`, `gamma`, `degree` and `coef0` are not used. With `"rbf"` or
#' `"poly"` each surface is K(x, basis) u + b over the rows of a basis (see
#' [kernel_matrix()] for the kernels):
#' * `basis = NULL`: all training rows when there are at most 1000, otherwise
#'   1000 rows drawn at random (with R's generator, so [set.seed()] fixes them);
#' * a number in (0, 1]: that fraction of the training rows,
#'   `max(1, round(fraction * n))` of them, drawn at random (no draw when the
#'   fraction covers every row);
#' * a matrix or data frame: its rows, in the units and columns of `x` (or,
#'   for the formula form, of `data`).
#' Drawn rows keep their training order; `fit$basis_index` gives their row
#' numbers.
#'
#' @param x a numeric matrix or data frame, one sample per row (or, for the
#'   generic, a formula).
#' @param y the classes: a factor, or anything [factor()] turns into one, with
#'   exactly two levels. The first level is the first class. Unused levels of
#'   a factor are dropped.
#' @param method `"qp"` (dual quadratic programmes) or `"ls"` (least squares).
#' @param kernel `"linear"`, `"rbf"` or `"poly"`.
#' @param c1,c2 penalties of the first and second plane.
#' @param eps ridge added to the diagonal of every normal matrix, which keeps
#'   the systems solvable.
#' @param gamma,degree,coef0 kernel parameters, as for [kernel_matrix()].
#' @param basis the basis rows of the kernel forms, as described above.
#' @param max_iter,tol for `"qp"`: the most coordinate-descent sweeps per dual
#'   and the largest change of a sweep that stops it.
#' @param scale if `TRUE`, every column is centred and divided by its
#'   standard deviation (a constant column is only centred); the same
#'   transformation is applied to `basis` and at prediction.
#' @param formula a formula `class ~ predictors`; predictors must be numeric.
#' @param data a data frame holding the variables of `formula` (by default they
#'   are looked up where the formula was made).
#' @param ... arguments passed from the formula form to the default method.
#'
#' @return An object of class `"twin_svm"`: a list with `call`, `method`,
#'   `kernel`, `levels` (first, second class), `counts` (training rows per
#'   class), `columns` (training column names, or `NULL`), `n_features`,
#'   `scaling` (`NULL` or a list of `center` and `scale`), `params`, `basis`
#'   (scaled basis rows, kernel forms only), `basis_index`, `planes` (the
#'   native routine's result unchanged: `w1`, `b1`, `w2`, `b2` or `u1`, `b1`,
#'   `u2`, `b2`, then `norm1`, `norm2` and, for `"qp"`, the dual multipliers
#'   `dual1` (one per second-class row) and `dual2` (one per first-class
#'   row)), `time` (seconds of training) and, for the formula form, `terms`.
#'
#' @section Errors:
#' Before anything is trained: `"x must be numeric."`, `"x has non-numeric
#' columns: <names>."`, `"x has missing values."`, `"length of y (<n>)
#' differs from the number of rows of x (<m>)."`, `"y has missing values."`,
#' `"y must have exactly two classes; it has <k>."`, and for `basis`
#' `"basis must be a numeric matrix of rows or a fraction in (0, 1]."`. The
#' formula form reports `"data has non-numeric columns: <names>."` and
#' `"data has missing values."` instead of the checks on `x`.
#'
#' @seealso [predict.twin_svm()], [plot.twin_svm()], [smo_svm()].
#' @examples
#' data(iris)
#' two <- droplevels(subset(iris, Species != "setosa"))
#' fit <- twin_svm(Species ~ ., data = two, kernel = "rbf", scale = TRUE)
#' fit
#' table(predict(fit, two), two$Species)
#' @export
twin_svm <- function(x, ...) UseMethod("twin_svm")

#' @rdname twin_svm
#' @export
twin_svm.default <- function(x, y, method = c("qp", "ls"), kernel = c("linear", "rbf", "poly"),
                             c1 = 1, c2 = c1, eps = 1e-4, gamma = 1 / ncol(x), degree = 3L,
                             coef0 = 0, basis = NULL, max_iter = 1000L, tol = 1e-5,
                             scale = FALSE, ...) {
  chkDots(...)
  call <- generic_call(match.call(), "twin_svm")
  method <- match.arg(method)
  kernel <- match.arg(kernel)
  x <- as_samples(x, "x")
  y <- as_classes(y, nrow(x))
  force(gamma)  # evaluated on the sample matrix
  scaling <- if (isTRUE(scale)) scaling_of(x) else NULL
  xs <- apply_scaling(x, scaling)
  first <- y == levels(y)[1L]
  A <- xs[first, , drop = FALSE]
  B <- xs[!first, , drop = FALSE]

  fit <- list(call = call, method = method, kernel = kernel, levels = levels(y),
              counts = stats::setNames(c(sum(first), sum(!first)), levels(y)),
              columns = colnames(x), n_features = ncol(x), scaling = scaling,
              params = list(c1 = c1, c2 = c2, eps = eps, gamma = gamma, degree = degree,
                            coef0 = coef0, max_iter = max_iter, tol = tol),
              basis = NULL, basis_index = NULL)
  if (kernel != "linear") {
    picked <- pick_basis(basis, fit, xs)
    fit$basis <- picked$rows
    fit$basis_index <- picked$index
  }
  start <- proc.time()[["elapsed"]]
  fit$planes <- switch(paste(method, kernel == "linear"),
    "qp TRUE" = .Call(`_kovrane_qptsvm_linear_cpp`, A, B, c1, c2, eps, max_iter, tol),
    "ls TRUE" = .Call(`_kovrane_lstsvm_linear_cpp`, A, B, c1, c2, eps),
    "qp FALSE" = .Call(`_kovrane_qptsvm_kernel_cpp`, A, B, fit$basis, kernel, gamma, degree,
                       coef0, c1, c2, eps, max_iter, tol),
    "ls FALSE" = .Call(`_kovrane_lstsvm_kernel_cpp`, A, B, fit$basis, kernel, gamma, degree,
                       coef0, c1, c2, eps))
  fit$time <- proc.time()[["elapsed"]] - start
  structure(fit, class = "twin_svm")
}

#' @rdname twin_svm
#' @export
twin_svm.formula <- function(formula, data = NULL, ..., basis = NULL) {
  if (is.data.frame(basis) || is.matrix(basis))
    basis <- formula_samples(stats::terms(formula, data = data), basis, "basis")
  fit_formula(twin_svm.default, formula, data, generic_call(match.call(), "twin_svm"),
              basis = basis, ...)
}

# Basis rows (scaled like the training rows) and their training row numbers.
pick_basis <- function(basis, fit, xs) {
  n <- nrow(xs)
  draw <- function(k) if (k >= n) seq_len(n) else sort(sample.int(n, k))
  if (is.null(basis)) {
    index <- draw(min(n, 1000L))
  } else if (is.numeric(basis) && is.null(dim(basis)) && length(basis) == 1L &&
             isTRUE(basis > 0 && basis <= 1)) {
    index <- draw(max(1L, round(basis * n)))
  } else if (is.matrix(basis) || is.data.frame(basis)) {
    return(list(rows = model_rows(fit, basis, "basis"), index = NULL))
  } else {
    fail("basis must be a numeric matrix of rows or a fraction in (0, 1].")
  }
  list(rows = xs[index, , drop = FALSE], index = index)
}

# Values f_1(x), f_2(x) of both surfaces at rows already scaled.
twin_values <- function(object, x) {
  p <- object$planes
  f <- if (object$kernel == "linear") {
    cbind(x %*% p$w1, x %*% p$w2)
  } else {
    K <- kernel_of(object, x, object$basis)
    cbind(K %*% p$u1, K %*% p$u2)
  }
  f <- sweep(f, 2L, c(p$b1, p$b2), "+")
  dimnames(f) <- list(rownames(x), object$levels)
  f
}

# Distances from both surfaces, |f_k(x)| / norm_k.
twin_distances <- function(object, x) {
  sweep(abs(twin_values(object, x)), 2L, c(object$planes$norm1, object$planes$norm2), "/")
}

#' Predict with a twin support vector machine
#'
#' @param object a fit from [twin_svm()].
#' @param newdata a matrix or data frame of new samples. Its columns are
#'   matched to the training columns by name when both have names (other
#'   columns are ignored), otherwise by position; for a formula fit it must
#'   hold the variables of the formula. Scaling learnt in training is applied.
#' @param type `"class"` or `"decision"`.
#' @param ... not used.
#' @return For `"class"`, a factor with the training levels: each sample goes
#'   to the class whose plane is nearer, the first class on a tie. For
#'   `"decision"`, the numbers behind it: a two-column matrix whose columns,
#'   named by the two levels, hold each sample's distance |f_k(x)| / norm_k
#'   from plane k (f_k(x) = x.w_k + b_k, or K(x, basis) u_k + b_k).
#'
#' @section Errors:
#' `"newdata lacks the training columns: <names>."`, `"newdata has <p>
#' columns; the model was trained on <q>."`, `"newdata has non-numeric
#' columns: <names>."`, `"newdata must be numeric."`, `"newdata has missing
#' values."`.
#' @export
predict.twin_svm <- function(object, newdata, type = c("class", "decision"), ...) {
  type <- match.arg(type)
  d <- twin_distances(object, model_rows(object, newdata))
  if (type == "decision") return(d)
  classes(object, ifelse(d[, 1L] <= d[, 2L], 1L, 2L), rownames(d))
}

classes <- function(object, code, names) {
  structure(factor(object$levels[code], levels = object$levels), names = names)
}

describe_twin <- function(x) {
  c(sprintf("Twin SVM trained through %s, %s kernel",
            if (x$method == "qp") "its dual QPs" else "least squares", x$kernel),
    describe_data(x),
    sprintf("  c1 = %g, c2 = %g, eps = %g%s", x$params$c1, x$params$c2, x$params$eps,
            describe_kernel(x)),
    if (!is.null(x$basis)) sprintf("  basis: %d rows", nrow(x$basis)),
    if (x$method == "qp")
      sprintf("  duals: %d and %d multipliers, %d and %d positive",
              length(x$planes$dual1), length(x$planes$dual2),
              sum(x$planes$dual1 > 0), sum(x$planes$dual2 > 0)),
    sprintf("  training time: %.3f s", x$time))
}

describe_data <- function(x) {
  c(sprintf("  classes: %s (%d, first) and %s (%d, second)", x$levels[1L], x$counts[[1L]],
            x$levels[2L], x$counts[[2L]]),
    sprintf("  features: %d%s", x$n_features, if (is.null(x$scaling)) "" else ", scaled"))
}

describe_kernel <- function(x) {
  p <- x$params
  switch(x$kernel, linear = "",
         rbf = sprintf(", gamma = %g", p$gamma),
         poly = sprintf(", gamma = %g, degree = %d, coef0 = %g", p$gamma,
                        as.integer(p$degree), p$coef0))
}

#' @export
print.twin_svm <- function(x, ...) {
  cat(describe_twin(x), sep = "\n")
  invisible(x)
}

#' @export
summary.twin_svm <- function(object, ...) {
  p <- object$planes
  structure(list(description = describe_twin(object), call = object$call,
                 offsets = c(p$b1, p$b2), norms = c(p$norm1, p$norm2)),
            class = "summary.twin_svm")
}

#' @export
print.summary.twin_svm <- function(x, ...) {
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat(x$description, sep = "\n")
  cat(sprintf("  plane 1: offset %g, norm %g\n  plane 2: offset %g, norm %g\n",
              x$offsets[1L], x$norms[1L], x$offsets[2L], x$norms[2L]))
  invisible(x)
}
