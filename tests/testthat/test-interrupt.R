# A user's interrupt during a long native loop: a child R process runs fits
# (and a large symmetric solve) that would not end for minutes, or seconds,
# and is sent SIGINT during each. The
# interrupt must reach R as an interrupt condition (caught by tryCatch), the
# session must go on, and R's random-number scope must have been closed: the
# draws made before the interrupt are written back to .Random.seed, and a
# later seeded fit in the same session matches the same fit made here.

skip_under_valgrind("the native work runs in child processes")

child_script <- function(dir) {
  sprintf('
.libPaths(%s)
suppressPackageStartupMessages(library(kovrane))
r <- function(name) get(paste0("_kovrane_", name), envir = asNamespace("kovrane"))
dir <- %s
marker <- function(k) writeLines("go", file.path(dir, paste0("go-", k)))
set.seed(1)
n <- 2000
X <- matrix(rnorm(n * 5), n)
y <- ifelse(X[, 1] * X[, 2] > 0, 1, -1)
A <- X[y == 1, ]; B <- X[y == -1, ]
basis <- X[1:150, ]
big <- matrix(rnorm(2e6), ncol = 1)
# a kernel least-squares pair of two classes over 8000 basis rows: its
# system of 8001, positive definite by the ridge, is factorised by panels,
# which takes seconds even under a fast BLAS (its Grams, of 10 rows a side,
# take no time)
n_spd <- 8000
spd_basis <- matrix(rnorm(n_spd), ncol = 1)
spd_A <- matrix(rnorm(10), ncol = 1)
spd_B <- matrix(rnorm(10), ncol = 1)
never <- .Machine$integer.max
# a binary twin training job
job <- function(classes, s, basis, kernel, method, eps, gamma = 0.2)
  list(task = "classify", method = method, kernel = kernel, gamma = gamma, degree = 3L,
       coef0 = 0, c1 = 1, c2 = 1, eps = eps, max_iter = never, tol = -1, classes = classes,
       s = s, omega = c(1, 1), basis = basis, basis_counts = double(), first = 1, second = 2,
       counts = 1, values = FALSE, fold_counts = double(), fold_at = double(),
       fold_ids = double())
fits <- list(
  # SMO that never meets its stopping rules: sweeps until interrupted
  smo = function() .Call(r("smo_cpp"), X, y, 1, "rbf", 0.2, 3L, 0, 1e-3, never, never),
  # kernel twin QP with tol -1, so every dual runs all its sweeps: the basis
  # smaller than the classes (descent on the factor) and larger (on the Hessian)
  qp_factored = function() .Call(r("qptsvm_kernel_cpp"), A, B, basis, "rbf", 0.2, 3L, 0, 1, 1,
                                 1e-4, never, -1),
  qp_formed = function() .Call(r("qptsvm_kernel_cpp"), A[1:100, ], B[1:100, ], basis, "rbf",
                               0.2, 3L, 0, 1, 1, 1e-4, never, -1),
  # kernel least-squares twin over two million rows: the Gram matrices in blocks
  lstsvm = function() .Call(r("lstsvm_kernel_cpp"), big, big[1:10, , drop = FALSE],
                            big[1:600, , drop = FALSE], "rbf",
                            0.5, 3L, 0, 1, 1, 1e-4),
  spd = function() .Call(r("twin_train_cpp"), job(list(spd_A, spd_B), rep(1, 20), spd_basis,
                                                  "rbf", "ls", 1)),
  # the weighted forms of the three long trainers
  smo_weighted = function() .Call(r("smo_train_cpp"), list(
    task = "classify", x = X, y = y, s = rep(c(0.5, 2), length.out = n), C = 1, kernel = "rbf",
    gamma = 0.2, degree = 3L, coef0 = 0, tol = 1e-3, max_passes = never, max_iter = never,
    values = FALSE)),
  qp_weighted = function() .Call(r("twin_train_cpp"), job(list(A, B),
                                                          c(rep(2, nrow(A)), rep(0.5, nrow(B))),
                                                          basis, "rbf", "qp", 1e-4)),
  lstsvm_weighted = function() .Call(r("twin_train_cpp"), job(list(big, big[1:10, , drop = FALSE]),
                                                              c(rep(2, nrow(big)), rep(1, 10)),
                                                              big[1:600, , drop = FALSE], "rbf",
                                                              "ls", 1e-4, gamma = 0.5))
)
out <- list()
for (k in seq_along(fits)) {
  seed_before <- .Random.seed
  marker(k)
  outcome <- tryCatch({ fits[[k]](); "finished" },
                      interrupt = function(e) "interrupted",
                      error = function(e) conditionMessage(e))
  out[[names(fits)[k]]] <- list(outcome = outcome,
                                seed_moved = !identical(seed_before, .Random.seed))
}
set.seed(7)
out$after <- .Call(r("smo_cpp"), X[1:200, ], y[1:200], 1, "rbf", 0.2, 3L, 0, 1e-3, 3L, 50L)
out$seed_after <- .Random.seed
saveRDS(out, file.path(dir, "out.rds"))
', paste(deparse(.libPaths()), collapse = ""), deparse(dir))
}

# Waits for a file the child writes; gives up early if the child has died.
wait_for <- function(path, seconds, pid = NULL) {
  limit <- Sys.time() + seconds
  alive <- function() is.null(pid) || file.exists(file.path("/proc", pid))
  while (!file.exists(path) && Sys.time() < limit && alive()) Sys.sleep(0.05)
  file.exists(path)
}

test_that("an interrupt ends SMO, the kernel twin QP, the blocked Gram (each also weighted) and a blocked factorisation; the session goes on", {
  skip_on_os("windows")
  dir <- tempfile("kovrane-interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  # OpenBLAS on one thread: over many cores it factorises the system of
  # 8000 in about a second, before the interrupt would come
  pid <- start_rscript(dir, child_script(dir), env = "OPENBLAS_NUM_THREADS=1")
  expect_false(is.na(pid))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE, after = FALSE)
  for (k in 1:8) {
    expect_true(wait_for(file.path(dir, paste0("go-", k)), 60, pid), label = paste("fit", k, "started"))
    # well inside the native loop (for the solve: past the Grams, about 1.5 s
    # on one OpenBLAS thread, and some 3 s before the factorisation ends)
    Sys.sleep(if (k == 5) 2.5 else 1)
    tools::pskill(pid, tools::SIGINT)
  }
  finished <- wait_for(file.path(dir, "out.rds"), 60, pid)
  expect_true(finished, label = "the child went on after the interrupts")
  if (!finished) {
    cat(readLines(file.path(dir, "log")), sep = "\n")
    return()
  }
  out <- readRDS(file.path(dir, "out.rds"))
  for (k in c("smo", "qp_factored", "qp_formed", "lstsvm", "spd", "smo_weighted", "qp_weighted",
              "lstsvm_weighted"))
    expect_identical(out[[k]]$outcome, "interrupted", label = k)
  # the SMO draws before the interrupt reached .Random.seed
  expect_true(out$smo$seed_moved)
  expect_true(out$smo_weighted$seed_moved)

  # The same seeded fit in a child that was never interrupted: a child, not
  # this process, which may run under valgrind and round differently.
  ref <- file.path(dir, "ref.rds")
  writeLines(sprintf('
.libPaths(%s)
r <- get("_kovrane_smo_cpp", envir = asNamespace("kovrane"))
set.seed(1)
n <- 2000
X <- matrix(rnorm(n * 5), n)
y <- ifelse(X[, 1] * X[, 2] > 0, 1, -1)
set.seed(7)
after <- .Call(r, X[1:200, ], y[1:200], 1, "rbf", 0.2, 3L, 0, 1e-3, 3L, 50L)
saveRDS(list(after = after, seed_after = .Random.seed), %s)
', paste(deparse(.libPaths()), collapse = ""), deparse(ref)), file.path(dir, "ref.R"))
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(file.path(dir, "ref.R"))))
  here <- readRDS(ref)
  expect_identical(out$after, here$after)
  expect_identical(out$seed_after, here$seed_after)
})
