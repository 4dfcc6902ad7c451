#' Twin support vector machine
#'
#' Fits two planes (or, with a kernel, two kernel surfaces): plane 1 close to
#' the samples of the first class and away from the second, plane 2 close to
#' the second class and away from the first. A new sample goes to the class
#' whose plane is nearer. More than two classes are handled one-vs-one or
#' one-vs-rest (see `multiclass`). A numeric `y` is regressed (see
#' "Regression").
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
#' * `basis = NULL`: each binary model's basis is drawn from its own rows.
#'   For two classes or one-vs-rest, up to 1000 rows; one-vs-one, up to 100
#'   rows of each class (of a class of 100 to 200 rows, half of them, and at
#'   least 50), and each pair uses those of its two classes, so a pair solves
#'   systems of at most about 200 rows whatever the number of classes. The
#'   rows are drawn class by class (every class gets an equal share of the
#'   total; a class with fewer rows gives all of them and its
#'   unused share goes to the others; no draw when every row fits), with R's
#'   generator, so [set.seed()] fixes them; rows of case weight 0 are never
#'   drawn;
#' * a whole number of at least 2: as `NULL`, with that many rows in all in
#'   place of 1000 or 100 k;
#' * a number in (0, 1]: that fraction of the training rows,
#'   `round(fraction * n)` of them (at least 2), drawn at random from all
#'   rows of non-zero case weight, n of them (no draw when the fraction
#'   covers every such row), one basis shared by every pair;
#' * a matrix or data frame: its rows (at least 2), in the units and columns
#'   of `x` (or, for the formula form, of `data`), shared by every pair.
#' `fit$basis` holds the drawn rows, scaled, and `fit$basis_index` their
#' training row numbers: in training order, or one-vs-one class by class, in
#' training order within a class (`fit$basis_classes` then gives each row's
#' class number). Prediction evaluates each sample's kernel once against all
#' of them, and each pair multiplies only its own rows' part. A shared basis
#' (a fraction, or rows) gives every pair basis functions of all classes:
#' on letter recognition (26 classes) 1000 shared rows were more accurate
#' than the per-pair default (0.970 against 0.963) at several times the
#' time, as every pair then solves systems of the whole basis's size.
#'
#' **Defaults.** With `kernel = "rbf"`, `c1 = c2 = 0.1`, `eps = 1e-4` and
#' `gamma = 1 / (4 p)`; with `"linear"`, `c1 = c2 = 1` and `eps = 1`; with
#' `"poly"`, `c1 = c2 = 1`, `eps = 1e-4` and `gamma = 1 / p`. p is the number
#' of columns of the sample matrix (for the formula form, the columns that
#' the formula's coding gives). The rbf values were chosen by 5-fold
#' cross-validation on ten public data sets
#' (`bench/studies/defaults-study.R`; bench/README.md's "Defaults" gives the
#' regret), the linear ones likewise on ten others
#' (`bench/studies/linear-defaults.R` and `.md`): `eps = 1` (before: `1e-4`)
#' lowered the mean regret of both methods (qp 2.2 to 1.4 points, ls 0.8 to
#' 0.4) and, on scaled columns, keeps the dual QPs well conditioned where a
#' class's rows span fewer directions than the columns (dummy-coded
#' factors), which at `eps = 1e-4` left them far from converged. The poly
#' kernel keeps `eps = 1e-4`: `eps = 1` cost it 7 points of mean accuracy on
#' the same sets.
#'
#' **Regression.** `y` decides the task, as in e1071: a numeric `y`
#' (double or integer) regresses, a factor, character or logical `y`
#' classifies; pass `factor(y)` to classify integer codes. The regression
#' fits two bound functions over G = \[X 1\] (or \[K(X, basis) 1\]): the
#' lower bound f_1 = G u_1 minimises 1/2 ||y - epsilon_1 - G u_1||^2 + c1
#' sum xi subject to y - G u_1 >= epsilon_1 - xi, xi >= 0 (it follows the
#' responses from at least epsilon_1 below, up to slacks), the upper bound
#' f_2 = G u_2 likewise from epsilon_2 above with `c2`; the regressor is
#' (f_1 + f_2) / 2. Case weights weigh each row's squared term and slack. `method = "qp"` solves each
#' bound's dual QP, `"ls"` its least-squares form. With `scale = TRUE` the
#' response is centred and scaled too (weighted by the case weights), so
#' `epsilon` is in units of its standard deviation, and predictions come back
#' on y's scale. Defaults for regression: `epsilon = 0.1`; with `"rbf"`,
#' `gamma = 1 / (2 p)` and `c1 = c2 = 1`, `eps = 0.1` (`"qp"`) or
#' `c1 = c2 = max(30, n / 10)` (n the training rows, case weights counted as
#' copies), `eps = 1e-4` (`"ls"`); with `"linear"`, `eps = 1` and
#' `c1 = c2 = 0.1` (`"qp"`) or `3` (`"ls"`); `"poly"` as for classes. The
#' ridge `eps` is what regularises a regression. With squared slacks and
#' equality constraints the two bounds reduce to one regularised
#' least-squares function shifted by -epsilon_1 and +epsilon_2, so `"ls"`
#' fits that regressor: min c1/2 ||y - G z||^2 + 1/2 ||u||^2 + c1 eps/2
#' ||z||^2 (ridge 1 / c1 + eps on u; `c2` is not read), its bounds f -
#' epsilon_1 and f + epsilon_2. The
#' values come from 5-fold CV RMSE on ten public sets
#' (`bench/studies/regression-defaults.R` and `.md`; the least-squares `c1`
#' growing with n: `bench/studies/regression-ridge-n.R`). The fit has class
#' `c("kovrane_regression", "twin_svm", "kovrane_fit")`: see
#' [predict.kovrane_regression()], [fitted.kovrane_regression()] and
#' [plot.kovrane_regression()]. `probability`, `class.weights` and
#' `multiclass` are for classes.
#'
#' **More than two classes.** `multiclass = "ovo"` trains one binary model
#' for each pair of classes on those two classes' rows, and a sample goes to
#' the class with the most votes; a tie goes to the tied class that comes
#' first in the level order. `"ovr"` trains, for each class, the binary
#' problem "this class against all the others" and keeps its first plane (the
#' surface close to that class); a sample goes to the class whose surface is
#' nearest, |f_k(x)| / norm_k, the first in level order on a tie. A class's
#' plane keeps all the other classes on one side of it, which a class that
#' lies between others cannot have: with the linear kernel one-vs-rest
#' trails one-vs-one far (5-fold CV at the defaults: iris 0.72 against 0.99,
#' Vowel 0.33 against 0.86), and a smaller `c1` only narrows the gap
#' (`bench/studies/linear-defaults.md`).
#'
#' **Weights.** A row's weight is its case weight s_i times its class's
#' weight omega, r_i = s_i omega_{y_i}: a class weight counts each row of the
#' class that many times, as an integer case weight counts a row. For the
#' twin models plane 1 minimises the weighted proximal term
#' 1/2 sum_A r_i (A_i w + b)^2 plus c1 sum_B r_j xi_j (for `"ls"`,
#' (c1 / 2) sum_B r_j xi_j^2): each dual multiplier of a second-class row
#' lies in \[0, c1 s_j omega_B\], and H'H becomes H'RH; plane 2 likewise
#' with the classes swapped. For SMO each
#' multiplier lies in \[0, C s_i omega_{y_i}\]. With `probability = TRUE` the
#' folds keep their rows' weights and the sigmoid's fit weighs its rows.
#'
#' Case weights count as copies of rows in the scaling too (`scale = TRUE`):
#' the centres are weighted means and the spreads weighted standard
#' deviations with the divisor sum(s) - 1, the standard deviation of the
#' rows repeated by integer weights (sum(s) / 2 when the weights sum to less
#' than 2). So at every setting a row of weight 0 is the row left out (a
#' basis drawn from the rows leaves it out too) and an integer weight is
#' that many copies of the row (over a given basis: a basis drawn from
#' copied rows holds the copies as rows of their own, so there the kernel
#' fits differ by their bases). Class weights do not enter the scaling: they
#' set what an error on a class costs, not where the data lie, so a class
#' weight equals the matching case weights at `scale = FALSE`, while at
#' `scale = TRUE` the two scale the columns differently.
#'
#' **Convergence.** For `method = "qp"` the fit measures how far each dual
#' is from optimal by its projected-gradient KKT residual, computed from the
#' multipliers and the planes' values at the training rows; `print()` shows
#' it, and a residual above 0.1 (in the units of the planes' margin of 1)
#' gives a warning. The sweeps stop at `max_iter`, or at the first sweep
#' that changes no multiplier by `tol` or more and leaves a residual of at
#' most 0.001. Where a class's rows span fewer directions than the columns
#' (dummy-coded factors, a level one class never takes) H'H + eps I has
#' eigenvalues eps, and a small `eps` leaves the duals so badly conditioned
#' that the descent crawls: more sweeps barely help, a larger `eps` does.
#' The warning names a `max_iter` (ten times the current one, at least 1000)
#' and an `eps` to refit with: for the linear kernel ten times the current
#' one and at least 1, for the others the current one.
#'
#' @param x a numeric matrix or data frame, one sample per row (or, for the
#'   generic, a formula).
#' @param y the classes: a factor, or a character or logical vector (a
#'   one-column data frame too), with at least two levels. For two classes
#'   the first level is the first class. Unused levels are dropped. A
#'   numeric `y` is a response to regress (see Details).
#' @param method `"qp"` (dual quadratic programmes) or `"ls"` (least squares).
#' @param kernel `"linear"`, `"rbf"` or `"poly"`.
#' @param c1,c2 penalties of the first and second plane (or lower and upper
#'   bound): single positive finite numbers (defaults: see "Defaults" and
#'   "Regression").
#' @param eps ridge added to the diagonal of every normal matrix, which keeps
#'   the systems solvable and, for `"qp"`, the dual QPs well conditioned: a
#'   single non-negative finite number (0 is allowed, and may leave a system
#'   singular). Default 1 for `"linear"`, 1e-4 otherwise (see "Defaults").
#' @param gamma,degree,coef0 kernel parameters, as for [kernel_matrix()]:
#'   `gamma` a positive finite number, `degree` a positive whole number,
#'   `coef0` a finite number; checked only where the kernel uses them.
#' @param basis the basis rows of the kernel forms, as described above.
#' @param max_iter,tol for `"qp"`: the most coordinate-descent sweeps per dual
#'   (a positive whole number) and the largest change of a sweep that stops it
#'   (a positive finite number).
#' @param scale `TRUE` (the default) or `FALSE`: if `TRUE`, every column is
#'   centred and divided by its standard deviation (a constant column is only
#'   centred), both weighted by the case weights (see "Weights"); the same
#'   transformation is applied to `basis` and at prediction.
#' @param multiclass `"ovo"` (one-vs-one, the default) or `"ovr"`
#'   (one-vs-rest), for more than two classes.
#' @param probability `TRUE` to fit class probabilities (see
#'   [predict.kovrane_fit()]); it costs an internal cross-validation.
#' @param fitted `TRUE` (the default) to keep the training rows' classes for
#'   `fitted()`. `FALSE` skips that pass over the training rows (a kernel
#'   evaluation of every row against the basis) for least-squares fits; QP
#'   fits take it anyway, for their convergence check, and keep the classes.
#' @param weights case weights: non-negative finite numbers, one per row (for
#'   the formula form, a column of `data`, evaluated there as [stats::lm()]
#'   does, and dropped with its row by `subset` and `na.action`). A missing
#'   weight is a missing value of its row: `na.omit` drops the row,
#'   `na.exclude` drops it and pads, `na.fail` stops (in both forms). A row
#'   of weight 0 takes no part in training, scaling included, and is not
#'   counted by [nobs()]. Unit weights are the fit without.
#' @param class.weights a weight per class: a numeric vector named by the
#'   classes (a class it does not name has weight 1), or `"inverse"`, n / (k
#'   n_c) with n_c the class's total case weight. Case and class weights
#'   multiply. See "Weights".
#' @param epsilon for regression, the tube widths of the lower and upper
#'   bounds on the (scaled) response: one non-negative number for both, or
#'   two; default 0.1. An error for classes.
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
#' @return An object of class `c("twin_svm", "kovrane_fit")`: a list with `call`, `method`,
#'   `kernel`, `levels`, `counts` (training rows per class), `columns`
#'   (training column names, or `NULL`), `n_features`, `scaling` (`NULL` or a
#'   list of `center` and `scale`), `params`, `basis` (scaled basis rows,
#'   kernel forms only), `basis_index`, `fitted` (the training classes),
#'   `na.action`, `time` (seconds of training) and, for the formula form,
#'   `terms`, `xlevels`, `contrasts` and `classes` (the classes of the
#'   variables), `multiclass` and `pairs`: one entry per pair of classes (or
#'   per class, for `"ovr"`; a two-class fit is one pair) with its `levels`,
#'   `counts`, `classes` (level numbers), `W` (the weights of its two planes,
#'   one column a plane: w over the columns, or u over the basis rows), `b`
#'   (their offsets), `scales` (their norms), `rows` (the rows of `basis`
#'   that the rows of `W` go with, or `NULL` for all of them or the
#'   columns), for `"qp"` `duals` (the dual multipliers `dual1`, one per
#'   second-class row, and `dual2`, one per first-class row) and
#'   `convergence` (the KKT residuals of both duals). A two-class `"qp"` fit
#'   also holds its pair's `convergence` at the top. [coef()] gives each
#'   pair's planes with their rows named.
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
#' <k>."`, `"x has no rows."`; when `na.action` leaves no row, `"column <c>
#' of x has only missing values."` (or `"columns <c> of x have ..."`, `"y
#' has only missing values."`, `"weights has only missing values."`), else
#' `"x and y have no complete rows: every row has a missing value."`; for `basis`, `"basis must be a numeric matrix of rows, a
#' fraction in (0, 1] or a whole number of rows of at least 2."` and
#' `"basis must have at least 2 rows."`. Weights:
#' `"weights must be non-negative."`, `"weights has missing values."` (with
#' `na.action = na.pass`),
#' `"weights must be finite."`, `"weights has <m> values; the data have <n>
#' rows."`, `"weights are all zero."`, `"weights are zero for every row of
#' class <c>."`, `"class.weights names classes not in y: <names>."`. The
#' formula form reports `"data has non-finite values."`, `"data has no
#' rows."`, `"subset selects no rows."`, `"column <c> of data has only
#' missing values."`, `"data has no complete rows: every row has a missing
#' value."` and `"formula must have the classes on its left, as in class ~
#' x1 + x2."`. A fit whose
#' planes come out non-finite is an error; a fit that puts every training row
#' in one class, or whose duals did not converge, gives a warning.
#'
#' @seealso [predict.kovrane_fit()], [plot.twin_svm()], [smo_svm()].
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
                             c1 = defaults$c1, c2 = c1, eps = defaults$eps,
                             gamma = defaults$gamma, degree = 3L,
                             coef0 = 0, basis = NULL, max_iter = 1000L, tol = 1e-6,
                             scale = TRUE, multiclass = c("ovo", "ovr"), probability = FALSE,
                             fitted = TRUE, na.action = stats::na.omit, weights = NULL,
                             class.weights = NULL, epsilon = defaults$epsilon, ...) {
  check_dots(...)
  call <- generic_call(match.call(), "twin_svm")
  method <- check_choice(method, c("qp", "ls"), "method")
  kernel <- check_kernel(kernel, c("linear", "rbf", "poly"))
  multiclass <- check_choice(multiclass, c("ovo", "ovr"), "multiclass")
  probability <- check_flag(probability, "probability")
  fitted <- check_flag(fitted, "fitted")
  na.action <- check_na_action(na.action)
  m <- if (is_mold(x)) x else mold_xy(x, y, na.action, call, weights)
  # the defaults read the task, the checked kernel and the columns of the sample matrix
  defaults <- model_defaults("twin_svm", m, kernel, method)
  check_task_args(m, "twin_svm", if (!missing(epsilon)) "epsilon")
  params <- c(list(c1 = check_positive(c1, "c1"), c2 = check_positive(c2, "c2"),
                   eps = check_nonnegative(eps, "eps")),
              check_kernel_params(kernel, gamma, degree, coef0),
              list(max_iter = check_count(max_iter, "max_iter"), tol = check_positive(tol, "tol")))
  scale <- check_flag(scale, "scale")
  if (is.numeric(m$y))
    return(fit_regression("twin_svm", m, kernel, scale, params, epsilon, basis, probability,
                          fitted, class.weights, method = method))

  wts <- settle_weights(m, class.weights)
  fit <- new_fit("twin_svm", m, kernel, scale, params, wts, method = method,
                 multiclass = multiclass)
  if (kernel != "linear") {
    picked <- pick_basis(basis, fit, m$x, m$y)
    fit$basis <- picked$rows
    fit$basis_index <- picked$index
    fit$basis_classes <- picked$classes
  }
  train_fit(fit, m, fitted, probability)
}

