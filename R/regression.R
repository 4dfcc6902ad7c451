# Regression: a numeric y. The same data path as the classifiers (mold_xy(),
# mold_formula(), forge()) carries the response; twin_svm() and smo_svm()
# hand a numeric one to fit_regression(), which builds a fit classed at
# birth c("kovrane_regression", <family>, "kovrane_fit"). What a regression
# does differently lives in the methods below; what its families do
# differently in the generics regression_job(), regression_model(),
# regression_response() and describe_regressor(), with methods for
# "twin_svm" and "smo_svm".
#
# A regression fit holds, beside the prep record: `params` (with `epsilon`),
# `y_scaling` (the response's centre and spread, or NULL), `y` (the
# training response), `fitted`, `weights`, `basis` (scaled: a twin's kernel
# basis or the SMO support vectors), `model` (the trained functions) and
# `form`, the values' form of decision_values().

# ---- the task, from y ------------------------------------------------------

# A numeric y (not a factor) is a response; anything else gives classes.
as_outcome <- function(y) {
  y <- one_column(y)
  if (is.numeric(y) && !is.factor(y)) {
    out <- as.double(y)
    names(out) <- names(y)
    return(out)
  }
  as_classes(y)
}

# The outcome at the rows na.action kept.
outcome_rows <- function(y, kept) if (is.factor(y)) factor(y[kept]) else y[kept]

check_outcome <- function(y) {
  if (is.factor(y)) return(check_class_count(y))
  if (any(!is.finite(y)))
    fail("y has non-finite values; a regression needs a finite response.")
  if (all(y == y[1L]))
    fail(paste0("y is constant (%g in every row): there is nothing to regress. To classify, ",
                "pass the classes as a factor."), y[1L])
  y
}

# Arguments that only one task takes, refused for the other.
check_task_args <- function(m, family, given) {
  if (!is.numeric(m$y) && length(given))
    fail(paste0("%s is the tube width of a regression; y holds classes, so %s classifies. ",
                "To regress, pass a numeric y."), given[1L], family)
}

# ---- fitting ---------------------------------------------------------------

fit_regression <- function(family, m, kernel, scale, params, epsilon, basis, probability,
                           fitted, class.weights, ...) {
  if (isTRUE(probability))
    fail("probability = TRUE gives class probabilities; a regression has none (y is numeric).")
  if (!is.null(class.weights))
    fail(paste0("class.weights weighs classes; a regression has none (y is numeric). Give ",
                "case weights with weights."))
  params$epsilon <- check_epsilon(epsilon, if (family == "twin_svm") 2L else 1L)
  w <- m$weights
  if (!is.null(w)) {
    if (!any(w > 0)) fail("weights are all zero.")
    if (all(w == 1)) w <- NULL
  }
  prep <- m$prep
  prep$scaling <- if (scale) scaling_of(m$x, w)
  if (!is.null(prep$terms)) prep$rows_check <- rows_check(m$x)
  fit <- structure(
    c(list(call = m$call, kernel = kernel, counts = length(m$y)), prep,
      list(params = params, y_scaling = if (scale) scaling_of(matrix(m$y), w), y = m$y,
           weights = w), list(...)),
    class = c("kovrane_regression", family, "kovrane_fit"))
  if (family == "twin_svm" && kernel != "linear") {
    # the rows are one group: a whole number or NULL draws from all of them
    picked <- pick_basis(basis, fit, m$x, factor(rep_len(1L, length(m$y))))
    fit$basis <- picked$rows
    fit$basis_index <- picked$index
  }
  check_regression_size(fit, nrow(m$x), ncol(m$x), fitted)
  x <- class_rows(m$x, seq_len(nrow(m$x)), fit$scaling)
  job <- c(list(x = x, y = scale_response(m$y, fit$y_scaling),
                s = if (is.null(w)) rep(1, length(m$y)) else w),
           kernel_job(fit), regression_job(fit), list(fitted = fitted))
  start <- proc.time()[["elapsed"]]
  result <- tryCatch(native_regress(job),
                     error = function(e) fail("training failed: %s", conditionMessage(e)))
  fit$time <- proc.time()[["elapsed"]] - start
  rm(job)
  fit <- regression_model(fit, result)
  if (fitted) {
    values <- result$values
    if (is.null(values)) values <- regression_values(fit, x)
    if (is.null(dim(values))) values <- matrix(values, ncol = 1L)
    fit$fitted <- structure(unscale_response(regression_response(fit, values), fit$y_scaling),
                            names = rownames(m$x))
  }
  fit
}

