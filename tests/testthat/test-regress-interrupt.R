# A user's interrupt during the regressors' long native loops: a child R
# process runs regressions that would not end for minutes and is sent SIGINT
# during each. The interrupt must reach R as an interrupt condition, the
# session must go on with R's random-number scope closed (the SMO's draws
# written back to .Random.seed), and a later seeded SMO regression must match
# the same one made in a child that was never interrupted.

skip_under_valgrind("the native work runs in child processes")

# The child's script: with `interrupted`, the long fits that are interrupted
# first; then one short seeded SMO regression, saved with the seed after it.
regress_child <- function(dir, interrupted = TRUE) {
  sprintf('
.libPaths(%s)
suppressPackageStartupMessages(library(kovrane))
dir <- %s
marker <- function(k) writeLines("go", file.path(dir, paste0("go-", k)))
set.seed(1)
n <- 2000
x <- matrix(rnorm(n * 5), n)
y <- sin(x[, 1]) + x[, 2] * x[, 3]
big <- matrix(rnorm(2e6), ncol = 1)
never <- .Machine$integer.max
job <- function(...) {
  j <- list(method = "qp", x = x, y = y, s = rep(1, n), kernel = "rbf", gamma = 0.2,
            degree = 3L, coef0 = 0, basis = x[1:150, ], c1 = 1, c2 = 1, epsilon1 = 0.1,
            epsilon2 = 0.1, eps = 1e-4, max_iter = never, tol = -1, C = 1, epsilon = 0.1,
            max_passes = never, fitted = TRUE)
  a <- list(...)
  j[names(a)] <- a
  j
}
fits <- list(
  # tol -1: every dual runs all its sweeps, on the factor (basis smaller than
  # the rows) and on the formed Hessian (larger)
  qp_factored = job(),
  qp_formed = job(x = x[1:100, ], y = y[1:100], s = rep(2, 100)),
  # the least-squares Gram over two million rows, in blocks
  ls = job(method = "ls", x = big, y = big[, 1], s = rep(1, nrow(big)),
           basis = big[1:600, , drop = FALSE], kernel = "rbf", gamma = 0.5),
  # SMO that never meets its stopping rules
  smo = job(method = "smo", tol = 1e-3)
)
out <- list()
for (k in seq_along(fits)[%s]) {
  seed_before <- .Random.seed
  marker(k)
  outcome <- tryCatch({ kovrane:::native_regress(fits[[k]]); "finished" },
                      interrupt = function(e) "interrupted",
                      error = function(e) conditionMessage(e))
  out[[names(fits)[k]]] <- list(outcome = outcome,
                                seed_moved = !identical(seed_before, .Random.seed))
}
set.seed(7)
out$after <- kovrane:::native_regress(job(method = "smo", x = x[1:200, ], y = y[1:200],
                                          s = rep(1, 200), max_passes = 3L, max_iter = 50L,
                                          tol = 1e-3))
out$seed_after <- .Random.seed
saveRDS(out, file.path(dir, %s))
', paste(deparse(.libPaths()), collapse = ""), deparse(dir), deparse(interrupted),
  if (interrupted) '"out.rds"' else '"ref.rds"')
}

test_that("an interrupt ends the twin QP, the least-squares Gram and the SMO; the session goes on", {
  skip_on_os("windows")
  dir <- tempfile("kovrane-regress-interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  pid <- start_rscript(dir, regress_child(dir), env = "OPENBLAS_NUM_THREADS=1")
  expect_false(is.na(pid))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE, after = FALSE)
  for (k in 1:4) {
    go <- file.path(dir, paste0("go-", k))
    expect_true(wait_for(function() file.exists(go) || !proc_alive(pid), 60) && file.exists(go),
                label = paste("fit", k, "started"))
    Sys.sleep(1)
    tools::pskill(pid, tools::SIGINT)
  }
  rds <- file.path(dir, "out.rds")
  finished <- wait_for(function() file.exists(rds) || !proc_alive(pid), 60) && file.exists(rds)
  expect_true(finished, label = "the child went on after the interrupts")
  if (!finished) {
    cat(readLines(file.path(dir, "log")), sep = "\n")
    return()
  }
  out <- readRDS(rds)
  for (k in c("qp_factored", "qp_formed", "ls", "smo"))
    expect_identical(out[[k]]$outcome, "interrupted", label = k)
  expect_true(out$smo$seed_moved)

  # the same seeded regression in a child that was never interrupted
  writeLines(regress_child(dir, interrupted = FALSE), file.path(dir, "ref.R"))
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(file.path(dir, "ref.R"))))
  here <- readRDS(file.path(dir, "ref.rds"))
  expect_identical(out$after, here$after)
  expect_identical(out$seed_after, here$seed_after)
})
