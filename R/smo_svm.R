#' Soft-margin support vector machine trained by SMO
#'
#' The standard soft-margin classifier, trained by a simplified sequential
#' minimal optimisation: each sweep visits every sample that breaks the
#' optimality conditions by more than `tol` and optimises its multiplier
#' together with a partner drawn at random from R's generator, so
#' [set.seed()] makes training reproducible. Training stops after
#' `max_passes` consecutive sweeps that change nothing, or after `max_iter`
#' sweeps (with a warning).
#'
#' A numeric `y` is regressed (epsilon-SVR, as in e1071): the fit is f(x)
#' = sum_j coef_j k(x_j, x) + b over its support vectors, with coef_j =
#' alpha_j - alpha_j* in \[-C, C\] and residuals inside the tube of width
#' `epsilon` unpenalised; with `scale = TRUE` the response is scaled too and
#' predictions come back on its scale. Defaults: `epsilon = 0.1`; with the
#' rbf kernel `C = 4` and `gamma = 1 / (2 p)` (chosen by 5-fold CV RMSE on
#' ten public sets, `bench/studies/regression-defaults.R`), with the others
#' `C = 1` and `gamma = 1 / p`. The fit has class `c("kovrane_regression", "smo_svm",
#' "kovrane_fit")`; see [predict.kovrane_regression()].
#'
#' For two classes the first level of `y` is coded +1, the second -1, and
#' the decision function is f(x) = sum_j alpha_j y_j k(x_j, x) + b over the
#' support vectors. More than two classes are handled one-vs-one: one model
#' for each pair of classes, then a vote, a tie going to the tied class that
#' comes first in the level order.
#'
#' The trainer holds the n x n kernel matrix of the training rows of a pair
#' (8 n^2 bytes); a fit whose matrix would pass 2^32 - 1 elements or the
#' memory available is refused before training with an error that gives its
#' size. For data that large, [twin_svm()] with a basis scales linearly in n.
#'
#' @inheritParams twin_svm
#' @param C the box constraint: every multiplier stays within \[0, C\]; a
#'   single positive finite number.
#' @param kernel `"rbf"` (also `"radial"`), `"linear"` or `"poly"` (also
#'   `"polynomial"`).
#' @param tol tolerance of the optimality test: a positive finite number.
#' @param max_passes consecutive sweeps without a change that end training: a
#'   positive whole number.
#' @param max_iter the most sweeps: a positive whole number.
#' @param probability `TRUE` to fit class probabilities (see
#'   [predict.kovrane_fit()]).
#' @param epsilon for regression, the width of the tube on the (scaled)
#'   response inside which residuals cost nothing: a single non-negative
#'   number, default 0.1. An error for classes.
#' @param scale `TRUE` (the default) or `FALSE`: if `TRUE`, every column is
#'   centred and divided by its standard deviation (a constant column is only
#'   centred), both weighted by the case weights and not by the class weights
#'   (as for [twin_svm()]: a row of weight 0 is the row left out, an integer
#'   weight that many copies of the row); the same transformation is applied
#'   at prediction, and the support vectors are kept scaled.
#' @param fitted `TRUE` (the default) to keep the training rows' classes for
#'   `fitted()`. `FALSE` skips that pass over the training rows (the kernel
#'   of every row against the support vectors; a two-class fit reads the
#'   rows' values off its training kernel instead, so there it costs little).
#' @return An object of class `c("smo_svm", "kovrane_fit")`: a list with
#'   `call`, `kernel`, `levels`, `counts`, `columns`, `n_features`,
#'   `scaling`, `params`, `fitted`, `na.action`, `time`, for the formula
#'   form `terms`, `xlevels`, `contrasts` and `classes`, `multiclass = "ovo"`,
#'   `basis` (every pair's support vectors, each once; scaled, when `scale =
#'   TRUE`) and `pairs`: one entry per pair of classes (a two-class fit is
#'   one pair) with its `levels`, `counts`, `classes`, `W` (alpha_j y_j of its
#'   support vectors, one column), `b` (its bias), `scales` (`NULL`), `rows`
#'   (its support vectors' rows of `basis`), `alpha` (the multipliers of all
#'   its rows), `support` (its support vectors' numbers among its rows, which
#'   name [coef()]), `support_rows` (their training row numbers) and
#'   `iterations` (its sweeps).
#' @section Errors: as for [twin_svm()], with `"C must be a single positive
#'   finite number."`, `"max_passes must be a single positive whole number."`
#'   and, for data too large for the kernel matrix, `"smo_svm needs the <n> x
#'   <n> kernel matrix of a pair (<g> GB), ..."`.
#' @seealso [predict.kovrane_fit()], [plot.twin_svm()], [twin_svm()].
#' @examples
#' data(iris)
#' set.seed(1)
#' fit <- smo_svm(Species ~ Petal.Length + Petal.Width, data = iris)
#' fit
#' mean(predict(fit, iris) == iris$Species)
#' @export
smo_svm <- function(x, ...) UseMethod("smo_svm")

