#' A kovrane model for caret's train()
#'
#' Returns the list that `caret::train(method = )` takes for a custom model,
#' so that caret tunes, resamples and scores a kovrane model as one of its
#' own. Every fit goes through [kovrane_svm()].
#'
#' Tuning parameters: `cost` (all kernels), `gamma` (`"rbf"`, and the scale
#' of `"poly"`) and `degree` (`"poly"`). With `tuneLength = n` the grid
#' search tries `cost` = 2^-2, ..., 2^(n-3) (as caret's `svmRadial` does for
#' `C`) across, for `"rbf"`, `gamma` = 2^-2/p, 2^-4/p and 1/p (the first n
#' of them; p is the number of predictor columns: the kernel twin models do
#' best with a small gamma), and for `"poly"`, `degree` 1 to min(n, 3) and
#' `gamma` = 10^-3/p, ..., 10^(n-4)/p (as `svmPoly` does). `search =
#' "random"` draws n combinations: `cost` log-uniform from 2^-5 to 2^10,
#' `gamma` log-uniform from 2^-6/p to 2^2/p, `degree` from 1 to 3.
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
    type = "Classification",
    parameters = data.frame(parameter = params, class = "numeric",
                            label = unname(labels[params]), stringsAsFactors = FALSE),
    grid = function(x, y, len = NULL, search = "grid") caret_grid(kernel, ncol(x), len, search),
    fit = function(x, y, wts, param, lev, last, classProbs, ...) {
      # a data frame goes through the formula form: factors coded, data frames predicted
      kovrane_svm(as.data.frame(x), y, model = model, kernel = kernel, cost = param$cost,
                  gamma = param$gamma, degree = param$degree, probability = classProbs,
                  weights = wts, ...)
    },
    predict = function(modelFit, newdata, submodels = NULL) {
      as.character(stats::predict(modelFit, as.data.frame(newdata)))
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

caret_grid <- function(kernel, p, len, search) {
  if (search == "grid") {
    cost <- 2^((1:len) - 3)
    switch(kernel,
           linear = data.frame(cost = cost),
           rbf = expand.grid(cost = cost, gamma = c(2^-2, 2^-4, 1)[seq_len(min(len, 3))] / p),
           poly = expand.grid(degree = seq_len(min(len, 3)), gamma = 10^((1:len) - 4) / p,
                              cost = cost))
  } else {
    cost <- 2^stats::runif(len, -5, 10)
    gamma <- 2^stats::runif(len, -6, 2) / p
    switch(kernel,
           linear = data.frame(cost = cost),
           rbf = data.frame(cost = cost, gamma = gamma),
           poly = data.frame(degree = sample.int(3, len, replace = TRUE), gamma = gamma,
                             cost = cost))
  }
}
