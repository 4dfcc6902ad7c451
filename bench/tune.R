# `make bench`, tuning: what the search machinery costs beyond the fits, the
# gain of two workers, and the bytes one search ships.
#
#   R_LIBS=build/lib Rscript bench/tune.R
# Writes build/bench-tune.md.
source(file.path("bench", "common.R"))
library(future)
load_start <- paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")

# 1. Overhead, sequential: a search of 30 combinations x 10 folds of kernel
# twin QP fits on Pima.tr against a bare loop making the same fits and
# predictions on the same folds.
train <- MASS::Pima.tr
x <- as.matrix(train[-8])
y <- train$type
set.seed(1)
folds <- draw_folds(y, 10)
ranges <- list(c1 = 2^seq(-5, 3, 2), gamma = 2^seq(-8, 2, 2) / 7)
grid <- expand.grid(ranges)
bare <- function() {
  for (i in seq_len(nrow(grid))) for (f in 1:10) {
    test <- folds == f
    fit <- twin_svm(x[!test, ], y[!test], kernel = "rbf", scale = TRUE, c1 = grid$c1[i],
                    gamma = grid$gamma[i])
    mean(predict(fit, x[test, ]) == y[test])
  }
}
search <- function() tune_svm(twin_svm, x, y, ranges = ranges, folds = folds, refit = FALSE,
                              kernel = "rbf", scale = TRUE)
plan(sequential)
bare(); invisible(search())  # warm-up
rounds <- 5L
t_bare <- t_search <- numeric(rounds)
for (r in seq_len(rounds)) {  # in turn, so that both see the same load
  t_bare[r] <- system.time(bare())[["elapsed"]]
  t_search[r] <- system.time(res <- search())[["elapsed"]]
}
overhead <- median(t_search) / median(t_bare) - 1
fit_sum <- sum(res$performance$time) * 10

# 2. Two workers against sequential: 8 combinations x 5 folds of kernel twin
# QP fits of about 0.1 s each (simulated data, 600 rows, 10 features).
set.seed(3)
n <- 600L
xs <- matrix(rnorm(n * 10), n)
ys <- factor(ifelse(rowSums(xs[, 1:3]^2) + rnorm(n) > 3, "a", "b"))
set.seed(4)
folds5 <- draw_folds(ys, 5)
ranges8 <- list(c1 = c(0.25, 1, 4, 16), gamma = c(0.02, 0.1))
one_fit <- time_median(twin_svm(xs[folds5 != 1, ], ys[folds5 != 1], kernel = "rbf", c1 = 1,
                                gamma = 0.05, scale = TRUE), times = 3L)
search8 <- function() tune_svm(twin_svm, xs, ys, ranges = ranges8, folds = folds5,
                               refit = FALSE, kernel = "rbf", scale = TRUE)
plan(sequential)
seq_res <- search8()
t_seq <- median(replicate(3, system.time(search8())[["elapsed"]]))
start <- proc.time()[["elapsed"]]
plan(multisession, workers = 2L)
invisible(value(future(NULL)))  # workers up
t_start <- proc.time()[["elapsed"]] - start
par_res <- search8()
t_par <- median(replicate(3, system.time(search8())[["elapsed"]]))
same <- identical(par_res$performance$accuracy, seq_res$performance$accuracy)
# the fits' own times on the workers against in this session: above 1 when
# the cores were busy with other work
inflation <- sum(par_res$performance$time) / sum(seq_res$performance$time)
plan(sequential)
speedup <- t_seq / t_par

# 3. Bytes: what one future carries (the job: data, folds, combinations, fixed
# arguments), against shipping the data with every fit.
bytes <- res$shipped$bytes
per_fit <- length(serialize(list(x, y), NULL)) * nrow(res$performance) * 10

lines <- c(
  sprintf("kovrane tuning benchmark, %s; %s", format(Sys.time(), "%Y-%m-%d %H:%M"), blas_name()),
  sprintf("load average at start: %s, at the end: %s", load_start, paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")),
  "",
  "| measure | value | goal |", "|---|---|---|",
  sprintf("| search of 30 combinations x 10 folds (kernel twin QP, Pima.tr, sequential), median of %d | %.3f s | |",
          rounds, median(t_search)),
  sprintf("| the same fits and predictions in a bare loop | %.3f s (the fits' own times in the last search, summed: %.3f s) | |",
          median(t_bare), fit_sum),
  sprintf("| machinery beyond the fits | %+.1f%% | at most 5%%: %s |", 100 * overhead,
          if (overhead <= 0.05) "met" else "NOT met"),
  sprintf("| one kernel twin QP fit (480 x 10) | %.3f s | about 0.1 s |", one_fit),
  sprintf("| search of 8 combinations x 5 folds, sequential | %.2f s | |", t_seq),
  sprintf("| the same on plan(multisession, workers = 2) | %.2f s (starting the workers: %.1f s more) | |",
          t_par, t_start),
  sprintf("| speed-up of two workers | %.2fx | at least 1.6x: %s |", speedup,
          if (speedup >= 1.6) "met" else "NOT met"),
  sprintf("| same accuracies under both plans | %s | |", same),
  sprintf("| a fit's time on a worker / in this session | %.2f (above 1: the cores were shared with other work) | |",
          inflation),
  sprintf("| bytes one future carries (Pima.tr search) | %.0f kB, once per worker | |", bytes / 1000),
  sprintf("| the data shipped with every fit instead | %.0f kB | |", per_fit / 1000))
cat(lines, sep = "\n")
dir.create("build", showWarnings = FALSE)
writeLines(lines, file.path("build", "bench-tune.md"))
