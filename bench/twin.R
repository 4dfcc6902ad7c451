# Kernel twin SVM through its dual QPs, n = 10,000 samples (two classes of
# about 5,000) of 10 features, rbf kernel, a random 10% of the rows as basis:
# kovrane against e1071::svm (libsvm) on the same data and kernel, timed in
# this one process and given as a ratio. Training accuracy is printed as a
# sanity check of both fits.
source(file.path("bench", "common.R"))
n <- 10000; p <- 10; gamma <- 1 / p; cost <- 1; eps <- 1e-4; max_iter <- 1000L; tol <- 1e-5
times <- as.integer(Sys.getenv("KOVRANE_BENCH_TIMES", "3"))

set.seed(1)
y <- sample(c(1, -1), n, replace = TRUE)
x <- matrix(rnorm(n * p), n) + outer(y, seq(0.6, 0, length.out = p))
A <- x[y == 1, , drop = FALSE]
B <- x[y == -1, , drop = FALSE]
basis <- x[sort(sample.int(n, n / 10)), , drop = FALSE]

ours <- function() {
  .Call(getFromNamespace("_kovrane_qptsvm_kernel_cpp", "kovrane"), A, B, basis, "rbf", gamma,
        3L, 0, cost, cost, eps, max_iter, tol)
}

cat(sprintf("kernel twin SVM (dual QPs), rbf, %d + %d samples x %d features, basis %d\n",
            nrow(A), nrow(B), p, nrow(basis)), blas_name(), "\n")
t_ours <- time_median(fit <<- ours(), times)
K <- kernel_matrix(x, basis, "rbf", gamma)
d1 <- abs(K %*% fit$u1 + fit$b1) / fit$norm1
d2 <- abs(K %*% fit$u2 + fit$b2) / fit$norm2
acc_ours <- mean(ifelse(d1 <= d2, 1, -1) == y)
cat(sprintf("%-24s %8.2f s   training accuracy %.3f\n", "kovrane twin (qp)", t_ours, acc_ours))

if (have("e1071")) {
  yf <- factor(y)
  fit_svm <- NULL
  t_svm <- time_median(fit_svm <<- e1071::svm(x, yf, kernel = "radial", gamma = gamma,
                                             cost = cost, scale = FALSE), times)
  acc_svm <- mean(as.character(fitted(fit_svm)) == as.character(yf))
  cat(sprintf("%-24s %8.2f s   training accuracy %.3f\n", "e1071::svm", t_svm, acc_svm))
  cat(sprintf("ratio kovrane / e1071 = %.2f\n", t_ours / t_svm))
} else {
  cat("e1071 not installed: skipped\n")
}
