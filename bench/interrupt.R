# How long a user waits for Ctrl-C inside each long native phase. For every
# phase, a child R sets up its inputs, then starts the call again and again;
# this process sends SIGINT at a few moments of each run and the child notes
# when its tryCatch() caught the interrupt. The latency is the time from the
# signal to the catch. Every phase is sized to run at least ~10 s under a fast
# BLAS, so each signal lands inside it. Run under each BLAS:
#
#   Rscript bench/interrupt.R        table to build/bench-interrupt.md
#
# The reference BLAS is forced through R_LD_LIBRARY_PATH (Debian's
# libblas3/liblapack3 folders first); OpenBLAS is taken from
# KOVRANE_OPENBLAS_DIR (a folder holding its libblas.so.3 and liblapack.so.3,
# e.g. an unpacked libopenblas0-pthread) or, without it, from R's own setup
# when that is OpenBLAS.
#
#   Rscript bench/interrupt.R --child PHASE DIR    (one phase, internal)

phases <- list(
  smo = list(
    label = "SMO: kernel matrix, then sweeps", size = "n 4000, 10 cols, rbf",
    delays = c(1, 4, 9),
    setup = function() {
      set.seed(1)
      X <- matrix(rnorm(4000 * 10), 4000)
      y <- ifelse(X[, 1] * X[, 2] > 0, 1, -1)
      f <- routine("smo_cpp")
      function() .Call(f, X, y, 1, "rbf", 0.1, 3L, 0, 1e-300, .Machine$integer.max,
                       .Machine$integer.max)
    }),
  kernel = list(
    label = "kernel matrix (X, Y), rbf", size = "16000 x 8000, 3000 cols",
    delays = c(1, 4, 9),
    setup = function() {
      X <- matrix(rnorm(16000 * 3000), 16000)
      Y <- X[1:8000, ] + 0.1
      f <- routine("kernel_matrix_cpp")
      function() .Call(f, X, Y, "rbf", 1e-4, 3L, 0)
    }),
  qp_descent = list(
    label = "kernel twin QP: factor and descent", size = "classes 3000 + 3000, basis 1000",
    delays = c(1, 4, 9),
    setup = function() {
      set.seed(2)
      A <- matrix(rnorm(3000 * 10), 3000); B <- matrix(rnorm(3000 * 10, 0.3), 3000)
      basis <- rbind(A[1:500, ], B[1:500, ])
      f <- routine("qptsvm_kernel_cpp")
      function() .Call(f, A, B, basis, "rbf", 0.1, 3L, 0, 1, 1, 1e-4, .Machine$integer.max, -1)
    }),
  qp_factor = list(
    label = "kernel twin QP: Gram, Cholesky and solves by panels",
    size = "classes 5000 + 5000, basis 10000", delays = c(2, 6, 10, 15, 20),
    setup = function() {
      set.seed(3)
      A <- matrix(rnorm(5000 * 10), 5000); B <- matrix(rnorm(5000 * 10, 0.3), 5000)
      basis <- rbind(A, B)
      f <- routine("qptsvm_kernel_cpp")
      function() .Call(f, A, B, basis, "rbf", 0.1, 3L, 0, 1, 1, 1e-4, 100L, 1e-6)
    }),
  ls_gram = list(
    label = "least-squares kernel twin: Gram in row blocks", size = "2e6 rows, basis 1000",
    delays = c(1, 4, 9),
    setup = function() {
      set.seed(4)
      A <- matrix(rnorm(2e6 * 10), 2e6); B <- A[1:1000, ] + 0.5
      f <- routine("lstsvm_kernel_cpp")
      function() .Call(f, A, B, A[1:1000, ], "rbf", 0.1, 3L, 0, 1, 1, 1e-4)
    }),
  ls_solve = list(
    label = "least-squares kernel twin: two systems by panels", size = "classes 600 + 600, basis 10000",
    delays = c(2, 5, 8, 12, 16),
    setup = function() {
      set.seed(5)
      A <- matrix(rnorm(600 * 10), 600); B <- matrix(rnorm(600 * 10, 0.3), 600)
      basis <- matrix(rnorm(10000 * 10), 10000)
      f <- routine("lstsvm_kernel_cpp")
      function() .Call(f, A, B, basis, "rbf", 0.1, 3L, 0, 1, 1, 1e-2)
    }),
  spd_chol = list(
    label = "twin_train_cpp, kernel pair over 10000 basis rows: Cholesky and solves",
    size = "10000, 2 rhs", delays = c(1, 4, 9),
    setup = function() {
      set.seed(6)
      f <- routine("twin_train_cpp")
      job <- spd_job(1e4, 1)
      function() .Call(f, job)
    }),
  spd_lu = list(
    label = "twin_train_cpp, not positive definite (eps < 0): LU and solves",
    size = "8000, 2 rhs", delays = c(1, 4, 9),
    setup = function() {
      set.seed(7)
      f <- routine("twin_train_cpp")
      job <- spd_job(8000, -1)
      function() .Call(f, job)
    })
)

# A kernel least-squares pair of 10 rows a side over nb basis rows of one
# column: its Grams take no time, its system of nb + 1 the whole call.
spd_job <- function(nb, eps)
  list(task = "classify", method = "ls", kernel = "rbf", gamma = 0.5, degree = 3L, coef0 = 0,
       c1 = 1, c2 = 1, eps = eps, max_iter = 1L, tol = 0,
       classes = list(matrix(rnorm(10), 10), matrix(rnorm(10), 10)), s = rep(1, 20),
       omega = c(1, 1), basis = matrix(rnorm(nb), nb), basis_counts = double(), first = 1,
       second = 2, counts = 1, values = FALSE, fold_counts = double(), fold_at = double(),
       fold_ids = double())

