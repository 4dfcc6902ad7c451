# A small seeded run of the argument fuzzer (tools/fuzz.R), in a child R
# process so that a crash fails this test instead of ending the suite.
# `make fuzz` runs the long one.

fuzzer <- function() {
  # from the source tree, or from the sources that R CMD check unpacks
  for (f in c(test_path("..", "..", "tools", "fuzz.R"),
              test_path("..", "..", "00_pkg_src", "kovrane", "tools", "fuzz.R")))
    if (file.exists(f)) return(normalizePath(f))
  NULL
}

run_fuzz <- function(calls, seed) {
  out <- tempfile()
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c("--vanilla", shQuote(fuzzer()), "--calls", calls, "--seed", seed),
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)),
                    stdout = out, stderr = out)
  list(status = status, output = readLines(out))
}

test_that("odd arguments never crash R and every error has a message", {
  if (is.null(fuzzer())) skip("tools/fuzz.R is not at hand")
  r <- run_fuzz(calls = 600, seed = 20261216)
  summary <- grep("^fuzz: ", r$output, value = TRUE)
  expect_identical(r$status, 0L, label = paste(r$output, collapse = "\n"))
  expect_length(grep("FAULT", r$output), 0)
  expect_match(summary, "^fuzz: 600 calls made, \\d+ returned, \\d+ raised errors")
  n <- as.integer(regmatches(summary, gregexpr("\\d+", summary))[[1]][1:3])
  expect_identical(n[2] + n[3], 600L)
  # the run exercises both ways out
  expect_gt(n[2], 0)
  expect_gt(n[3], 0)
})
