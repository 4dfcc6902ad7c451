# The benchmark problems of the table and the scaling study: for each routine,
# the data (as the per-routine scripts bench/kernel.R, twin.R, lstsvm.R and
# smo.R define it, at any n), our call and the peers' calls on the same data.
# A case is list(routine, problem, methods, notes); methods[[1]] is ours, and
# a peer that is not installed is left out with a note.
suppressPackageStartupMessages(library(kovrane))

have <- function(pkg) requireNamespace(pkg, quietly = TRUE)
routine <- function(name) get(paste0("_kovrane_", name), envir = asNamespace("kovrane"))

# Memory: resident set from /proc/self/status. Writing 5 to clear_refs resets
# the high-water mark (VmHWM) to the current resident size, so one process can
# measure several methods in turn; gc()'s "max used" (R's heap only, blind to
# what C++ allocates) is the fallback where /proc is not writable.
status_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
can_reset_hwm <- function() {
  ok <- tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE },
                 error = function(e) FALSE, warning = function(w) FALSE)
  ok && !is.na(status_mb("VmHWM"))
}
memory_kind <- function() {
  if (can_reset_hwm()) "VmHWM rise over the resident size before the call"
  else "R heap, gc() max used rise (misses C++ allocations)"
}
# Elapsed seconds and peak memory (MB above what was resident before) of one call.
measure_once <- function(f) {
  invisible(gc())
  if (can_reset_hwm()) {
    before <- status_mb("VmRSS")
    t <- system.time(res <- f())[["elapsed"]]
    peak <- status_mb("VmHWM") - before
  } else {
    before <- sum(gc(reset = TRUE)[, 2])
    t <- system.time(res <- f())[["elapsed"]]
    peak <- sum(gc()[, 6]) - before
  }
  rm(res)
  c(time = t, peak = peak)
}

gb <- function(bytes) bytes / 2^30
# Calls per timing for a method whose one call took t1 seconds, so that a
# timing spans at least about 50 ms.
batch_size <- function(f, t1) {
  if (t1 >= 0.05) return(1L)
  k <- 1L
  repeat {
    t <- system.time(for (i in seq_len(k)) f())[["elapsed"]]
    if (t >= 0.025 || k >= 2^20) break
    k <- 2L * k
  }
  2L * k
}

missing_note <- function(pkg, what) sprintf("%s not installed: %s skipped", pkg, what)

# Adds peer `name` when `pkg` (if any) is installed, else a note.
add_peer <- function(case, name, f, pkg = NULL) {
  if (is.null(pkg) || have(pkg)) case$methods[[name]] <- f
  else case$notes <- c(case$notes, missing_note(pkg, name))
  case
}

rbf_base <- function(X, Y, gamma) {
  exp(-gamma * (outer(rowSums(X^2), rowSums(Y^2), "+") - 2 * tcrossprod(X, Y)))
}

# Base R's closed forms of the two twin trainers over augmented matrices H, G.
ls_base <- function(H, G, c1, c2, eps) {
  HH <- crossprod(H); GG <- crossprod(G); I <- diag(ncol(H))
  list(z1 = solve(HH + c1 * GG + eps * I, -c1 * colSums(G)),
       z2 = solve(GG + c2 * HH + eps * I, c2 * colSums(H)))
}
# The box-constrained duals handed to quadprog. A dual Hessian has rank at
# most ncol(H), below its size whenever a class has more rows than that, and
# quadprog needs it positive definite: a ridge of 1e-8 times its mean
# diagonal is added.
qp_base <- function(H, G, c1, c2, eps) {
  box <- function(Q, upper) {
    m <- nrow(Q)
    Q <- 0.5 * (Q + t(Q))
    diag(Q) <- diag(Q) + 1e-8 * mean(diag(Q))
    quadprog::solve.QP(Q, rep(1, m), cbind(diag(m), -diag(m)),
                       c(rep(0, m), rep(-upper, m)))$solution
  }
  I <- diag(ncol(H))
  P1 <- crossprod(H) + eps * I; P2 <- crossprod(G) + eps * I
  alpha <- box(G %*% solve(P1, t(G)), c1)
  beta <- box(H %*% solve(P2, t(H)), c2)
  list(z1 = -solve(P1, crossprod(G, alpha)), z2 = solve(P2, crossprod(H, beta)))
}

e1071_rbf <- function(x, y, gamma, cost, tol = 1e-3) {
  yf <- factor(y)
  function() e1071::svm(x, yf, type = "C-classification", kernel = "radial", gamma = gamma,
                        cost = cost, tolerance = tol, scale = FALSE)
}
ksvm_rbf <- function(x, y, gamma, cost, tol = 1e-3) {
  yf <- factor(y)
  function() kernlab::ksvm(x, yf, type = "C-svc", kernel = "rbfdot", kpar = list(sigma = gamma),
                           C = cost, tol = tol, scaled = FALSE)
}

