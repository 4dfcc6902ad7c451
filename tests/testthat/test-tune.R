# Cross-validation and parameter search: folds, the scores against a plain
# loop, failures and warnings, metrics on class probabilities, the same
# results on a two-worker cluster, printing and plotting.

skip_under_valgrind("searches are R glue over routines the suite checks elsewhere")

two_species <- function() {
  d <- droplevels(iris[51:150, ])
  list(x = as.matrix(d[1:4]), y = d$Species, d = d)
}

# A plain refit-and-predict loop over given fold ids.
cv_by_hand <- function(x, y, ids, fit_fun) {
  labels <- sort(unique(ids))
  pred <- character(length(y))
  acc <- vapply(labels, function(f) {
    test <- ids == f
    fit <- fit_fun(x[!test, , drop = FALSE], y[!test])
    pred[test] <<- as.character(predict(fit, x[test, , drop = FALSE]))
    mean(pred[test] == as.character(y[test]))
  }, 0)
  list(acc = acc, pred = pred)
}

# A classifier with class probabilities: p(first class) = plogis(a * x1).
# It fails for a = 2 and warns for a = 3, to exercise the search's bookkeeping.
fake_model <- function(x, y, a = 1, ...) {
  if (a == 2) stop("a = 2 is not allowed")
  if (a == 3) warning("a = 3 is shaky")
  structure(list(levels = levels(factor(y)), a = a), class = "fake_fit")
}
registerS3method("predict", "fake_fit", function(object, newdata, type = "class", ...) {
  p <- stats::plogis(object$a * as.matrix(newdata)[, 1])
  prob <- cbind(p, 1 - p)
  colnames(prob) <- object$levels
  if (type == "prob") return(prob)
  factor(object$levels[ifelse(p >= 0.5, 1L, 2L)], levels = object$levels)
}, envir = asNamespace("stats"))

test_that("draw_folds stratifies, sizes differ by at most one, and set.seed fixes it", {
  y <- factor(rep(c("a", "b", "c"), c(23, 9, 4)))
  for (k in c(2, 5, 10)) {
    set.seed(3)
    f <- draw_folds(y, k)
    expect_true(all(f %in% seq_len(k)))
    per_class <- table(y, factor(f, levels = seq_len(k)))
    expect_true(all(apply(per_class, 1, function(r) diff(range(r))) <= 1))
    expect_lte(diff(range(tabulate(f, k))), 1)
    set.seed(3)
    expect_identical(draw_folds(y, k), f)
  }
  # more folds than the smallest class: allowed, some folds lack it
  set.seed(3)
  f <- draw_folds(y, 10)
  expect_equal(sum(table(y, f)["c", ] > 0), 4)
  expect_setequal(draw_folds(y, 36), 1:36)  # as many folds as rows
})

test_that("fold arguments are checked with exact messages", {
  s <- two_species()
  cases <- list(
    list(1, "folds must be a whole number of at least 2 or a vector of fold ids, one per row."),
    list(2.5, "folds must be a whole number of at least 2 or a vector of fold ids, one per row."),
    list(NA_real_, "folds must be a whole number of at least 2 or a vector of fold ids, one per row."),
    list(101, "folds (101) is larger than the number of rows (100)."),
    list(list(1, 2), "folds must be a whole number of at least 2 or a vector of fold ids, one per row."),
    list(rep(1:2, 40), "folds has 80 ids; the data have 100 rows."),
    list(c(NA, rep(1:3, 33)), "folds has missing values."),
    list(rep("only", 100), "folds must hold at least 2 distinct fold ids.")
  )
  for (case in cases) {
    expect_error(cross_validate(twin_svm, s$x, s$y, folds = case[[1]]), case[[2]], fixed = TRUE)
    expect_error(tune_svm(twin_svm, s$x, s$y, folds = case[[1]]), case[[2]], fixed = TRUE)
  }
  expect_error(draw_folds(c("a", NA, "b"), 2), "y has missing values.", fixed = TRUE)
  expect_error(cross_validate("twin_svm", s$x, s$y),
               "model must be a function such as twin_svm or smo_svm.", fixed = TRUE)
  expect_error(cross_validate(twin_svm, s$x, s$y[-1]),
               "length of y (99) differs from the number of rows of x (100).", fixed = TRUE)
  expect_error(cross_validate(twin_svm, s$x, replace(s$y, 3, NA)), "y has missing values.",
               fixed = TRUE)
  expect_error(cross_validate(twin_svm, s$x, s$y, metric = "auc"),
               paste0("metric must be one of \"accuracy\", \"balanced_accuracy\", \"logloss\", ",
                      "\"brier\" (classes) or \"rmse\", \"mae\", \"rsq\" (a numeric response)."),
               fixed = TRUE)
})