# One epsilon (SMO), or one or two for the twin's two bounds; on the scaled
# response.
check_epsilon <- function(epsilon, most) {
  ok <- is.numeric(epsilon) && is.null(dim(epsilon)) && length(epsilon) %in% seq_len(most) &&
    all(is.finite(epsilon)) && all(epsilon >= 0)
  if (!ok)
    fail(if (most == 1L) "epsilon must be a single non-negative finite number."
         else "epsilon must be one or two non-negative finite numbers (the tube widths).")
  rep_len(as.double(epsilon), most)
}

scale_response <- function(y, s) if (is.null(s)) y else (y - s$center[[1L]]) / s$scale[[1L]]
unscale_response <- function(v, s) if (is.null(s)) v else v * s$scale[[1L]] + s$center[[1L]]

# The kernel's part of the routine's job; a linear fit reads no parameter.
kernel_job <- function(fit) {
  p <- fit$params
  if (fit$kernel == "linear") return(list(kernel = "linear", gamma = 1, degree = 1L, coef0 = 0))
  list(kernel = fit$kernel, gamma = p$gamma, degree = as.integer(p$degree), coef0 = p$coef0)
}

# The memory guard, as for a two-class problem of the same n rows: a twin
# bound's dual runs over the rows, SMO holds their n x n kernel.
check_regression_size <- function(fit, n, p, fitted) UseMethod("check_regression_size")

check_regression_size.twin_svm <- function(fit, n, p, fitted) {
  if (fit$kernel == "linear") p <- min(p, n)
  check_memory("twin_svm", fit$method, fit$kernel, p, halves(n), NROW(fit$basis),
               fitted = fitted, classes = FALSE)
}

check_regression_size.smo_svm <- function(fit, n, p, fitted) {
  check_smo_size(rep_len(1:2, n), n_features = p, fitted = fitted, kernel = fit$kernel,
                 classes = FALSE)
}

halves <- function(n) c(ceiling(n / 2), floor(n / 2))

# What each family adds to the routine's job, and what it keeps of the
# routine's result.
regression_job <- function(fit) UseMethod("regression_job")
regression_model <- function(fit, result) UseMethod("regression_model")
# The fitted function from the values of decision_values() at some rows.
regression_response <- function(fit, values) UseMethod("regression_response")

regression_job.twin_svm <- function(fit) {
  p <- fit$params
  list(method = fit$method, basis = if (is.null(fit$basis)) matrix(0, 0, 0) else fit$basis,
       c1 = p$c1, c2 = p$c2, epsilon1 = p$epsilon[1L], epsilon2 = p$epsilon[2L], eps = p$eps,
       max_iter = p$max_iter, tol = p$tol)
}

regression_job.smo_svm <- function(fit) {
  p <- fit$params
  list(method = "smo", C = p$C, epsilon = p$epsilon, tol = p$tol,
       max_passes = p$max_passes, max_iter = p$max_iter)
}

