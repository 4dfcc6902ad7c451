# tune_grid through the parsnip engine "kovrane" beside parsnip's kernlab engine, on the same
# resamples and the same grid of cost and rbf_sigma: MASS's Pima data (Pima.tr and Pima.te,
# 532 rows, 7 columns), 5-fold cross-validation repeated twice, 16 combinations, sequential.
# Prints a markdown table (and writes build/bench-tidymodels.md): for each engine the
# combination with the best mean roc_auc, its accuracy, and the seconds of the whole search
# (elapsed, and CPU, which a loaded machine inflates less).
# Run: make bench, or R_LIBS=build/lib Rscript bench/tidymodels.R
if (!nzchar(Sys.getenv("TZ"))) Sys.setenv(TZ = "UTC")  # lubridate warns without it here
suppressPackageStartupMessages({
  library(kovrane)
  library(parsnip)
  library(workflows)
  library(tune)
})
pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
set.seed(2024)
folds <- rsample::vfold_cv(pima, v = 5, repeats = 2, strata = type)
p <- ncol(pima) - 1
grid <- expand.grid(cost = 2^c(-2, 0, 2, 4), rbf_sigma = 2^c(-6, -4, -2, 0) / p)
metrics <- yardstick::metric_set(yardstick::accuracy, yardstick::roc_auc)

engines <- list(
  list(label = "kovrane, model = \"ls\" (least-squares twin)", engine = "kovrane",
       args = list(model = "ls")),
  list(label = "kovrane, model = \"qp\" (twin, dual QPs)", engine = "kovrane",
       args = list(model = "qp")),
  list(label = "kovrane, model = \"smo\" (soft-margin SVM)", engine = "kovrane",
       args = list(model = "smo")),
  list(label = "kernlab (ksvm)", engine = "kernlab", args = list())
)

rows <- lapply(engines, function(e) {
  spec <- do.call(set_engine, c(list(svm_rbf(mode = "classification", cost = tune(),
                                             rbf_sigma = tune()), e$engine), e$args))
  wf <- workflow() |> add_formula(type ~ .) |> add_model(spec)
  set.seed(1)
  time <- system.time(res <- tune_grid(wf, resamples = folds, grid = grid, metrics = metrics))
  m <- collect_metrics(res)
  best <- select_best(res, metric = "roc_auc")
  at <- m[m$.config == best$.config, ]
  fmt <- function(metric) {
    r <- at[at$.metric == metric, ]
    sprintf("%.3f (%.3f)", r$mean, r$std_err)
  }
  failures <- sum(vapply(res$.notes, function(n) sum(n$type == "error"), 0))
  data.frame(engine = e$label, roc_auc = fmt("roc_auc"), accuracy = fmt("accuracy"),
             best = sprintf("cost = %g, rbf_sigma = %.4g", best$cost, best$rbf_sigma),
             seconds = sprintf("%.1f", time[["elapsed"]]),
             cpu = sprintf("%.1f", time[["user.self"]] + time[["sys.self"]]), failed = failures)
})
tab <- do.call(rbind, rows)
lines <- c(
  sprintf("Pima (%d rows), 5-fold CV x 2 repeats, %d combinations, %d fits per engine; load average at the start %s",
          nrow(pima), nrow(grid), nrow(grid) * nrow(folds),
          tryCatch(strsplit(readLines("/proc/loadavg"), " ")[[1]][1], error = function(e) "?")),
  "",
  "| engine | roc_auc (std err) | accuracy (std err) | best by roc_auc | search time (s) | CPU time (s) | failed fits |",
  "|---|---|---|---|--:|--:|--:|",
  sprintf("| %s | %s | %s | %s | %s | %s | %d |", tab$engine, tab$roc_auc, tab$accuracy,
          tab$best, tab$seconds, tab$cpu, tab$failed))
writeLines(lines)
dir.create("build", showWarnings = FALSE)
writeLines(lines, "build/bench-tidymodels.md")
