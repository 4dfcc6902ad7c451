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