#' @rdname smo_svm
#' @export
smo_svm.default <- function(x, y, C = defaults$C, kernel = c("rbf", "linear", "poly"),
                            gamma = defaults$gamma, degree = 3L, coef0 = 0, tol = 1e-3,
                            max_passes = 5L, max_iter = 10000L, scale = TRUE,
                            probability = FALSE, fitted = TRUE, na.action = stats::na.omit,
                            weights = NULL, class.weights = NULL, epsilon = defaults$epsilon,
                            ...) {
  check_dots(...)
  call <- generic_call(match.call(), "smo_svm")
  kernel <- check_kernel(kernel, c("rbf", "linear", "poly"))
  probability <- check_flag(probability, "probability")
  fitted <- check_flag(fitted, "fitted")
  na.action <- check_na_action(na.action)
  if (is_chunks(x)) chunks_refused()
  m <- if (is_mold(x)) x else mold_xy(x, y, na.action, call, weights)
  # the defaults read the task and the columns of the sample matrix
  defaults <- model_defaults("smo_svm", m, kernel)
  check_task_args(m, "smo_svm", if (!missing(epsilon)) "epsilon")
  params <- c(list(C = check_positive(C, "C")), check_kernel_params(kernel, gamma, degree, coef0),
              list(tol = check_positive(tol, "tol"),
                   max_passes = check_count(max_passes, "max_passes"),
                   max_iter = check_count(max_iter, "max_iter")))
  scale <- check_flag(scale, "scale")
  if (is.numeric(m$y))
    return(fit_regression("smo_svm", m, kernel, scale, params, epsilon, NULL, probability,
                          fitted, class.weights))
  wts <- settle_weights(m, class.weights)
  fit <- new_fit("smo_svm", m, kernel, scale, params, wts, multiclass = "ovo")
  train_fit(fit, m, fitted, probability)
}

#' @rdname smo_svm
#' @export
smo_svm.formula <- function(formula, data = NULL, subset, weights, na.action = stats::na.omit,
                            ...) {
  if (is_chunks(data)) chunks_refused()
  m <- mold_formula(generic_call(match.call(), "smo_svm"), parent.frame())
  smo_svm.default(m, NULL, ...)
}

# The trainer holds the n x n kernel of the largest pair: refuse what the
# 32-bit index cannot hold, then what the memory cannot.
check_size.smo_svm <- function(fit, m, fitted, probability) {
  check_smo_size(m$y, n_features = ncol(m$x), probability = probability, fitted = fitted,
                 kernel = fit$kernel)
}

check_smo_size <- function(y, avail = memory_limit(), n_features = 1L, probability = FALSE,
                           fitted = TRUE, kernel = "rbf", classes = TRUE) {
  counts <- sort(tabulate(y), decreasing = TRUE)
  n <- counts[1L] + counts[2L]
  # what fits must also fit the index: its kernel alone within 2^32 - 1 doubles
  if (n^2 > 2^32 - 1)
    memory_error(sprintf(paste0("smo_svm needs the %d x %d kernel matrix of its training rows ",
                                "(%.1f GB), more than the 4294967295 elements a matrix may hold"),
                         n, n, 8 * n^2 / 1e9),
                 list(family = "smo_svm", method = "smo", kernel = kernel,
                      n_features = n_features, counts = as.double(tabulate(y)), basis = 0,
                      multiclass = "ovo", probability = probability, fitted = fitted),
                 min(avail, 8 * (2^32 - 1), na.rm = TRUE), 8 * n^2)
  check_memory("smo_svm", "smo", kernel, n_features, tabulate(y), probability = probability,
               fitted = fitted, limit = avail, classes = classes)
  invisible(NULL)
}

# One binary SMO model on the pair's rows in their training order (the order
# decides the random partners): the first class coded +1, the second -1.
train_binary.smo_svm <- function(fit, A, B, first, w = NULL, values = FALSE) {
  p <- fit$params
  x <- matrix(0, length(first), ncol(A))
  x[first, ] <- A
  x[!first, ] <- B
  # with values, those at these rows read off the training kernel (split_values())
  native_smo_train(x, ifelse(first, 1, -1), if (!is.null(w)) box_weights(first, w), p,
                   fit$kernel, values)
}

# each row's box is C times its case weight and its class's weight
box_weights <- function(first, w) {
  s <- numeric(length(first))
  s[first] <- (if (is.null(w$sA)) 1 else w$sA) * w$oA
  s[!first] <- (if (is.null(w$sB)) 1 else w$sB) * w$oB
  s
}

