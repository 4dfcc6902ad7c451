# Fits from data chunks: time and peak memory of
# twin_svm(y ~ ., data = data_chunks(files), method = "ls") on the sets that
# bench/chunks-data.R writes, beside the floors the chunks set.
#
#   R_LIBS=build/lib Rscript bench/chunks.R memory   16 files, 4 M rows (build/chunks-mem/)
#   R_LIBS=build/lib Rscript bench/chunks.R big      750 files, 187.5 M rows (/work/bigchunks/)
#   ... --runs seq,ms2 --blas reference,openblas --dir PATH --files N
#
# Each run is a fresh child R (so its peaks are its own) that loads the
# package, notes its resident high-water mark (VmHWM, /proc/self/status) as
# the baseline, sets the run's future plan, fits, and reads the peaks of
# itself and of each worker (their /proc/<pid>/status). The files are read
# by readRDS through a reader that logs each read's time, so the table shows
# how many passes the fit made over the files and when each began. Runs:
#   seq   plan(sequential), linear           (memory)
#   ms2   plan(multisession, workers = 2), linear
#   ms1   plan(multisession, workers = 1), linear   (big)
#   rbf2  plan(multisession, workers = 2), rbf over a given basis of 200 rows (memory; on
#         the big set about 11 s of kernel and Gram a chunk under the reference BLAS)
# The floors, timed in a child of their own on a few files: the read floor
# (readRDS of a file, times the files), the Gram floor (the per-class
# crossprod of each chunk's [X 1], or [K(X, basis) 1], on a chunk in memory,
# times the chunks, divided by the workers) and the coding (model.matrix of
# a chunk, times the chunks, divided by the workers). The reference BLAS is
# forced through R_LD_LIBRARY_PATH (Debian's libblas3/liblapack3); OpenBLAS
# comes from KOVRANE_OPENBLAS_DIR (its libblas.so.3 and liblapack.so.3),
# one BLAS thread a process (OPENBLAS_NUM_THREADS=1) so that two workers use
# two cores. Every run's result is kept in build/bench-chunks/ and the table,
# build/bench-chunks-<set>.md, is made from all of them: runs can be made
# one at a time.
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  k <- match(paste0("--", name), args)
  if (is.na(k)) default else args[k + 1L]
}

status_bytes <- function(key, pid = "self") {
  line <- tryCatch(grep(paste0("^", key, ":"), readLines(sprintf("/proc/%s/status", pid)),
                        value = TRUE), error = function(e) character())
  if (!length(line)) NA_real_ else as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", line)) * 1024
}

# The held-out rows and the rbf runs' basis: drawn by the generator's rule
# under seeds no file of a set uses.
source(file.path("bench", "chunks-data.R"))

