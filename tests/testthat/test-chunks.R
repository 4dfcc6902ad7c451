# Fits from data chunks: a fit from chunks is the least-squares fit of all
# their rows in memory (scaling, factor levels, case and class weights,
# kernels over a given or drawn basis, k classes, regression), whatever the
# chunks' order and count, their source (a list, .rds and .csv files, a
# function) and the plan; update(add = TRUE) and predict() over chunks agree
# with the rows in memory; and every error of the chunks' API, exactly.

chunk_rows <- function(n, seed, k = 2L) {
  set.seed(seed)
  x <- matrix(round(stats::rnorm(n * 4L), 6), n, dimnames = list(NULL, paste0("x", 1:4)))
  g <- factor(sample(c("u", "v", "w"), n, replace = TRUE), levels = c("u", "v", "w"))
  s <- x[, 1L] - 0.7 * x[, 2L] + 0.5 * x[, 3L] * x[, 4L] +
    c(-0.4, 0, 0.5)[as.integer(g)] + stats::rnorm(n, sd = 0.6)
  y <- if (k == 2L) factor(ifelse(s > 0, "pos", "neg"), levels = c("neg", "pos"))
       else cut(s, c(-Inf, -0.6, 0.6, Inf), labels = c("lo", "mid", "hi"))
  data.frame(x, g = g, w = round(stats::runif(n, 0.2, 2), 3),
             r = round(s + stats::rnorm(n, sd = 0.3), 6), y = y)
}

# Chunks of unequal sizes, in row order.
cut_rows <- function(d, sizes) {
  stopifnot(sum(sizes) == nrow(d))
  lapply(split(seq_len(nrow(d)), rep(seq_along(sizes), sizes)), function(i) {
    part <- d[i, , drop = FALSE]
    rownames(part) <- NULL
    part
  })
}
glue <- function(parts) {
  d <- do.call(rbind, unname(parts))
  rownames(d) <- NULL
  d
}

two <- chunk_rows(300L, 1L)
three <- chunk_rows(300L, 2L, k = 3L)
parts2 <- unname(cut_rows(two, c(90L, 130L, 80L)))
parts3 <- unname(cut_rows(three, c(70L, 150L, 80L)))
new2 <- chunk_rows(40L, 11L)
new3 <- chunk_rows(40L, 12L, k = 3L)
basis_rows <- chunk_rows(12L, 13L)[, c(paste0("x", 1:4), "g")]
form <- y ~ x1 + x2 + x3 + x4 + g
form_r <- r ~ x1 + x2 + x3 + x4 + g

# fit$chunks: the number of chunks and the rows trained on.
expect_chunks <- function(fit, n, rows, label = NULL) {
  expect_identical(fit$chunks$n, n, label = paste(label, "chunks"))
  expect_identical(fit$chunks$rows, rows, label = paste(label, "rows"))
}

# CRAN runs R CMD check without NOT_CRAN; the suite's own runs start workers.
skip_on_cran_check <- function() {
  checking <- nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_")) || nzchar(Sys.getenv("R_TESTS"))
  skip_if(checking && !identical(Sys.getenv("NOT_CRAN"), "true"), "On CRAN")
}

expect_r_error <- function(expr, message) {
  e <- catch_error(expr)
  expect_false(is.null(e), label = paste("an error for", message))
  expect_identical(conditionMessage(e), message)
  expect_null(conditionCall(e))
}

# twin_svm(method = "ls") of a formula over data (a data frame or chunks)
# with the arguments in `a` (weights as a column's name).
ls_fit <- function(formula, data, a = list()) {
  do.call(twin_svm, c(list(formula, data = data, method = "ls"), a))
}

# The fits' values at newdata agree: the decisions and scores of a
# classifier, the predictions of a regression.
expect_same_values <- function(fit, ref, newdata, tolerance, label) {
  if (inherits(ref, "kovrane_regression")) {
    expect_equal(unname(predict(fit, newdata)), unname(predict(ref, newdata)),
                 tolerance = tolerance, label = label)
    return(invisible())
  }
  for (type in c("decision", "score"))
    expect_equal(unname(predict(fit, newdata, type = type)),
                 unname(predict(ref, newdata, type = type)), tolerance = tolerance,
                 label = paste(label, type))
}

