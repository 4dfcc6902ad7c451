# Grid search over a model's parameters on one set of folds.

#' Choose a classifier's parameters by cross-validation
#'
#' Cross-validates `model` for every combination of the values in `ranges`,
#' all on the same folds, and refits the best combination on all rows. Every
#' (combination, fold) fit runs through [future.apply::future_lapply()] under
#' the [future::plan()] in force, with a random stream of its own, so the
#' search gives the same result in this session, on local cores
#' (`plan(multisession)`) or on the machines of a cluster (`plan(cluster,
#' workers = c("node1", "node2"))`), whatever the number of workers. The data
#' travel once to each worker: the tasks are split into one chunk per
#' worker. Progress is reported through progressr, one step per fit.
#'
#' A fit that fails (an invalid combination, a singular system) does not stop
#' the search: its combination gets `NA` scores and the message in `error`.
#' Warnings of the fits are kept with their combination. An interrupt stops
#' the search, and its workers too: under future 1.40 or later future
#' interrupts them (multisession and multicore workers are ended and
#' restarted with the next future) and reports the interrupt as an error of
#' class `FutureInterruptError`; a cluster plan's workers are interrupted only
#' with `plan(cluster, workers = cl, interrupts = TRUE)`, otherwise the search
#' returns once they have finished their share. Under older futures the
#' interrupt reaches the caller as an interrupt and the workers are stopped
#' where they run.
#'
#' When `ranges` is `NULL`, the grid depends on the model and its kernel
#' (from `...`, else the model's default), with p the number of features:
#' * `twin_svm`, linear kernel: `c1 = 2^(-7:5)` (`c2` follows `c1`);
#' * `twin_svm`, `"rbf"` or `"poly"` kernel: `c1 = 2^c(-3, 1)`,
#'   `gamma = 2^seq(-6, 2, 2) / p`, `eps = 2^c(-13, -7, -1)`;
#' * `smo_svm`, linear kernel: `C = 2^(-7:5)`;
#' * `smo_svm`, `"rbf"` or `"poly"` kernel: `C = 2^c(-1, 1, 3, 5)`,
#'   `gamma = 2^c(-4, -2, 0) / p`.
#'
#' These come from a study on the binary data sets of MASS (Pima, biopsy,
#' crabs) and simulated data, with scaled columns (`bench/studies/tune-study.R`): on
#' each, the best of the small grid is within 0.013 of the best of a grid
#' several times larger. They suit scaled data.
#'
#' A regression (numeric `y`) is scored by `"rmse"` unless `metric` says
#' otherwise; its linear grids are those above, its `"rbf"` and `"poly"`
#' grids its own:
#' * `twin_svm(method = "qp")`: `c1 = 0.3`, `gamma = 2^c(-4, -2, 0, 2) / p`,
#'   `eps = 10^(-3:0)` (16 combinations; its ridge `eps` regularises it);
#' * `twin_svm(method = "ls")`: `c1 = 10^(0:4)`, `gamma = 2^c(-5, -3, -1, 1)
#'   / p` (20; its ridge is 1 / c1);
#' * `smo_svm`: `C = c(16, 32, 64)`, `gamma = 2^(-6:-1) / p` (18).
#'
#' They were chosen for the rbf kernel on ten public regression sets by the
#' tuned 5-fold CV RMSE beside `e1071::tune()` over its 25 combinations
#' (`bench/studies/regression-grids.R`; bench/README.md's "Regression beside
#' e1071").
#'
#' @inheritParams cross_validate
#' @param ranges a named list: for each argument of `model` to vary (`c1`,
#'   `c2`, `eps`, `gamma`, `C`, `degree`, `coef0`, `basis`, `method`,
#'   `kernel`, ...), its values (a vector, or a list for values that are not
#'   single numbers or strings). `NULL` chooses a grid as described above.
#' @param refit if `TRUE`, the best combination is fitted on all rows into
#'   `best_model` (in this session, drawing from R's generator).
#' @param ... fixed arguments of `model`, such as `kernel` or `scale`.
#' @return An object of class `"tune_svm"`: a list with `performance` (a data
#'   frame, one row per combination: the parameter columns, for classes
#'   `accuracy` and `sd` (mean and standard deviation over folds), for a
#'   metric other than `"accuracy"` a column of that name and its
#'   `<metric>_sd` (a regression has these only), `time` (mean
#'   seconds of one fit), `error` (the first error message of a failed
#'   combination, else `NA`) and `warnings` (a list of the distinct warning
#'   messages)), `metric`, `best_parameters` (a named list), `best_index`
#'   (its row), `best_model` (`NULL` when `refit = FALSE`), `folds` (the fold
#'   ids, one per row; `NA` for rows a formula leaves out), `ranges`, `fixed`
#'   (the arguments in `...`), `shipped` (bytes of the data and settings sent
#'   with each future, and the number of futures) and `call`.
#' @section Errors: those of [cross_validate()], and `"ranges must be a named
#'   list of parameter values."`, `"ranges has names that are not arguments
#'   of model: <names>."`, `"ranges and ... both set <names>."`, `"ranges
#'   must be given for a model other than twin_svm or smo_svm."`, `"every
#'   combination failed; the first error: <message>"`.
#' @seealso [cross_validate()], [plot.tune_svm()].
#' @examples
#' data(iris)
#' two <- droplevels(subset(iris, Species != "setosa"))
#' set.seed(1)
#' tuned <- tune_svm(twin_svm, Species ~ ., data = two, folds = 5,
#'                   ranges = list(c1 = 2^(-2:2), gamma = 2^(-3:0)),
#'                   kernel = "rbf", scale = TRUE)
#' tuned
#' tuned$best_parameters
#' predict(tuned, two[1:5, ])
#' \donttest{
#' # on two local cores:
#' future::plan(future::multisession, workers = 2)
#' tuned <- tune_svm(twin_svm, Species ~ ., data = two, kernel = "rbf", scale = TRUE)
#' future::plan(future::sequential)
#' }
#' @export
tune_svm <- function(model, x, ...) UseMethod("tune_svm", x)

