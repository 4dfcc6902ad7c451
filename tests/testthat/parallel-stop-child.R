# A session that runs a long search under a two-worker plan, to be
# interrupted: Rscript parallel-stop-child.R <lib> <plan> <dir> <search> [<futurelib>],
# <futurelib> a library holding another future (and its chain) to run under.
# Writes <dir>/session and <dir>/pids (its own and its workers' process ids),
# <dir>/started, then, once interrupted, <dir>/caught (the time) and
# <dir>/next (seconds for a new future; <dir>/failed holds the error of a
# new future that failed); it ends once <dir>/exit exists. The search "crash"
# is stopped by a worker that dies when <dir>/crash appears; "chunks" is a
# fit from data chunks.
args <- commandArgs(trailingOnly = TRUE)
libs <- c(args[1L], if (length(args) > 4L && nzchar(args[5L])) args[5L])
.libPaths(c(libs, .libPaths()))
Sys.setenv(R_LIBS = paste(libs, collapse = .Platform$path.sep))  # for the workers of a cluster made here
suppressPackageStartupMessages({ library(kovrane); library(future) })
dir <- args[3L]
cl <- NULL
switch(args[2L],
       multisession = plan(multisession, workers = 2L),
       multicore = plan(multicore, workers = 2L),
       cluster = {
         cl <- parallel::makePSOCKcluster(2L)
         plan(cluster, workers = cl)
       },
       sequential = plan(sequential))
pids <- if (args[2L] %in% c("multisession", "cluster")) {
  unlist(value(lapply(1:2, function(i) future(Sys.getpid()))))
} else Sys.getpid()
writeLines(as.character(Sys.getpid()), file.path(dir, "session"))
writeLines(as.character(pids), file.path(dir, "pids"))
writeLines(c(format(packageVersion("future")), format(packageVersion("future.apply")),
             unlist(value(lapply(1:2, function(i) future(format(packageVersion("future"))))))),
           file.path(dir, "versions"))
set.seed(1)
n <- 1200L
y <- factor(rep(c("a", "b"), n / 2L))
x <- matrix(rnorm(n * 4L), n) + as.integer(y) * 0.3
writeLines(format(as.numeric(Sys.time()), digits = 15), file.path(dir, "started"))
out <- tryCatch({
  if (args[4L] == "cv") {
    for (i in 1:50) cross_validate(smo_svm, x, y, folds = 4, C = 2^(i %% 7))
  } else if (args[4L] == "crash") {
    # the worker that first finds <dir>/crash dies in its task; the other
    # goes on with its share
    model <- local({
      crash <- file.path(dir, "crash")
      function(x, y, ...) {
        if (file.exists(crash) && file.remove(crash)) quit(save = "no", status = 1L)
        kovrane::smo_svm(x, y, ...)
      }
    })
    for (i in 1:50) cross_validate(model, x, y, folds = 4, C = 2^(i %% 7))
  } else if (args[4L] == "chunks") {
    # a kernel fit from eight chunks, each a second or so of Gram blocks
    big <- data.frame(matrix(rnorm(20000L * 4L), 20000L), y = rep(c("a", "b"), 10000L))
    parts <- split(big, rep(1:8, each = 2500L))
    for (i in 1:50)
      twin_svm(y ~ ., data = data_chunks(parts), method = "ls", kernel = "rbf",
               basis = big[1:1000, 1:4])
  } else {
    tune_svm(smo_svm, x, y, ranges = list(C = 2^(0:9), gamma = 2^(-4:4)), folds = 5)
  }
  "finished"
}, interrupt = function(i) "interrupted",
error = function(e) paste(c("error", class(e)), collapse = " "))
writeLines(c(out, format(as.numeric(Sys.time()), digits = 15)), file.path(dir, "caught"))
start <- Sys.time()
v <- tryCatch(value(future(Sys.getpid())), error = function(e) {
  writeLines(conditionMessage(e), file.path(dir, "failed"))
  NULL
})
if (!is.null(v))
  writeLines(format(as.numeric(Sys.time() - start, units = "secs")), file.path(dir, "next"))
for (i in 1:600) if (!file.exists(file.path(dir, "exit"))) Sys.sleep(0.05)
if (!is.null(cl)) parallel::stopCluster(cl)