test_that("cross_validate matches a hand-written loop on the same fold ids", {
  s <- two_species()
  ids <- rep(c(3, 1, 2, 4, 5), 20)  # ids in any order and spelling
  cases <- list(
    list(args = list(method = "ls"), fit = function(x, y) twin_svm(x, y, method = "ls")),
    list(args = list(kernel = "rbf", c1 = 2, gamma = 0.5, scale = TRUE),
         fit = function(x, y) twin_svm(x, y, kernel = "rbf", c1 = 2, gamma = 0.5, scale = TRUE))
  )
  for (case in cases) {
    cv <- do.call(cross_validate, c(list(twin_svm, s$x, s$y, folds = ids), case$args))
    ref <- cv_by_hand(s$x, s$y, ids, case$fit)
    expect_equal(cv$per_fold$fold, 1:5)
    expect_equal(cv$per_fold$accuracy, unname(ref$acc))
    expect_equal(cv$per_fold$n, rep(20L, 5))
    expect_equal(cv$accuracy, mean(ref$acc))
    expect_equal(cv$sd, sd(ref$acc))
    expect_identical(as.character(cv$predicted), ref$pred)
    expect_equal(unclass(cv$confusion), unclass(table(truth = s$y,
                                                      predicted = factor(ref$pred, levels(s$y)))))
    expect_identical(cv$folds, ids)
    expect_true(all(cv$per_fold$time >= 0))
  }
})

test_that("fold fits of kovrane's models skip the training classes; other models get no such argument", {
  s <- two_species()
  ids <- rep(1:5, 20)
  # a model that takes no fitted argument, nor ...
  strict <- function(x, y, a = 1) fake_model(x, y, a)
  cv <- cross_validate(strict, s$x, s$y, folds = ids)
  expect_true(all(is.na(cv$per_fold$error)) || is.null(cv$per_fold$error))
  expect_equal(cv$accuracy, cross_validate(fake_model, s$x, s$y, folds = ids)$accuracy)
  # the same scores as fits that keep their training classes
  for (model in list(twin_svm, smo_svm)) {
    set.seed(4)
    a <- cross_validate(model, s$x, s$y, folds = ids)
    set.seed(4)
    b <- cross_validate(model, s$x, s$y, folds = ids, fitted = TRUE)
    expect_identical(a$predicted, b$predicted)
  }
})