#' @rdname tune_svm
#' @export
tune_svm.default <- function(model, x, y, ranges = NULL, folds = 10, refit = TRUE,
                             metric = c("accuracy", "balanced_accuracy", "logloss", "brier",
                                        "rmse", "mae", "rsq"),
                             na.action = stats::na.omit, weights = NULL, ...) {
  call <- generic_call(match.call(), "tune_svm")
  check_model(model)
  dots <- list(...)
  s <- search_xy(model, x, y, na.action, weights)
  metric <- check_metric(metric, s$y)
  ranges <- resolve_ranges(model, ranges, dots, ncol(s$x), is.numeric(s$y))
  check_metric_model(model, metric, dots, ranges)
  ids <- resolve_folds(folds, s$y, s$n_all, s$rows)
  labels <- sort(unique(ids[s$rows]))
  job <- new_job(model, s$x, s$y, NULL, match(ids[s$rows], labels), combinations(ranges), dots,
                 metric, FALSE, s$weights)
  res <- tune_result(job, ranges, ids, call)
  if (refit) res$best_model <- refit_best(match.call(), res$best_parameters, parent.frame())
  res
}

#' @rdname tune_svm
#' @export
tune_svm.formula <- function(model, x, data = NULL, ranges = NULL, folds = 10,
                             refit = TRUE,
                             metric = c("accuracy", "balanced_accuracy", "logloss", "brier",
                                        "rmse", "mae", "rsq"),
                             subset, weights, na.action = stats::na.omit, ...) {
  call <- generic_call(match.call(), "tune_svm")
  check_model(model)
  dots <- list(...)
  s <- search_data(model, match.call(), parent.frame())
  metric <- check_metric(metric, s$y)
  ranges <- resolve_ranges(model, ranges, dots, s$n_features, is.numeric(s$y))
  check_metric_model(model, metric, dots, ranges)
  ids <- resolve_folds(folds, s$y, s$n_all, s$rows)
  labels <- sort(unique(ids[s$rows]))
  job <- new_job(model, s$x, s$y, s$formula, match(ids[s$rows], labels),
                 combinations(code_basis(s, ranges)), code_basis(s, dots), metric, FALSE,
                 s$weights)
  res <- tune_result(job, ranges, ids, call)
  # as the user gave them, not as coded for the folds
  res$best_parameters <- combinations(ranges)[[res$best_index]]
  res$fixed <- dots
  if (refit) res$best_model <- refit_best(match.call(), res$best_parameters, parent.frame())
  res
}