#' @rdname twin_svm
#' @export
twin_svm.formula <- function(formula, data = NULL, subset, weights, na.action = stats::na.omit,
                             ...) {
  m <- mold_formula(generic_call(match.call(), "twin_svm"), parent.frame())
  twin_svm.default(m, NULL, ...)
}

# A method's call as the user writes it, through the generic.
generic_call <- function(call, generic) {
  call[[1L]] <- as.name(generic)
  call
}

# Basis rows (scaled like the training rows), their training row numbers and,
# when each binary model takes only its own classes' rows, the class of each.
# Rows given as a matrix or data frame are in the units and columns of the
# data, coded like newdata.
pick_basis <- function(basis, fit, x, y) {
  # rows of case weight 0 take no part in training: none is drawn
  counted <- if (is.null(fit$weights)) seq_len(nrow(x)) else which(fit$weights > 0)
  n <- length(counted)
  k <- length(fit$levels)
  if (is.null(basis) || is_whole_count(basis)) {
    # one-vs-one, a pair's basis is its two classes' rows of the draw: kept
    # class by class, each pair's rows are two runs of the basis
    own <- k > 2L && fit$multiclass == "ovo"
    yc <- y[counted]
    index <- counted[if (!is.null(basis)) stratified_draw(yc, as.integer(basis)) else
      if (own) stratified_draw(yc, each = pair_quota(tabulate(yc, k))) else
        stratified_draw(yc, 1000L)]
    if (own) index <- index[order(as.integer(y[index]), index)]
    return(list(rows = class_rows(x, index, fit$scaling), index = index,
                classes = if (own) as.integer(y[index])))
  }
  if (is.numeric(basis) && is.null(dim(basis)) && length(basis) == 1L &&
      isTRUE(basis > 0 && basis <= 1)) {
    k <- round(basis * n)
    if (k < 2L) fail("basis = %g gives %d of %d training rows; a basis needs at least 2.",
                     basis, k, n)
    index <- if (k >= n) counted else counted[sort(sample.int(n, k))]
  } else if (is.matrix(basis) || is.data.frame(basis)) {
    rows <- forge(fit, basis, "basis")
    if (length(attr(rows, "incomplete"))) fail("basis has missing values.")
    attr(rows, "incomplete") <- NULL
    if (nrow(rows) < 2L) fail("basis must have at least 2 rows.")
    return(list(rows = rows, index = NULL))
  } else {
    fail(paste0("basis must be a numeric matrix of rows, a fraction in (0, 1] or a whole ",
                "number of rows of at least 2."))
  }
  list(rows = class_rows(x, index, fit$scaling), index = index)
}