test_that("the formula form folds only the usable rows and fits on rows of data", {
  s <- two_species()
  d <- s$d
  d$Petal.Width[4] <- NA  # dropped by the formula, kept by no fold
  d$Sepal.Length[50] <- NA
  ids <- rep(1:4, 25)
  cv <- cross_validate(twin_svm, Species ~ log(Sepal.Length) + Petal.Width, data = d,
                       folds = ids, method = "ls")
  keep <- -c(4, 50)
  x <- cbind(log(d$Sepal.Length), d$Petal.Width)[keep, ]
  ref <- cv_by_hand(x, d$Species[keep], ids[keep], function(x, y) twin_svm(x, y, method = "ls"))
  expect_equal(cv$per_fold$accuracy, unname(ref$acc))
  expect_equal(cv$per_fold$n, as.integer(table(ids[keep])))
  expect_true(all(is.na(cv$predicted[c(4, 50)])))
  expect_identical(as.character(cv$predicted[keep]), ref$pred)
  # drawn folds: NA on the dropped rows, stratified over the rest
  set.seed(2)
  cv <- cross_validate(twin_svm, Species ~ ., data = d, folds = 5)
  expect_true(all(is.na(cv$folds[c(4, 50)])))
  set.seed(2)
  expect_identical(cv$folds[keep], draw_folds(d$Species[keep], 5))
  # fold ids may leave NA on rows the formula drops
  tu <- tune_svm(twin_svm, Species ~ ., data = d, ranges = list(c1 = c(0.5, 2)),
                 folds = cv$folds)
  expect_identical(tu$folds, cv$folds)
  expect_error(cross_validate(twin_svm, ~ Sepal.Length, data = d),
               "formula needs a response: the classes.", fixed = TRUE)
})

test_that("a fixed seed gives the same search, SMO's random partners included", {
  s <- two_species()
  run <- function() {
    set.seed(11)
    tune_svm(smo_svm, s$x, s$y, ranges = list(C = c(0.5, 4), gamma = c(0.1, 1)), folds = 4,
             scale = TRUE, max_passes = 1L)
  }
  a <- run()
  b <- run()
  drop_time <- function(p) p[setdiff(names(p), "time")]
  expect_identical(drop_time(a$performance), drop_time(b$performance))
  expect_identical(a$folds, b$folds)
  expect_identical(pair_model(a$best_model), pair_model(b$best_model))
})

test_that("tune_svm scores each combination as cross_validate does and refits the best", {
  s <- two_species()
  ids <- rep(1:5, 20)
  ranges <- list(c1 = c(0.25, 4), gamma = c(0.05, 1), method = c("qp", "ls"))
  tu <- tune_svm(twin_svm, s$x, s$y, ranges = ranges, folds = ids, kernel = "rbf", scale = TRUE)
  perf <- tu$performance
  expect_identical(names(perf), c("c1", "gamma", "method", "accuracy", "sd", "time", "error",
                                  "warnings"))
  expect_equal(nrow(perf), 8)
  expect_equal(perf$c1, rep(c(0.25, 4), 4))
  expect_equal(perf$method, rep(c("qp", "ls"), each = 4))
  for (i in c(1, 6, 8)) {
    cv <- cross_validate(twin_svm, s$x, s$y, folds = ids, kernel = "rbf", scale = TRUE,
                         c1 = perf$c1[i], gamma = perf$gamma[i], method = perf$method[i])
    expect_equal(perf$accuracy[i], cv$accuracy)
    expect_equal(perf$sd[i], cv$sd)
  }
  expect_equal(tu$best_index, which.max(perf$accuracy))
  best <- perf[tu$best_index, ]
  expect_identical(tu$best_parameters, list(c1 = best$c1, gamma = best$gamma,
                                            method = best$method))
  direct <- twin_svm(s$x, s$y, kernel = "rbf", scale = TRUE, c1 = best$c1, gamma = best$gamma,
                     method = best$method)
  expect_identical(pair_model(tu$best_model), pair_model(direct))
  expect_identical(predict(tu, s$x[1:7, ]), predict(direct, s$x[1:7, ]))
  expect_identical(predict(tu, s$x[1:3, ], type = "decision"),
                   predict(direct, s$x[1:3, ], type = "decision"))
  expect_gt(tu$shipped$bytes, length(serialize(s$x, NULL)))
  expect_equal(tu$shipped$futures, 1)

  lean <- tune_svm(twin_svm, s$x, s$y, ranges = ranges, folds = ids, refit = FALSE,
                   kernel = "rbf", scale = TRUE)
  expect_null(lean$best_model)
  expect_error(predict(lean, s$x), "the search was run with refit = FALSE: there is no best_model.",
               fixed = TRUE)
})