rbf <- list(kernel = "rbf", gamma = 0.5, eps = 1e-2, basis = basis_rows)
cases <- list(
  binary_linear = list(parts = parts2, formula = form, a = list(weights = quote(w))),
  binary_unweighted = list(parts = parts2, formula = form, a = list()),
  binary_class_weights = list(parts = parts2, formula = form,
                              a = list(weights = quote(w), class.weights = c(pos = 2.5))),
  binary_rbf = list(parts = parts2, formula = form, a = c(rbf, list(weights = quote(w)))),
  ovo_linear = list(parts = parts3, formula = form, a = list(weights = quote(w))),
  ovo_rbf = list(parts = parts3, formula = form, a = c(rbf, list(weights = quote(w)))),
  ovr_linear = list(parts = parts3, formula = form,
                    a = list(weights = quote(w), multiclass = "ovr")),
  ovr_rbf = list(parts = parts3, formula = form,
                 a = c(rbf, list(weights = quote(w), multiclass = "ovr"))),
  regression_linear = list(parts = parts2, formula = form_r, a = list(weights = quote(w))),
  regression_rbf = list(parts = parts2, formula = form_r, a = c(rbf, list(weights = quote(w))))
)
new_of <- function(cs) if (identical(cs$parts, parts3)) new3 else new2

test_that("a fit from chunks is the least-squares fit of all rows in memory", {
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    ref <- ls_fit(cs$formula, glue(cs$parts), cs$a)
    fit <- ls_fit(cs$formula, data_chunks(cs$parts), cs$a)
    expect_identical(class(fit), class(ref), label = nm)
    expect_chunks(fit, 3L, 300L, label = nm)
    expect_identical(fit$levels, ref$levels, label = nm)
    expect_equal(fit$counts, ref$counts, label = nm)
    expect_equal(fit$scaling, ref$scaling, tolerance = 1e-10, label = nm)
    expect_same_values(fit, ref, new_of(cs), 1e-8, nm)
  }
})

test_that("a fit from chunks keeps no fitted values and says where they are", {
  fit <- ls_fit(form, data_chunks(parts2))
  expect_null(fit$fitted)
  said <- "a fit from data chunks keeps no fitted values: predict(fit, data_chunks(...)) gives them."
  expect_r_error(fitted(fit), said)
  reg <- ls_fit(form_r, data_chunks(parts2))
  expect_r_error(fitted(reg), said)
  expect_r_error(residuals(reg), said)
  expect_r_error(predict(fit), paste0("a fit from data chunks keeps no training rows: use ",
                                      "predict(fit, data_chunks(...), type = \"class\")."))
  two_cols <- ls_fit(y ~ x1 + x2, data_chunks(parts2))
  expect_r_error(plot(two_cols),
                 "a fit from data chunks keeps no training rows: plot(fit, data) with rows to draw.")
})

test_that("missing values, zero weights and a constant column are treated as in memory", {
  holed <- parts2
  holed[[2L]]$x2[c(3L, 40L)] <- NA
  holed[[3L]]$g[7L] <- NA
  ref <- ls_fit(form, glue(holed), list(weights = quote(w)))
  fit <- ls_fit(form, data_chunks(holed), list(weights = quote(w)))
  expect_chunks(fit, 3L, 297L)
  expect_equal(fit$counts, ref$counts)
  expect_same_values(fit, ref, new2, 1e-8, "na.omit")
  # a chunk of zero weights takes no part, in the scaling neither; a column
  # constant over all rows is centred only
  odd <- lapply(parts2, function(d) cbind(d, x5 = 2.5))
  odd[[2L]]$w <- 0
  odd[[3L]]$w[1:5] <- 0
  f5 <- y ~ x1 + x2 + x3 + x4 + x5 + g
  for (a in list(list(weights = quote(w)), list(weights = quote(w), kernel = "rbf", gamma = 0.5,
                                                 eps = 1e-2, basis = cbind(basis_rows, x5 = 2.5)),
                 list())) {
    ref <- ls_fit(f5, glue(odd), a)
    fit <- ls_fit(f5, data_chunks(odd), a)
    expect_equal(fit$scaling, ref$scaling, tolerance = 1e-10)
    expect_same_values(fit, ref, cbind(new2, x5 = 2.5), 1e-8, paste(names(a), collapse = " "))
  }
})