is_whole_count <- function(v) {
  is.numeric(v) && is.null(dim(v)) && length(v) == 1L && isTRUE(v > 1) && is.finite(v) &&
    v == round(v)
}

# One-vs-one, the rows of each class in the basis: up to 100, and only half
# of a class of 100 to 200 rows (at least 50). A class whose rows all enter
# its pairs' bases makes each pair's systems larger than its rows, which
# costs more than the exact kernel systems and, measured on nine sets, gains
# no accuracy over half of them.
pair_quota <- function(counts) pmin(counts, 100L, pmax(50L, as.integer(ceiling(counts / 2))))

# Up to `size` training rows, in training order, drawn class by class: every
# class gets an equal share, a class with fewer rows gives all of them and
# its unused share goes to the others; or, with `each`, that many rows of
# each class (at most its rows). No draw where a class's rows all fit.
stratified_draw <- function(y, size, each = NULL) {
  n <- length(y)
  groups <- split(seq_len(n), y)
  counts <- lengths(groups)
  if (!is.null(each)) return(draw_groups(groups, pmin(counts, each)))
  if (size >= n) return(seq_len(n))
  draw_groups(groups, draw_quota(counts, size))
}

# Rows of each class in a draw of `size` rows in all (see stratified_draw()).
draw_quota <- function(counts, size) {
  if (size >= sum(counts)) return(counts)
  take <- integer(length(counts))
  left <- size
  repeat {
    open <- which(take < counts)
    if (left <= 0L || !length(open)) break
    q <- left %/% length(open)
    if (q == 0L) {
      take[open[seq_len(left)]] <- take[open[seq_len(left)]] + 1L
      break
    }
    add <- pmin(counts[open] - take[open], q)
    take[open] <- take[open] + add
    left <- left - sum(add)
  }
  take
}