routine <- function(name) get(paste0("_kovrane_", name), envir = asNamespace("kovrane"))

blas_tag <- function() {
  b <- paste(sessionInfo()$BLAS, La_library())
  if (grepl("openblas", b, ignore.case = TRUE)) "openblas"
  else if (grepl("blas/libblas|libRblas", b)) "reference"
  else "other"
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 3 && args[[1]] == "--child") {
  suppressPackageStartupMessages(library(kovrane))
  ph <- phases[[args[[2]]]]
  dir <- args[[3]]
  run <- ph$setup()
  writeLines(blas_tag(), file.path(dir, "blas"))
  for (k in seq_along(ph$delays)) {
    file.create(file.path(dir, paste0("go-", k)))
    caught <- tryCatch({ run(); NA_real_ }, interrupt = function(e) as.numeric(Sys.time()))
    writeLines(format(caught, digits = 17), file.path(dir, paste0("caught-", k)))
  }
  quit(save = "no")
}

wait_for <- function(path, seconds, pid) {
  limit <- Sys.time() + seconds
  while (!file.exists(path) && Sys.time() < limit && file.exists(file.path("/proc", pid)))
    Sys.sleep(0.01)
  file.exists(path)
}

# One phase in a child under the given environment: the latency of each
# signal (NA where the run ended before it).
measure <- function(id, env) {
  ph <- phases[[id]]
  dir <- tempfile("kovrane-int-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  pid_file <- file.path(dir, "pid")
  cmd <- sprintf("echo $$ > %s; exec env %s %s %s --child %s %s > %s 2>&1", shQuote(pid_file),
                 paste(shQuote(env), collapse = " "), shQuote(file.path(R.home("bin"), "Rscript")),
                 shQuote(file.path("bench", "interrupt.R")), id, shQuote(dir),
                 shQuote(file.path(dir, "log")))
  system2("sh", c("-c", shQuote(cmd)), wait = FALSE)
  if (!wait_for(pid_file, 30, Sys.getpid())) stop("child did not start")
  pid <- as.integer(readLines(pid_file))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE, after = FALSE)
  lat <- rep(NA_real_, length(ph$delays))
  for (k in seq_along(ph$delays)) {
    if (!wait_for(file.path(dir, paste0("go-", k)), 600, pid)) {
      cat(readLines(file.path(dir, "log")), sep = "\n")
      stop("phase ", id, ": run ", k, " did not start")
    }
    Sys.sleep(ph$delays[k])
    sent <- as.numeric(Sys.time())
    tools::pskill(pid, tools::SIGINT)
    if (!wait_for(file.path(dir, paste0("caught-", k)), 600, pid)) stop("phase ", id, ": no catch")
    caught <- as.numeric(readLines(file.path(dir, paste0("caught-", k))))
    lat[k] <- caught - sent
  }
  list(blas = readLines(file.path(dir, "blas")), latency = lat)
}

r_lib <- R.home("lib")
ref_dirs <- c("/usr/lib/x86_64-linux-gnu/blas", "/usr/lib/x86_64-linux-gnu/lapack")
configs <- list(reference = paste0("R_LD_LIBRARY_PATH=",
                                   paste(c(ref_dirs, r_lib, "/usr/lib/x86_64-linux-gnu"),
                                         collapse = ":")))
ob <- Sys.getenv("KOVRANE_OPENBLAS_DIR")
configs$openblas <- if (nzchar(ob)) {
  paste0("R_LD_LIBRARY_PATH=", paste(c(ob, r_lib, "/usr/lib/x86_64-linux-gnu"), collapse = ":"))
} else {
  "KOVRANE_BENCH=1"  # R's own BLAS, kept only if it is OpenBLAS
}

only <- strsplit(Sys.getenv("KOVRANE_PHASES"), ",")[[1]]
ids <- if (length(only)) only else names(phases)
rows <- list()
for (cfg in names(configs)) {
  for (id in ids) {
    m <- measure(id, configs[[cfg]])
    if (cfg == "openblas" && m$blas != "openblas") {
      message("R's own BLAS is not OpenBLAS: set KOVRANE_OPENBLAS_DIR; skipping it")
      break
    }
    ph <- phases[[id]]
    rows[[length(rows) + 1]] <- data.frame(
      phase = ph$label, size = ph$size, blas = m$blas,
      signals = paste(sprintf("%g s", ph$delays), collapse = ", "),
      latencies = paste(sprintf("%.3f", m$latency), collapse = ", "),
      worst = max(m$latency, na.rm = TRUE))
    print(rows[[length(rows)]])
  }
}
tab <- do.call(rbind, rows)
load <- tryCatch(readLines("/proc/loadavg"), error = function(e) "unknown")
md <- c(sprintf("Interrupt latency (s) from SIGINT to the caught interrupt; load average at the end: %s", load), "",
        "| phase | size | BLAS | signals after | latencies s | worst s |",
        "|---|---|---|---|---|---|",
        sprintf("| %s | %s | %s | %s | %s | %.3f |", tab$phase, tab$size, tab$blas, tab$signals,
                tab$latencies, tab$worst))
dir.create("build", showWarnings = FALSE)
writeLines(md, file.path("build", "bench-interrupt.md"))
cat(md, sep = "\n")