test_that("default grids follow the model and its kernel", {
  s <- two_species()
  set.seed(1)
  lin <- tune_svm(twin_svm, s$x, s$y, folds = 3)
  expect_identical(names(lin$ranges), "c1")
  expect_equal(lin$best_model$params$c2, lin$best_model$params$c1)  # c2 follows c1
  set.seed(1)
  rbf <- tune_svm(twin_svm, s$x, s$y, folds = 3, kernel = "rbf", scale = TRUE, refit = FALSE)
  expect_identical(names(rbf$ranges), c("c1", "gamma", "eps"))
  expect_equal(sort(unique(rbf$performance$gamma)), 2^seq(-6, 2, 2) / 4)
  expect_equal(sort(unique(rbf$performance$c1)), 2^c(-3, 1))
  smo <- tune_svm(smo_svm, s$x, s$y, folds = 3, scale = TRUE, refit = FALSE)
  expect_identical(names(smo$ranges), c("C", "gamma"))
  smo_lin <- tune_svm(smo_svm, s$x, s$y, folds = 3, kernel = "linear", refit = FALSE)
  expect_identical(names(smo_lin$ranges), "C")
})

test_that("a regression has kernel grids of its own; linear ones are the classes'", {
  set.seed(2)
  x <- matrix(rnorm(80), 40)
  y <- sin(x[, 1]) + x[, 2] / 2
  cases <- list(
    list(model = twin_svm, args = list(kernel = "rbf", method = "ls"),
         ranges = list(c1 = 10^(0:4), gamma = 2^c(-5, -3, -1, 1) / 2)),
    list(model = twin_svm, args = list(kernel = "rbf"),
         ranges = list(c1 = 0.3, gamma = 2^c(-4, -2, 0, 2) / 2, eps = 10^(-3:0))),
    list(model = twin_svm, args = list(kernel = "poly", method = "qp"),
         ranges = list(c1 = 0.3, gamma = 2^c(-4, -2, 0, 2) / 2, eps = 10^(-3:0))),
    list(model = smo_svm, args = list(),
         ranges = list(C = c(16, 32, 64), gamma = 2^(-6:-1) / 2)),
    list(model = twin_svm, args = list(), ranges = list(c1 = 2^(-7:5))),
    list(model = smo_svm, args = list(kernel = "linear"), ranges = list(C = 2^(-7:5))))
  for (case in cases) {
    tuned <- do.call(tune_svm, c(list(case$model, x, y, folds = 3, refit = FALSE), case$args))
    expect_identical(tuned$ranges, case$ranges)
    expect_identical(nrow(tuned$performance), nrow(expand.grid(case$ranges)))
    expect_true(all(is.finite(tuned$performance$rmse)))
  }
})

test_that("bad ranges are refused with exact messages", {
  s <- two_species()
  cases <- list(
    list(list(1, 2), "ranges must be a named list of parameter values."),
    list(c(c1 = 1), "ranges must be a named list of parameter values."),
    list(list(c1 = numeric()), "ranges must be a named list of parameter values."),
    list(list(c1 = 1, c1 = 2), "ranges must be a named list of parameter values."),
    list(list(c1 = 1, C = 2, x = 1), "ranges has names that are not arguments of model: C, x."),
    list(list(scale = TRUE), "ranges and ... both set scale.")
  )
  for (case in cases)
    expect_error(tune_svm(twin_svm, s$x, s$y, ranges = case[[1]], folds = 2, scale = TRUE),
                 case[[2]], fixed = TRUE)
  expect_error(tune_svm(fake_model, s$x, s$y), "ranges must be given for a model other than twin_svm or smo_svm.",
               fixed = TRUE)
})