# The two bounds: f1 (lower) and f2 (upper), one column each of W over the
# columns or the basis rows.
regression_model.twin_svm <- function(fit, result) {
  first <- if (is.null(result$w1)) result$u1 else result$w1
  second <- if (is.null(result$w2)) result$u2 else result$w2
  W <- cbind(lower = as.double(first), upper = as.double(second))
  b <- c(lower = as.double(result$b1), upper = as.double(result$b2))
  check_finite_model(W, b, "smaller c1 and c2 or a larger eps")
  fit$model <- list(W = W, b = b, iterations = result$iterations,
                    duals = list(dual1 = as.double(result$dual1),
                                 dual2 = as.double(result$dual2)),
                    kkt = if (!is.null(result$kkt)) as.double(result$kkt))
  fit$form <- list(W = W, b = b, scales = double(), spans = NULL)
  kkt <- fit$model$kkt
  if (fit$method == "qp" && length(kkt) && max(kkt) > kkt_limit)
    warning(sprintf(paste0("the dual QPs did not converge (KKT residual %.2g after max_iter = ",
                           "%d sweeps); refit with max_iter = %d or a larger eps."),
                    max(kkt), fit$params$max_iter, max(10L * fit$params$max_iter, 1000L)),
            call. = FALSE)
  fit
}

# f(x) = sum_j coef_j K(sv_j, x) + b over the support vectors, kept as the
# fit's basis.
regression_model.smo_svm <- function(fit, result) {
  W <- matrix(as.double(result$support_coef), ncol = 1L)
  b <- as.double(result$b)
  check_finite_model(W, b, "a smaller C")
  fit$basis <- result$support_vectors
  if (is.null(dim(fit$basis))) fit$basis <- matrix(fit$basis, ncol = fit$n_features)
  fit$basis_index <- as.integer(result$support_indices)
  fit$model <- list(W = W, b = b, iterations = as.integer(result$iterations))
  fit$form <- list(W = W, b = b, scales = double(), spans = NULL)
  if (fit$model$iterations >= fit$params$max_iter)
    warning(sprintf("SMO stopped at max_iter = %d sweeps before converging; raise max_iter.",
                    fit$params$max_iter), call. = FALSE)
  fit
}

check_finite_model <- function(W, b, advice) {
  if (!all(is.finite(c(W, b))))
    fail("the fit gave non-finite values; scaling the data or %s may help.", advice)
}

regression_response.twin_svm <- function(fit, values) (values[, 1L] + values[, 2L]) / 2
regression_response.smo_svm <- function(fit, values) values[, 1L]

# ---- prediction ------------------------------------------------------------

#' Predict with a regression
#'
#' A fit of [twin_svm()] or [smo_svm()] to a numeric `y` is a regression
#' (class `"kovrane_regression"`). Its predictions are on the scale of `y`:
#' with `scale = TRUE` the response was centred and divided by its standard
#' deviation for training, and the predictions are mapped back.
#'
#' For a twin regression the fit is two bound functions over G = \[X 1\] (or
#' \[K(X, basis) 1\]): f_1, the lower bound, and f_2, the upper bound; the
#' regressor is their mean, (f_1(x) + f_2(x)) / 2. For an SMO regression
#' (epsilon-SVR) the regressor is f(x) = sum_j coef_j K(sv_j, x) + b over
#' its support vectors.
#'
#' @param object a regression fit of [twin_svm()] or [smo_svm()].
#' @param newdata new samples, as for [predict.kovrane_fit()]; without it,
#'   the training rows' values (as [fitted()] for `"response"`).
#' @param type `"response"` (the default) the predicted values, a numeric
#'   vector; `"bounds"` (twin regressions) the two bound functions, an n x 2
#'   matrix with columns `"lower"` and `"upper"`.
#' @param ... not used; an argument given here is an error that names it.
#' @return A numeric vector, or for `"bounds"` a matrix, one row per row of
#'   `newdata`; a row with a missing value gives `NA`.
#' @section Errors: those of [predict.kovrane_fit()] for `newdata`, `"type
#'   must be one of "response", "bounds"."`, `"type = "bounds" is for a twin
#'   regression; an SMO regression has one function: use type =
#'   "response"."` and `"predict() has no argument <names>; a regression
#'   predicts type = "response" or "bounds"."`.
#' @examples
#' fit <- twin_svm(mpg ~ wt + hp, data = mtcars, kernel = "rbf")
#' predict(fit, mtcars[1:3, ])
#' predict(fit, mtcars[1:3, ], type = "bounds")
#' @export
predict.kovrane_regression <- function(object, newdata, type = c("response", "bounds"), ...) {
  if (...length())
    fail("predict() has no argument%s %s; a regression predicts type = \"response\" or \"bounds\".",
         if (...length() > 1L) "s" else "",
         paste(dot_names(match.call(expand.dots = FALSE)$...), collapse = ", "))
  type <- check_choice(type, c("response", "bounds"), "type")
  if (type == "bounds" && !inherits(object, "twin_svm"))
    fail(paste0("type = \"bounds\" is for a twin regression; an SMO regression has one ",
                "function: use type = \"response\"."))
  predict_type(object, if (missing(newdata)) NULL else newdata, type, "response")
}