# Each case's chunks against their rows bound together: levels, classes, values.
expect_same_levels <- function(sets) {
  for (nm in names(sets)) {
    parts <- sets[[nm]]
    ref <- ls_fit(form, glue(parts), list(weights = quote(w)))
    fit <- ls_fit(form, data_chunks(parts), list(weights = quote(w)))
    expect_identical(fit$xlevels, ref$xlevels, label = nm)
    expect_identical(fit$levels, ref$levels, label = nm)
    expect_same_values(fit, ref, new2, 1e-8, nm)
  }
}

test_that("factor and character levels are those of the chunks' rows bound together", {
  # each chunk's factor with its own levels: chunk 1 lacks w, chunk 2 lists them reversed
  own <- parts2
  own[[1L]]$g[own[[1L]]$g == "w"] <- "u"
  own <- lapply(own, function(d) {
    d$g <- droplevels(d$g)
    d
  })
  own[[2L]]$g <- factor(as.character(own[[2L]]$g), levels = c("w", "v", "u"))
  chars <- lapply(parts2, function(d) {
    d$g <- as.character(d$g)
    d$y <- as.character(d$y)
    d
  })
  expect_same_levels(list(own = own, chars = chars))
})

test_that("a logical predictor is coded as in memory, without warnings, even where a chunk has one value", {
  flagged <- transform(two, flag = x1 > 0.8)
  # the first chunk's rows all FALSE
  flagged <- flagged[order(flagged$flag), ]
  rownames(flagged) <- NULL
  parts <- unname(cut_rows(flagged, c(150L, 150L)))
  stopifnot(!any(parts[[1L]]$flag))
  f <- y ~ x2 + x3 + flag + g
  expect_no_warning(fit <- ls_fit(f, data_chunks(parts), list(weights = quote(w))))
  ref <- ls_fit(f, flagged, list(weights = quote(w)))
  expect_identical(fit$columns, ref$columns)
  expect_identical(fit$xlevels, ref$xlevels)
  newf <- transform(new2, flag = x1 > 0.8)
  expect_no_warning(expect_same_values(fit, ref, newf, 1e-8, "logical"))
})

test_that("a first chunk without every level keeps the factors' own order of levels", {
  # the same levels in every chunk; a first chunk of one row, of level w (class neg), or of
  # class pos
  stopifnot(two$g[1L] == "w", two$y[1L] == "neg")
  k <- which(two$y == "pos")[1L]
  expect_same_levels(list(
    first_row = unname(cut_rows(two, c(1L, 299L))),
    pos_first = unname(cut_rows(two[c(k, seq_len(300L)[-k]), ], c(1L, 299L)))))
})

test_that("an rbf fit without a given basis draws the basis of the fit in memory", {
  # under 1000 rows every row is a basis row: no draw
  ref <- ls_fit(form, two, list(kernel = "rbf", gamma = 0.5, eps = 1e-2))
  fit <- ls_fit(form, data_chunks(parts2), list(kernel = "rbf", gamma = 0.5, eps = 1e-2))
  expect_same_values(fit, ref, new2, 1e-8, "all rows")
  # a drawn count, class by class under R's seed, as in memory
  set.seed(31)
  ref <- ls_fit(form, two, list(kernel = "rbf", gamma = 0.5, eps = 1e-2, basis = 40))
  set.seed(31)
  fit <- ls_fit(form, data_chunks(parts2), list(kernel = "rbf", gamma = 0.5, eps = 1e-2,
                                                 basis = 40))
  expect_equal(fit$basis_index, ref$basis_index)
  expect_same_values(fit, ref, new2, 1e-8, "40 drawn rows")
})

test_that("the chunks' order and count change nothing", {
  # unscaled, and the factors' levels fixed, so that only the sums' order differs
  for (nm in c("binary_linear", "binary_rbf", "ovo_rbf", "ovr_linear", "regression_linear")) {
    cs <- cases[[nm]]
    a <- c(cs$a, list(scale = FALSE))
    all_rows <- glue(cs$parts)
    base <- ls_fit(cs$formula, data_chunks(cs$parts), a)
    others <- list(
      reversed = rev(cs$parts),
      one = list(all_rows),
      # (a first chunk that lacks levels is the test above's)
      many = unname(cut_rows(all_rows, c(50L, 1L, 49L, 2L, 100L, 98L))),
      # a reader that leaves out every row of a chunk gives an empty chunk
      empty = c(cs$parts[1:2], list(all_rows[0L, ]), cs$parts[3L]),
      shuffled = {
        set.seed(8)
        unname(cut_rows(all_rows[sample.int(nrow(all_rows)), ], c(120L, 60L, 120L)))
      })
    for (o in names(others)) {
      fit <- ls_fit(cs$formula, data_chunks(others[[o]]), a)
      expect_identical(fit$chunks$rows, 300L, label = paste(nm, o))
      expect_same_values(fit, base, new_of(cs), 1e-10, paste(nm, o))
    }
  }
})

