# The memory guard's estimate against the measured peak of real fits. Each
# fit runs in a child R: it builds its data, resets the high-water mark of
# its resident set (/proc/self/clear_refs), trains, and reports VmHWM minus
# the resident set before the fit. Linux only.
#   R_LIBS=build/lib Rscript bench/memory.R [case names...]

cases <- list(
  ls_rbf_2500  = list(model = "twin_svm", method = "ls", kernel = "rbf", n = 2500, p = 10, basis = 1),
  ls_rbf_3500  = list(model = "twin_svm", method = "ls", kernel = "rbf", n = 3500, p = 10, basis = 1),
  ls_lin_1m    = list(model = "twin_svm", method = "ls", kernel = "linear", n = 1e6, p = 30),
  qp_rbf_2500  = list(model = "twin_svm", method = "qp", kernel = "rbf", n = 2500, p = 10, basis = 1),
  qp_rbf_12k   = list(model = "twin_svm", method = "qp", kernel = "rbf", n = 12000, p = 10, basis = 0.1),
  qp_lin_400k  = list(model = "twin_svm", method = "qp", kernel = "linear", n = 4e5, p = 50),
  ls_rbf_k3    = list(model = "twin_svm", method = "ls", kernel = "rbf", n = 3000, p = 10, basis = 0.6,
                      k = 3),
  ls_rbf_k4ovr = list(model = "twin_svm", method = "ls", kernel = "rbf", n = 2400, p = 10, basis = 0.75,
                      k = 4, multiclass = "ovr"),
  qp_rbf_k3    = list(model = "twin_svm", method = "qp", kernel = "rbf", n = 3000, p = 10, basis = 0.3,
                      k = 3),
  qp_lin_k3    = list(model = "twin_svm", method = "qp", kernel = "linear", n = 3e5, p = 50, k = 3),
  ls_rbf_prob  = list(model = "twin_svm", method = "ls", kernel = "rbf", n = 2000, p = 10, basis = 1,
                      probability = TRUE),
  smo_6k       = list(model = "smo_svm", n = 6000, p = 10),
  smo_10k      = list(model = "smo_svm", n = 10000, p = 10),
  smo_k3       = list(model = "smo_svm", n = 9000, p = 10, k = 3),
  smo_prob     = list(model = "smo_svm", n = 6000, p = 10, probability = TRUE)
)

child <- function(case) {
  k <- if (is.null(case[["k"]])) 2L else case[["k"]]
  lines <- c(
    "suppressPackageStartupMessages(library(kovrane))",
    "set.seed(1)",
    sprintf("n <- %d; p <- %d; k <- %d", as.integer(case[["n"]]), as.integer(case[["p"]]), k),
    "y <- factor(rep(letters[seq_len(k)], length.out = n))",
    "x <- matrix(rnorm(n * p), n) + as.integer(y)",
    "status <- function(key) as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep(paste0('^', key, ':'), readLines('/proc/self/status'), value = TRUE))) * 1024",
    "invisible(gc()); writeLines('5', '/proc/self/clear_refs')",
    "base <- status('VmRSS')",
    sprintf("args <- %s", paste(deparse(case[setdiff(names(case), c("model", "n", "p", "k"))]),
                                collapse = "")),
    "if (!is.null(args$method) && args$method == 'qp') args$max_iter <- 20L",
    "if (is.null(args$method)) args$max_iter <- 2L",
    sprintf("t <- system.time(fit <- suppressWarnings(do.call(%s, c(list(x, y), args))))[[3]]",
            case$model),
    "cat(status('VmHWM') - base, t, '\\n')")
  file <- tempfile(fileext = ".R")
  writeLines(lines, file)
  out <- system2(file.path(R.home("bin"), "Rscript"), file, stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1L]])
}

estimate <- function(case) {
  k <- if (is.null(case[["k"]])) 2L else case[["k"]]
  counts <- tabulate(rep(seq_len(k), length.out = case[["n"]]))
  nb <- if (is.null(case$basis)) 0 else round(case$basis * case[["n"]])
  kovrane:::memory_estimate(case$model, if (is.null(case$method)) "smo" else case$method,
                            if (is.null(case$kernel)) "rbf" else case$kernel, case[["p"]], counts, nb,
                            if (is.null(case$multiclass)) "ovo" else case$multiclass,
                            isTRUE(case$probability), TRUE)
}

suppressPackageStartupMessages(library(kovrane))
pick <- commandArgs(trailingOnly = TRUE)
if (length(pick)) cases <- cases[pick]
rows <- lapply(names(cases), function(name) {
  m <- child(cases[[name]])
  e <- estimate(cases[[name]])
  r <- data.frame(case = name, estimate_MB = round(e / 1e6), measured_MB = round(m[1L] / 1e6),
                  ratio = round(e / m[1L], 2), driver = attr(e, "what"), seconds = round(m[2L], 1))
  print(r, row.names = FALSE)
  r
})
cat("\n")
print(do.call(rbind, rows), row.names = FALSE)
