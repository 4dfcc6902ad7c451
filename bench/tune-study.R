# The study behind tune_svm()'s default grids: each model searched over a
# wide grid by 5-fold cross-validation on binary data sets (scaled columns),
# then every small sub-grid scored by how much accuracy it gives up against
# the wide grid's best, data set by data set (the same folds, so a sub-grid's
# score is read off the wide table).
#
#   R_LIBS=build/lib Rscript bench/tune-study.R [WORKERS]    (default 2)
suppressPackageStartupMessages(library(kovrane))
args <- commandArgs(trailingOnly = TRUE)
workers <- if (length(args)) as.integer(args[[1]]) else 2L
future::plan(future::multisession, workers = workers)

take <- function(d, n = 300L) { set.seed(7); d[sort(sample.int(nrow(d), min(n, nrow(d)))), ] }
sim <- function(n = 300L) {
  set.seed(11)
  x <- matrix(rnorm(n * 6), n)
  cls <- ifelse(x[, 1]^2 + x[, 2]^2 + 0.5 * x[, 3] + rnorm(n, sd = 0.5) > 1.6, "out", "in")
  data.frame(x * rep(c(1, 10, 0.1, 1, 5, 1), each = n), cls = factor(cls))
}
pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
biopsy <- na.omit(MASS::biopsy[-1])
crabs <- MASS::crabs[c("sex", "FL", "RW", "CL", "CW", "BD")]
sets <- list(
  Pima = list(f = type ~ ., d = take(pima)),
  biopsy = list(f = class ~ ., d = take(biopsy)),
  crabs = list(f = sex ~ ., d = crabs),
  simulated = list(f = cls ~ ., d = sim())
)

wide <- list(
  "twin qp, rbf" = list(model = twin_svm, fixed = list(method = "qp", kernel = "rbf"),
                        ranges = list(c1 = 2^seq(-7, 5, 2), gamma = 2^seq(-6, 2, 2),
                                      eps = 2^seq(-13, -1, 3))),
  "twin ls, rbf" = list(model = twin_svm, fixed = list(method = "ls", kernel = "rbf"),
                        ranges = list(c1 = 2^seq(-7, 5, 2), gamma = 2^seq(-6, 2, 2),
                                      eps = 2^seq(-13, -1, 3))),
  "twin qp, linear" = list(model = twin_svm, fixed = list(method = "qp", kernel = "linear"),
                           ranges = list(c1 = 2^seq(-11, 9, 1))),
  "SMO, rbf" = list(model = smo_svm, fixed = list(kernel = "rbf"),
                    ranges = list(C = 2^seq(-3, 9, 2), gamma = 2^seq(-6, 2, 2)))
)

results <- list()
for (m in names(wide)) for (s in names(sets)) {
  w <- wide[[m]]; d <- sets[[s]]
  p <- ncol(model.matrix(d$f, d$d)) - 1L
  r <- w$ranges
  if (!is.null(r$gamma)) r$gamma <- r$gamma / p   # gamma as multiples of 1/p
  set.seed(1)
  secs <- system.time(tu <- do.call(tune_svm, c(list(w$model, d$f, data = d$d, ranges = r,
                                                     folds = 5, refit = FALSE, scale = TRUE),
                                                w$fixed)))[["elapsed"]]
  perf <- tu$performance
  if (!is.null(perf$gamma)) perf$gamma <- perf$gamma * p
  cat(sprintf("%-16s %-10s %3d combinations, %.0f s, best %.3f, defaults-free median %.3f\n",
              m, s, nrow(perf), secs, max(perf$accuracy, na.rm = TRUE),
              median(perf$accuracy, na.rm = TRUE)))
  results[[m]][[s]] <- perf
}
saveRDS(results, "build/tune-study.rds")

# A sub-grid's regret on one data set: the wide best minus the sub-grid's best.
regret <- function(perf, sub) {
  keep <- Reduce(`&`, Map(function(n, v) perf[[n]] %in% v, names(sub), sub))
  max(perf$accuracy, na.rm = TRUE) - max(perf$accuracy[keep], na.rm = TRUE)
}
choose <- function(tabs, ranges, sizes) {
  subs <- Map(function(v, k) combn(v, k, simplify = FALSE), ranges, sizes)
  grid <- expand.grid(lapply(subs, seq_along))
  score <- t(apply(grid, 1, function(g) {
    sub <- Map(function(s, i) s[[i]], subs, g)
    reg <- vapply(tabs, regret, 0, sub = sub)
    c(mean = mean(reg), max = max(reg))
  }))
  best <- order(score[, "max"], score[, "mean"])[1:3]
  lapply(best, function(b) list(grid = Map(function(s, i) log2(s[[i]]), subs, grid[b, ]),
                                mean_regret = score[b, "mean"], max_regret = score[b, "max"]))
}
cat("\nBest small grids (log2 values; gamma in multiples of 1/p), regret = wide best - grid best:\n")
both <- c(results[["twin qp, rbf"]], results[["twin ls, rbf"]])
for (sizes in list(c(3, 3, 3), c(3, 3, 2), c(4, 3, 1))) {
  cat(sprintf("twin rbf (qp and ls), %s values:\n", paste(sizes, collapse = " x ")))
  for (g in choose(both, wide[["twin qp, rbf"]]$ranges |> lapply(log2) |> lapply(function(v) 2^v) |>
                   (\(r) { r$gamma <- 2^seq(-6, 2, 2); r })(), sizes))
    cat(sprintf("  c1 %s | gamma %s | eps %s: mean regret %.3f, max %.3f\n",
                paste(g$grid$c1, collapse = ","), paste(g$grid$gamma, collapse = ","),
                paste(g$grid$eps, collapse = ","), g$mean_regret, g$max_regret))
}
cat("SMO rbf, 4 x 3 values:\n")
for (g in choose(results[["SMO, rbf"]], list(C = 2^seq(-3, 9, 2), gamma = 2^seq(-6, 2, 2)), c(4, 3)))
  cat(sprintf("  C %s | gamma %s: mean regret %.3f, max %.3f\n", paste(g$grid$C, collapse = ","),
              paste(g$grid$gamma, collapse = ","), g$mean_regret, g$max_regret))
cat("twin qp linear, c1 alone:\n")
for (k in c(5, 7)) for (g in choose(results[["twin qp, linear"]], list(c1 = 2^seq(-11, 9, 1)), k)[1])
  cat(sprintf("  %d values, c1 %s: mean regret %.3f, max %.3f\n", k, paste(g$grid$c1, collapse = ","),
              g$mean_regret, g$max_regret))
