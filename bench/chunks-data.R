# Data for the fits from data chunks (bench/chunks.R): N uncompressed .rds
# files, each a data frame of `rows` rows with 20 numeric columns x1..x20, a
# factor g (levels a to d, the same levels in every file) and the outcome y, a
# factor of two (or three) classes from a fixed rule with noise. File i is
# drawn under its own seed, so any file can be written again alone.
#
#   Rscript bench/chunks-data.R memory            # 16 x 250,000 rows in build/chunks-mem/
#   Rscript bench/chunks-data.R big               # 750 x 250,000 rows (~31 GB) in /work/bigchunks/
#   Rscript bench/chunks-data.R big --procs 3 --files 750 --rows 250000 --dir /path --classes 2
#
# Files already there are kept (a file is written to a temporary name and then
# renamed, so one that exists is whole): an interrupted run goes on where it stopped.

chunk_columns <- 20L
chunk_levels <- c("a", "b", "c", "d")

# The rule: a linear score in all columns, a bend in x1, an interaction of x2
# and x3, a shift by level of g, and noise; two classes split it at 0, three
# at its terciles under the noise-free score's distribution (about -0.8, 0.8).
chunk_frame <- function(i, rows, classes = 2L) {
  set.seed(100000L + i)
  p <- chunk_columns
  x <- matrix(stats::rnorm(rows * p), rows, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  g <- factor(sample(chunk_levels, rows, replace = TRUE), levels = chunk_levels)
  beta <- rep_len(c(1, -0.5, 0.25, 0), p)
  score <- drop(x %*% beta) / 2 + sin(2 * x[, 1L]) + 0.6 * x[, 2L] * x[, 3L] +
    c(a = -0.5, b = 0, c = 0.3, d = 0.6)[as.integer(g)] + stats::rnorm(rows, sd = 0.5)
  y <- if (classes == 2L) factor(ifelse(score > 0, "pos", "neg"), levels = c("neg", "pos"))
       else cut(score, c(-Inf, -0.8, 0.8, Inf), labels = c("low", "mid", "high"))
  d <- as.data.frame(x)
  d$g <- g
  d$y <- y
  d
}

chunk_path <- function(dir, i) file.path(dir, sprintf("chunk-%04d.rds", i))

write_chunk <- function(i, dir, rows, classes) {
  path <- chunk_path(dir, i)
  if (file.exists(path)) return(invisible(path))
  tmp <- paste0(path, ".part")
  saveRDS(chunk_frame(i, rows, classes), tmp, compress = FALSE)
  file.rename(tmp, path)
  invisible(path)
}

# The files of a set, writing those missing, on `procs` forked processes.
write_chunks <- function(dir, files, rows, classes = 2L, procs = 1L) {
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  todo <- seq_len(files)
  one <- function(i) write_chunk(i, dir, rows, classes)
  if (procs > 1L) {
    res <- parallel::mclapply(todo, one, mc.cores = procs, mc.preschedule = FALSE)
    bad <- vapply(res, inherits, NA, "try-error")
    if (any(bad)) stop("writing failed: ", as.character(res[[which(bad)[1L]]]))
  } else lapply(todo, one)
  chunk_path(dir, todo)
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  set <- if (length(args) && !startsWith(args[1L], "--")) args[1L] else "memory"
  opt <- function(name, default) {
    k <- match(paste0("--", name), args)
    if (is.na(k)) default else args[k + 1L]
  }
  defaults <- switch(set,
    memory = list(files = 16L, dir = "build/chunks-mem", procs = 2L),
    big = list(files = 750L, dir = "/work/bigchunks", procs = 3L),
    stop("set must be memory or big"))
  files <- as.integer(opt("files", defaults$files))
  rows <- as.integer(opt("rows", 250000L))
  dir <- opt("dir", defaults$dir)
  procs <- as.integer(opt("procs", defaults$procs))
  classes <- as.integer(opt("classes", 2L))
  t <- system.time(paths <- write_chunks(dir, files, rows, classes, procs))[["elapsed"]]
  gb <- sum(file.size(paths)) / 1e9
  cat(sprintf("%s: %d files x %d rows in %s, %.2f GB, %.0f s\n", set, files, rows, dir, gb, t))
}
