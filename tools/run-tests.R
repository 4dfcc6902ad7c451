# Runs the testthat suite against the package installed in the library given
# as the first argument, and ends with one line "N passed, M failed".
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) normalizePath(args[[1]]) else .libPaths()[[1]]
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(testthat))
# KOVRANE_TEST_FILTER: a regular expression over the test files' names
# (test-<name>.R), anchored at both ends; all files when unset
filter <- Sys.getenv("KOVRANE_TEST_FILTER")
filter <- if (nzchar(filter)) paste0("^(", filter, ")$") else NULL
res <- as.data.frame(test_dir("tests/testthat", package = "kovrane", filter = filter,
                              load_package = "installed",
                              reporter = ProgressReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE, stop_on_warning = FALSE))
bad <- res$failed > 0 | res$error
skipped <- !bad & res$skipped
passed <- !bad & !skipped
cat(sprintf("\n%d passed, %d failed, %d skipped\n", sum(passed), sum(bad), sum(skipped)))
quit(status = if (any(bad) || !nrow(res)) 1 else 0)
