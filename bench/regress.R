# The native regressors (native_regress: twin SVR by its dual QPs, the
# regularised least-squares regressor, epsilon-SVR by SMO) on n samples of 4
# features, y = sin(2 x1) + x2^2 / 2 + noise, standardised; rbf kernel
# (gamma 1/4), a basis of min(n, 500) rows for the twins. Time, sweeps and
# the held-out RMSE beside e1071's and kernlab's epsilon-SVR with the same
# gamma, cost and epsilon, when installed.
#
#   R_LIBS=build/lib Rscript bench/regress.R [n ...]   (default 1000 4000)
source(file.path("bench", "common.R"))

sizes <- as.integer(commandArgs(trailingOnly = TRUE))
if (!length(sizes)) sizes <- c(1000L, 4000L)
gamma <- 0.25; cost <- 1; epsilon <- 0.1
cat("regression, rbf (gamma", gamma, "), C = c1 = c2 =", cost, ", epsilon", epsilon, "\n",
    blas_name(), "\n")

for (n in sizes) {
  set.seed(1)
  make <- function(m) {
    x <- matrix(rnorm(m * 4), m)
    list(x = x, y = sin(2 * x[, 1]) + x[, 2]^2 / 2 + 0.2 * rnorm(m))
  }
  train <- make(n); test <- make(2000)
  mu <- mean(train$y); s <- sd(train$y)
  y <- (train$y - mu) / s
  basis <- train$x[seq_len(min(n, 500)), , drop = FALSE]
  rmse <- function(f) sqrt(mean((f * s + mu - test$y)^2))
  job <- list(x = train$x, y = y, s = rep(1, n), kernel = "rbf", gamma = gamma, degree = 3L,
              coef0 = 0, basis = basis, c1 = cost, c2 = cost, epsilon1 = epsilon,
              epsilon2 = epsilon, eps = 1e-4, max_iter = 1000L, tol = 1e-6, C = cost,
              epsilon = epsilon, max_passes = 5L, fitted = FALSE)
  cat(sprintf("\nn = %d\n", n))
  for (method in c("qp", "ls", "smo")) {
    job$method <- method
    if (method == "smo") { job$tol <- 1e-3; job$max_iter <- 100000L }
    set.seed(2)
    t <- system.time(f <- kovrane:::native_regress(job))[["elapsed"]]
    pred <- if (method == "smo") {
      drop(kernel_matrix(test$x, f$support_vectors, "rbf", gamma) %*% f$support_coef) + f$b
    } else {
      K <- kernel_matrix(test$x, basis, "rbf", gamma)
      (drop(K %*% f$u1) + f$b1 + drop(K %*% f$u2) + f$b2) / 2
    }
    cat(sprintf("%-14s %8.3f s  sweeps %-11s test RMSE %.4f%s\n", paste("kovrane", method), t,
                paste(f$iterations, collapse = "+"), rmse(pred),
                if (method == "smo") sprintf(", %d support vectors", length(f$support_coef))
                else ""))
  }
  if (have("e1071")) {
    t <- system.time(m <- e1071::svm(train$x, y, type = "eps-regression", kernel = "radial",
                                     gamma = gamma, cost = cost, epsilon = epsilon,
                                     scale = FALSE))[["elapsed"]]
    cat(sprintf("%-14s %8.3f s  %-18s test RMSE %.4f, %d support vectors\n", "e1071::svm", t,
                "", rmse(predict(m, test$x)), m$tot.nSV))
  }
  if (have("kernlab")) {
    t <- system.time(m <- kernlab::ksvm(train$x, y, type = "eps-svr", kernel = "rbfdot",
                                        kpar = list(sigma = gamma), C = cost,
                                        epsilon = epsilon, scaled = FALSE))[["elapsed"]]
    cat(sprintf("%-14s %8.3f s  %-18s test RMSE %.4f, %d support vectors\n", "kernlab::ksvm",
                t, "", rmse(kernlab::predict(m, test$x)), kernlab::nSV(m)))
  }
}