# Data of bench/twin.R at n samples: classes of about n/2 apart in their means,
# a random 10% of the rows as basis.
twin_data <- function(n, p = 10) {
  set.seed(1)
  y <- sample(c(1, -1), n, replace = TRUE)
  x <- matrix(rnorm(n * p), n) + outer(y, seq(0.6, 0, length.out = p))
  list(x = x, y = y, A = x[y == 1, , drop = FALSE], B = x[y == -1, , drop = FALSE],
       basis = x[sort(sample.int(n, max(1, round(n / 10)))), , drop = FALSE], p = p)
}

# The cases, each a function of n (the table's n is its default).

case_kernel <- function(n = 3000, p = 50) {
  set.seed(1)
  X <- matrix(rnorm(n * p), n); Y <- matrix(rnorm(n * p), n); gamma <- 1 / p
  case <- list(routine = "kernel_matrix, rbf", problem = sprintf("%d x %d, %d cols", n, n, p),
               methods = list(kovrane = function() kernel_matrix(X, Y, "rbf", gamma)),
               notes = character())
  case <- add_peer(case, "tcrossprod (bare BLAS)", function() tcrossprod(X, Y))
  case <- add_peer(case, "base R formula", function() rbf_base(X, Y, gamma))
  add_peer(case, "kernlab::kernelMatrix",
           function() kernlab::kernelMatrix(kernlab::rbfdot(sigma = gamma), X, Y), "kernlab")
}

# The two kernel twin trainers on bench/twin.R's data; `aug` maps a class
# onto the basis and appends the ones column, as base R's peers need.
kernel_twin_case <- function(label, n, p, ours) {
  d <- twin_data(n, p); gamma <- 1 / p
  list(routine = label, problem = sprintf("n %d, %d cols, rbf, basis %d", n, p, nrow(d$basis)),
       methods = list(kovrane = function() ours(d, gamma)), notes = character(),
       data = d, aug = function(M) cbind(rbf_base(M, d$basis, gamma), 1))
}

case_qptsvm_kernel <- function(n = 10000, p = 10) {
  f <- routine("qptsvm_kernel_cpp")
  case <- kernel_twin_case("twin SVM, kernel (dual QPs)", n, p, function(d, gamma) {
    .Call(f, d$A, d$B, d$basis, "rbf", gamma, 3L, 0, 1, 1, 1e-4, 1000L, 1e-5)
  })
  d <- case$data
  case <- add_peer(case, "e1071::svm", e1071_rbf(d$x, d$y, 1 / p, 1), "e1071")
  # quadprog's active-set method grows as the cube of a dual's size: minutes
  # past a few thousand samples, so the scaling study shows it where it runs.
  if (n > 3000) {
    case$notes <- c(case$notes, sprintf("base R + quadprog left out at n = %d (see the scaling study)", n))
    return(case)
  }
  add_peer(case, "base R + quadprog", function() qp_base(case$aug(d$A), case$aug(d$B), 1, 1, 1e-4),
           "quadprog")
}

case_qptsvm_linear <- function(n = 1000, p = 10) {
  d <- twin_data(n, p)
  f <- routine("qptsvm_linear_cpp")
  case <- list(routine = "twin SVM, linear (dual QPs)", problem = sprintf("n %d, %d cols", n, p),
               methods = list(kovrane = function() .Call(f, d$A, d$B, 1, 1, 1e-4, 1000L, 1e-5)),
               notes = character())
  add_peer(case, "base R + quadprog",
           function() qp_base(cbind(d$A, 1), cbind(d$B, 1), 1, 1, 1e-4), "quadprog")
}

# bench/lstsvm.R's problem: nA = nB = n rows of d features, inputs made in
# place so that nothing but the two matrices is resident.
case_lstsvm_linear <- function(n = 1e5, d = 50) {
  set.seed(1)
  A <- rnorm(n * d); dim(A) <- c(n, d)
  B <- rnorm(n * d, mean = 0.5); dim(B) <- c(n, d)
  f <- routine("lstsvm_linear_cpp")
  case <- list(routine = "least-squares twin, linear",
               problem = sprintf("nA = nB = %s, %d cols", format(n, big.mark = ",", scientific = FALSE), d),
               methods = list(kovrane = function() .Call(f, A, B, 1, 0.5, 1e-4)),
               notes = character(), inputs_mb = 2 * n * d * 8 / 2^20)
  add_peer(case, "base R closed form", function() ls_base(cbind(A, 1), cbind(B, 1), 1, 0.5, 1e-4))
}

