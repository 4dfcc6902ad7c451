#' Soft-margin support vector machine trained by SMO
#'
#' The standard soft-margin classifier, trained by a simplified sequential
#' minimal optimisation: each sweep visits every sample that breaks the
#' optimality conditions by more than `tol` and optimises its multiplier
#' together with a partner drawn at random from R's generator, so
#' [set.seed()] makes training reproducible. Training stops after
#' `max_passes` consecutive sweeps that change nothing, or after `max_iter`
#' sweeps.
#'
#' The first level of `y` is coded +1, the second -1, and the decision
#' function is f(x) = sum_j alpha_j y_j k(x_j, x) + b over the support vectors.
#'
#' @inheritParams twin_svm
#' @param C the box constraint: every multiplier stays within \[0, C\].
#' @param kernel `"rbf"`, `"linear"` or `"poly"`.
#' @param tol tolerance of the optimality test.
#' @param max_passes consecutive sweeps without a change that end training.
#' @param max_iter the most sweeps.
#' @return An object of class `"smo_svm"`: a list with `call`, `kernel`,
#'   `levels`, `counts`, `columns`, `n_features`, `scaling`, `params`, `model`
#'   (the native routine's result unchanged: `alpha`, `b`, `support_indices`,
#'   `support_vectors` (scaled, when `scale = TRUE`), `support_alpha`,
#'   `support_y`, `iterations`), `time` and, for the formula form, `terms`.
#' @section Errors: as for [twin_svm()].
#' @seealso [predict.smo_svm()], [plot.smo_svm()], [twin_svm()].
#' @examples
#' data(iris)
#' two <- droplevels(subset(iris, Species != "setosa"))
#' set.seed(1)
#' fit <- smo_svm(Species ~ Petal.Length + Petal.Width, data = two, scale = TRUE)
#' fit
#' mean(predict(fit, two) == two$Species)
#' @export
smo_svm <- function(x, ...) UseMethod("smo_svm")

#' @rdname smo_svm
#' @export
smo_svm.default <- function(x, y, C = 1, kernel = "rbf", gamma = 1 / ncol(x), degree = 3L,
                            coef0 = 0, tol = 1e-3, max_passes = 5L, max_iter = 10000L,
                            scale = FALSE, ...) {
  chkDots(...)
  call <- generic_call(match.call(), "smo_svm")
  kernel <- match.arg(kernel, c("rbf", "linear", "poly"))
  x <- as_samples(x, "x")
  y <- as_classes(y, nrow(x))
  force(gamma)
  scaling <- if (isTRUE(scale)) scaling_of(x) else NULL
  xs <- apply_scaling(x, scaling)
  sign <- ifelse(y == levels(y)[1L], 1, -1)

  fit <- list(call = call, kernel = kernel, levels = levels(y),
              counts = stats::setNames(c(sum(sign > 0), sum(sign < 0)), levels(y)),
              columns = colnames(x), n_features = ncol(x), scaling = scaling,
              params = list(C = C, gamma = gamma, degree = degree, coef0 = coef0, tol = tol,
                            max_passes = max_passes, max_iter = max_iter))
  start <- proc.time()[["elapsed"]]
  fit$model <- .Call(`_kovrane_smo_cpp`, xs, sign, C, kernel, gamma, degree, coef0, tol,
                     max_passes, max_iter)
  fit$time <- proc.time()[["elapsed"]] - start
  structure(fit, class = "smo_svm")
}

#' @rdname smo_svm
#' @export
smo_svm.formula <- function(formula, data = NULL, ...) {
  fit_formula(smo_svm.default, formula, data, generic_call(match.call(), "smo_svm"), ...)
}

# f(x) for rows already scaled.
smo_decision <- function(object, x) {
  m <- object$model
  f <- rep(m$b, nrow(x))
  if (nrow(m$support_vectors))
    f <- f + drop(kernel_of(object, x, m$support_vectors) %*% (m$support_alpha * m$support_y))
  names(f) <- rownames(x)
  f
}

#' Predict with a soft-margin support vector machine
#'
#' @inheritParams predict.twin_svm
#' @param object a fit from [smo_svm()].
#' @return For `"class"`, a factor with the training levels: the first class
#'   where f(x) >= 0, the second where f(x) < 0. For `"decision"`, the vector
#'   of f(x) = sum_j alpha_j y_j k(x_j, x) + b.
#' @section Errors: as for [predict.twin_svm()].
#' @export
predict.smo_svm <- function(object, newdata, type = c("class", "decision"), ...) {
  type <- match.arg(type)
  f <- smo_decision(object, model_rows(object, newdata))
  if (type == "decision") return(f)
  classes(object, ifelse(f >= 0, 1L, 2L), names(f))
}

describe_smo <- function(x) {
  m <- x$model
  sv <- m$support_y
  c(sprintf("Soft-margin SVM trained by SMO, %s kernel", x$kernel),
    describe_data(x),
    sprintf("  C = %g%s", x$params$C, describe_kernel(x)),
    sprintf("  support vectors: %d (%d %s, %d %s)", length(sv), sum(sv > 0), x$levels[1L],
            sum(sv < 0), x$levels[2L]),
    sprintf("  sweeps: %d", m$iterations),
    sprintf("  training time: %.3f s", x$time))
}

#' @export
print.smo_svm <- function(x, ...) {
  cat(describe_smo(x), sep = "\n")
  invisible(x)
}

#' @export
summary.smo_svm <- function(object, ...) {
  a <- object$model$support_alpha
  structure(list(description = describe_smo(object), call = object$call, b = object$model$b,
                 alpha_range = if (length(a)) range(a) else c(NA_real_, NA_real_)),
            class = "summary.smo_svm")
}

#' @export
print.summary.smo_svm <- function(x, ...) {
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat(x$description, sep = "\n")
  cat(sprintf("  bias b: %g\n", x$b))
  if (all(is.finite(x$alpha_range)))
    cat(sprintf("  support multipliers: %g to %g\n", x$alpha_range[1L], x$alpha_range[2L]))
  invisible(x)
}
