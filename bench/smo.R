# SMO trainer, n = 5000 samples of 10 features, rbf kernel (gamma 1/10), C = 1,
# tol 1e-3, max_passes 5: kovrane against e1071::svm (libsvm) with the same
# kernel and cost on the same data, when installed. Two label rules: a clean
# linear one and a noisy interaction.
source(file.path("bench", "common.R"))
smo_cpp <- get("_kovrane_smo_cpp", envir = asNamespace("kovrane"))

set.seed(1)
n <- 5000; p <- 10; gamma <- 1 / p; C <- 1
X <- matrix(rnorm(n * p), n)
labels <- list(
  "linear rule" = ifelse(rowSums(X[, 1:3]) > 0, 1, -1),
  "noisy interaction" = ifelse(X[, 1] * X[, 2] + 0.5 * X[, 3] + 0.3 * rnorm(n) > 0, 1, -1)
)

# Peak resident memory of this process, in MB (Linux only).
peak_mb <- function() {
  f <- "/proc/self/status"
  if (!file.exists(f)) return(NA_real_)
  line <- grep("^VmHWM:", readLines(f), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

cat("SMO, rbf, n =", n, "p =", p, "C =", C, "tol 1e-3, max_passes 5\n", blas_name(), "\n")
cat("n x n kernel matrix:", round(8 * n^2 / 2^20), "MB\n")
for (rule in names(labels)) {
  y <- labels[[rule]]
  cat("\n", rule, ": ", sum(y > 0), " positive, ", sum(y < 0), " negative\n", sep = "")
  before <- peak_mb()
  set.seed(2)
  # one run: a fit takes seconds, far above the timer's resolution
  t_ours <- system.time(fit <- .Call(smo_cpp, X, y, C, "rbf", gamma, 3L, 0, 1e-3, 5L,
                                     100000L))[["elapsed"]]
  grow <- peak_mb() - before
  f <- drop(kernel_matrix(X, fit$support_vectors, "rbf", gamma) %*%
            (fit$support_alpha * fit$support_y)) + fit$b
  cat(sprintf("%-12s %8.3f s  sweeps %d (%.1f ms each), support vectors %d, training accuracy %.3f\n",
              "kovrane", t_ours, fit$iterations, 1000 * t_ours / fit$iterations,
              nrow(fit$support_indices), mean(sign(f) == y)))
  if (rule == names(labels)[1] && !is.na(grow))
    cat(sprintf("%-12s peak memory grew by %.0f MB during the first fit\n", "", grow))
  if (have("e1071")) {
    yf <- factor(y)
    fit_e1071 <- function() e1071::svm(X, yf, type = "C-classification", kernel = "radial",
                                       gamma = gamma, cost = C, tolerance = 1e-3,
                                       scale = FALSE)
    m <- fit_e1071()
    t_e <- time_median(fit_e1071(), times = 3L)
    cat(sprintf("%-12s %8.3f s  support vectors %d, training accuracy %.3f\n", "e1071::svm",
                t_e, m$tot.nSV, mean(as.character(fitted(m)) == as.character(yf))))
    cat(sprintf("ratio kovrane / e1071 = %.1f\n", t_ours / t_e))
  } else {
    cat("e1071 not installed: skipped\n")
  }
}
