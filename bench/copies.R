# The R layer's copies of a large x: the linear least-squares twin through
# twin_svm() at n = 10,000,000 rows of 20 features (1.6 GB of doubles),
# scaled, with its fitted classes. Reports the peak resident set against the
# input's size (goal: at most 3x) and where the time goes.
#
#   R_LIBS=build/lib Rscript bench/copies.R [n]      (make bench runs it)
suppressPackageStartupMessages(library(kovrane))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.numeric(args[[1]]) else 1e7
d <- 20
hwm_mb <- function() {
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", readLines("/proc/self/status"), value = TRUE))) / 1024
}
set.seed(1)
x <- rnorm(n * d)
dim(x) <- c(n, d)
y <- rep(c(1L, 2L), length.out = n)
x[y == 2L, 1L] <- x[y == 2L, 1L] + 1
input_mb <- 8 * n * d / 2^20
invisible(gc())
before <- hwm_mb()
secs <- system.time(fit <- twin_svm(x, y, method = "ls"))[["elapsed"]]
peak <- hwm_mb()
cat(sprintf(paste0("linear least-squares twin, n = %g, d = %d, scaled: input %.0f MB; ",
                   "peak resident %.0f MB = %.2fx the input (goal at most 3x: %s); ",
                   "%.0f MB above the resident size before the call; %.1f s in twin_svm(), ",
                   "%.1f s of it in the routine\n"),
            n, d, input_mb, peak, peak / input_mb, if (peak / input_mb <= 3) "met" else "NOT met",
            peak - before, secs, fit$time))
