# Cross-validation: folds, the (combination, fold) task runner shared with
# tune_svm(), and cross_validate().

#' Stratified folds
#'
#' Within each class the rows are put in a random order (R's generator, so
#' [set.seed()] fixes them) and dealt to folds 1, 2, ..., `k`, 1, 2, ... in
#' turn, the next class starting where the last one stopped. Every fold thus
#' gets each class's rows to within one, and the folds' sizes differ by at
#' most one.
#'
#' @param y the classes, one per row (anything [factor()] accepts), or a
#'   numeric response: then the rows are dealt within strata of its
#'   quantiles (up to 5, of at least `k` rows each), so that every fold
#'   spans the response.
#' @param k the number of folds, at least 2 and at most `length(y)`. Folds may
#'   exceed the smallest class; some folds then lack that class.
#' @return An integer vector of fold ids in `1:k`, one per element of `y`.
#' @section Errors: `"folds must be a whole number of at least 2 or a vector
#'   of fold ids, one per row."`, `"folds (<k>) is larger than the number of
#'   rows (<n>)."`, `"y has missing values."`.
#' @examples
#' set.seed(1)
#' f <- draw_folds(iris$Species, 5)
#' table(f, iris$Species)
#' @export
draw_folds <- function(y, k) {
  check_fold_count(k, length(y))
  if (anyNA(y)) fail("y has missing values.")
  # a logical y (a binary problem's sides) splits as factor(y) would, FALSE first; a
  # numeric response by its quantiles (response_strata())
  groups <- if (is.logical(y)) list(which(!y), which(y)) else
    if (is.numeric(y)) response_strata(y, k) else split(seq_along(y), factor(y))
  ids <- integer(length(y))
  start <- 0L
  for (rows in groups) {
    if (!length(rows)) next
    rows <- rows[sample.int(length(rows))]
    ids[rows] <- (start + seq_along(rows) - 1L) %% k + 1L
    start <- (start + length(rows)) %% k
  }
  ids
}

check_fold_count <- function(k, n) {
  if (!is.numeric(k) || length(k) != 1L || !is.finite(k) || k < 2 || k != round(k))
    fail("folds must be a whole number of at least 2 or a vector of fold ids, one per row.")
  if (k > n) fail("folds (%d) is larger than the number of rows (%d).", as.integer(k), n)
}

# Fold ids as given or drawn. `rows` are the rows the search uses (all of
# them, or those a formula keeps); a given vector has one id per row of the
# data and is checked on those rows.
resolve_folds <- function(folds, y, n_all, rows = seq_len(n_all)) {
  if (length(folds) == 1L) {
    ids <- rep(NA_integer_, n_all)
    ids[rows] <- draw_folds(y, folds)
    return(ids)
  }
  if (is.list(folds) || !is.atomic(folds))
    fail("folds must be a whole number of at least 2 or a vector of fold ids, one per row.")
  if (length(folds) != n_all)
    fail("folds has %d ids; the data have %d rows.", length(folds), n_all)
  if (anyNA(folds[rows])) fail("folds has missing values.")
  if (length(unique(folds[rows])) < 2L) fail("folds must hold at least 2 distinct fold ids.")
  folds
}

# The metric of a search: left at its default, "accuracy" for classes and
# "rmse" for a numeric response; a metric of the other task is an error
# (see task_metric()).
check_metric <- function(metric, y) {
  if (identical(metric, all_metrics)) return(if (is.numeric(y)) "rmse" else "accuracy")
  if (!is.character(metric) || !length(metric) || !metric[1L] %in% all_metrics)
    fail(paste0("metric must be one of \"accuracy\", \"balanced_accuracy\", \"logloss\", ",
                "\"brier\" (classes) or \"rmse\", \"mae\", \"rsq\" (a numeric response)."))
  task_metric(metric[1L], y)
}
metrics <- c("accuracy", "balanced_accuracy", "logloss", "brier")
regression_metrics <- c("rmse", "mae", "rsq")
all_metrics <- c(metrics, regression_metrics)
higher_is_better <- function(metric) metric %in% c("accuracy", "balanced_accuracy", "rsq")

