# Cost of case weights: each weighted routine beside its unweighted routine at
# n = 10,000 rows (10 features, about half per class; kernel forms with the
# rbf kernel and a basis of 1,000 rows). The weighted routine runs twice: with
# unit weights (the same problem, so the ratio is the pure overhead) and with
# weights drawn from [0.5, 2] and scaled to mean 1, so that the average
# penalty is the unweighted one (a different problem all the same, whose
# solvers may take more or fewer sweeps). Runs are interleaved; medians of
# `reps` runs.
#   Rscript bench/weights.R [reps]
source(file.path("bench", "common.R"))

args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[[1]]) else 3L
n <- 10000; p <- 10; gamma <- 1 / p

set.seed(1)
y <- sample(c(1, -1), n, replace = TRUE)
x <- matrix(rnorm(n * p), n) + outer(y, seq(0.6, 0, length.out = p))
A <- x[y == 1, ]; B <- x[y == -1, ]
basis <- x[sort(sample.int(n, n / 10)), ]
w <- runif(n, 0.5, 2)
w <- w / mean(w)
wA <- w[y == 1]; wB <- w[y == -1]
ySMO <- ifelse(x[, 1] * x[, 2] + 0.5 * x[, 3] + 0.3 * rnorm(n) > 0, 1, -1)

r <- function(name) getFromNamespace(paste0("_kovrane_", name), "kovrane")
# the weighted fit of a binary twin training job (sA, sB: the sides' weights)
twin <- function(method, kernel, sA, sB)
  .Call(r("twin_train_cpp"), list(
    task = "classify", method = method, kernel = kernel, gamma = gamma, degree = 3L, coef0 = 0,
    c1 = 1, c2 = 1, eps = 1e-4, max_iter = 1000L, tol = 1e-5, classes = list(A, B),
    s = c(sA, sB), omega = c(1, 1), basis = if (kernel == "linear") matrix(0, 0, 0) else basis,
    basis_counts = double(), first = 1, second = 2, counts = 1, values = FALSE,
    fold_counts = double(), fold_at = double(), fold_ids = double()))

# family -> function(sA, sB) fitting without weights when sA is NULL
fits <- list(
  "twin SVM, linear (dual QPs)" = function(sA, sB) {
    if (is.null(sA)) .Call(r("qptsvm_linear_cpp"), A, B, 1, 1, 1e-4, 1000L, 1e-5)
    else twin("qp", "linear", sA, sB)
  },
  "twin SVM, kernel (dual QPs)" = function(sA, sB) {
    if (is.null(sA)) .Call(r("qptsvm_kernel_cpp"), A, B, basis, "rbf", gamma, 3L, 0, 1, 1, 1e-4,
                           1000L, 1e-5)
    else twin("qp", "rbf", sA, sB)
  },
  "least-squares twin, linear" = function(sA, sB) {
    if (is.null(sA)) .Call(r("lstsvm_linear_cpp"), A, B, 1, 1, 1e-4)
    else twin("ls", "linear", sA, sB)
  },
  "least-squares twin, kernel" = function(sA, sB) {
    if (is.null(sA)) .Call(r("lstsvm_kernel_cpp"), A, B, basis, "rbf", gamma, 3L, 0, 1, 1, 1e-4)
    else twin("ls", "rbf", sA, sB)
  },
  "SMO, rbf" = function(sA, sB) {
    set.seed(2)
    if (is.null(sA)) .Call(r("smo_cpp"), x, ySMO, 1, "rbf", gamma, 3L, 0, 1e-3, 5L, 100000L)
    else .Call(r("smo_train_cpp"), list(
      task = "classify", x = x, y = ySMO, s = c(sA, sB), C = 1, kernel = "rbf", gamma = gamma,
      degree = 3L, coef0 = 0, tol = 1e-3, max_passes = 5L, max_iter = 100000L, values = FALSE))
  }
)
# SMO's weights are per row of x: split so that c(sA, sB) is in row order
unit <- list(A = rep(1, nrow(A)), B = rep(1, nrow(B)))
drawn <- list(A = wA, B = wB)
smo_drawn <- list(A = w, B = numeric(0))
smo_unit <- list(A = rep(1, n), B = numeric(0))

# Seconds per call; a fast call is repeated to fill about half a second.
elapsed <- function(f, times = 1L) {
  system.time(for (i in seq_len(times)) f())[["elapsed"]] / times
}

cat(blas_name(), "\n")
cat(sprintf("n = %d, %d features; median of %d interleaved runs\n\n", n, p, reps))
cat(sprintf("%-30s %12s %22s %22s\n", "routine", "unweighted s", "unit weights s (x)",
            "weights, mean 1 s (x)"))
for (name in names(fits)) {
  f <- fits[[name]]
  u1 <- if (grepl("SMO", name)) smo_unit else unit
  w1 <- if (grepl("SMO", name)) smo_drawn else drawn
  k <- max(1L, ceiling(0.5 / max(elapsed(function() f(NULL, NULL)), 1e-4)))  # and warm-up
  t <- replicate(reps, c(elapsed(function() f(NULL, NULL), k),
                         elapsed(function() f(u1$A, u1$B), k),
                         elapsed(function() f(w1$A, w1$B), k)))
  m <- apply(matrix(t, nrow = 3), 1, median)
  cat(sprintf("%-30s %12.4f %14.4f (%5.2f) %14.4f (%5.2f)\n", name, m[1], m[2], m[2] / m[1],
              m[3], m[3] / m[1]))
}
