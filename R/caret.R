#' A kovrane model for caret's train()
#'
#' Returns the list that `caret::train(method = )` takes for a custom model,
#' so that caret tunes, resamples and scores a kovrane model as one of its
#' own. Every fit goes through [kovrane_svm()].
#'
#' Tuning parameters: `cost` (all kernels), `gamma` (`"rbf"`, and the scale
#' of `"poly"`) and `degree` (`"poly"`). The poly kernel is fitted with
#' `coef0 = 1`, (gamma x.z + 1)^degree, as caret's `svmPoly` does (give
#' `coef0` to `train()` to change it): with `coef0 = 0` a degree-2 kernel has
#' no linear terms, and the study below lost up to 0.09 of accuracy with it.
#'
#' The grids come from a study (`bench/studies/grids.R`, written up in
#' `bench/studies/grids.md`): 4-fold CV accuracy of every model and kernel
#' over a wide grid on four public sets (mlbench's Sonar and Glass, MASS's
#' Pima and crabs), checked on two more (iris, Ionosphere). For each
#' model and kernel it gives an order of values per parameter, and
#' `tuneLength = n` takes the first n of each (of `degree`, at most two),
#' with p the number of predictor columns (gamma in units of 1/p):
#'
#' | model, kernel | `cost` (log2) | `gamma` x p (log2) | `degree` |
#' | --- | --- | --- | --- |
#' | `"ls"`, linear | -4, -2, 0, -6, 2 | | |
#' | `"ls"`, rbf | -6, -4, -2, 0, 2 | 0, -2, -4, -6, 2 | |
#' | `"ls"`, poly | 0, -6, -4, -2, 2 | 0, -2, -4, 2, -6 | 2, 3 |
#' | `"qp"`, linear | -2, 0, -6, -4, 2 | | |
#' | `"qp"`, rbf | -6, -4, 0, 4, -2 | -2, 0, -6, -4, 2 | |
#' | `"qp"`, poly | -2, -4, 2, -6, 0 | -2, -4, 2, 0, -6 | 2, 3 |
#' | `"smo"`, linear | 4, 0, 6, -4, 8 | | |
#' | `"smo"`, rbf | 8, 6, 4, 2, 0 | -4, 0, -2, -6, 2 | |
#' | `"smo"`, poly | 6, 2, 4, 8, 0 | 0, -2, 2, -4, -6 | 2, 3 |
#'
#' Beyond five values a grid goes on outwards in steps of 2 (a factor of 4).
#' The order is chosen greedily: each step adds the value of each parameter
#' that least raises the mean regret (the wide grid's best CV accuracy less
#' the grid's best) plus a quarter of the mean shortfall of the grid's
#' points, so that a grid holds no corner of poor models. On the six sets
#' the best of `tuneLength = 2` was within 0.035 of the best of the wide
#' grid for every model and kernel, and `tuneLength = 3` within 0.034 (0.015
#' but for SMO's linear kernel on Sonar). `search = "random"` draws n combinations: each of `cost` and
#' `gamma` log-uniform over its five values' span widened by a factor of 2
#' each way, `degree` 2 or 3.
#'
#' A numeric outcome is a regression (caret's RMSE, Rsquared and MAE score
#' it; the grids are the classifiers', and `epsilon` may be given to
#' `train()`).
#'
#' Class probabilities (`classProbs = TRUE` in `trainControl()`, needed by
#' `metric = "ROC"`) fit the model with `probability = TRUE`; without them
#' the cheaper fit is made. Case weights (`train(weights = )`) pass to the
#' model's `weights`.
#'
#' @param model `"ls"` (least-squares twin SVM), `"qp"` (twin SVM through
#'   its dual QPs) or `"smo"` (soft-margin SVM).
#' @param kernel `"rbf"`, `"linear"` or `"poly"`.
#' @return A list with `label`, `library`, `type`, `parameters`, `grid`,
#'   `fit`, `predict`, `prob`, `levels` and `sort`, as caret's custom
#'   models have.
#' @seealso [kovrane_svm()] for the arguments that `train(...)` passes on
#'   (e.g. `eps`, `basis`, `multiclass`).
#' @examples
#' if (requireNamespace("caret", quietly = TRUE)) {
#'   set.seed(1)
#'   fit <- caret::train(Species ~ ., data = iris, method = caret_model("ls", "rbf"),
#'                       tuneLength = 3,
#'                       trControl = caret::trainControl(method = "cv", number = 3))
#'   fit$bestTune
#' }
#' @export
caret_model <- function(model = c("ls", "qp", "smo"), kernel = c("rbf", "linear", "poly")) {
  model <- one_of(model, c("ls", "qp", "smo"), "model")
  kernel <- one_of(kernel, c("rbf", "linear", "poly"), "kernel")
  params <- switch(kernel, linear = "cost", rbf = c("cost", "gamma"),
                   poly = c("degree", "gamma", "cost"))
  labels <- c(cost = "Cost", gamma = if (kernel == "poly") "Scale" else "Gamma",
              degree = "Polynomial Degree")
  names <- c(ls = "Least-Squares Twin SVM", qp = "Twin SVM", smo = "SVM (SMO)")
  list(
    label = sprintf("%s, %s kernel (kovrane)", names[[model]], kernel),
    library = "kovrane",
    type = c("Classification", "Regression"),
    parameters = data.frame(parameter = params, class = "numeric",
                            label = unname(labels[params]), stringsAsFactors = FALSE),
    grid = function(x, y, len = NULL, search = "grid") {
      caret_grid(model, kernel, ncol(x), len, search)
    },
    fit = function(x, y, wts, param, lev, last, classProbs, ...) {
      args <- list(...)
      if (kernel == "poly" && is.null(args$coef0)) args$coef0 <- 1
      # a data frame goes through the formula form: factors coded, data frames predicted
      do.call(kovrane_svm, c(list(as.data.frame(x), y, model = model, kernel = kernel,
                                  cost = param$cost, gamma = param$gamma, degree = param$degree,
                                  probability = classProbs && !is.numeric(y), weights = wts),
                                args))
    },
    predict = function(modelFit, newdata, submodels = NULL) {
      out <- stats::predict(modelFit, as.data.frame(newdata))
      # classes as characters; a regression's values as they are
      if (is.factor(out)) as.character(out) else unname(out)
    },
    prob = function(modelFit, newdata, submodels = NULL) {
      as.data.frame(stats::predict(modelFit, as.data.frame(newdata), type = "prob"),
                    optional = TRUE)
    },
    levels = function(x) x$obsLevels,
    # the simplest first: a small cost, then a smooth kernel (small gamma, low degree)
    sort = function(x) x[do.call(order, unname(as.list(x[intersect(c("cost", "degree", "gamma"),
                                                                   names(x))]))), , drop = FALSE]
  )
}