predict_rows.kovrane_regression <- function(object, rows, type) {
  values <- regression_values(object, rows)
  if (type == "bounds") {
    out <- unscale_response(values, object$y_scaling)
    dimnames(out) <- list(rownames(rows), c("lower", "upper"))
    return(out)
  }
  structure(unscale_response(regression_response(object, values), object$y_scaling),
            names = rownames(rows))
}

# decision_values() at scaled rows; an SMO fit without support vectors is
# its bias.
regression_values <- function(object, rows) {
  if (!is.null(object$basis) && !nrow(object$basis))
    return(matrix(object$form$b, nrow(rows), 1L))
  decision_values(object, rows)
}

#' Fitted values, residuals and coefficients of a regression
#'
#' `fitted()` gives the training rows' predicted values and `residuals()`
#' the response less them (both padded with `NA` for rows left out by
#' `na.action = na.exclude`), on the scale of `y`. `coef()` gives, for a
#' linear kernel, the regressor's coefficients in the units of the data (the
#' scaling undone, as [stats::lm()] gives them): for a twin regression a
#' matrix with one row per column and a last row `"(Intercept)"`, and the
#' columns `"lower"`, `"upper"` (the two bounds) and `"fit"` (their mean);
#' for an SMO regression the vector of the fit's. A kernel regression is an
#' expansion over `fit$basis` and has no such coefficients.
#'
#' @param object a regression fit of [twin_svm()] or [smo_svm()].
#' @param ... not used.
#' @section Errors: `"the model was fitted with fitted = FALSE;
#'   predict(fit, x) gives the fitted values of x."` and `"coef() needs a
#'   linear kernel; a <kernel> regression is an expansion over fit$basis:
#'   use predict()."`.
#' @examples
#' fit <- twin_svm(mpg ~ wt + hp, data = mtcars)
#' coef(fit)
#' summary(residuals(fit))
#' @name regression-values
#' @export
fitted.kovrane_regression <- function(object, ...) {
  no_fitted_chunks(object)
  if (is.null(object$fitted))
    fail("the model was fitted with fitted = FALSE; predict(fit, x) gives the fitted values of x.")
  stats::napredict(object$na.action, object$fitted)
}

#' @rdname regression-values
#' @export
residuals.kovrane_regression <- function(object, ...) {
  stats::naresid(object$na.action, object$y - regression_fitted(object))
}

regression_fitted <- function(object) {
  no_fitted_chunks(object)
  if (is.null(object$fitted))
    fail("the model was fitted with fitted = FALSE; predict(fit, x) gives the fitted values of x.")
  object$fitted
}

#' @rdname regression-values
#' @export
coef.kovrane_regression <- function(object, ...) {
  if (object$kernel != "linear")
    fail(paste0("coef() needs a linear kernel; a %s regression is an expansion over fit$basis: ",
                "use predict()."), object$kernel)
  # the weights over the scaled columns: a twin's normals, or SMO's
  # sum_j coef_j sv_j
  W <- linear_weights(object)
  b <- object$form$b
  s <- object$scaling
  if (!is.null(s)) {
    b <- b - drop(crossprod(W, s$center / s$scale))
    W <- W / s$scale
  }
  ys <- object$y_scaling
  if (!is.null(ys)) {
    W <- W * ys$scale[[1L]]
    b <- b * ys$scale[[1L]] + ys$center[[1L]]
  }
  out <- rbind(W, b)
  rownames(out) <- c(if (is.null(object$columns)) paste0("x", seq_len(nrow(W)))
                     else object$columns, "(Intercept)")
  linear_coef(object, out)
}