test_that(".rds and .csv files, a reader and a function(i) give the fit of the list", {
  dir <- tempfile("chunks")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  rds <- file.path(dir, sprintf("part%d.rds", 1:3))
  csv <- file.path(dir, sprintf("part%d.csv", 1:3))
  dat <- file.path(dir, sprintf("part%d.dat", 1:3))
  for (i in 1:3) {
    saveRDS(parts2[[i]], rds[i])
    data.table::fwrite(parts2[[i]], csv[i])
    saveRDS(parts2[[i]], dat[i])
  }
  a <- list(weights = quote(w))
  for (nm in c("binary_linear", "binary_rbf", "regression_linear")) {
    cs <- cases[[nm]]
    base <- ls_fit(cs$formula, data_chunks(parts2), cs$a)
    sources <- list(
      rds = data_chunks(rds),
      # the csv's factors come back as characters: their levels, sorted, are the factors'
      csv = data_chunks(csv),
      dat = data_chunks(dat, read = readRDS),
      fun = data_chunks(function(i) if (i <= 3L) parts2[[i]]))
    for (s in names(sources)) {
      fit <- ls_fit(cs$formula, sources[[s]], cs$a)
      expect_chunks(fit, 3L, 300L, label = paste(nm, s))
      expect_same_values(fit, base, new2, 1e-10, paste(nm, s))
    }
  }
  # a reader that leaves rows out stands in for subset
  keep <- function(p) {
    d <- readRDS(p)
    d[d$x1 > 0, ]
  }
  fit <- ls_fit(form, data_chunks(rds, read = keep), a)
  ref <- ls_fit(form, two[two$x1 > 0, ], a)
  expect_identical(fit$chunks$rows, sum(two$x1 > 0))
  expect_same_values(fit, ref, new2, 1e-8, "read leaves rows out")
})

test_that("a chunk is read by its reader first: a missing file says so, another path reaches the reader", {
  dir <- tempfile("chunks")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  rds <- file.path(dir, sprintf("part%d.rds", 1:2))
  for (i in 1:2) saveRDS(parts2[[i]], rds[i])
  gone <- file.path(dir, "gone.rds")
  expect_r_error(ls_fit(form, data_chunks(c(rds, gone))),
                 sprintf("chunk 3 (%s) cannot be read: the file does not exist.", gone))
  tables <- data_chunks(sprintf("table://part%d", 1:3),
                        read = function(p) parts2[[as.integer(sub("table://part", "", p))]])
  fit <- ls_fit(form, tables, list(weights = quote(w)))
  expect_same_values(fit, ls_fit(form, two, list(weights = quote(w))), new2, 1e-8, "tables")
})

test_that("sequential and a two-worker multisession plan give the same fit", {
  skip_on_cran_check()
  skip_under_valgrind("the chunks are read and reduced in worker processes")
  fits <- function() lapply(cases[c("binary_linear", "ovo_rbf", "regression_rbf")], function(cs)
    ls_fit(cs$formula, data_chunks(cs$parts), cs$a))
  old <- future::plan(future::sequential)
  on.exit(future::plan(old))
  one <- fits()
  future::plan(future::multisession, workers = 2L)
  par <- fits()
  for (nm in names(one)) {
    expect_chunks(par[[nm]], one[[nm]]$chunks$n, one[[nm]]$chunks$rows, label = nm)
    expect_same_values(par[[nm]], one[[nm]], new_of(cases[[nm]]), 1e-10, nm)
  }
  # predict over chunks on the workers, in chunk order
  newparts <- cut_rows(new2, c(15L, 25L))
  expect_equal(predict(par$binary_linear, data_chunks(newparts), type = "decision"),
               predict(one$binary_linear, new2, type = "decision"), tolerance = 1e-10,
               ignore_attr = TRUE)
})

