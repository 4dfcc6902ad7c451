# Regression accuracy beside e1071: 5-fold CV RMSE of twin_svm(method =
# "qp"), twin_svm(method = "ls") (both kernel = "rbf", every other argument
# at its default) and smo_svm() at their defaults, beside e1071::svm's
# eps-regression at its defaults, on the ten sets that the defaults study did
# not use (bench/regression-data.R's check_sets()); per set the RMSE over
# e1071's, and each model's mean ratio. Then tuned: in each outer fold
# tune_svm() with its default grid (5 inner folds) beside e1071::tune over
# cost x gamma (5 inner folds, a grid of about the same size), the tuned
# models' RMSE on the outer fold.
#
#   R_LIBS=build/lib Rscript bench/regression.R           defaults and tuned
#   KOVRANE_BENCH_SETS=study  the study's own sets (study_sets()) instead
#   KOVRANE_BENCH_SETS=fresh  the thirteen fresh sets (fresh_sets()) instead
#   KOVRANE_BENCH_TUNED=0     the defaults alone
#   KOVRANE_BENCH_GRID=study  tune the rbf twins over the grids first tried around
#                             the study's defaults (study_ranges() below; tune_svm()'s
#                             regression grids now come from
#                             bench/studies/regression-grids.R)
#   KOVRANE_BENCH_GRID=former tune over the regression grids tune_svm() had before
#                             bench/studies/regression-grids.R (former_ranges() below)
#   KOVRANE_BENCH_GRID=pool   tune over the grids bench/studies/regression-grids.R chose on
#                             the pool of 26 sets (KOVRANE_GRID_SETS=pool; read from
#                             build/regression-grids-pool.rds)
#   KOVRANE_BENCH_WORKERS=n   forked workers over (set, fold) (default 4)
# Tables to build/bench-regression-<sets>[-grid].md (and stdout).
source(file.path("bench", "common.R"))
source(file.path("bench", "regression-cv.R"))
stopifnot(have("e1071"))
workers <- as.integer(Sys.getenv("KOVRANE_BENCH_WORKERS", "4"))
which_sets <- Sys.getenv("KOVRANE_BENCH_SETS", "check")
tuned <- Sys.getenv("KOVRANE_BENCH_TUNED", "1") != "0"
sets <- lapply(switch(which_sets, study = study_sets(), fresh = fresh_sets(), check_sets()), coded)
future::plan(future::sequential)

models <- list(
  `twin qp` = function(x, y, xt) predict(twin_svm(x, y, method = "qp", kernel = "rbf"), xt),
  `twin ls` = function(x, y, xt) predict(twin_svm(x, y, method = "ls", kernel = "rbf"), xt),
  smo = function(x, y, xt) predict(smo_svm(x, y), xt),
  e1071 = function(x, y, xt) e1071_predict(x, y, xt))
# Grids tried around the regression defaults, for the rbf twins: 30
# combinations each, gamma from 1/(8p) to 2/p, and the regulariser that the study found
# to matter (the dual QPs' ridge eps with c1 at two values; the least-squares
# penalty c1, whose ridge is 1/c1).
study_ranges <- function(method, p) {
  if (method == "qp") list(c1 = c(0.3, 3), gamma = 2^(-3:1) / p, eps = c(0.01, 0.1, 1))
  else list(c1 = c(1, 3, 10, 30, 100, 1000), gamma = 2^(-3:1) / p)
}
# tune_svm()'s regression grids before bench/studies/regression-grids.R:
# the dual QPs and SMO over the classifiers' grids, the least-squares twin
# over a first grid of its own.
former_ranges <- function(method, p) switch(method,
  qp = list(c1 = 2^c(-3, 1), gamma = 2^seq(-6, 2, 2) / p, eps = 2^c(-13, -7, -1)),
  ls = list(c1 = c(1, 3, 10, 30, 100, 1000), gamma = 2^(-3:1) / p),
  smo = list(C = 2^c(-1, 1, 3, 5), gamma = 2^c(-4, -2, 0) / p))
# The grids chosen on the pool (gamma as a multiple of 1/p; the regulariser
# of each method: the dual QPs' c1 and eps, the least-squares c1, SMO's C).
pool_ranges <- function(method, p) {
  g <- readRDS(file.path("build", "regression-grids-pool.rds"))$best_grids[[method]]
  switch(method, qp = list(c1 = g$c1, gamma = g$gamma / p, eps = g$reg),
         ls = list(c1 = g$reg, gamma = g$gamma / p), smo = list(C = g$reg, gamma = g$gamma / p))
}
grid <- Sys.getenv("KOVRANE_BENCH_GRID", "default")
ranges_of <- function(method, p) switch(grid, study = if (method != "smo") study_ranges(method, p),
                                        former = former_ranges(method, p),
                                        pool = pool_ranges(method, p), NULL)
twin_tuned <- function(method) function(x, y, xt) {
  predict(tune_svm(twin_svm, x, y, ranges = ranges_of(method, ncol(x)), folds = 5,
                   method = method, kernel = "rbf"), xt)
}
tuned_models <- list(
  `twin qp` = twin_tuned("qp"),
  `twin ls` = twin_tuned("ls"),
  smo = function(x, y, xt) predict(tune_svm(smo_svm, x, y, ranges = ranges_of("smo", ncol(x)),
                                            folds = 5), xt),
  e1071 = function(x, y, xt) {
    p <- ncol(x)
    t <- e1071::tune(e1071::svm, x, y, ranges = list(cost = 2^c(-2, 0, 2, 4, 6),
                                                     gamma = 2^c(-6, -4, -2, 0, 2) / p),
                     tunecontrol = e1071::tune.control(cross = 5))
    stats::predict(t$best.model, xt)
  })

