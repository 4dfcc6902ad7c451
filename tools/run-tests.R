# Runs the testthat suite against the package installed in the library given
# as the first argument, and ends with one line "N passed, M failed, K skipped".
#
#   Rscript tools/run-tests.R LIB               the suite under R's own BLAS
#   Rscript tools/run-tests.R --both-blas LIB   and again in a child R over a
#                                                second BLAS (make test)
#
# The second BLAS is OpenBLAS, from the folder KOVRANE_OPENBLAS_DIR names
# (holding its libblas.so.3 and liblapack.so.3, as `make openblas` unpacks
# it), or, when R's own BLAS is already OpenBLAS, the reference BLAS of
# Debian's libblas3 and liblapack3. The child is put over it through
# R_LD_LIBRARY_PATH and reports the BLAS it loaded; the last line counts both
# runs. When there is no second BLAS, or the child did not load it, a note
# says so and the last line names the run that is missing.
args <- commandArgs(trailingOnly = TRUE)
both <- "--both-blas" %in% args
args <- setdiff(args, "--both-blas")
lib <- if (length(args)) normalizePath(args[[1]]) else .libPaths()[[1]]
.libPaths(c(lib, .libPaths()))

blas_name <- function() paste(extSoftVersion()[["BLAS"]], La_library())
is_openblas <- function(name) grepl("openblas", name, ignore.case = TRUE)

# KOVRANE_TEST_FILTER: a regular expression over the test files' names
# (test-<name>.R), anchored at both ends; all files when unset
run_suite <- function() {
  suppressPackageStartupMessages(library(testthat))
  filter <- Sys.getenv("KOVRANE_TEST_FILTER")
  filter <- if (nzchar(filter)) paste0("^(", filter, ")$") else NULL
  res <- as.data.frame(test_dir("tests/testthat", package = "kovrane", filter = filter,
                                load_package = "installed",
                                reporter = ProgressReporter$new(show_praise = FALSE),
                                stop_on_failure = FALSE, stop_on_warning = FALSE))
  bad <- res$failed > 0 | res$error
  skipped <- !bad & res$skipped
  c(passed = sum(!bad & !skipped), failed = sum(bad), skipped = sum(skipped),
    empty = as.integer(!nrow(res)))
}

counts_line <- function(n) sprintf("%d passed, %d failed, %d skipped", n[["passed"]],
                                    n[["failed"]], n[["skipped"]])

# A second run's R_LD_LIBRARY_PATH, or a character note of why there is none.
second_blas <- function() {
  ld <- c(R.home("lib"), "/usr/lib/x86_64-linux-gnu",
          strsplit(Sys.getenv("R_LD_LIBRARY_PATH"), ":", fixed = TRUE)[[1]])
  ld <- ld[nzchar(ld)]
  if (!is_openblas(blas_name())) {
    ob <- Sys.getenv("KOVRANE_OPENBLAS_DIR")
    if (!nzchar(ob) || !file.exists(file.path(ob, "libblas.so.3")))
      return(structure("OpenBLAS", note = paste(
        "no OpenBLAS to run over: KOVRANE_OPENBLAS_DIR names no folder holding",
        "libblas.so.3 (make openblas could not fetch it?)")))
    return(structure("OpenBLAS", path = paste(c(ob, ld), collapse = ":")))
  }
  ref <- c("/usr/lib/x86_64-linux-gnu/blas", "/usr/lib/x86_64-linux-gnu/lapack")
  if (!all(file.exists(file.path(ref, c("libblas.so.3", "liblapack.so.3")))))
    return(structure("the reference BLAS", note = paste(
      "R's BLAS is OpenBLAS and the reference BLAS (Debian's libblas3 and liblapack3)",
      "is not installed")))
  structure("the reference BLAS", path = paste(c(ref, ld), collapse = ":"))
}

if (nzchar(out <- Sys.getenv("KOVRANE_TEST_COUNTS"))) {
  # the child of a --both-blas run: its counts and the BLAS it really loaded
  cat("BLAS:", blas_name(), "\n")
  n <- run_suite()
  cat("\n", counts_line(n), "\n", sep = "")
  saveRDS(list(counts = n, blas = blas_name()), out)
  quit(status = if (n[["failed"]] || n[["empty"]]) 1 else 0)
}

first <- blas_name()
if (both) cat("== the suite under R's own BLAS:", first, "\n")
n <- run_suite()
missing <- NULL
if (both) {
  cat("\n", counts_line(n), " under R's own BLAS\n", sep = "")
  other <- second_blas()
  if (!is.null(attr(other, "note"))) {
    missing <- other
    cat("\nnote: the second run, under ", other, ", did not happen: ", attr(other, "note"),
        "\n", sep = "")
  } else {
    cat("\n== the suite again, in a child R over ", other, "\n", sep = "")
    file <- tempfile(fileext = ".rds")
    system2(file.path(R.home("bin"), "Rscript"), c("tools/run-tests.R", shQuote(lib)),
            env = c(paste0("R_LD_LIBRARY_PATH=", shQuote(attr(other, "path"))),
                    paste0("KOVRANE_TEST_COUNTS=", shQuote(file))))
    child <- if (file.exists(file)) readRDS(file)
    wanted <- if (is_openblas(first)) function(b) !is_openblas(b) else is_openblas
    if (is.null(child)) {
      # the child died before its counts: one failure, as a crash is
      n[["failed"]] <- n[["failed"]] + 1
      cat("\nnote: the run under ", other, " ended without its counts: one failure\n", sep = "")
    } else if (!wanted(child$blas)) {
      missing <- structure(other, note = paste("the child R loaded", child$blas))
      cat("\nnote: the second run was not under ", other, ": ", attr(missing, "note"),
          "; its counts are left out\n", sep = "")
    } else {
      n <- n + child$counts
    }
  }
}
cat("\n", counts_line(n),
    if (!is.null(missing)) sprintf(" (under R's own BLAS alone: no run under %s)", missing),
    "\n", sep = "")
quit(status = if (n[["failed"]] || n[["empty"]]) 1 else 0)
