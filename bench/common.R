# Shared by the bench/ scripts: timing and the BLAS in use.
suppressPackageStartupMessages(library(kovrane))

blas_name <- function() {
  si <- sessionInfo()
  sprintf("BLAS: %s | LAPACK: %s", si$BLAS, La_library())
}

# Median elapsed seconds of `times` runs of expr (after one warm-up).
time_median <- function(expr, times = 5L) {
  f <- eval.parent(substitute(function() expr))
  f()
  median(vapply(seq_len(times), function(i) system.time(f())[["elapsed"]], 0))
}

have <- function(pkg) requireNamespace(pkg, quietly = TRUE)

# A data set of mlbench by name.
mlb <- function(name) {
  e <- new.env()
  utils::data(list = name, package = "mlbench", envir = e)
  e[[name]]
}

# Stratified folds, fixed seed.
folds_of <- function(y, k = 5L) {
  set.seed(1)
  f <- integer(length(y))
  for (l in levels(y)) {
    i <- which(y == l)
    f[i] <- sample(rep_len(sample.int(k), length(i)))
  }
  f
}

# run(set, fold) for each set's folds 1 to 5, on `workers` forked workers;
# the results listed by set, a fold's in fold order.
over_folds <- function(sets, run, workers) {
  tasks <- expand.grid(fold = 1:5, set = names(sets), stringsAsFactors = FALSE)
  one <- function(t) run(tasks$set[t], tasks$fold[t])
  res <- if (workers > 1L) parallel::mclapply(seq_len(nrow(tasks)), one, mc.cores = workers)
         else lapply(seq_len(nrow(tasks)), one)
  stats::setNames(lapply(names(sets), function(s) res[tasks$set == s]), names(sets))
}

# The accuracy over a set from its folds' results (each with its element
# `what` and n, the fold's rows): the folds weighted by their rows.
pooled <- function(r, what) {
  n <- vapply(r, `[[`, 0, "n")
  drop(do.call(cbind, lapply(r, `[[`, what)) %*% n) / sum(n)
}
