# rbf kernel matrix, 3000 x 3000 from 50 columns: kovrane against the bare
# BLAS product it is built on, and against kernlab when installed.
source(file.path("bench", "common.R"))
set.seed(1)
n <- 3000; p <- 50; gamma <- 1 / p
X <- matrix(rnorm(n * p), n)
Y <- matrix(rnorm(n * p), n)

cat("kernel matrix, rbf,", n, "x", n, "from", p, "columns\n", blas_name(), "\n")
t_ours <- time_median(kernel_matrix(X, Y, "rbf", gamma))
t_blas <- time_median(tcrossprod(X, Y))
cat(sprintf("%-28s %8.3f s\n", "kovrane::kernel_matrix", t_ours))
cat(sprintf("%-28s %8.3f s   ours / BLAS = %.2f\n", "tcrossprod(X, Y)", t_blas, t_ours / t_blas))
if (have("kernlab")) {
  k <- kernlab::rbfdot(sigma = gamma)
  t_kl <- time_median(kernlab::kernelMatrix(k, X, Y), times = 3L)
  cat(sprintf("%-28s %8.3f s   kernlab / ours = %.2f\n", "kernlab::kernelMatrix", t_kl,
              t_kl / t_ours))
} else {
  cat("kernlab not installed: skipped\n")
}
