# The rbf regressors' default gamma: a multiple of 1/p, or the median
# heuristic (bench/regression-cv.R's distance_gamma(): 1 / the median squared distance of
# the standardised training rows), each method at its other defaults, by
# 5-fold CV RMSE over e1071's defaults on the ten study sets and the six
# sets of one to three columns (bench/regression-data.R's study_sets() and
# low_p_sets()), as bench/studies/regression-defaults.R scores them; and
# the median squared distance of every set (the held-out ones too) beside 2p.
#
#   R_LIBS=build/lib Rscript bench/studies/regression-gamma.R
#   KOVRANE_BENCH_WORKERS=n   forked workers over (set, fold) (default 4)
#   KOVRANE_STUDY_REUSE=1     the results of an earlier run (build/regression-gamma.rds)
source(file.path("bench", "common.R"))
source(file.path("bench", "regression-cv.R"))
stopifnot(have("e1071"), have("mlbench"), have("MASS"), have("caret"), have("ggplot2"))
workers <- as.integer(Sys.getenv("KOVRANE_BENCH_WORKERS", "4"))
cat(blas_name(), "\n")
dir.create("build", showWarnings = FALSE)
out_file <- file.path("build", "regression-gamma.rds")
sets <- list(study = lapply(study_sets(), coded), low_p = lapply(low_p_sets(), coded),
             check = lapply(check_sets(), coded))

# each method's other defaults (bench/studies/regression-defaults.md)
others <- list(qp = list(c = 1, epsilon = 0.1, ridge = 0.1, C = NA),
               ls = list(c = 30, epsilon = 0.1, ridge = 1e-4, C = NA),
               smo = list(c = NA, epsilon = 0.1, ridge = NA, C = 4))
rules <- rbind(data.frame(rule = "p", gamma = 1 / 2),
               data.frame(rule = "distance", gamma = c(1 / 2, 1 / sqrt(2), 1, sqrt(2), 2)))
grid <- do.call(rbind, lapply(names(others), function(m)
  cbind(data.frame(method = m, kernel = "rbf", stringsAsFactors = FALSE), rules,
        as.data.frame(others[[m]]))))
grid$rule <- as.character(grid$rule)

reuse <- nzchar(Sys.getenv("KOVRANE_STUDY_REUSE")) && file.exists(out_file)
saved <- if (reuse) readRDS(out_file) else list()
for (s in c("study", "low_p")) if (is.null(saved[[s]])) {
  t0 <- proc.time()[["elapsed"]]
  saved[[s]] <- rmse_table(grid_sse(sets[[s]], settings(grid), workers), sets[[s]])
  saveRDS(saved, out_file)
  cat(sprintf("%s sets: %.0f s\n", s, proc.time()[["elapsed"]] - t0))
}
ratio <- function(s) sweep(saved[[s]]$rmse, 2L, saved[[s]]$e1071, "/")
r_study <- ratio("study")
r_low <- ratio("low_p")
label <- ifelse(grid$rule == "p", sprintf("%s / p", signif(grid$gamma, 3)),
                sprintf("%s / median d^2", signif(grid$gamma, 3)))
cat("\n| method | gamma | study mean (max) | 1 to 3 columns mean (max) | all 16 mean |\n")
cat("|---|---|--:|--:|--:|\n")
for (i in seq_len(nrow(grid)))
  cat(sprintf("| %s | %s | %s (%s) | %s (%s) | %s |\n", grid$method[i], label[i],
              fmt(mean(r_study[i, ])), fmt(max(r_study[i, ])), fmt(mean(r_low[i, ])),
              fmt(max(r_low[i, ])), fmt(mean(c(r_study[i, ], r_low[i, ])))))
cat("\nPer set (RMSE / e1071's):\n\n")
both <- cbind(r_study, r_low)
cat(paste0("| method | gamma | ", paste(colnames(both), collapse = " | "), " |\n"))
cat(paste0("|---|---|", strrep("--:|", ncol(both)), "\n"))
for (i in seq_len(nrow(grid)))
  cat(sprintf("| %s | %s | %s |\n", grid$method[i], label[i], paste(fmt(both[i, ]), collapse = " | ")))
# the median squared distance per set, beside 2p (all rows of each set, standardised)
cat("\n| set | p | 2p | median d^2 |\n|---|--:|--:|--:|\n")
for (s in c("study", "low_p", "check")) for (nm in names(sets[[s]])) {
  x <- sets[[s]][[nm]]$x
  st <- standardise(x, sets[[s]][[nm]]$y)
  cat(sprintf("| %s | %d | %d | %.2f |\n", nm, ncol(x), 2L * ncol(x),
              1 / distance_gamma(scaled_x(x, st))))
}