# The arguments a model takes: those of its default method for the package's
# own generics; any name when a function takes `...` otherwise.
model_arguments <- function(model) {
  f <- if (identical(model, twin_svm)) twin_svm.default else
    if (identical(model, smo_svm)) smo_svm.default else model
  setdiff(names(formals(f)), c("x", "y", "formula", "data"))
}

resolve_ranges <- function(model, ranges, dots, p, regression = FALSE) {
  if (is.null(ranges)) return(default_ranges(model, dots, p, regression))
  if (!is.list(ranges) || !length(ranges) || is.null(names(ranges)) || any(!nzchar(names(ranges))) ||
      anyDuplicated(names(ranges)) || any(lengths(ranges) == 0L))
    fail("ranges must be a named list of parameter values.")
  known <- model_arguments(model)
  if (!"..." %in% known || identical(model, twin_svm) || identical(model, smo_svm)) {
    bad <- setdiff(names(ranges), setdiff(known, "..."))
    if (length(bad)) fail("ranges has names that are not arguments of model: %s.",
                          paste(bad, collapse = ", "))
  }
  both <- intersect(names(ranges), names(dots))
  if (length(both)) fail("ranges and ... both set %s.", paste(both, collapse = ", "))
  ranges
}

# The default grids (see the documentation of tune_svm for the study behind
# them). gamma is relative to 1/p, the usual scale on standardised columns.
default_ranges <- function(model, dots, p, regression = FALSE) {
  twin <- identical(model, twin_svm)
  if (!twin && !identical(model, smo_svm))
    fail("ranges must be given for a model other than twin_svm or smo_svm.")
  kernel <- if (is.null(dots$kernel)) (if (twin) "linear" else "rbf") else dots$kernel
  linear <- identical(kernel, "linear")
  # a regression's kernel grids (bench/studies/regression-grids.R, chosen on
  # the study sets by tuned CV RMSE beside e1071's tuned): the dual QPs' ridge
  # eps is their regulariser, the least-squares twin's 1/c1, SMO's C
  if (regression && !linear) return(regression_ranges(twin, dots$method, p))
  if (twin) {
    if (linear) list(c1 = 2^(-7:5))
    else list(c1 = 2^c(-3, 1), gamma = 2^seq(-6, 2, 2) / p, eps = 2^c(-13, -7, -1))
  } else {
    if (linear) list(C = 2^(-7:5)) else list(C = 2^c(-1, 1, 3, 5), gamma = 2^c(-4, -2, 0) / p)
  }
}

regression_ranges <- function(twin, method, p) {
  if (!twin) return(list(C = c(16, 32, 64), gamma = 2^(-6:-1) / p))
  if (identical(method, "ls")) list(c1 = 10^(0:4), gamma = 2^c(-5, -3, -1, 1) / p)
  else list(c1 = 0.3, gamma = 2^c(-4, -2, 0, 2) / p, eps = 10^(-3:0))
}

# Every combination of the values, the first parameter varying fastest.
combinations <- function(ranges) {
  grid <- expand.grid(lapply(ranges, seq_along), KEEP.OUT.ATTRS = FALSE)
  lapply(seq_len(nrow(grid)), function(i)
    stats::setNames(Map(function(values, j) values[[j]], ranges, grid[i, ]), names(ranges)))
}