test_that("failed combinations and warnings are kept with their row; all failing is an error", {
  s <- two_species()
  tu <- tune_svm(fake_model, s$x, s$y, ranges = list(a = c(1, 2, 3)), folds = rep(1:4, 25))
  perf <- tu$performance
  expect_identical(perf$error, c(NA, "a = 2 is not allowed", NA))
  expect_true(is.na(perf$accuracy[2]) && is.na(perf$sd[2]))
  expect_false(anyNA(perf$accuracy[-2]))
  expect_identical(perf$warnings[[3]], "a = 3 is shaky")
  expect_identical(lengths(perf$warnings[1:2]), c(0L, 0L))
  expect_output(print(tu), "1 combination failed; the first: a = 2 is not allowed", fixed = TRUE)
  expect_output(print(tu), "1 combination gave warnings", fixed = TRUE)
  # the best of what succeeded, even with a failure among the ranked rows
  expect_equal(tu$best_index, which.max(perf$accuracy))
  expect_error(tune_svm(fake_model, s$x, s$y, ranges = list(a = c(2, 2)), folds = 2),
               "every combination failed; the first error: a = 2 is not allowed", fixed = TRUE)
  # an invalid value of a real model: recorded, the search goes on
  tu <- tune_svm(twin_svm, s$x, s$y, ranges = list(kernel = c("linear", "sigmoid")), folds = 3)
  expect_false(is.na(tu$performance$accuracy[1]))
  expect_identical(tu$performance$error[2],
                   "kernel must be one of \"linear\", \"rbf\", \"poly\", \"radial\", \"polynomial\".")
  # cross_validate has one combination: a failing fold is an error
  expect_error(cross_validate(fake_model, s$x, s$y, folds = rep(c("u", "v"), 50), a = 2),
               "the fit on fold u failed: a = 2 is not allowed", fixed = TRUE)
  cv <- cross_validate(fake_model, s$x, s$y, folds = 2, a = 3)
  expect_identical(cv$warnings, "a = 3 is shaky")
})

test_that("log loss and Brier score the held-out class probabilities", {
  s <- two_species()
  x <- scale(s$x)
  ids <- rep(1:4, 25)
  prob_first <- function(a, rows) plogis(a * x[rows, 1])
  by_hand <- function(a, metric) {
    vapply(1:4, function(f) {
      rows <- which(ids == f)
      p1 <- prob_first(a, rows)
      first <- s$y[rows] == levels(s$y)[1]
      if (metric == "logloss") {
        p <- pmin(pmax(ifelse(first, p1, 1 - p1), 1e-15), 1 - 1e-15)
        -mean(log(p))
      } else {
        mean((p1 - first)^2 + ((1 - p1) - !first)^2)
      }
    }, 0)
  }
  for (metric in c("logloss", "brier")) {
    cv <- cross_validate(fake_model, x, s$y, folds = ids, metric = metric, a = 1.5)
    expect_equal(cv$per_fold$value, by_hand(1.5, metric))
    expect_equal(cv$value, mean(by_hand(1.5, metric)))
    expect_output(print(cv), sprintf("%s %.4f", metric, cv$value), fixed = TRUE)
    tu <- tune_svm(fake_model, x, s$y, ranges = list(a = c(-1, 0.5, 40)), folds = ids,
                   metric = metric)
    expect_equal(tu$performance[[metric]], vapply(c(-1, 0.5, 40), function(a)
      mean(by_hand(a, metric)), 0))
    expect_equal(tu$performance[[paste0(metric, "_sd")]][2], sd(by_hand(0.5, metric)))
    expect_equal(tu$best_index, which.min(tu$performance[[metric]]))  # lower is better
  }
  # a = 40 is nearly certain: its log loss is bounded by the clipping
  expect_lt(max(by_hand(40, "logloss")), -log(1e-15) + 1e-9)
})

test_that("progress is one step per fit", {
  s <- two_species()
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  steps <- 0
  withCallingHandlers(
    tune_svm(twin_svm, s$x, s$y, ranges = list(c1 = c(1, 2, 4)), folds = 4, refit = FALSE),
    progression = function(p) if (identical(p$type, "update")) steps <<- steps + p$amount)
  expect_equal(steps, 12)
})