# Squared errors and seconds of each model on each (set, fold).
run_models <- function(models) {
  tasks <- expand.grid(fold = 1:5, set = names(sets), stringsAsFactors = FALSE)
  one <- function(t) {
    x <- sets[[tasks$set[t]]]$x
    y <- sets[[tasks$set[t]]]$y
    tr <- reg_folds(nrow(x)) != tasks$fold[t]
    r <- lapply(models, function(f) {
      # each model from the same seed: e1071::tune's folds (and every other
      # draw) do not depend on what the models before it drew
      set.seed(100 + tasks$fold[t])
      s <- system.time(pred <- tryCatch(suppressWarnings(
        f(x[tr, , drop = FALSE], y[tr], x[!tr, , drop = FALSE])),
        error = function(e) { message(tasks$set[t], ": ", conditionMessage(e)); NA }))
      c(sse = sum((pred - y[!tr])^2), s = s[["elapsed"]])
    })
    list(set = tasks$set[t], n = sum(!tr), r = r)
  }
  res <- parallel::mclapply(seq_len(nrow(tasks)), one, mc.cores = workers,
                            mc.preschedule = FALSE)
  rmse <- vapply(names(sets), function(s) {
    rr <- Filter(function(t) identical(t$set, s), res)
    n <- sum(vapply(rr, `[[`, 0, "n"))
    vapply(names(models), function(m) sqrt(sum(vapply(rr, function(t) t$r[[m]][["sse"]], 0)) / n),
           0)
  }, numeric(length(models)))
  secs <- vapply(names(sets), function(s) {
    rr <- Filter(function(t) identical(t$set, s), res)
    vapply(names(models), function(m) sum(vapply(rr, function(t) t$r[[m]][["s"]], 0)), 0)
  }, numeric(length(models)))
  list(rmse = rmse, secs = secs)
}

table_of <- function(r, title) {
  ratio <- sweep(r$rmse[-nrow(r$rmse), , drop = FALSE], 2L, r$rmse["e1071", ], "/")
  lines <- c(paste0("### ", title), "",
             paste0("| set | n | p | e1071 RMSE | ",
                    paste(rownames(ratio), "/ e1071", collapse = " | "), " |"),
             paste0("|---|--:|--:|--:|", strrep("--:|", nrow(ratio))))
  for (s in colnames(ratio))
    lines <- c(lines, sprintf("| %s | %d | %d | %s | %s |", s, nrow(sets[[s]]$x),
                              ncol(sets[[s]]$x), signif(r$rmse["e1071", s], 4),
                              paste(fmt(ratio[, s]), collapse = " | ")))
  lines <- c(lines, sprintf("| **mean ratio** | | | | %s |",
                            paste(fmt(rowMeans(ratio)), collapse = " | ")),
             sprintf("| largest ratio | | | | %s |",
                     paste(fmt(apply(ratio, 1L, max)), collapse = " | ")),
             sprintf("| sets no worse than e1071 | | | | %s |",
                     paste(rowSums(ratio <= 1), collapse = " | ")),
             sprintf("| seconds, all folds | | | %.1f | %s |", sum(r$secs["e1071", ]),
                     paste(sprintf("%.1f", rowSums(r$secs[-nrow(r$secs), , drop = FALSE])),
                           collapse = " | ")), "")
  lines
}

md <- c(blas_name(), "", sprintf("Sets: %s; %d workers; load average at the start: %s", which_sets,
                                 workers, readLines("/proc/loadavg")), "")
at_defaults <- run_models(models)
md <- c(md, table_of(at_defaults, "At the defaults: 5-fold CV RMSE over e1071's"))
cat(md, sep = "\n")
if (tuned) {
  tn <- run_models(tuned_models)
  more <- table_of(tn, sprintf("Tuned (%s; e1071::tune over cost x gamma)",
                               switch(grid, study = "the twins over study_ranges()",
                                      former = "the former grids, former_ranges()",
                                      pool = "the grids chosen on the pool, pool_ranges()",
                                      "tune_svm's default grid")))
  better <- sweep(tn$rmse, 2L, at_defaults$rmse["e1071", ], "/")
  more <- c(more, "Tuned RMSE over e1071's at its defaults:", "",
            paste0("| set | ", paste(rownames(better), collapse = " | "), " |"),
            paste0("|---|", strrep("--:|", nrow(better))),
            vapply(colnames(better), function(s) sprintf("| %s | %s |", s,
                                                          paste(fmt(better[, s]), collapse = " | ")),
                   ""), "")
  cat(more, sep = "\n")
  md <- c(md, more)
}
md <- c(md, sprintf("Load average at the end: %s", readLines("/proc/loadavg")))
dir.create("build", showWarnings = FALSE)
tag <- paste0(which_sets, if (tuned && grid != "default") paste0("-", grid))
writeLines(md, file.path("build", paste0("bench-regression-", tag, ".md")))
saveRDS(list(defaults = at_defaults, tuned = if (tuned) tn), file.path("build",
        paste0("bench-regression-", tag, ".rds")))