test_that("on workers, a reader and a function source written at top level find their globals", {
  skip_on_cran_check()
  skip_under_valgrind("the chunks are read in worker processes")
  # as a user's script defines them: in the global environment, over global variables
  assign(".chunk_test_parts", parts2, envir = globalenv())
  assign(".chunk_test_dir", dir <- tempfile("chunks"), envir = globalenv())
  on.exit(rm(list = c(".chunk_test_parts", ".chunk_test_dir"), envir = globalenv()))
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  for (i in 1:3) saveRDS(parts2[[i]], file.path(dir, sprintf("part%d.rds", i)))
  source_fun <- function(i) if (i <= 3L) .chunk_test_parts[[i]]
  reader <- function(p) readRDS(file.path(.chunk_test_dir, p))
  environment(source_fun) <- environment(reader) <- globalenv()
  ref <- ls_fit(form, two, list(weights = quote(w)))
  old <- future::plan(future::multisession, workers = 2L)
  on.exit(future::plan(old), add = TRUE)
  for (chunks in list(data_chunks(source_fun),
                      data_chunks(sprintf("part%d.rds", 1:3), read = reader)))
    expect_same_values(ls_fit(form, chunks, list(weights = quote(w))), ref, new2, 1e-8,
                       "globals")
})

test_that("on workers, a formula's constants and functions of the session and of attached packages travel", {
  skip_on_cran_check()
  skip_under_valgrind("the chunks are read in worker processes")
  # a script's top-level constant and function, and a function of splines
  # called without its namespace, as after library(splines)
  sq <- function(v) v^2
  environment(sq) <- globalenv()
  assign(".chunk_test_k", 0.25, envir = globalenv())
  assign(".chunk_test_sq", sq, envir = globalenv())
  on.exit(rm(list = c(".chunk_test_k", ".chunk_test_sq"), envir = globalenv()))
  if (!"package:splines" %in% search()) {
    suppressPackageStartupMessages(library(splines))
    on.exit(detach("package:splines"), add = TRUE)
  }
  f <- stats::as.formula(paste("y ~ x1 + I(x2 > .chunk_test_k) + .chunk_test_sq(x3) +",
                               "bs(x4, knots = 0, Boundary.knots = c(-5, 5)) + g"),
                         env = globalenv())
  ref <- ls_fit(f, two, list(weights = quote(w)))
  old <- future::plan(future::multisession, workers = 2L)
  on.exit(future::plan(old), add = TRUE)
  fit <- ls_fit(f, data_chunks(parts2), list(weights = quote(w)))
  expect_same_values(fit, ref, new2, 1e-8, "session objects")
  expect_equal(predict(fit, data_chunks(cut_rows(new2, c(15L, 25L))), type = "decision"),
               predict(ref, new2, type = "decision"), tolerance = 1e-8, ignore_attr = TRUE)
})

test_that("terms computed from all the rows are refused; given their values, they fit", {
  msg <- function(label, term) paste0(
    label, ": the term ", term, " is computed from the values of all the rows (as ns(), ",
    "poly() or scale() are), which a fit from chunks reads one chunk at a time; give what ",
    "such a term computes (as in ns(x, knots = , Boundary.knots = )) or make the column in read.")
  for (term in c("splines::ns(x1, 3)", "poly(x1, 2)", "scale(x2)"))
    expect_r_error(ls_fit(stats::as.formula(paste("y ~ x3 +", term)), data_chunks(parts2)),
                   msg("chunk 2", term))
  # one chunk computes them from all its rows, and predict() would from one row
  expect_r_error(ls_fit(y ~ x3 + splines::ns(x1, 3), data_chunks(list(two))),
                 msg("chunk 1", "splines::ns(x1, 3)"))
  expect_r_error(ls_fit(y ~ poly(x1, 2), data_chunks(list(two))), paste0(
    "chunk 1: the formula's terms cannot be computed from one row ('degree' must be less ",
    "than number of unique points), as a fit from chunks codes them; give what such a term ",
    "computes (as in ns(x, knots = , Boundary.knots = )) or make the column in read."))
  given <- y ~ x3 + splines::ns(x1, knots = c(-0.5, 0.5), Boundary.knots = c(-4, 4)) + log(abs(x2))
  expect_same_values(ls_fit(given, data_chunks(parts2)), ls_fit(given, two), new2, 1e-8,
                     "given knots")
})

