# The study behind tune_svm()'s default grids: each model searched over a
# wide grid by 5-fold cross-validation on binary data sets (scaled columns),
# then every small sub-grid scored by how much accuracy it gives up against
# the wide grid's best, data set by data set (the same folds, so a sub-grid's
# score is read off the wide table).
#
#   R_LIBS=build/lib Rscript bench/studies/tune-study.R [WORKERS]    (default 2)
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

# A sub-grid's regret on one data set: the wide best minus the sub-grid's best
# (gamma in multiples of 1/p, compared on log2 values).
regret <- function(perf, sub) {
  keep <- Reduce(`&`, Map(function(n, v) round(log2(perf[[n]]), 6) %in% round(log2(v), 6),
                          names(sub), sub))
  max(perf$accuracy, na.rm = TRUE) - max(perf$accuracy[keep], na.rm = TRUE)
}
show <- function(tabs, sub, label) {
  r <- vapply(tabs, regret, 0, sub = sub)
  cat(sprintf("  %-52s %2d: %s  mean %.3f, max %.3f\n", label, prod(lengths(sub)),
              paste(sprintf("%.3f", r), collapse = " "), mean(r), max(r)))
}
lab <- function(sub) paste(names(sub), vapply(sub, function(v) paste(log2(v), collapse = ","), ""),
                           collapse = " | ")
# The default grids as tune_svm() makes them, gamma in multiples of 1/p.
default_grid <- function(model, kernel) {
  g <- kovrane:::default_ranges(model, list(kernel = kernel), 1)
  g
}

cat("\nRegret of sub-grids (log2 values; gamma in multiples of 1/p), per data set",
    "(twin rbf: qp on the four sets, then ls):\n")
both <- c(results[["twin qp, rbf"]], results[["twin ls, rbf"]])
candidates <- list(
  list(c1 = 2^c(-5, -1, 3), gamma = 2^c(-6, -4, -2), eps = 2^c(-13, -7, -1)),
  list(c1 = 2^c(-5, -1, 3), gamma = 2^c(-6, -2, 2), eps = 2^c(-13, -7, -1)),
  list(c1 = 2^c(-5, -1, 3), gamma = 2^seq(-6, 2, 2), eps = 2^-10),
  list(c1 = 2^c(-5, -1, 3), gamma = 2^seq(-6, 2, 2), eps = 2^c(-13, -7)),
  default_grid(twin_svm, "rbf"))
for (sub in candidates) show(both, sub, lab(sub))
cat("SMO rbf:\n")
for (sub in list(list(C = 2^c(-1, 1, 3, 5), gamma = 2^c(-6, -4, -2)), default_grid(smo_svm, "rbf")))
  show(results[["SMO, rbf"]], sub, lab(sub))
cat("twin qp linear:\n")
for (sub in list(list(c1 = 2^seq(-7, 5, 2)), default_grid(twin_svm, "linear")))
  show(results[["twin qp, linear"]], sub, lab(sub))
