# Should the least-squares twin's penalty c1 grow with the training rows n?
# Its system is (G'G + D / c1 + eps I) z = G'y: G'G grows with n, the ridge
# 1/c1 does not, so a fixed c1 regularises a large set less than a small
# one only relative to its data. The rbf least-squares twin at its other
# defaults (gamma = 1/(2p), eps = 1e-4) with c1 = k n for a few k, and
# max(30, n / 10), beside the fixed c1 = 30, by 5-fold CV RMSE over e1071's defaults on the ten
# study sets (bench/regression-data.R's study_sets(); 89 to 800 training
# rows), as bench/studies/regression-defaults.R scores them.
#
#   R_LIBS=build/lib Rscript bench/studies/regression-ridge-n.R
#   KOVRANE_BENCH_WORKERS=n   forked workers over (set, fold) (default 4)
source(file.path("bench", "common.R"))
source(file.path("bench", "regression-cv.R"))
stopifnot(have("e1071"), have("mlbench"), have("MASS"), have("caret"), have("ggplot2"))
workers <- as.integer(Sys.getenv("KOVRANE_BENCH_WORKERS", "4"))
cat(blas_name(), "\n")
study <- lapply(study_sets(), coded)
# a setting's c1 per training row (c_per_row) is multiplied by the fold's
# rows, and kept at least c (when given): native_predict() does it
k <- c(0.01, 0.03, 0.1, 0.3, 1)
grid <- data.frame(method = "ls", kernel = "rbf", c = c(30, rep(NA, length(k)), 30),
                   c_per_row = c(NA, k, 0.1), gamma = 1 / 2, epsilon = 0.1, ridge = 1e-4,
                   stringsAsFactors = FALSE)
tab <- rmse_table(grid_sse(study, settings(grid), workers), study)
ratio <- sweep(tab$rmse, 2L, tab$e1071, "/")
cat(sprintf("training rows per set: %s\n\n", paste(sprintf("%s %d", names(study),
    vapply(study, function(s) as.integer(round(0.8 * nrow(s$x))), 0L)), collapse = ", ")))
md_table(data.frame(c1 = ifelse(is.na(grid$c_per_row), "30",
                           ifelse(is.na(grid$c), paste(grid$c_per_row, "n"),
                                  sprintf("max(%g, %g n)", grid$c, grid$c_per_row))),
                    mean = fmt(rowMeans(ratio)), max = fmt(apply(ratio, 1L, max)),
                    lapply(as.data.frame(ratio), fmt), check.names = FALSE))