test_that("update(add = TRUE) equals the fit on all chunks, with the first fit's scaling", {
  for (nm in c("binary_linear", "binary_rbf", "ovo_rbf", "ovr_linear", "regression_rbf")) {
    cs <- cases[[nm]]
    a <- c(cs$a, list(scale = FALSE))
    first <- ls_fit(cs$formula, data_chunks(cs$parts[1:2]), a)
    added <- update(first, data = data_chunks(cs$parts[3L]), add = TRUE)
    all_chunks <- ls_fit(cs$formula, data_chunks(cs$parts), a)
    ref <- ls_fit(cs$formula, glue(cs$parts), a)
    expect_identical(class(added), class(ref), label = nm)
    expect_chunks(added, 3L, 300L, label = nm)
    # (a regression's count, the test below)
    if (!inherits(ref, "kovrane_regression")) expect_equal(added$counts, ref$counts, label = nm)
    expect_same_values(added, all_chunks, new_of(cs), 1e-10, paste(nm, "all chunks"))
    expect_same_values(added, ref, new_of(cs), 1e-8, paste(nm, "in memory"))
  }
  # scaled: the added rows take the first fit's centres and scales
  first <- ls_fit(form, data_chunks(parts2[1:2]), list(weights = quote(w)))
  added <- update(first, data = data_chunks(parts2[3L]), add = TRUE)
  expect_identical(added$scaling, first$scaling)
  # numeric columns alone: the fit in memory of all rows scaled by hand by the first
  # fit's centres and scales
  scaled_cols <- function(d, sc) {
    for (v in names(sc$center)) d[[v]] <- (d[[v]] - sc$center[[v]]) / sc$scale[[v]]
    d
  }
  lin <- y ~ x1 + x2 + x3 + x4
  first_n <- ls_fit(lin, data_chunks(parts2[1:2]))
  added_n <- update(first_n, data = data_chunks(parts2[3L]), add = TRUE)
  ref_n <- ls_fit(lin, scaled_cols(glue(parts2), first_n$scaling), list(scale = FALSE))
  for (type in c("decision", "score"))
    expect_equal(unname(predict(added_n, new2, type = type)),
                 unname(predict(ref_n, scaled_cols(new2, first_n$scaling), type = type)),
                 tolerance = 1e-8, label = paste("scaled", type))
})

test_that("update(add = TRUE) of a regression counts the added rows", {
  a <- c(cases$regression_linear$a, list(scale = FALSE))
  first <- ls_fit(form_r, data_chunks(parts2[1:2]), a)
  added <- update(first, data = data_chunks(parts2[3L]), add = TRUE)
  ref <- ls_fit(form_r, two, a)
  expect_equal(added$counts, ref$counts)
  expect_identical(nobs(added), nobs(ref))
})

test_that("predict over chunks is predict on their rows bound together", {
  newparts <- unname(cut_rows(new3, c(10L, 1L, 29L)))
  newparts[[3L]]$x3[4L] <- NA
  bound <- glue(newparts)
  for (nm in c("ovo_linear", "ovr_rbf")) {
    cs <- cases[[nm]]
    for (fit in list(chunks = ls_fit(cs$formula, data_chunks(cs$parts), cs$a),
                     memory = ls_fit(cs$formula, glue(cs$parts), cs$a))) {
      for (type in c("class", "decision", "score"))
        expect_equal(predict(fit, data_chunks(newparts), type = type),
                     predict(fit, bound, type = type), tolerance = 1e-10, ignore_attr = TRUE,
                     label = paste(nm, type))
    }
  }
  reg <- ls_fit(form_r, data_chunks(parts2), cases$regression_linear$a)
  expect_equal(predict(reg, data_chunks(cut_rows(new2, c(30L, 10L)))), predict(reg, new2),
               tolerance = 1e-10, ignore_attr = TRUE)
})

test_that("progress is signalled through progressr, at least once a chunk", {
  # progressr reports outside interactive sessions only when enabled
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  n <- 0L
  withCallingHandlers(ls_fit(form, data_chunks(parts2)),
                      progression = function(p) n <<- n + 1L)
  expect_gte(n, length(parts2))
})