test_that("two workers give the result of one worker", {
  skip_if_not_installed("parallelly")
  s <- two_species()
  search <- function() {
    set.seed(5)
    tune_svm(smo_svm, s$x, s$y, ranges = list(C = c(0.5, 8), gamma = c(0.1, 1)), folds = 3,
             scale = TRUE, max_passes = 2L)
  }
  # Both runs fit in worker processes: this process may run under valgrind,
  # whose floating point need not match the workers' to the last bit, and
  # SMO's path can turn a last bit into another support vector.
  cl <- parallelly::makeClusterPSOCK(2L, rscript_libs = .libPaths(), verbose = FALSE)
  old <- future::plan(future::cluster, workers = cl[1])
  on.exit({
    future::plan(old)
    parallel::stopCluster(cl)
  })
  one_res <- search()
  set.seed(5)
  cv_one <- cross_validate(smo_svm, Species ~ ., data = s$d, folds = 3, C = 2)
  future::plan(future::cluster, workers = cl)
  par_res <- search()
  set.seed(5)
  cv_par <- cross_validate(smo_svm, Species ~ ., data = s$d, folds = 3, C = 2)
  expect_equal(one_res$shipped$futures, 1)
  expect_equal(par_res$shipped$futures, 2)
  drop_time <- function(p) p[setdiff(names(p), "time")]
  expect_identical(drop_time(par_res$performance), drop_time(one_res$performance))
  # the refit runs here, after the same draws in both searches
  expect_identical(pair_model(par_res$best_model), pair_model(one_res$best_model))
  expect_identical(cv_par$per_fold[-5], cv_one$per_fold[-5])
  expect_identical(cv_par$predicted, cv_one$predicted)
})

test_that("print, summary and plot show the search", {
  s <- two_species()
  ids <- rep(1:3, length.out = 100)
  tu <- tune_svm(twin_svm, s$x, s$y, ranges = list(c1 = c(0.5, 2), gamma = c(0.1, 1),
                                                   eps = c(1e-4, 0.1)),
                 folds = ids, kernel = "rbf", scale = TRUE)
  expect_output(print(tu), "Parameter search for twin_svm: 8 combinations x 3 folds, by accuracy",
                fixed = TRUE)
  expect_output(print(tu), "fixed: kernel = rbf, scale = TRUE", fixed = TRUE)
  b <- tu$performance[tu$best_index, ]
  expect_output(print(tu), sprintf("accuracy %.4f (sd %.4f over folds)", b$accuracy, b$sd),
                fixed = TRUE)
  sm <- summary(tu)
  expect_equal(sm$table$accuracy, sort(tu$performance$accuracy, decreasing = TRUE))
  expect_output(print(sm), "Combinations, best first:", fixed = TRUE)
  cv <- cross_validate(twin_svm, s$x, s$y, folds = ids)
  out <- capture.output(print(cv))
  expect_identical(out[1:3], c(
    "3-fold cross-validation: cross_validate(model = twin_svm, x = s$x, y = s$y, folds = ids)",
    sprintf("  accuracy %.4f (sd %.4f over folds)", cv$accuracy, cv$sd),
    sprintf("  fit time %.4f s per fold (mean)", cv$time)))

  skip_if_not(capabilities("png"), "no PNG device")
  for (params in list(NULL, c("gamma", "eps"), "c1")) {
    path <- tempfile(fileext = ".png")
    grDevices::png(path, width = 400, height = 400)
    expect_identical(plot(tu, params = params), tu)
    grDevices::dev.off()
    expect_gt(file.size(path), 1000)
  }
  expect_error(plot(tu, params = c("c1", "kernel")),
               "params must name one or two numeric parameters that vary: c1, gamma, eps.",
               fixed = TRUE)
  flat <- tune_svm(twin_svm, s$x, s$y, ranges = list(method = c("qp", "ls")), folds = ids)
  expect_error(plot(flat), "plot needs a numeric parameter that varies.", fixed = TRUE)
})
