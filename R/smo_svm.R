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
#'   [predict.smo_svm()]).
#' @return An object of class `"smo_svm"`: a list with `call`, `kernel`,
#'   `levels`, `counts`, `columns`, `n_features`, `scaling`, `params`,
#'   `fitted`, `na.action`, `time` and, for the formula form, `terms`,
#'   `xlevels` and `contrasts`. A two-class fit holds `model` (the native
#'   routine's result unchanged: `alpha`, `b`, `support_indices`,
#'   `support_vectors` (scaled, when `scale = TRUE`), `support_alpha`,
#'   `support_y`, `iterations`); a fit of more than two classes holds
#'   `multiclass = "ovo"` and `pairs`, one entry per pair with its `levels`,
#'   `counts` and `model`.
#' @section Errors: as for [twin_svm()], with `"C must be a single positive
#'   finite number."`, `"max_passes must be a single positive whole number."`
#'   and, for data too large for the kernel matrix, `"smo_svm needs the <n> x
#'   <n> kernel matrix of a pair (<g> GB), ..."`.
#' @seealso [predict.smo_svm()], [plot.smo_svm()], [twin_svm()].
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
smo_svm.default <- function(x, y, C = 1, kernel = c("rbf", "linear", "poly"), gamma = 1 / ncol(x),
                            degree = 3L, coef0 = 0, tol = 1e-3, max_passes = 5L,
                            max_iter = 10000L, scale = TRUE, probability = FALSE,
                            fitted = TRUE, na.action = stats::na.omit, ...) {
  check_dots(...)
  call <- generic_call(match.call(), "smo_svm")
  kernel <- check_kernel(kernel, c("rbf", "linear", "poly"))
  probability <- check_flag(probability, "probability")
  fitted <- check_flag(fitted, "fitted")
  na.action <- check_na_action(na.action)
  d <- training_data(x, y, na.action)
  x <- d$x  # gamma's default counts the columns of the sample matrix
  params <- c(list(C = check_positive(C, "C")), check_kernel_params(kernel, gamma, degree, coef0),
              list(tol = check_positive(tol, "tol"),
                   max_passes = check_count(max_passes, "max_passes"),
                   max_iter = check_count(max_iter, "max_iter")))
  scale <- check_flag(scale, "scale")
  check_smo_size(d$y, n_features = ncol(d$x), probability = probability, fitted = fitted)

  fit <- new_fit(d, call, kernel, scale)
  fit$params <- params
  fit <- train_pairs(fit, d, "ovo", train_smo, fitted)
  models <- if (is.null(fit$pairs)) list(fit$model) else lapply(fit$pairs, `[[`, "model")
  sweeps <- vapply(models, function(m) as.integer(m$iterations), 0L)
  if (any(sweeps >= params$max_iter))
    warning(sprintf("SMO stopped at max_iter = %d sweeps before converging; raise max_iter.",
                    params$max_iter), call. = FALSE)
  fit <- structure(fit, class = "smo_svm")
  if (probability) fit <- add_probability(fit, d, smo_svm.default, call)
  fit
}

#' @rdname smo_svm
#' @export
smo_svm.formula <- function(formula, data = NULL, subset, na.action = stats::na.omit, ...) {
  call <- generic_call(match.call(), "smo_svm")
  d <- formula_data(match.call(), parent.frame())
  formula_fit(smo_svm.default(d$x, d$y, ...), d, call)
}

# The trainer holds the n x n kernel of the largest pair: refuse what the
# 32-bit index cannot hold, then what the memory cannot.
check_smo_size <- function(y, avail = memory_limit(), n_features = 1L, probability = FALSE,
                           fitted = TRUE) {
  counts <- sort(tabulate(y), decreasing = TRUE)
  n <- counts[1L] + counts[2L]
  if (n^2 > 2^32 - 1)
    fail(paste0("smo_svm needs the %d x %d kernel matrix of its training rows (%.1f GB), ",
                "more than the 4294967295 elements a matrix may hold; for data this large ",
                "use twin_svm() with a basis."), n, n, 8 * n^2 / 1e9)
  check_memory("smo_svm", "smo", "", n_features, tabulate(y), probability = probability,
               fitted = fitted, limit = avail)
  invisible(NULL)
}

# One binary SMO model on the pair's rows in their training order (the order
# decides the random partners): the first class coded +1, the second -1.
train_smo <- function(fit, A, B, rows, first, d) {
  p <- fit$params
  x <- class_rows(d$x, rows, fit$scaling)
  sign <- ifelse(first, 1, -1)
  .Call(`_kovrane_smo_cpp`, x, sign, p$C, fit$kernel, p$gamma, p$degree, p$coef0, p$tol,
        p$max_passes, p$max_iter)
}