case_lstsvm_kernel <- function(n = 10000, p = 10) {
  f <- routine("lstsvm_kernel_cpp")
  case <- kernel_twin_case("least-squares twin, kernel", n, p, function(d, gamma) {
    .Call(f, d$A, d$B, d$basis, "rbf", gamma, 3L, 0, 1, 1, 1e-4)
  })
  d <- case$data
  case <- add_peer(case, "base R closed form",
                   function() ls_base(case$aug(d$A), case$aug(d$B), 1, 1, 1e-4))
  add_peer(case, "e1071::svm", e1071_rbf(d$x, d$y, 1 / p, 1), "e1071")
}

# bench/smo.R's problem.
case_smo <- function(n = 5000, p = 10) {
  set.seed(1)
  X <- matrix(rnorm(n * p), n)
  y <- ifelse(X[, 1] * X[, 2] + 0.5 * X[, 3] + 0.3 * rnorm(n) > 0, 1, -1)
  gamma <- 1 / p
  f <- routine("smo_cpp")
  case <- list(routine = "SMO, rbf", problem = sprintf("n %d, %d cols, C 1, tol 1e-3", n, p),
               methods = list(kovrane = function() {
                 set.seed(2)
                 .Call(f, X, y, 1, "rbf", gamma, 3L, 0, 1e-3, 5L, 100000L)
               }),
               notes = character())
  case <- add_peer(case, "e1071::svm", e1071_rbf(X, y, gamma, 1), "e1071")
  add_peer(case, "kernlab::ksvm", ksvm_rbf(X, y, gamma, 1), "kernlab")
}

# The kernel least-squares twin at a million rows of 10 features and a basis
# of 500 rows, through twin_svm() (without, then with, the pass that keeps the
# training rows' classes) and through the routine alone, beside the
# floor of its work: ten crossprod() calls of a 100,000 x 501 matrix, the
# Gram products of the million rows of [K 1]. One call of each (`once`): a
# round takes minutes under the reference BLAS.
case_lstsvm_million <- function(n = 1e6, d = 10, nb = 500) {
  set.seed(1)
  x <- rnorm(n * d); dim(x) <- c(n, d)
  y <- rep(c(1, -1), length.out = n)
  x[y == 1, 1] <- x[y == 1, 1] + 1
  basis <- x[sort(sample.int(n, nb)), , drop = FALSE]
  first <- y == 1
  A <- x[first, , drop = FALSE]; B <- x[!first, , drop = FALSE]
  f <- routine("lstsvm_kernel_cpp")
  M <- rnorm(1e5 * (nb + 1)); dim(M) <- c(1e5, nb + 1)
  list(routine = "least-squares twin, kernel, 1e6 rows",
       problem = sprintf("n %s, %d cols, rbf, basis %d", format(n, big.mark = ",", scientific = FALSE), d, nb),
       methods = list(
         kovrane = function() twin_svm(x, y, method = "ls", kernel = "rbf", basis = basis,
                                       fitted = FALSE),
         "twin_svm() with fitted classes" = function()
           twin_svm(x, y, method = "ls", kernel = "rbf", basis = basis),
         "lstsvm_kernel_cpp alone" = function() .Call(f, A, B, basis, "rbf", 1 / d, 3L, 0, 1, 1, 1e-4),
         "floor: 10 x crossprod, 1e5 x 501" = function() for (i in 1:10) crossprod(M)),
       notes = character(), inputs_mb = n * d * 8 / 2^20, once = TRUE)
}

cases <- list(kernel = case_kernel, qptsvm_kernel = case_qptsvm_kernel,
              qptsvm_linear = case_qptsvm_linear, lstsvm_linear = case_lstsvm_linear,
              lstsvm_kernel = case_lstsvm_kernel, smo = case_smo,
              lstsvm_million = case_lstsvm_million)

# Rough bytes a method needs at size n, to leave out what would not fit.
memory_need <- list(
  kernel = function(n) 8 * 3 * n^2,
  # [K 1] of each class and its factor W (n/2 x n/10 each); no dual Hessian is formed
  qptsvm_kernel = function(n) 8 * 4 * n * n / 10,
  lstsvm_linear = function(n) 8 * 2 * 50 * n,
  lstsvm_kernel = function(n) 8 * 2 * n * n / 10,
  smo = function(n) 8 * n^2
)

blas_line <- function() {
  sprintf("BLAS: %s | LAPACK: %s", sessionInfo()$BLAS, La_library())
}
# A short name for the BLAS in use, for file names and legends.
blas_tag <- function() {
  b <- paste(sessionInfo()$BLAS, La_library())
  if (grepl("openblas", b, ignore.case = TRUE)) "openblas"
  else if (grepl("mkl", b, ignore.case = TRUE)) "mkl"
  else if (grepl("atlas", b, ignore.case = TRUE)) "atlas"
  else if (grepl("blas/libblas|libRblas", b)) "reference"
  else "other"
}