# The mean over the classes of the held-out rows of each class's share
# predicted right: a rare class counts as much as a common one.
balanced_accuracy <- function(predicted, truth) {
  truth <- as.character(truth)
  mean(vapply(unique(truth), function(l) mean(predicted[truth == l] == l), 0))
}

check_model <- function(model) {
  if (!is.function(model)) fail("model must be a function such as twin_svm or smo_svm.")
}

# The samples of the x, y form as a matrix or data frame with rows to pick.
check_xy <- function(x, y) {
  if (is.null(dim(x))) x <- matrix(x, ncol = 1L)
  if (NROW(y) != nrow(x))
    fail("length of y (%d) differs from the number of rows of x (%d).", NROW(y), nrow(x))
  if (anyNA(y)) fail("y has missing values.")
  list(x = x, y = as_outcome(y))
}

# The rows a search of x and y trains on: for kovrane's own models those the
# model keeps after na.action, molded as it molds them; another model gets
# every row.
search_xy <- function(model, x, y, na.action, weights = NULL) {
  s <- check_xy(x, y)
  n <- nrow(s$x)
  if (!identical(model, twin_svm) && !identical(model, smo_svm))
    return(list(x = s$x, y = s$y, rows = seq_len(n), n_all = n, weights = weights))
  m <- mold_xy(s$x, s$y, check_na_action(na.action), NULL, weights)
  list(x = m$x, y = m$y, rows = setdiff(seq_len(n), as.integer(m$prep$na.action)), n_all = n,
       weights = m$weights)
}

# The rows and columns a search over a formula trains on: one model frame of
# the whole data, built as the model builds it (subset, na.action, `. - id`),
# before the folds are cut, so levels and contrasts come from every row.
# kovrane's own models then train on its model matrix (arguments given as
# rows of data, a basis, coded like it); another model gets the formula and
# the rows of data that frame keeps. `mc` is the search's own call.
search_data <- function(model, mc, env) {
  call <- mc[c(1L, match(c("x", "data", "subset", "weights", "na.action"), names(mc), 0L))]
  names(call)[names(call) == "x"] <- "formula"
  if (is_chunks(eval(call$data, env)))
    fail(paste0("cross-validation needs the rows in memory; data_chunks() are for twin_svm(..., ",
                "method = \"ls\") and predict()."))
  formula <- eval(call$formula, env)
  if (inherits(formula, "formula") && length(formula) != 3L)
    fail("formula needs a response: the classes.")
  data <- eval(call$data, env)
  if (is.null(data) && inherits(formula, "formula"))
    data <- call$data <- stats::get_all_vars(formula, environment(formula))
  if (!is.data.frame(data)) data <- call$data <- as.data.frame(data)
  m <- mold_formula(call, env)
  rows <- match(rownames(m$x), rownames(data))
  own <- identical(model, twin_svm) || identical(model, smo_svm)
  list(x = if (own) m$x else data[rows, , drop = FALSE], y = m$y, n_all = nrow(data),
       rows = rows, formula = if (!own) formula, n_features = ncol(m$x),
       prep = if (own) m$prep, weights = m$weights)
}

# A basis given as rows of data, coded into the model matrix's columns.
code_basis <- function(s, args) {
  code <- function(v) if (is.matrix(v) || is.data.frame(v)) forge_columns(s$prep, v, "basis") else v
  if (!is.null(s$prep) && !is.null(args$basis))
    args$basis <- if (is.list(args$basis) && !is.data.frame(args$basis))
      lapply(args$basis, code) else code(args$basis)
  args
}

# A metric on class probabilities needs a kovrane model fitted with them.
check_metric_model <- function(model, metric, dots, ranges = NULL) {
  if (metric %in% c("accuracy", "balanced_accuracy", regression_metrics) ||
      !(identical(model, twin_svm) || identical(model, smo_svm)))
    return(invisible())
  given <- c(list(dots$probability), as.list(ranges$probability))
  if (!length(given) || !all(vapply(given, isTRUE, TRUE)))
    fail("metric = \"%s\" needs class probabilities: pass probability = TRUE for the model.",
         metric)
}