# f(x) of every pair at rows already scaled, one column a pair; the kernel
# of each row against every support vector is evaluated once.
smo_values <- function(object, rows) {
  models <- if (is.null(object$pairs)) list(object$model) else lapply(object$pairs, `[[`, "model")
  sv <- do.call(rbind, lapply(models, `[[`, "support_vectors"))
  coefs <- matrix(0, nrow(sv), length(models))
  at <- 0L
  for (i in seq_along(models)) {
    m <- models[[i]]
    k <- nrow(m$support_vectors)
    if (k) coefs[at + seq_len(k), i] <- m$support_alpha * m$support_y
    at <- at + k
  }
  b <- vapply(models, function(m) m$b, 0)
  by_row_blocks(rows, function(x) {
    f <- if (nrow(sv)) kernel_of(object, x, sv) %*% coefs else matrix(0, nrow(x), length(b))
    f + rep(b, each = nrow(x))
  })
}

#' Predict with a soft-margin support vector machine
#'
#' @inheritParams predict.twin_svm
#' @param object a fit from [smo_svm()].
#' @return One row of output per row of `newdata`; a row with a missing
#'   value gives `NA`. For `"class"`, a factor with the training levels: for
#'   two classes the first class where f(x) >= 0, the second where f(x) < 0.
#'   For `"decision"` (and `"score"`), the vector of f(x) = sum_j alpha_j y_j
#'   k(x_j, x) + b for two classes, and for more a matrix of each pair's
#'   f(x), one column per pair named `"a/b"`, positive for `a`. For
#'   `"prob"`, class probabilities (fits with `probability = TRUE`).
#' @section Errors: as for [predict.twin_svm()].
#' @export
predict.smo_svm <- function(object, newdata, type = c("class", "decision", "score", "prob"),
                            ...) {
  predict_model(object, newdata, type)
}

describe_smo <- function(x) {
  models <- if (is.null(x$pairs)) list(x$model) else lapply(x$pairs, `[[`, "model")
  nsv <- sum(vapply(models, function(m) nrow(m$support_vectors), 0L))
  sweeps <- vapply(models, function(m) as.integer(m$iterations), 0L)
  c(sprintf("Soft-margin SVM trained by SMO, %s kernel", x$kernel),
    describe_data(x),
    sprintf("  C = %g%s", x$params$C, describe_kernel(x)),
    if (is.null(x$pairs)) {
      sv <- x$model$support_y
      sprintf("  support vectors: %d (%d %s, %d %s)", length(sv), sum(sv > 0), x$levels[1L],
              sum(sv < 0), x$levels[2L])
    } else sprintf("  support vectors: %d over the pairs", nsv),
    sprintf("  sweeps: %s", if (length(sweeps) == 1L) sweeps else
      sprintf("%d to %d per pair", min(sweeps), max(sweeps))),
    describe_pairs(x),
    sprintf("  training time: %.3f s", x$time))
}

#' @export
print.smo_svm <- function(x, ...) {
  cat(describe_smo(x), sep = "\n")
  invisible(x)
}

#' @export
summary.smo_svm <- function(object, ...) {
  models <- if (is.null(object$pairs)) list(object$model) else lapply(object$pairs, `[[`, "model")
  a <- unlist(lapply(models, `[[`, "support_alpha"))
  structure(list(description = describe_smo(object), call = object$call,
                 b = vapply(models, function(m) m$b, 0),
                 alpha_range = if (length(a)) range(a) else c(NA_real_, NA_real_)),
            class = "summary.smo_svm")
}

#' @export
print.summary.smo_svm <- function(x, ...) {
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat(x$description, sep = "\n")
  cat(sprintf("  bias b: %s\n", paste(format(x$b, digits = 6), collapse = ", ")))
  if (all(is.finite(x$alpha_range)))
    cat(sprintf("  support multipliers: %g to %g\n", x$alpha_range[1L], x$alpha_range[2L]))
  invisible(x)
}

#' @rdname coef.twin_svm
#' @export
coef.smo_svm <- function(object, ...) {
  one <- function(m) {
    stats::setNames(drop(m$support_alpha * m$support_y), drop(m$support_indices))
  }
  if (is.null(object$pairs)) return(one(object$model))
  lapply(object$pairs, function(p) one(p$model))
}