if (identical(args[1L], "--child")) {
  what <- args[2L]
  out <- args[3L]
  dir <- args[4L]
  files <- as.integer(args[5L])
  paths <- chunk_path(dir, seq_len(files))
  suppressPackageStartupMessages(library(kovrane))
  blas <- paste(extSoftVersion()[["BLAS"]], La_library())
  basis <- chunk_frame(999001L, 200L)
  basis$y <- NULL

  if (what == "floors") {
    # files from the start of the set, the longest out of the page cache;
    # then the same files again, from the cache
    pick <- paths[unique(c(1L, 2L, 3L))[seq_len(min(3L, files))]]
    cold <- vapply(pick, function(p) system.time(readRDS(p))[["elapsed"]], 0)
    warm <- vapply(pick, function(p) system.time(readRDS(p))[["elapsed"]], 0)
    chunks <- lapply(pick, readRDS)
    coding <- vapply(chunks, function(d) system.time(
      stats::model.matrix(y ~ ., d))[["elapsed"]], 0)
    blocks <- function(H, y) lapply(split(seq_len(nrow(H)), y), function(i)
      crossprod(H[i, , drop = FALSE]))
    gram <- vapply(chunks, function(d) {
      H <- stats::model.matrix(y ~ ., d)
      system.time(blocks(H, d$y))[["elapsed"]]
    }, 0)
    # rbf: the kernel rows against the basis and the blocks of [K 1]
    b <- stats::model.matrix(~ ., basis)[, -1L]
    kernel_s <- gram_k <- numeric(length(chunks))
    for (i in seq_along(chunks)) {
      X <- stats::model.matrix(y ~ ., chunks[[i]])[, -1L]
      kernel_s[i] <- system.time(K <- kernel_matrix(X, b, "rbf", gamma = 1 / (4 * ncol(X))))[[
        "elapsed"]]
      gram_k[i] <- system.time(blocks(cbind(K, 1), chunks[[i]]$y))[["elapsed"]]
    }
    res <- list(what = what, blas = blas, files = files, rows = nrow(chunks[[1L]]),
                bytes = mean(file.size(pick)), read_cold = median(cold),
                read_warm = median(warm), coding = median(coding), gram = median(gram),
                kernel = median(kernel_s), gram_rbf = median(gram_k))
    saveRDS(res, out)
    quit(save = "no")
  }

  run <- list(seq = list(plan = "sequential", workers = 1L, kernel = "linear"),
              ms1 = list(plan = "multisession", workers = 1L, kernel = "linear"),
              ms2 = list(plan = "multisession", workers = 2L, kernel = "linear"),
              rbf2 = list(plan = "multisession", workers = 2L, kernel = "rbf"))[[what]]
  base <- status_bytes("VmHWM")
  pids <- integer()
  worker_base <- numeric()
  if (run$plan == "sequential") {
    future::plan(future::sequential)
  } else {
    future::plan(future::multisession, workers = run$workers)
    # each worker's pid, with the package loaded there: as many futures at
    # once as workers, each holding its worker a moment
    for (attempt in 1:5) {
      fs <- lapply(seq_len(run$workers), function(i) future::future({
        loadNamespace("kovrane")
        Sys.sleep(1)
        Sys.getpid()
      }, seed = NULL))
      pids <- unique(vapply(fs, future::value, 0L))
      if (length(pids) == run$workers) break
    }
    worker_base <- vapply(pids, status_bytes, 0, key = "VmHWM")
  }
  # readRDS that logs each read's file and time, wherever it runs: the passes
  # over the files and when each began
  log <- tempfile("reads")
  file.create(log)
  # (its environment travels with it to the workers; the global one would not)
  reader <- local({
    log <- log
    function(p) {
      cat(sprintf("%s %.3f\n", basename(p), as.numeric(Sys.time())), file = log, append = TRUE)
      readRDS(p)
    }
  })
  args_fit <- list(y ~ ., data = data_chunks(paths, read = reader), method = "ls",
                   kernel = run$kernel)
  if (run$kernel != "linear") args_fit$basis <- basis
  gc()
  start <- as.numeric(Sys.time())
  t <- system.time(fit <- do.call(twin_svm, args_fit))[["elapsed"]]
  peak <- status_bytes("VmHWM")
  worker_peak <- vapply(pids, status_bytes, 0, key = "VmHWM")
  reads <- utils::read.table(log, col.names = c("file", "at"))
  reads <- reads[order(reads$at), ]
  reads$pass <- stats::ave(seq_len(nrow(reads)), reads$file, FUN = seq_along)
  passes <- vapply(split(reads$at, reads$pass), min, 0) - start
  held <- chunk_frame(999002L, 50000L)
  accuracy <- mean(predict(fit, held) == held$y)
  res <- list(what = what, blas = blas, plan = run$plan, workers = run$workers,
              kernel = run$kernel, files = files, chunks = fit$chunks$n, rows = fit$chunks$rows,
              seconds = t, passes = passes, base = base, peak = peak, worker_base = worker_base,
              worker_peak = worker_peak, accuracy = accuracy)
  future::plan(future::sequential)
  saveRDS(res, out)
  quit(save = "no")
}

set <- if (length(args) && !startsWith(args[1L], "--")) args[1L] else "memory"
defaults <- switch(set,
  memory = list(dir = "build/chunks-mem", files = 16L, runs = "seq,ms2,rbf2"),
  big = list(dir = "/work/bigchunks", files = 750L, runs = "ms2,ms1"),
  stop("set must be memory or big"))
dir <- opt("dir", defaults$dir)
files <- as.integer(opt("files", defaults$files))
runs <- setdiff(strsplit(opt("runs", defaults$runs), ",")[[1L]], "none")  # none: the floors alone
blases <- strsplit(opt("blas", "reference"), ",")[[1L]]
if (!all(file.exists(chunk_path(dir, seq_len(files)))))
  stop("the set is not complete in ", dir, ": run Rscript bench/chunks-data.R ", set)

r_lib <- R.home("lib")
ld_env <- function(dirs) paste0("R_LD_LIBRARY_PATH=", paste(c(dirs, r_lib,
                                                              "/usr/lib/x86_64-linux-gnu"),
                                                            collapse = ":"))