# One column per parameter: plain values where each is a single number or
# string, else a list column.
parameter_columns <- function(ranges, combos) {
  cols <- lapply(names(ranges), function(name) {
    values <- lapply(combos, `[[`, name)
    simple <- all(vapply(values, function(v) is.atomic(v) && length(v) == 1L, TRUE))
    if (simple) unlist(values) else I(values)
  })
  df <- as.data.frame(stats::setNames(cols, names(ranges)), stringsAsFactors = FALSE,
                      optional = TRUE)
  df
}

tune_result <- function(job, ranges, ids, call) {
  run <- run_tasks(job)
  k <- job$k
  n <- length(job$combos)
  rows <- lapply(seq_len(n), function(i) {
    t <- fold_table(run$results, i, k)
    failed <- which(!is.na(t$error))
    list(accuracy = if (length(failed)) NA_real_ else mean(t$accuracy),
         sd = if (length(failed)) NA_real_ else stats::sd(t$accuracy),
         value = if (length(failed)) NA_real_ else mean(t$value),
         value_sd = if (length(failed)) NA_real_ else stats::sd(t$value),
         time = mean(t$time, na.rm = TRUE),
         error = if (length(failed)) t$error[failed[1L]] else NA_character_,
         warnings = task_warnings(run$results, i, k))
  })
  perf <- parameter_columns(ranges, job$combos)
  pick <- function(name) vapply(rows, `[[`, NA_real_, name)
  if (!is.numeric(job$y)) {
    perf$accuracy <- pick("accuracy")
    perf$sd <- pick("sd")
  }
  if (job$metric != "accuracy") {
    perf[[job$metric]] <- pick("value")
    perf[[paste0(job$metric, "_sd")]] <- pick("value_sd")
  }
  perf$time <- vapply(rows, function(r) if (is.nan(r$time)) NA_real_ else r$time, 0)
  perf$error <- vapply(rows, `[[`, NA_character_, "error")
  perf$warnings <- I(lapply(rows, `[[`, "warnings"))
  score <- perf[[if (job$metric == "accuracy") "accuracy" else job$metric]]
  if (all(is.na(score)))
    fail("every combination failed; the first error: %s", perf$error[!is.na(perf$error)][1L])
  best <- if (higher_is_better(job$metric)) which.max(score) else which.min(score)
  structure(list(performance = perf, metric = job$metric, best_parameters = job$combos[[best]],
                 best_index = best, best_model = NULL, folds = ids, ranges = ranges,
                 fixed = job$dots, model_name = model_name(job$model),
                 shipped = list(bytes = run$bytes, futures = run$n_futures), call = call),
            class = "tune_svm")
}

model_name <- function(model) {
  if (identical(model, twin_svm)) "twin_svm" else if (identical(model, smo_svm)) "smo_svm" else "model"
}

# The best combination refitted by the call the user would write, the
# search's own call with the model in front and the best values added, in
# the caller's frame: the refit trains on exactly the rows that call uses,
# and update() works on it.
refit_best <- function(mc, best, env) {
  call <- mc[!names(mc) %in% c("model", "ranges", "folds", "refit", "metric")]
  call[[1L]] <- mc$model
  if (is.null(mc$y)) names(call)[names(call) == "x"] <- ""
  for (n in names(best)) call[[n]] <- best[[n]]
  eval(call, env)
}

format_parameters <- function(p) {
  paste(vapply(names(p), function(n) {
    v <- p[[n]]
    sprintf("%s = %s", n, if (is.atomic(v) && length(v) == 1L) format(v, digits = 4) else
      sprintf("<%s>", paste(class(v), collapse = "/")))
  }, ""), collapse = ", ")
}