linear_weights <- function(object) UseMethod("linear_weights")
linear_weights.twin_svm <- function(object) object$form$W
linear_weights.smo_svm <- function(object) {
  if (!nrow(object$basis)) return(matrix(0, object$n_features, 1L))
  crossprod(object$basis, object$form$W)
}

# The coefficients as each family gives them: the twin's bounds and their
# mean, SMO's one function.
linear_coef <- function(object, m) UseMethod("linear_coef")
linear_coef.twin_svm <- function(object, m) {
  out <- cbind(m, fit = (m[, 1L] + m[, 2L]) / 2)
  colnames(out) <- c("lower", "upper", "fit")
  out
}
linear_coef.smo_svm <- function(object, m) stats::setNames(m[, 1L], rownames(m))

# ---- print and summary -----------------------------------------------------

# Training error: RMSE and R-squared, weighted by the case weights (an
# integer weight counts as that many copies of the row).
training_error <- function(object) {
  if (is.null(object$fitted)) return(NULL)
  w <- if (is.null(object$weights)) rep(1, length(object$y)) else object$weights
  r <- object$y - object$fitted
  centre <- sum(w * object$y) / sum(w)
  c(rmse = sqrt(sum(w * r^2) / sum(w)),
    rsq = 1 - sum(w * r^2) / sum(w * (object$y - centre)^2))
}

describe.kovrane_regression <- function(x, detail = FALSE) {
  err <- training_error(x)
  dropped <- length(x$na.action)
  c(describe_regressor(x),
    sprintf("  rows: %d; features: %d%s", if (is.null(x$chunks)) length(x[["y"]]) else
              as.integer(x$chunks$rows), x$n_features,
            if (is.null(x$scaling)) "" else ", scaled (the response too)"),
    describe_chunks(x),
    describe_weights(x),
    if (dropped) sprintf("  %d row%s with missing values left out", dropped,
                         if (dropped > 1L) "s" else ""),
    describe_regression_params(x),
    if (is.null(err)) sprintf("  training error: not kept (%s)",
                              if (is.null(x$chunks)) "fitted = FALSE" else "fitted from chunks")
    else sprintf("  training RMSE %.4g, R-squared %.4f", err[["rmse"]], err[["rsq"]]),
    sprintf("  training time: %.3f s", x$time))
}

describe_regressor <- function(x) UseMethod("describe_regressor")
describe_regression_params <- function(x) UseMethod("describe_regression_params")

describe_regressor.twin_svm <- function(x) {
  sprintf("Twin SVM regression trained through %s, %s kernel",
          if (x$method == "qp") "its dual QPs" else "least squares", x$kernel)
}

describe_regressor.smo_svm <- function(x) {
  sprintf("Epsilon-SVM regression trained by SMO, %s kernel", x$kernel)
}

describe_regression_params.twin_svm <- function(x) {
  p <- x$params
  kkt <- x$model$kkt
  c(sprintf("  c1 = %g, c2 = %g, epsilon = %g and %g, eps = %g%s%s", p$c1, p$c2,
            p$epsilon[1L], p$epsilon[2L], p$eps, describe_kernel(x),
            if (x$method == "qp") sprintf(", max_iter = %d, tol = %g", p$max_iter, p$tol) else ""),
    describe_basis(x),
    if (x$method == "qp" && length(kkt))
      sprintf("  converged: %s (KKT residual %.2g)", if (max(kkt) <= kkt_limit) "yes" else "no",
              max(kkt)))
}

describe_regression_params.smo_svm <- function(x) {
  p <- x$params
  c(sprintf("  C = %g, epsilon = %g%s", p$C, p$epsilon, describe_kernel(x)),
    sprintf("  support vectors: %d", nrow(x$basis)),
    sprintf("  converged: %s (%d sweeps; max_iter = %d)",
            if (x$model$iterations < p$max_iter) "yes" else "no", x$model$iterations, p$max_iter))
}