# Exponents (base 2) of the grid values of each model and kernel, in the
# order the grids take them (bench/studies/grids.R chose them); gamma in
# units of 1/p.
grid_orders <- list(
  ls = list(linear = list(cost = c(-4, -2, 0, -6, 2)),
            rbf = list(cost = c(-6, -4, -2, 0, 2), gamma = c(0, -2, -4, -6, 2)),
            poly = list(cost = c(0, -6, -4, -2, 2), gamma = c(0, -2, -4, 2, -6))),
  qp = list(linear = list(cost = c(-2, 0, -6, -4, 2)),
            rbf = list(cost = c(-6, -4, 0, 4, -2), gamma = c(-2, 0, -6, -4, 2)),
            poly = list(cost = c(-2, -4, 2, -6, 0), gamma = c(-2, -4, 2, 0, -6))),
  smo = list(linear = list(cost = c(4, 0, 6, -4, 8)),
             rbf = list(cost = c(8, 6, 4, 2, 0), gamma = c(-4, 0, -2, -6, 2)),
             poly = list(cost = c(6, 2, 4, 8, 0), gamma = c(0, -2, 2, -4, -6)))
)

# The first n values of an order of exponents, sorted; past its end,
# outwards in steps of 2, above then below.
grid_values <- function(order, n) {
  e <- utils::head(order, n)
  while (length(e) < n) e <- c(e, if ((length(e) - length(order)) %% 2L == 0L)
    max(e) + 2 else min(e) - 2)
  2^sort(e)
}

caret_grid <- function(model, kernel, p, len, search) {
  order <- grid_orders[[model]][[kernel]]
  if (search == "grid") {
    cost <- grid_values(order$cost, len)
    if (kernel == "linear") return(data.frame(cost = cost))
    gamma <- grid_values(order$gamma, len) / p
    if (kernel == "rbf") return(expand.grid(cost = cost, gamma = gamma, KEEP.OUT.ATTRS = FALSE))
    return(expand.grid(degree = 1L + seq_len(min(len, 2L)), gamma = gamma, cost = cost,
                       KEEP.OUT.ATTRS = FALSE))
  }
  draw <- function(e) 2^stats::runif(len, min(e) - 1, max(e) + 1)
  cost <- draw(order$cost)
  switch(kernel,
         linear = data.frame(cost = cost),
         rbf = data.frame(cost = cost, gamma = draw(order$gamma) / p),
         poly = data.frame(degree = sample(2:3, len, replace = TRUE),
                           gamma = draw(order$gamma) / p, cost = cost))
}