#' @export
print.tune_svm <- function(x, ...) {
  perf <- x$performance
  k <- length(unique(x$folds[!is.na(x$folds)]))
  cat(sprintf("Parameter search for %s: %d combinations x %d folds, by %s\n", x$model_name,
              nrow(perf), k, x$metric))
  if (length(x$fixed)) cat("  fixed:", format_parameters(x$fixed), "\n")
  b <- perf[x$best_index, ]
  cat("  best:", format_parameters(x$best_parameters), "\n")
  if (is.null(b$accuracy)) {
    cat(sprintf("  %s %.4f (sd %.4f over folds)", x$metric, b[[x$metric]],
                b[[paste0(x$metric, "_sd")]]))
  } else {
    cat(sprintf("  accuracy %.4f (sd %.4f over folds)", b$accuracy, b$sd))
    if (x$metric != "accuracy") cat(sprintf(", %s %.4f", x$metric, b[[x$metric]]))
  }
  cat(sprintf(", fit time %.4f s\n", b$time))
  failed <- sum(!is.na(perf$error))
  if (failed)
    cat(sprintf("  %d combination%s failed; the first: %s\n", failed, if (failed > 1) "s" else "",
                perf$error[!is.na(perf$error)][1L]))
  warned <- sum(lengths(perf$warnings) > 0L)
  if (warned) cat(sprintf("  %d combination%s gave warnings\n", warned, if (warned > 1) "s" else ""))
  invisible(x)
}

#' @export
summary.tune_svm <- function(object, ...) {
  perf <- object$performance
  score <- perf[[if (object$metric == "accuracy") "accuracy" else object$metric]]
  ord <- order(score, decreasing = higher_is_better(object$metric), na.last = TRUE)
  structure(list(tune = object, table = perf[ord, , drop = FALSE]), class = "summary.tune_svm")
}

#' @export
print.summary.tune_svm <- function(x, ...) {
  print(x$tune)
  tab <- x$table
  tab$warnings <- vapply(tab$warnings, function(w) paste(w, collapse = "; "), "")
  tab$time <- signif(tab$time, 3)
  cat("\nCombinations, best first:\n")
  print(tab, digits = 4)
  invisible(x)
}

#' Predict with the best model of a parameter search
#'
#' @param object a result of [tune_svm()] run with `refit = TRUE`.
#' @param newdata,... passed to the `predict()` method of `object$best_model`.
#' @return What that method returns.
#' @section Errors: `"the search was run with refit = FALSE: there is no
#'   best_model."`
#' @examples
#' two <- droplevels(subset(iris, Species != "setosa"))
#' set.seed(1)
#' tuned <- tune_svm(twin_svm, Species ~ ., data = two, folds = 3,
#'                   ranges = list(c1 = c(0.5, 2)))
#' predict(tuned, two[c(1, 60), ])
#' @export
predict.tune_svm <- function(object, newdata, ...) {
  if (is.null(object$best_model))
    fail("the search was run with refit = FALSE: there is no best_model.")
  stats::predict(object$best_model, newdata, ...)
}

