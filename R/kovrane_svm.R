#' One entry point to the three models, as modelling frameworks call them
#'
#' Fits [twin_svm()] (`model = "ls"` or `"qp"`, its `method`) or
#' [smo_svm()] (`model = "smo"`) under one set of argument names, so that
#' tidymodels (the parsnip engine `"kovrane"`) and caret ([caret_model()])
#' reach every model the same way: `cost` is `c1` and `c2` of the twin
#' models and `C` of the SMO model. Most users call [twin_svm()] or
#' [smo_svm()] directly.
#'
#' @param x a numeric matrix (the x/y form of the models), or a data frame,
#'   fitted through the formula form so that factor and character columns are
#'   coded and `predict()` takes a data frame of the same columns.
#' @param y the classes, a factor, or a numeric response to regress.
#' @param model `"ls"` (least-squares twin SVM, the default), `"qp"` (twin
#'   SVM through its dual QPs) or `"smo"` (soft-margin SVM).
#' @param kernel `"rbf"`, `"linear"` or `"poly"`.
#' @param cost the penalty: `c1 = c2 = cost` for the twin models, `C` for SMO;
#'   `NULL` leaves the model's default (see [twin_svm()]; `C = 1`).
#' @param gamma,degree kernel parameters; `NULL` leaves the model's default
#'   (see [twin_svm()] and [smo_svm()]; `degree = 3`). A whole-valued double `degree`
#'   (as tuning grids give) is taken as an integer.
#' @param probability `TRUE` (the default here for classes) to fit class
#'   probabilities, so that `predict(type = "prob")` works; `FALSE` (the
#'   default for a numeric `y`, which has none).
#' @param ... further arguments of [twin_svm()] or [smo_svm()] (`epsilon`, `eps`,
#'   `basis`, `multiclass`, `coef0`, `scale`, `c2`, `weights` (a vector of
#'   case weights, one per row), `class.weights`, ...); they take precedence
#'   over those set from `cost`.
#' @return The fit of [twin_svm()] or [smo_svm()].
#' @seealso [caret_model()], and `vignette("kovrane")` for the parsnip engine.
#' @examples
#' fit <- kovrane_svm(as.matrix(iris[, 1:4]), iris$Species, cost = 2)
#' predict(fit, as.matrix(iris[c(1, 51, 101), 1:4]), type = "prob")
#' @export
kovrane_svm <- function(x, y, model = c("ls", "qp", "smo"), kernel = c("rbf", "linear", "poly"),
                        cost = NULL, gamma = NULL, degree = NULL,
                        probability = !is.numeric(y), ...) {
  model <- one_of(model, c("ls", "qp", "smo"), "model")
  kernel <- one_of(kernel, c("rbf", "linear", "poly"), "kernel")
  args <- list(kernel = kernel, probability = probability)
  if (model != "smo") args$method <- model
  if (!is.null(cost)) {
    if (model == "smo") args$C <- cost else args$c1 <- args$c2 <- cost
  }
  if (!is.null(gamma)) args$gamma <- gamma
  if (!is.null(degree))
    args$degree <- if (is.numeric(degree) && length(degree) == 1L && !is.na(degree) &&
                       degree == round(degree)) as.integer(degree) else degree
  args <- utils::modifyList(args, list(...))
  # the call is built on names, so that the fit's call reads as one typed by hand
  train <- if (model == "smo") quote(kovrane::smo_svm) else quote(kovrane::twin_svm)
  env <- new.env(parent = environment())
  if (!is.null(args$weights)) {
    # by name, looked up in env (the formula's environment too)
    env$.kovrane_w <- as.double(args$weights)
    args$weights <- quote(.kovrane_w)
  }
  if (is.data.frame(x)) {
    # a name no data frame of predictors is likely to hold
    x$.kovrane_y <- y
    env$data <- x
    f <- .kovrane_y ~ .
    environment(f) <- env
    head <- list(f, data = quote(data))
  } else {
    env$x <- x
    env$y <- y
    head <- list(quote(x), quote(y))
  }
  eval(as.call(c(train, head, args)), env)
}

one_of <- function(v, choices, name) {
  if (identical(v, choices)) return(choices[[1L]])
  if (!is.character(v) || length(v) != 1L || !v %in% choices)
    stop(sprintf("%s must be one of %s.", name, paste0("\"", choices, "\"", collapse = ", ")),
         call. = FALSE)
  v
}