draw_groups <- function(groups, take) {
  sort(unlist(Map(function(g, t) if (t >= length(g)) g else g[sample.int(length(g), t)],
                  groups, take), use.names = FALSE))
}

# The peak memory of the fit, refused above what the machine has. A linear
# model with more columns than rows is solved in the rows' span (src/train.cpp).
check_size.twin_svm <- function(fit, m, fitted, probability) {
  p <- ncol(m$x)
  if (fit$kernel == "linear") p <- min(p, nrow(m$x))
  k <- length(fit$levels)
  # one-vs-one over per-pair bases: each class's rows of the basis
  per <- if (!is.null(fit$basis_classes)) tabulate(fit$basis_classes, k)
  check_memory("twin_svm", fit$method, fit$kernel, p, tabulate(m$y, k), NROW(fit$basis),
               fit$multiclass, probability, fitted, basis_classes = per)
}

describe.twin_svm <- function(x, detail = FALSE) {
  duals <- x$pairs[[1L]]$duals
  c(sprintf("Twin SVM trained through %s, %s kernel",
            if (x$method == "qp") "its dual QPs" else "least squares", x$kernel),
    describe_data(x, detail),
    sprintf("  c1 = %g, c2 = %g, eps = %g%s%s", x$params$c1, x$params$c2, x$params$eps,
            describe_kernel(x), if (x$method == "qp")
              sprintf(", max_iter = %d, tol = %g", x$params$max_iter, x$params$tol) else ""),
    describe_basis(x),
    if (x$method == "qp" && length(x$pairs) == 1L)
      sprintf("  duals: %d and %d multipliers, %d and %d positive",
              length(duals$dual1), length(duals$dual2),
              sum(duals$dual1 > 0), sum(duals$dual2 > 0)),
    describe_pairs(x, detail),
    if (x$method == "qp") {
      worst <- vapply(x$pairs, function(r) max(r$convergence), 0)
      describe_convergence(x, worst <= kkt_limit, sprintf("largest KKT residual %.2g", max(worst)))
    },
    describe_probability(x),
    sprintf("  training time: %.3f s", x$time))
}