#' Picture of a parameter search
#'
#' A heat map of the score over two parameters that vary (on log2 axes where
#' their values are positive), or a line over one, with base graphics. When
#' more parameters vary, each cell shows the best score over the others.
#' The best combination is marked.
#'
#' @param x a result of [tune_svm()].
#' @param params the one or two numeric parameters to draw; by default the
#'   first two of `ranges` that vary.
#' @param col colours of the heat map, worst to best.
#' @param main title; by default the model and the metric, with a line
#'   below naming the parameters that each cell (or point) takes the best
#'   score over, when more than those drawn vary.
#' @param ... further graphical parameters for [graphics::image()] or
#'   [graphics::plot()].
#' @return `x`, invisibly.
#' @section Errors: `"plot needs a numeric parameter that varies."`,
#'   `"params must name one or two numeric parameters that vary: <names>."`
#' @examples
#' two <- droplevels(subset(iris, Species != "setosa"))
#' set.seed(1)
#' tuned <- tune_svm(smo_svm, Species ~ ., data = two, folds = 3,
#'                   ranges = list(C = c(0.5, 2, 8), gamma = c(0.1, 0.5)))
#' plot(tuned)
#' @export
plot.tune_svm <- function(x, params = NULL, col = NULL, main = NULL, ...) {
  perf <- x$performance
  varying <- names(x$ranges)[vapply(names(x$ranges), function(n)
    is.numeric(perf[[n]]) && length(unique(perf[[n]])) > 1L, TRUE)]
  if (!length(varying)) fail("plot needs a numeric parameter that varies.")
  if (is.null(params)) params <- utils::head(varying, 2L)
  if (!is.character(params) || !length(params) || length(params) > 2L || !all(params %in% varying))
    fail("params must name one or two numeric parameters that vary: %s.",
         paste(varying, collapse = ", "))
  metric <- x$metric
  score <- perf[[if (metric == "accuracy") "accuracy" else metric]]
  better <- if (higher_is_better(metric)) max else min
  best_of <- function(v) if (all(is.na(v))) NA_real_ else better(v, na.rm = TRUE)
  # the title fits a small device: the parameters the cells take their best
  # over go on a line of their own below it
  others <- setdiff(varying, params)
  note <- if (is.null(main) && length(others)) {
    over <- paste(others, collapse = ", ")
    sprintf("each %s: the best over %s", if (length(params) == 1L) "point" else "cell",
            if (nchar(over) > 30L) "the other parameters" else over)
  }
  if (is.null(main))
    main <- sprintf("%s: cross-validated %s", x$model_name, gsub("_", " ", metric, fixed = TRUE))
  axis_of <- function(v) if (all(v > 0)) list(at = log2(v), lab = "log2 ") else list(at = v, lab = "")
  b <- x$performance[x$best_index, ]
  if (length(params) == 1L) {
    v <- sort(unique(perf[[params]]))
    s <- vapply(v, function(u) best_of(score[perf[[params]] == u]), 0)
    a <- axis_of(v)
    graphics::plot(a$at, s, type = "b", pch = 19, xlab = paste0(a$lab, params), ylab = metric,
                   main = main, ...)
    graphics::points(axis_of(b[[params]])$at, score[x$best_index], pch = 1, cex = 2, col = "red")
  } else {
    v1 <- sort(unique(perf[[params[1L]]]))
    v2 <- sort(unique(perf[[params[2L]]]))
    s <- outer(seq_along(v1), seq_along(v2), Vectorize(function(i, j)
      best_of(score[perf[[params[1L]]] == v1[i] & perf[[params[2L]]] == v2[j]])))
    a1 <- axis_of(v1)
    a2 <- axis_of(v2)
    if (is.null(col)) col <- grDevices::hcl.colors(24, "viridis", rev = !higher_is_better(metric))
    # image() wants increasing, evenly spread centres: draw on indices, label with values
    graphics::image(seq_along(v1), seq_along(v2), s, col = col, axes = FALSE,
                    xlab = paste0(a1$lab, params[1L]), ylab = paste0(a2$lab, params[2L]),
                    main = main, ...)
    graphics::axis(1, at = seq_along(v1), labels = round(a1$at, 2))
    graphics::axis(2, at = seq_along(v2), labels = round(a2$at, 2), las = 1)
    graphics::box()
    txt <- ifelse(is.na(s), "failed", formatC(s, digits = 3, format = "f"))
    # dark text on the bright end of the palette
    z <- (s - min(s, na.rm = TRUE)) / max(diff(range(s, na.rm = TRUE)), 1e-12)
    bright <- if (higher_is_better(metric)) z > 0.6 else z < 0.4
    graphics::text(rep(seq_along(v1), length(v2)), rep(seq_along(v2), each = length(v1)), txt,
                   cex = 0.8, col = ifelse(!is.na(bright) & bright, "black", "white"))
    graphics::points(match(b[[params[1L]]], v1), match(b[[params[2L]]], v2), pch = 0, cex = 5,
                     lwd = 2, col = "red")
  }
  if (!is.null(note)) graphics::mtext(note, side = 3, line = 0.4, cex = 0.85)
  invisible(x)
}