blas_env <- list(
  reference = ld_env(c("/usr/lib/x86_64-linux-gnu/blas", "/usr/lib/x86_64-linux-gnu/lapack")),
  openblas = c(ld_env(Sys.getenv("KOVRANE_OPENBLAS_DIR")), "OPENBLAS_NUM_THREADS=1"))
if ("openblas" %in% blases && !nzchar(Sys.getenv("KOVRANE_OPENBLAS_DIR")))
  stop("--blas openblas needs KOVRANE_OPENBLAS_DIR (a folder holding its libblas.so.3)")

keep <- file.path("build", "bench-chunks")
dir.create(keep, recursive = TRUE, showWarnings = FALSE)
child <- function(what, blas) {
  out <- file.path(keep, sprintf("%s-%s-%s.rds", set, blas, what))
  cat(sprintf("== %s, %s BLAS: %s\n", set, blas, what))
  system2(file.path(R.home("bin"), "Rscript"),
          c("bench/chunks.R", "--child", what, out, dir, files),
          env = c(blas_env[[blas]], paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  if (file.exists(out)) utils::str(readRDS(out))
}
for (blas in blases) {
  child("floors", blas)
  for (r in runs) child(r, blas)
}

# The table, from every result kept for this set.
mb <- function(b) sprintf("%.0f", b / 2^20)
found <- list.files(keep, sprintf("^%s-.*\\.rds$", set), full.names = TRUE)
res <- lapply(found, readRDS)
floors <- Filter(function(r) r$what == "floors", res)
fits <- Filter(function(r) r$what != "floors", res)
blas_of <- function(r) if (grepl("openblas", r$blas, ignore.case = TRUE)) "OpenBLAS" else "reference"
md <- c(sprintf("# Fits from data chunks: the %s set", set), "",
        sprintf("%d files of %s rows in %s; load average at the end: %s", files,
                format(if (length(floors)) floors[[1L]]$rows else NA, big.mark = ","), dir,
                tryCatch(readLines("/proc/loadavg"), error = function(e) "unknown")), "",
        "Floors, per chunk (median of three chunks) and for the whole set:", "",
        "| BLAS | read cold s | read warm s | coding s | Gram [X 1] s | rbf kernel s | Gram [K 1] s | read floor s (cold) | Gram floor s (1 worker) |",
        "|---|--:|--:|--:|--:|--:|--:|--:|--:|")
for (f in floors)
  md <- c(md, sprintf("| %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.1f | %.1f |",
                      blas_of(f), f$read_cold, f$read_warm, f$coding, f$gram, f$kernel,
                      f$gram_rbf, f$read_cold * f$files, f$gram * f$files))
md <- c(md, "", "Fits (`twin_svm(y ~ ., data = data_chunks(files), method = \"ls\")`, scale = TRUE):",
        "",
        "| BLAS | plan | kernel | chunks | rows | elapsed s | passes began at s | Gram floor s | coding floor s | read floor s | driver base MB | driver peak MB | worker base MB | worker peak MB | held-out accuracy |",
        "|---|---|---|--:|--:|--:|---|--:|--:|--:|--:|--:|--:|--:|--:|")
for (r in fits) {
  f <- Filter(function(f) blas_of(f) == blas_of(r), floors)
  f <- if (length(f)) f[[1L]]
  gram <- if (is.null(f)) NA else
    (if (r$kernel == "linear") f$gram else f$kernel + f$gram_rbf) * r$files / r$workers
  coding <- if (is.null(f)) NA else f$coding * r$files / r$workers
  md <- c(md, sprintf("| %s | %s | %s | %d | %s | %.1f | %s | %.1f | %.1f | %.1f | %s | %s | %s | %s | %.4f |",
                      blas_of(r),
                      if (r$plan == "sequential") "sequential" else
                        sprintf("multisession, %d worker%s", r$workers,
                                if (r$workers > 1L) "s" else ""),
                      r$kernel, r$chunks, format(r$rows, big.mark = ","), r$seconds,
                      paste(sprintf("%.1f", r$passes), collapse = ", "), gram, coding,
                      if (is.null(f)) NA else f$read_cold * r$files, mb(r$base), mb(r$peak),
                      if (length(r$worker_base)) paste(mb(r$worker_base), collapse = ", ") else "",
                      if (length(r$worker_peak)) paste(mb(r$worker_peak), collapse = ", ") else "",
                      r$accuracy))
}
writeLines(md, file.path("build", sprintf("bench-chunks-%s.md", set)))
cat(md, sep = "\n")