pair_notes.twin_svm <- function(x) {
  if (x$method != "qp") return(NULL)
  sprintf("KKT residual %.2g", vapply(x$pairs, function(r) max(r$convergence), 0))
}

describe_basis <- function(x) {
  if (is.null(x$basis)) return(NULL)
  if (is.null(x$basis_classes)) return(sprintf("  basis: %d rows", nrow(x$basis)))
  per <- vapply(x$pairs, function(p) sum(x$basis_classes %in% p$classes), 0L)
  sprintf("  basis: %d rows; each pair uses its two classes' (%d to %d rows)", nrow(x$basis),
          min(per), max(per))
}

summary_parts.twin_svm <- function(object) {
  list(offsets = t(vapply(object$pairs, `[[`, c(0, 0), "b")),
       norms = t(vapply(object$pairs, `[[`, c(0, 0), "scales")))
}

summary_lines.summary.twin_svm <- function(x) {
  many <- nrow(x$offsets) > 1L
  vapply(seq_len(nrow(x$offsets)), function(i) {
    at <- if (many) paste0(rownames(x$offsets)[i], ": ") else ""
    sprintf("  %splane 1: offset %g, norm %g\n  %splane 2: offset %g, norm %g\n",
            at, x$offsets[i, 1L], x$norms[i, 1L], at, x$offsets[i, 2L], x$norms[i, 2L])
  }, "")
}

coef_pair.twin_svm <- function(object, pair) {
  m <- rbind(pair$W, pair$b)
  rn <- if (object$kernel == "linear") object$columns else rownames(object$basis)
  if (is.null(rn) && object$kernel != "linear") rn <- paste0("basis", seq_len(nrow(object$basis)))
  if (!is.null(pair$rows)) rn <- rn[pair$rows]
  if (is.null(rn)) rn <- paste0("x", seq_len(nrow(m) - 1L))
  dimnames(m) <- list(c(rn, "(offset)"), pair$levels)
  m
}
