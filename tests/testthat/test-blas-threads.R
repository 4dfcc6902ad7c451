# Under OpenBLAS the probability folds of a small pair run on one BLAS
# thread, and the session's thread count must come back however the folds
# end: normally, by an error, or by an interrupt. A child R runs over
# OpenBLAS: R's own BLAS when that is OpenBLAS, else the folder that
# KOVRANE_OPENBLAS_DIR names (holding its libblas.so.3 and liblapack.so.3).
# Without either there is no OpenBLAS to watch, and the package leaves other
# BLAS alone: the test is skipped.

skip_under_valgrind("the folds run in a child process")

threads_child <- function(dir) {
  sprintf('
.libPaths(%s)
suppressPackageStartupMessages(library(kovrane))
ns <- asNamespace("kovrane")
dir <- %s
threads <- function() ns$native_blas_threads()
seen <- c(start = threads())
set.seed(1)
g <- factor(rep(letters[1:4], each = 60))
x <- matrix(rnorm(480), 240) + as.integer(g)
invisible(twin_svm(x, g, kernel = "rbf", probability = TRUE))
invisible(twin_svm(x, g, kernel = "rbf", method = "qp", probability = TRUE))
seen["fits"] <- threads()
err <- tryCatch(ns$native_fold_scores("fit", list(method = "ls", kernel = "rbf",
                                                  params = list(c1 = 1, c2 = 1, eps = 1e-4,
                                                                gamma = 1, degree = 3L,
                                                                coef0 = 0)),
                                     c(1, 1, 0, 0), c(1, 2, 1, 9), F = matrix(1, 4, 4),
                                     KS = diag(4)),
                error = conditionMessage)
seen["error"] <- threads()
# dual QP folds with tol -1 sweep until interrupted; 240 rows over 40 basis
# rows are a small problem, run on one thread
K <- exp(-as.matrix(dist(x))^2 / 4)
writeLines("go", file.path(dir, "go"))
got <- tryCatch({
  .Call(ns$`_kovrane_fold_scores_cpp`,
        list(form = "scores", method = "qp", F = cbind(K[, 1:40], 1),
             first = as.double(g %%in%% c("a", "b")), folds = as.double(rep(1:5, 48)),
             r = double(), KS = K[1:40, 1:40], c1 = 1, c2 = 1, eps = 1e-4,
             max_iter = .Machine$integer.max, tol = -1, start1 = double(), start2 = double()))
  "finished"
}, interrupt = function(e) "interrupted")
seen["interrupt"] <- threads()
saveRDS(list(seen = seen, err = err, got = got), file.path(dir, "out.rds"))
', paste(deparse(.libPaths()), collapse = ""), deparse(dir))
}

test_that("the folds give OpenBLAS's thread count back, after an error or an interrupt too", {
  skip_on_os("windows")
  ob <- Sys.getenv("KOVRANE_OPENBLAS_DIR")
  own <- grepl("openblas", tolower(paste(sessionInfo()$BLAS, La_library())))
  if (!own && !(nzchar(ob) && file.exists(file.path(ob, "libblas.so.3"))))
    skip("R's BLAS is not OpenBLAS and KOVRANE_OPENBLAS_DIR names none")
  dir <- tempfile("kovrane-threads")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  appears <- function(path, seconds) wait_for(function() file.exists(path), seconds)
  over_ob <- if (own) "" else sprintf("export R_LD_LIBRARY_PATH=%s;", shQuote(paste(
    c(ob, file.path(R.home(), "lib"), "/usr/lib/x86_64-linux-gnu"), collapse = ":")))
  pid <- start_rscript(dir, threads_child(dir), paste(over_ob, "OPENBLAS_NUM_THREADS=2"))
  expect_false(is.na(pid))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE, after = FALSE)
  expect_true(appears(file.path(dir, "go"), 120))
  Sys.sleep(0.5)
  out_file <- file.path(dir, "out.rds")
  # a signal can land before the routine is entered; send until it ends
  for (i in 1:20) {
    tools::pskill(pid, tools::SIGINT)
    if (appears(out_file, 3)) break
  }
  finished <- appears(out_file, 30)
  expect_true(finished, label = "the child went on after the interrupt")
  if (!finished) {
    cat(readLines(file.path(dir, "log")), sep = "\n")
    return()
  }
  out <- readRDS(out_file)
  expect_identical(out$seen[["start"]], 2L)  # the child runs OpenBLAS on two threads
  expect_identical(out$seen, c(start = 2L, fits = 2L, error = 2L, interrupt = 2L))
  expect_identical(out$err, "folds must be numbered from 1 to the number of rows.")
  expect_identical(out$got, "interrupted")
})