# Everything a worker needs, shipped once per future: the samples (only the
# rows in use), the fold of each, the parameter combinations and the fixed
# arguments. Task t is combination (t - 1) %/% k + 1 on fold (t - 1) %% k + 1.
new_job <- function(model, x, y, formula, fold, combos, dots, metric, keep_predictions,
                    weights = NULL) {
  list(model = model, x = x, y = y, formula = formula, fold = fold,
       k = max(fold), combos = combos, dots = dots, metric = metric,
       keep_predictions = keep_predictions, weights = weights)
}

run_task <- function(task, job, progress) {
  combo <- (task - 1L) %/% job$k + 1L
  test <- job$fold == (task - 1L) %% job$k + 1L
  args <- c(job$combos[[combo]], job$dots)
  warnings <- character()
  out <- withCallingHandlers(
    tryCatch(fit_and_score(job, args, test),
             error = function(e) list(error = conditionMessage(e))),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  progress()
  out$warnings <- unique(warnings)
  out
}

own_model <- function(model) {
  identical(model, twin_svm) || identical(model, smo_svm) || identical(model, kovrane_svm)
}

fit_and_score <- function(job, args, test) {
  train <- !test
  # each fold's fit keeps its rows' case weights
  if (!is.null(job$weights)) args$weights <- job$weights[train]
  # nobody reads a fold fit's training classes: kovrane's own models skip them
  if (is.null(args$fitted) && own_model(job$model)) args$fitted <- FALSE
  env <- new.env(parent = baseenv())
  env$model <- job$model
  if (is.null(job$formula)) {
    env$x <- job$x[train, , drop = FALSE]
    env$y <- job$y[train]
    call <- as.call(c(list(quote(model), quote(x), quote(y)), args))
    newdata <- job$x[test, , drop = FALSE]
  } else {
    env$formula <- job$formula
    env$data <- job$x[train, , drop = FALSE]
    call <- as.call(c(list(quote(model), quote(formula), data = quote(data)), args))
    newdata <- job$x[test, , drop = FALSE]
  }
  start <- proc.time()[["elapsed"]]
  fit <- eval(call, env)
  time <- proc.time()[["elapsed"]] - start
  out <- score_held_out(job$y[test], fit, newdata, job$metric)
  list(accuracy = out$accuracy, value = out$value, time = time, error = NA_character_,
       predicted = if (job$keep_predictions) out$predicted)
}

# The held-out rows' predictions and scores, by the truth's task: classes
# here, a numeric response in regression.R.
score_held_out <- function(truth, fit, newdata, metric) UseMethod("score_held_out")

score_held_out.default <- function(truth, fit, newdata, metric) {
  predicted <- as.character(stats::predict(fit, newdata))
  if (length(predicted) != length(truth))
    stop(sprintf("predict() gave %d classes for %d rows.", length(predicted), length(truth)),
         call. = FALSE)
  accuracy <- mean(predicted == as.character(truth))
  value <- switch(metric, accuracy = accuracy,
                  balanced_accuracy = balanced_accuracy(predicted, truth),
                  score_probabilities(stats::predict(fit, newdata, type = "prob"), truth,
                                      metric))
  list(accuracy = accuracy, value = value, predicted = predicted)
}

# Log loss or Brier score of an n x k probability matrix whose columns are
# named by the classes; a class the matrix lacks has probability 0.
score_probabilities <- function(p, truth, metric) {
  p <- as.matrix(p)
  lev <- levels(truth)
  if (nrow(p) != length(truth) || is.null(colnames(p)))
    stop(sprintf("predict(type = \"prob\") must give a matrix of %d rows with columns named by the classes.",
                 length(truth)), call. = FALSE)
  full <- matrix(0, nrow(p), length(lev), dimnames = list(NULL, lev))
  have <- intersect(lev, colnames(p))
  full[, have] <- p[, have]
  hit <- cbind(seq_along(truth), as.integer(truth))
  if (metric == "logloss") {
    -mean(log(pmin(pmax(full[hit], 1e-15), 1 - 1e-15)))
  } else {
    onehot <- matrix(0, nrow(p), length(lev))
    onehot[hit] <- 1
    mean(rowSums((full - onehot)^2))
  }
}

# Runs every (combination, fold) task through future.apply: one future per
# worker carries the job once, and each task gets its own random stream, so
# the results do not depend on the plan or the number of workers. An ordering
# spread evenly over the tasks gives each future a share of the costly
# combinations.
run_tasks <- function(job) {
  n_tasks <- length(job$combos) * job$k
  progress <- progressr::progressor(steps = n_tasks)
  spread <- order((seq_len(n_tasks) * 0.6180339887498949) %% 1)
  scheduling <- structure(1, ordering = spread)
  results <- future_tasks(
    seq_len(n_tasks), run_task, job = job, progress = progress,
    future.seed = TRUE, future.scheduling = scheduling, future.packages = "kovrane",
    future.globals = FALSE)
  list(results = results, n_futures = min(future::nbrOfWorkers(), n_tasks),
       bytes = length(serialize(job, NULL)))
}

# The held-out predictions of all rows (NA where not used) and, for
# classes, the pooled confusion table.
pool_held_out <- function(y, predicted, rows) UseMethod("pool_held_out")

pool_held_out.default <- function(y, predicted, rows) {
  held <- factor(predicted[rows], levels = union(levels(y), unique(predicted[rows])))
  list(confusion = table(truth = y, predicted = held),
       predicted = factor(predicted, levels = levels(held)))
}

# The per-fold results of combination i: a data frame in fold order.
fold_table <- function(results, i, k) {
  r <- results[(i - 1L) * k + seq_len(k)]
  get <- function(name, empty) vapply(r, function(t) if (is.null(t[[name]])) empty else t[[name]], empty)
  data.frame(fold = seq_len(k), accuracy = get("accuracy", NA_real_),
             value = get("value", NA_real_), time = get("time", NA_real_),
             error = get("error", NA_character_), stringsAsFactors = FALSE)
}

task_warnings <- function(results, i, k) {
  unique(unlist(lapply(results[(i - 1L) * k + seq_len(k)], `[[`, "warnings")))
}

#' Cross-validated accuracy of a classifier
#'
#' Fits `model` on all folds but one and scores it on the held-out fold, for
#' every fold. The fits run through [future.apply::future_lapply()], so the
#' [future::plan()] in force decides where: in this session by default, on
#' local cores with `plan(multisession)`, on other machines with
#' `plan(cluster, workers = ...)`. Each fit draws from its own random stream
#' (`future.seed = TRUE`), so the result is the same under every plan and any
#' number of workers; [set.seed()] before the call fixes both the folds and
#' those streams. Progress is reported through progressr, one step per fit
#' (silent unless a handler is enabled, e.g. `progressr::handlers(global =
#' TRUE)`). An interrupt stops the fits and their workers as for
#' [tune_svm()].
#'
#' @param model the fitting function, [twin_svm] or [smo_svm] (or any
#'   function taking `x, y, ...` or `formula, data, ...` whose fit has a
#'   [predict()] method giving classes).
#' @param x a numeric matrix or data frame of samples, one per row, or, for
#'   the formula form, a formula `class ~ predictors`, coded as the model
#'   codes it.
#' @param y the classes, one per row, or a numeric response to regress.
#' @param folds the number of folds, drawn by [draw_folds()] (stratified, with
#'   R's generator), or a vector of fold ids, one per row (of `data`, for the
#'   formula form).
#' @param metric `"accuracy"` (the share of held-out rows classified right;
#'   case weights shape the fits, not this share), `"balanced_accuracy"` (the
#'   mean over the held-out classes of the share of each class classified
#'   right, for imbalanced classes), or, for a model whose [predict()] gives class probabilities with `type =
#'   "prob"` (an n x k matrix with columns named by the classes),
#'   `"logloss"` (the mean of -log p of the true class, p clipped to \[1e-15,
#'   1 - 1e-15\]) or `"brier"` (the mean over rows of the summed squared
#'   differences from the one-hot truth). Lower is better for the last two.
#'   Accuracy is always reported for classes. For a numeric response
#'   (a regression) `"rmse"` (the default: the root mean squared error of
#'   the held-out predictions), `"mae"` (their mean absolute error) or
#'   `"rsq"` (the squared correlation of the held-out truth and predictions,
#'   as yardstick's `rsq`; higher is better); no accuracy.
#' @param data a data frame holding the formula's variables (by default they
#'   are looked up where the formula was made).
#' @param subset,na.action as for the model: the rows of `data` to use, and
#'   what to do with rows that have a missing value (in `x`, or in a
#'   variable of the formula; by default they are left out of every fold,
#'   with fold id `NA`). The search works
#'   on one model frame of all the rows so chosen, built before the folds are
#'   cut, so the folds' fits train on exactly the rows the model uses for
#'   the same call, with the levels and contrasts of all of them.
#' @param weights case weights of the rows (a vector, or for the formula form
#'   a column of `data`, as for the model): each fold's fit gets its rows'
#'   weights. `class.weights` passes through `...` unchanged.
#' @param ... arguments of `model`, such as `kernel`, `c1`, `gamma` or
#'   `scale`.
#' @return An object of class `"cross_validation"`: a list with `accuracy`
#'   (the mean of the per-fold accuracies; `NA` for a regression), `sd`
#'   (their standard deviation),
#'   `metric`, `value` and `value_sd` (the mean and standard deviation of the
#'   chosen metric over folds; the accuracy again for `"accuracy"`), `time`
#'   (mean seconds of one fit), `per_fold` (a data frame of `fold` (the id),
#'   `n` (held-out rows), `accuracy`, `value` and `time` (seconds of the
#'   fit)), `confusion` (the pooled table of true against predicted classes
#'   over all held-out rows; `NULL` for a regression), `predicted` (the
#'   held-out prediction of each
#'   row; `NA` for rows not used), `folds` (the fold ids, one per row),
#'   `warnings` (the distinct warning messages of the fits) and `call`.
#' @section Errors: `"model must be a function such as twin_svm or
#'   smo_svm."`, `"length of y (<n>) differs from the number of rows of x
#'   (<m>)."`, `"y has missing values."`, `"folds must be a whole number of at
#'   least 2 or a vector of fold ids, one per row."`, `"folds (<k>) is larger
#'   than the number of rows (<n>)."`, `"folds has <m> ids; the data have <n>
#'   rows."`, `"folds has missing values."`, `"folds must hold at least 2
#'   distinct fold ids."`, `"metric must be one of "accuracy",
#'   "balanced_accuracy", "logloss", "brier" (classes) or "rmse", "mae",
#'   "rsq" (a numeric response)."`, `"metric = "<m>" scores classes; y is
#'   numeric, so the model regresses: use "rmse", "mae" or "rsq"."`,
#'   `"metric = "<m>" scores a regression; y holds classes: use "accuracy",
#'   "balanced_accuracy", "logloss" or "brier"."`, and, when a fit or its prediction fails, `"the fit on fold
#'   <id> failed: <message>"`.
#' @seealso [tune_svm()] to search over parameters, [draw_folds()].
#' @examples
#' data(iris)
#' two <- droplevels(subset(iris, Species != "setosa"))
#' set.seed(1)
#' cv <- cross_validate(twin_svm, Species ~ ., data = two, folds = 5,
#'                      kernel = "rbf", scale = TRUE)
#' cv
#' cv$per_fold
#' @export
cross_validate <- function(model, x, ...) UseMethod("cross_validate", x)

#' @rdname cross_validate
#' @export
cross_validate.default <- function(model, x, y, folds = 10,
                                   metric = c("accuracy", "balanced_accuracy", "logloss", "brier",
                                              "rmse", "mae", "rsq"),
                                   na.action = stats::na.omit, weights = NULL, ...) {
  call <- generic_call(match.call(), "cross_validate")
  check_model(model)
  s <- search_xy(model, x, y, na.action, weights)
  metric <- check_metric(metric, s$y)
  check_metric_model(model, metric, list(...))
  ids <- resolve_folds(folds, s$y, s$n_all, s$rows)
  labels <- sort(unique(ids[s$rows]))
  job <- new_job(model, s$x, s$y, NULL, match(ids[s$rows], labels), list(list()), list(...),
                 metric, TRUE, s$weights)
  cv_result(job, labels, ids, s$rows, s$n_all, call)
}

#' @rdname cross_validate
#' @export
cross_validate.formula <- function(model, x, data = NULL, folds = 10,
                                   metric = c("accuracy", "balanced_accuracy", "logloss", "brier",
                                              "rmse", "mae", "rsq"),
                                   subset, weights, na.action = stats::na.omit, ...) {
  call <- generic_call(match.call(), "cross_validate")
  check_model(model)
  s <- search_data(model, match.call(), parent.frame())
  metric <- check_metric(metric, s$y)
  check_metric_model(model, metric, list(...))
  ids <- resolve_folds(folds, s$y, s$n_all, s$rows)
  labels <- sort(unique(ids[s$rows]))
  fold <- match(ids[s$rows], labels)
  job <- new_job(model, s$x, s$y, s$formula, fold, list(list()), code_basis(s, list(...)),
                 metric, TRUE, s$weights)
  cv_result(job, labels, ids, s$rows, s$n_all, call)
}

cv_result <- function(job, labels, ids, rows, n_all, call) {
  run <- run_tasks(job)
  per_fold <- fold_table(run$results, 1L, job$k)
  bad <- which(!is.na(per_fold$error))
  if (length(bad))
    fail("the fit on fold %s failed: %s", format(labels[bad[1L]]), per_fold$error[bad[1L]])
  predicted <- rep(if (is.numeric(job$y)) NA_real_ else NA_character_, n_all)
  for (f in seq_len(job$k)) predicted[rows[job$fold == f]] <- run$results[[f]]$predicted
  pooled <- pool_held_out(job$y, predicted, rows)
  per_fold$fold <- labels
  per_fold$n <- tabulate(job$fold, job$k)
  per_fold <- per_fold[c("fold", "n", "accuracy", "value", "time")]
  structure(list(
    accuracy = mean(per_fold$accuracy), sd = stats::sd(per_fold$accuracy),
    metric = job$metric, value = mean(per_fold$value), value_sd = stats::sd(per_fold$value),
    time = mean(per_fold$time), per_fold = per_fold,
    confusion = pooled$confusion, predicted = pooled$predicted, folds = ids,
    warnings = task_warnings(run$results, 1L, job$k), call = call),
    class = "cross_validation")
}

#' @export
print.cross_validation <- function(x, ...) {
  cat(sprintf("%d-fold cross-validation: %s\n", nrow(x$per_fold),
              paste(deparse(x$call, width.cutoff = 200L), collapse = " ")))
  if (!is.null(x$confusion)) cat(sprintf("  accuracy %.4f (sd %.4f over folds)\n", x$accuracy, x$sd))
  if (x$metric != "accuracy")
    cat(sprintf("  %s %.4f (sd %.4f over folds)\n", x$metric, x$value, x$value_sd))
  cat(sprintf("  fit time %.4f s per fold (mean)\n", x$time))
  if (length(x$warnings))
    cat("  warnings:", paste(x$warnings, collapse = "; "), "\n")
  if (!is.null(x$confusion)) {
    cat("  pooled confusion table (rows: truth):\n")
    tab <- utils::capture.output(print(x$confusion))
    cat(paste0("    ", tab), sep = "\n")
  }
  invisible(x)
}