test_that("every error of the chunks' API, exactly", {
  source_msg <- paste0("source must be a list of data frames, a character vector of file paths ",
                       "or a function(i) that returns chunk i.")
  expect_r_error(data_chunks(42), source_msg)
  expect_r_error(data_chunks(TRUE), source_msg)
  expect_r_error(data_chunks(list()), "source has no chunks.")
  expect_r_error(data_chunks(character()), "source has no chunks.")
  expect_r_error(ls_fit(form, data_chunks(function(i) NULL)), "source has no chunks.")

  dir <- tempfile("chunks")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  rds <- file.path(dir, sprintf("part%d.rds", 1:3))
  for (i in 1:3) saveRDS(parts2[[i]], rds[i])
  expect_r_error(data_chunks(rds, read = "readRDS"), "read must be a function.")
  expect_r_error(data_chunks(c(file.path(dir, "a.parquet"), rds[1L], file.path(dir, "b.txt"))),
                 paste0("source has files without a reader: a.parquet, b.txt; give read = a ",
                        "function of the path."))

  for (said in c("no such table", "no such table."))
    expect_r_error(ls_fit(form, data_chunks(rds, read = function(p) stop(said))),
                   sprintf("chunk 1 (%s) cannot be read: no such table.", rds[1L]))

  saveRDS(as.matrix(parts2[[2L]][, 1:4]), bad <- file.path(dir, "matrix.rds"))
  expect_r_error(ls_fit(form, data_chunks(c(rds[1L], bad))),
                 sprintf("chunk 2 (%s) is not a data frame.", bad))
  expect_r_error(ls_fit(form, data_chunks(function(i) if (i == 1L) parts2[[1L]] else if (i == 2L)
                          as.matrix(parts2[[2L]][, 1:4]))),
                 "chunk 2 is not a data frame.")

  short <- parts2
  short[[3L]]$x2 <- NULL
  short[[3L]]$g <- NULL
  expect_r_error(ls_fit(form, data_chunks(short)), "chunk 3 lacks the columns: x2, g.")
  saveRDS(short[[3L]], cut3 <- file.path(dir, "short.rds"))
  expect_r_error(ls_fit(form, data_chunks(c(rds[1:2], cut3))),
                 sprintf("chunk 3 (%s) lacks the columns: x2, g.", cut3))
  noweight <- parts2
  noweight[[2L]]$w <- NULL
  expect_r_error(ls_fit(form, data_chunks(noweight), list(weights = quote(w))),
                 "chunk 2 lacks the columns: w.")

  fit <- ls_fit(form, data_chunks(parts2))
  odd <- new2
  odd$g <- factor(as.character(odd$g), levels = c("u", "v", "w", "z"))
  odd$g[5L] <- "z"
  expect_r_error(predict(fit, data_chunks(list(new2, odd))),
                 "chunk 2 has a level of g unseen in training: z.")
  saveRDS(odd, oddfile <- file.path(dir, "odd.rds"))
  expect_r_error(predict(fit, data_chunks(oddfile)),
                 sprintf("chunk 1 (%s) has a level of g unseen in training: z.", oddfile))
  expect_r_error(update(fit, data = data_chunks(list(parts2[[1L]], odd)), add = TRUE),
                 "chunk 2 has a level of g unseen in training: z.")
  other <- parts2[[3L]]
  other$y <- factor(as.character(other$y), levels = c("neg", "pos", "zero"))
  other$y[2:3] <- "zero"
  expect_r_error(update(fit, data = data_chunks(list(other)), add = TRUE),
                 "chunk 1 has classes the fit was not trained on: zero.")

  ls_only <- paste0("data_chunks() are fitted by the least-squares twin only: use ",
                    "twin_svm(..., method = \"ls\").")
  chunks <- data_chunks(parts2)
  expect_r_error(twin_svm(form, data = chunks, method = "qp"), ls_only)
  expect_r_error(twin_svm(form, data = chunks), ls_only)
  expect_r_error(smo_svm(form, data = chunks), ls_only)
  expect_r_error(twin_svm(form, data = chunks, method = "ls", probability = TRUE),
                 "probability = TRUE needs the rows in memory; it is not available for data_chunks().")
  expect_r_error(twin_svm(form, data = chunks, method = "ls", subset = x1 > 0),
                 "subset is not available for data_chunks(); leave the rows out in read.")
  expect_r_error(update(ls_fit(form, two), data = chunks, add = TRUE),
                 "update(add = TRUE) adds chunks to a fit from data_chunks().")
  expect_r_error(update(fit, data = two, add = TRUE),
                 "update(add = TRUE) needs data = data_chunks(...).")
})