#' Print and summarise a regression
#'
#' `print()` gives the call, the model, method and kernel, the rows and
#' features, the parameters, the basis (twin kernel fits) or support vectors
#' (SMO), the convergence, the training RMSE and R-squared (weighted by the
#' case weights) and the training time. `summary()` adds the quantiles of
#' the residuals.
#'
#' @param x a regression fit, or its summary.
#' @param object a regression fit of [twin_svm()] or [smo_svm()].
#' @param ... not used.
#' @return `print()` returns `x` invisibly; `summary()` an object of class
#'   `summary.kovrane_regression` with the `call`, the `description` (lines
#'   of text), `rmse`, `rsq` and `residuals` (their quantiles), the last
#'   three `NULL` after `fitted = FALSE`.
#' @examples
#' fit <- smo_svm(mpg ~ wt + hp, data = mtcars)
#' fit
#' summary(fit)
#' @name print.kovrane_regression
#' @export
print.kovrane_regression <- function(x, ...) {
  cat_call(x$call)
  cat(describe(x), sep = "\n")
  invisible(x)
}

#' @rdname print.kovrane_regression
#' @export
summary.kovrane_regression <- function(object, ...) {
  err <- training_error(object)
  structure(list(call = object$call, description = describe(object, detail = TRUE),
                 rmse = err[["rmse"]], rsq = err[["rsq"]],
                 residuals = if (!is.null(err)) {
                   q <- stats::quantile(object$y - object$fitted, names = FALSE)
                   stats::setNames(q, c("Min", "1Q", "Median", "3Q", "Max"))
                 }),
            class = "summary.kovrane_regression")
}

#' @rdname print.kovrane_regression
#' @export
print.summary.kovrane_regression <- function(x, ...) {
  cat_call(x$call)
  cat(x$description, sep = "\n")
  if (!is.null(x$residuals)) {
    cat("Residuals:\n")
    print(signif(x$residuals, 4L))
  }
  invisible(x)
}

# ---- cross-validation and tuning -------------------------------------------

# A metric of the search's task: classes take the classification metrics, a
# numeric response the regression ones.
task_metric <- function(metric, y) {
  if (is.numeric(y) && !metric %in% regression_metrics)
    fail(paste0("metric = \"%s\" scores classes; y is numeric, so the model regresses: use ",
                "\"rmse\", \"mae\" or \"rsq\"."), metric)
  if (!is.numeric(y) && metric %in% regression_metrics)
    fail(paste0("metric = \"%s\" scores a regression; y holds classes: use \"accuracy\", ",
                "\"balanced_accuracy\", \"logloss\" or \"brier\"."), metric)
  metric
}

# Folds of a numeric response are dealt within strata of its quantiles (up
# to 5, each of at least k rows), so that every fold spans the response.
response_strata <- function(y, k) {
  n <- length(y)
  bins <- max(1L, min(5L, n %/% k))
  split(seq_len(n), ceiling(rank(y, ties.method = "first") * bins / n))
}

# Held-out scores of a regression: rmse, mae, or rsq (the squared
# correlation of truth and prediction, as yardstick's rsq). No accuracy.
score_held_out.numeric <- function(truth, fit, newdata, metric) {
  predicted <- stats::predict(fit, newdata)
  if (!is.numeric(predicted) || length(predicted) != length(truth))
    stop(sprintf("predict() gave %d values for %d rows; a regression must give one number per row.",
                 length(predicted), length(truth)), call. = FALSE)
  predicted <- as.double(predicted)
  list(accuracy = NA_real_, value = regression_metric(metric, truth, predicted),
       predicted = predicted)
}

regression_metric <- function(metric, truth, predicted) {
  switch(metric,
         rmse = sqrt(mean((truth - predicted)^2)),
         mae = mean(abs(truth - predicted)),
         rsq = if (stats::sd(predicted) > 0) stats::cor(truth, predicted)^2 else NA_real_)
}

pool_held_out.numeric <- function(y, predicted, rows) list(confusion = NULL, predicted = predicted)
