# Methods and descriptions shared by both model families.

# A formula fit remembers its terms, levels and contrasts for prediction.
formula_fit <- function(fit, d, call) {
  fit$call <- call
  fit$terms <- d$terms
  fit$xlevels <- d$xlevels
  fit$contrasts <- d$contrasts
  fit$na.action <- d$na.action
  fit
}

describe_data <- function(x) {
  classes <- if (length(x$levels) == 2L)
    sprintf("  classes: %s (%d, first) and %s (%d, second)", x$levels[1L], x$counts[[1L]],
            x$levels[2L], x$counts[[2L]])
  else sprintf("  classes: %s", paste0(x$levels, " (", x$counts, ")", collapse = ", "))
  dropped <- length(x$na.action)
  c(classes,
    sprintf("  features: %d%s", x$n_features, if (is.null(x$scaling)) "" else ", scaled"),
    if (dropped) sprintf("  %d row%s with missing values left out", dropped,
                         if (dropped > 1L) "s" else ""))
}

describe_kernel <- function(x) {
  p <- x$params
  switch(x$kernel, linear = "",
         rbf = sprintf(", gamma = %g", p$gamma),
         poly = sprintf(", gamma = %g, degree = %d, coef0 = %g", p$gamma,
                        as.integer(p$degree), p$coef0))
}

#' Fitted classes, model frame and residuals of a classifier
#'
#' `fitted()` gives the class each training row is predicted to have (padded
#' with `NA` for rows left out by `na.action = na.exclude`); `predict(fit)`
#' without `newdata` gives the same. `model.frame()` rebuilds the model frame
#' of a formula fit from its call, as for [stats::lm()]. A classifier has no
#' residuals: `residuals()` is an error that says so.
#'
#' @param object,formula a fit from [twin_svm()] or [smo_svm()].
#' @param ... not used.
#' @name fitted.twin_svm
#' @export
fitted.twin_svm <- function(object, ...) {
  if (is.null(object$fitted))
    fail("the model was fitted with fitted = FALSE; predict(fit, x) gives the classes of x.")
  stats::napredict(object$na.action, object$fitted)
}

#' @rdname fitted.twin_svm
#' @export
fitted.smo_svm <- fitted.twin_svm

#' @rdname fitted.twin_svm
#' @export
residuals.twin_svm <- function(object, ...) {
  fail("a classifier has no residuals; compare fitted(fit) with the training classes.")
}

#' @rdname fitted.twin_svm
#' @export
residuals.smo_svm <- residuals.twin_svm

#' @rdname fitted.twin_svm
#' @export
model.frame.twin_svm <- function(formula, ...) {
  if (is.null(formula$terms)) fail("model.frame needs a fit made through the formula interface.")
  call <- formula$call
  call <- call[c(1L, match(c("formula", "data", "subset", "na.action"), names(call), 0L))]
  call$formula <- formula$terms
  if (is.null(call$na.action)) call$na.action <- quote(stats::na.omit)
  call$drop.unused.levels <- TRUE
  call[[1L]] <- quote(stats::model.frame)
  eval(call, environment(formula$terms))
}

#' @rdname fitted.twin_svm
#' @export
model.frame.smo_svm <- model.frame.twin_svm

# predict() of both families: the fitted classes without newdata, else one
# result per row of newdata, NA where a row is incomplete.
predict_model <- function(object, newdata, type) {
  type <- check_choice(type, c("class", "decision", "score", "prob"), "type")
  if (missing(newdata) || is.null(newdata)) {
    if (type == "class") return(stats::fitted(object))
    fail("predict needs newdata for type = \"%s\".", type)
  }
  rows <- model_rows(object, newdata)
  pad_incomplete(predict_rows(object, rows, type), attr(rows, "incomplete"))
}
