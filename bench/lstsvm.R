# Linear least-squares twin SVM, nA = nB = 100,000 rows of 50 features:
# kovrane against base R's closed form (crossprod of the augmented matrices,
# formed once and shared, then two solve()s). Time as a ratio in this
# process; peak memory as the rise of VmHWM (peak resident set) over the
# inputs alone, each method in its own child process so neither inherits
# the other's high-water mark.
n <- 1e5; d <- 50; c1 <- 1; c2 <- 0.5; eps <- 1e-4

# Inputs generated in place (dim<- on a fresh vector, no matrix() copy), so
# the high-water mark before a method runs is the inputs and R itself.
make_data <- function() {
  set.seed(1)
  A <- rnorm(n * d); dim(A) <- c(n, d)
  B <- rnorm(n * d, mean = 0.5); dim(B) <- c(n, d)
  list(A = A, B = B)
}

base_r <- function(A, B, c1, c2, eps) {
  H <- cbind(A, 1); G <- cbind(B, 1)
  HH <- crossprod(H); GG <- crossprod(G); I <- diag(ncol(H))
  z1 <- solve(HH + c1 * GG + eps * I, -c1 * crossprod(G, rep(1, nrow(G))))
  z2 <- solve(GG + c2 * HH + eps * I, c2 * crossprod(H, rep(1, nrow(H))))
  list(z1 = z1, z2 = z2)
}

ours <- function(A, B, c1, c2, eps) {
  .Call(getFromNamespace("_kovrane_lstsvm_linear_cpp", "kovrane"), A, B, c1, c2, eps)
}

vm_hwm_mb <- function() {
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) && args[[1]] == "--child") {
  suppressPackageStartupMessages(library(kovrane))
  x <- make_data()
  invisible(gc())
  before <- vm_hwm_mb()
  f <- if (args[[2]] == "ours") ours else base_r
  res <- f(x$A, x$B, c1, c2, eps)
  cat(sprintf("%.1f %.1f\n", before, vm_hwm_mb()))
  quit(save = "no")
}

source(file.path("bench", "common.R"))
x <- make_data()
cat("linear least-squares twin SVM,", n, "+", n, "rows x", d, "features\n", blas_name(), "\n")

r_ours <- ours(x$A, x$B, c1, c2, eps)
r_base <- base_r(x$A, x$B, c1, c2, eps)
cat(sprintf("max |difference| of the plane vectors: %.2e\n",
            max(abs(c(r_ours$w1, r_ours$b1) - r_base$z1), abs(c(r_ours$w2, r_ours$b2) - r_base$z2))))

t_ours <- time_median(ours(x$A, x$B, c1, c2, eps), times = 5L)
t_base <- time_median(base_r(x$A, x$B, c1, c2, eps), times = 5L)
cat(sprintf("%-34s %8.3f s\n", "kovrane lstsvm_linear_cpp", t_ours))
cat(sprintf("%-34s %8.3f s   base R / ours = %.2f\n", "base R crossprod + 2 solve()", t_base,
            t_base / t_ours))

script <- normalizePath(file.path("bench", "lstsvm.R"))
inputs_mb <- 2 * n * d * 8 / 2^20
cat(sprintf("peak memory (VmHWM, separate child processes; inputs %.1f MB):\n", inputs_mb))
for (m in c("ours", "base")) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), "--child", m),
                 stdout = TRUE)
  hwm <- as.numeric(strsplit(tail(out, 1), " ")[[1]])
  cat(sprintf("  %-6s peak %7.1f MB, %6.1f MB above the inputs' high-water mark\n", m, hwm[2],
              hwm[2] - hwm[1]))
}