# The pairs' records from the routine's results (alpha, b, support_indices,
# support_vectors, support_alpha, support_y, iterations): W holds alpha_j y_j
# of a pair's support vectors, and fit$basis every support vector once, by
# its training row. For more than two classes the basis is kept class by
# class (fit$basis_classes), each class's rows in training order, so that
# each pair multiplies only its two classes' runs (see value_form()); a row
# that is a support vector of several pairs enters the kernel once. A pair
# must have a finite bias and multipliers.
pair_records.smo_svm <- function(fit, models, sides) {
  for (i in seq_along(models))
    if (!all(is.finite(c(models[[i]]$b, models[[i]]$alpha))))
      fail(paste0("the fit%s gave non-finite values; scaling the data or a smaller C may help."),
           sides[[i]]$label)
  keys <- lapply(seq_along(models), function(i)
    sides[[i]]$rows()[drop(models[[i]]$support_indices)])
  all_keys <- unlist(keys, use.names = FALSE)
  first <- !duplicated(all_keys)
  sv <- do.call(rbind, lapply(models, `[[`, "support_vectors"))
  fit$basis <- sv[first, , drop = FALSE]
  union <- all_keys[first]
  if (length(models) > 1L) {
    # each support vector's class: the pair's first class where y is +1
    cls <- unlist(lapply(seq_along(models), function(i)
      ifelse(models[[i]]$support_y > 0, sides[[i]]$classes[1L], sides[[i]]$classes[2L])),
      use.names = FALSE)[first]
    by_class <- order(cls, union)
    fit$basis <- fit$basis[by_class, , drop = FALSE]
    union <- union[by_class]
    fit$basis_classes <- cls[by_class]
  }
  fit$pairs <- lapply(seq_along(models), function(i) {
    m <- models[[i]]
    c(pair_head(sides[[i]], m$support_alpha * m$support_y, m$b, rows = match(keys[[i]], union)),
      list(alpha = m$alpha, support = m$support_indices, support_rows = keys[[i]],
           iterations = m$iterations))
  })
  fit
}

check_converged.smo_svm <- function(fit, values, jobs, m, groups) {
  if (any(smo_sweeps(fit) >= fit$params$max_iter))
    warning(sprintf("SMO stopped at max_iter = %d sweeps before converging; raise max_iter.",
                    fit$params$max_iter), call. = FALSE)
  fit
}

describe.smo_svm <- function(x, detail = FALSE) {
  sweeps <- smo_sweeps(x)
  sv <- x$pairs[[1L]]$W  # alpha_j y_j: the sign of y_j
  c(sprintf("Soft-margin SVM trained by SMO, %s kernel", x$kernel),
    describe_data(x, detail),
    sprintf("  C = %g%s", x$params$C, describe_kernel(x)),
    if (length(x$pairs) == 1L) {
      sprintf("  support vectors: %d (%d %s, %d %s)", length(sv), sum(sv > 0), x$levels[1L],
              sum(sv < 0), x$levels[2L])
    } else sprintf("  support vectors: %d over the pairs",
                   sum(vapply(x$pairs, function(p) nrow(p$W), 0L))),
    describe_pairs(x, detail),
    describe_convergence(x, sweeps < x$params$max_iter,
                         sprintf("%s; max_iter = %d",
                                 if (length(sweeps) == 1L) sprintf("%d sweeps", sweeps) else
                                   sprintf("%d to %d sweeps", min(sweeps), max(sweeps)),
                                 x$params$max_iter)),
    describe_probability(x),
    sprintf("  training time: %.3f s", x$time))
}

pair_notes.smo_svm <- function(x) sprintf("%d sweeps", smo_sweeps(x))

smo_sweeps <- function(x) vapply(x$pairs, function(p) as.integer(p$iterations), 0L)

summary_parts.smo_svm <- function(object) {
  # |alpha_j y_j| is alpha_j, y_j being +1 or -1
  a <- abs(unlist(lapply(object$pairs, `[[`, "W")))
  list(b = vapply(object$pairs, `[[`, 0, "b"),
       alpha_range = if (length(a)) range(a) else c(NA_real_, NA_real_))
}

summary_lines.summary.smo_svm <- function(x) {
  c(sprintf("  bias b: %s\n", paste(format(x$b, digits = 6), collapse = ", ")),
    if (all(is.finite(x$alpha_range)))
      sprintf("  support multipliers: %g to %g\n", x$alpha_range[1L], x$alpha_range[2L]))
}

coef_pair.smo_svm <- function(object, pair) stats::setNames(drop(pair$W), drop(pair$support))
