# The memory guard: a fit whose estimated peak is above the limit is refused
# before training, with its size, what drives it and what to change. The
# limit is lowered through the option, so nothing here allocates much; the
# estimate itself is measured against real peaks in bench/memory.R.

expect_r_error <- function(expr, message) {
  e <- catch_error(expr)
  expect_false(is.null(e), label = paste("an error for", message))
  expect_identical(conditionMessage(e), message)
  expect_null(conditionCall(e))
}

with_limit <- function(limit, code) {
  old <- options(kovrane.memory_limit = limit)
  on.exit(options(old))
  code
}

guard_fixture <- function() {
  set.seed(1)
  list(x = matrix(rnorm(800), 200), y = factor(rep(c("a", "b"), 100)))
}

test_that("every family is refused above the limit, naming size, driver and what fits", {
  s <- guard_fixture()
  lim <- "the 0.00001 GB limit of options(kovrane.memory_limit)"
  cases <- list(
    list(quote(twin_svm(s$x, s$y)),
         paste0("twin_svm needs copies of its 200 x 4 training rows for the dual QPs (0.000019 GB), ",
                "more than ", lim, "; it fits on a sample of at most 101 rows, the same share ",
                "of each class.")),
    list(quote(twin_svm(s$x, s$y, method = "ls")),
         paste0("twin_svm needs copies of its 200 x 4 training rows (0.000016 GB), more than ",
                lim, "; it fits with fitted = FALSE, or on a sample of at most 125 rows, the ",
                "same share of each class.")),
    list(quote(twin_svm(s$x, s$y, kernel = "rbf")),
         paste0("twin_svm needs the 201 x 201 normal matrices of the dual QPs and their Hessian ",
                "(0.0019 GB), more than ", lim, "; it fits on a sample of at most 13 rows, the ",
                "same share of each class.")),
    list(quote(twin_svm(s$x, s$y, kernel = "rbf", method = "ls")),
         paste0("twin_svm needs the 201 x 201 Gram matrices of its basis and their factorisation ",
                "(0.0015 GB), more than ", lim, "; it fits on a sample of at most 15 rows, the ",
                "same share of each class.")),
    # k classes: a pair's own basis; with one basis shared, Grams formed once
    # per class; one-vs-rest's kernel features
    list(quote(twin_svm(iris[1:4], iris$Species, kernel = "rbf", method = "ls")),
         paste0("twin_svm needs the 101 x 101 Gram matrices of its basis and their factorisation ",
                "(0.00037 GB), more than ", lim, "; it fits on a sample of at most 23 rows, the ",
                "same share of each class.")),
    list(quote(twin_svm(iris[1:4], iris$Species, kernel = "rbf", method = "ls", basis = 1)),
         paste0("twin_svm needs the 151 x 151 Gram matrices of its basis and their factorisation ",
                "(0.0016 GB), more than ", lim, "; it fits on a sample of at most 11 rows, the ",
                "same share of each class.")),
    list(quote(twin_svm(iris[1:4], iris$Species, kernel = "rbf", multiclass = "ovr")),
         paste0("twin_svm needs the 150 x 150 kernel of its training rows against the basis ",
                "(0.0014 GB), more than ", lim, "; it fits on a sample of at most 11 rows, the ",
                "same share of each class.")),
    list(quote(smo_svm(s$x, s$y)),
         paste0("smo_svm needs the 200 x 200 kernel matrix of its training rows (0.00036 GB), ",
                "more than ", lim, "; it fits on a sample of at most 25 rows, the same share ",
                "of each class.")),
    # the largest pair of three classes
    list(quote(smo_svm(iris[1:4], iris$Species)),
         paste0("smo_svm needs the 100 x 100 kernel matrix of its training rows (0.00014 GB), ",
                "more than ", lim, "; it fits on a sample of at most 35 rows, the same share ",
                "of each class.")))
  for (case in cases) with_limit(1e4, expect_r_error(eval(case[[1L]]), case[[2L]]))
  # the formula form reaches the same guard
  with_limit("10 KB", expect_r_error(smo_svm(Species ~ ., data = iris), cases[[9L]][[2L]]))
  # below what even a few rows need, nothing is advised
  with_limit(100, {
    e <- catch_error(twin_svm(s$x, s$y, kernel = "rbf"))
    expect_identical(conditionMessage(e), paste0(
      "twin_svm needs the 201 x 201 normal matrices of the dual QPs and their Hessian ",
      "(0.0019 GB), more than the 0.0000001 GB limit of options(kovrane.memory_limit); no ",
      "smaller setting fits; raise options(kovrane.memory_limit)."))
    expect_identical(e$advice, list())
    expect_equal(c(e$need, e$limit), c(as.numeric(kovrane:::memory_estimate(
      "twin_svm", "qp", "rbf", 4, c(100, 100), 200)), 100))
  })
})

test_that("a large rbf fit is told the basis and method that fit, not a fraction", {
  set.seed(2)
  x <- matrix(rnorm(2e5 * 20), ncol = 20)
  y <- factor(rep(c("a", "b"), 1e5))
  lim <- "the 1.0 GB limit of options(kovrane.memory_limit)"
  with_limit("1GB", {
    expect_r_error(twin_svm(x, y, kernel = "rbf"),
                   paste0("twin_svm needs the 200000 x 1000 kernel of its training rows against ",
                          "the basis (2.5 GB), more than ", lim, "; it fits with method = ",
                          "\"ls\", or with basis = 400."))
    # a user who passed basis = 0.1 and method = "ls" is told neither
    expect_r_error(twin_svm(x, y, kernel = "rbf", method = "ls", basis = 0.1),
                   paste0("twin_svm needs the 20001 x 20001 Gram matrices of its basis and their ",
                          "factorisation (13.5 GB), more than ", lim, "; it fits with basis = ",
                          "5009, or on a sample of at most 5267 rows, the same share of each ",
                          "class."))
  })
  expect_r_error(kovrane:::check_smo_size(y, avail = NA),
                 paste0("smo_svm needs the 200000 x 200000 kernel matrix of its training rows ",
                        "(320.0 GB), more than the 4294967295 elements a matrix may hold; it ",
                        "fits on a sample of at most 65527 rows, the same share of each class, ",
                        "or as twin_svm(method = \"ls\", kernel = \"rbf\")."))
})

# Follows one piece of the guard's advice: the call with the suggested
# arguments, or on the suggested share of rows or columns.
follow_advice <- function(call, advice, env) {
  args <- as.list(call)[-1L]
  data <- lapply(args[1:2], eval, env)
  args[1:2] <- data
  if (!is.null(advice$rows)) {
    keep <- unlist(lapply(split(seq_along(data[[2L]]), data[[2L]]), function(i)
      i[seq_len(floor(length(i) * advice$rows / length(data[[2L]])))]))
    args[[1L]] <- data[[1L]][keep, , drop = FALSE]
    args[[2L]] <- data[[2L]][keep]
  } else if (!is.null(advice$columns)) {
    args[[1L]] <- data[[1L]][, seq_len(advice$columns), drop = FALSE]
  } else {
    args[names(advice)] <- advice
  }
  fun <- if (is.null(advice$family)) as.character(call[[1L]]) else advice$family
  args$family <- NULL
  do.call(fun, args)
}

test_that("each setting the guard names, followed, fits under the same limit", {
  set.seed(5)
  x2 <- matrix(rnorm(2000 * 5), ncol = 5)
  y2 <- factor(rep(c("a", "b"), 1000))
  x4 <- matrix(rnorm(1600 * 5), ncol = 5) + rep(1:4, 400)
  y4 <- factor(rep(c("a", "b", "c", "d"), 400))
  cases <- list(
    list(quote(twin_svm(x2, y2, kernel = "rbf")), "40MB"),
    list(quote(twin_svm(x2, y2, kernel = "rbf", basis = 0.1)), "1MB"),
    list(quote(twin_svm(x2, y2, kernel = "rbf", method = "ls", basis = 0.5)), "10MB"),
    list(quote(twin_svm(x2, y2, kernel = "poly", method = "ls", probability = TRUE)), "20MB"),
    list(quote(twin_svm(x2, y2)), "0.2MB"),
    list(quote(twin_svm(x2, y2, method = "ls")), "0.1MB"),
    list(quote(twin_svm(x4, y4, kernel = "rbf")), "3MB"),
    list(quote(twin_svm(x4, y4, kernel = "rbf", method = "ls", basis = 0.5)), "10MB"),
    list(quote(twin_svm(x4, y4, kernel = "rbf", multiclass = "ovr")), "10MB"),
    list(quote(twin_svm(x4, y4, kernel = "rbf", probability = TRUE)), "2MB"),
    list(quote(smo_svm(x2, y2)), "10MB"),
    list(quote(smo_svm(x4, y4, probability = TRUE)), "5MB"))
  env <- environment()
  for (case in cases) with_limit(case[[2L]], {
    e <- catch_error(eval(case[[1L]]))
    label <- deparse(case[[1L]])
    expect_s3_class(e, "kovrane_memory_error")
    expect_gte(length(e$advice), 1L)
    passed <- as.list(case[[1L]])[-1L]
    for (advice in e$advice) {
      # nothing the user already passed
      for (a in intersect(names(advice), names(passed)))
        expect_false(identical(eval(passed[[a]]), advice[[a]]), label = paste(label, a))
      fit <- expect_no_error(suppressWarnings(follow_advice(case[[1L]], advice, env)),
                             message = paste(label, names(advice)))
    }
  })
})

test_that("the estimate follows the sizes that drive each family", {
  est <- function(...) as.numeric(kovrane:::memory_estimate(...))
  # least squares with a basis: 4 (nb + 1)^2 doubles, whatever n
  expect_equal(est("twin_svm", "ls", "rbf", 10, c(2e4, 2e4), 3000, fitted = FALSE),
               8 * (4 * 3001^2 + 4096 * 3010 + 4e4 * 10))
  # SMO: the kernel of the largest pair
  expect_equal(est("smo_svm", "smo", "rbf", 2, c(500, 400, 100), fitted = FALSE),
               8 * (900^2 + 900 * 2 + 16 * 900 + 1000 * 2))
  # the probability folds add a phase: it never lowers the estimate, and
  # for k classes sharing Grams it is below the shared fit
  for (family in c("twin_svm", "smo_svm")) {
    expect_gte(est(family, "qp", "rbf", 5, c(300, 200), 100, probability = TRUE),
               est(family, "qp", "rbf", 5, c(300, 200), 100))
  }
  expect_equal(est("twin_svm", "ls", "rbf", 5, c(300, 200, 100), 600, probability = TRUE),
               est("twin_svm", "ls", "rbf", 5, c(300, 200, 100), 600))
  # one-vs-rest pairs every class with all the others
  expect_gt(est("twin_svm", "qp", "linear", 50, c(1e4, 1e4, 1e4), multiclass = "ovr"),
            est("twin_svm", "qp", "linear", 50, c(1e4, 1e4, 1e4)))
})

test_that("under the limit nothing changes", {
  s <- guard_fixture()
  plain <- twin_svm(s$x, s$y, kernel = "rbf", method = "ls")
  limited <- with_limit("2GB", twin_svm(s$x, s$y, kernel = "rbf", method = "ls"))
  expect_identical(pair_model(limited), pair_model(plain))
  set.seed(3)
  a <- smo_svm(s$x, s$y)
  set.seed(3)
  b <- with_limit(Inf, smo_svm(s$x, s$y))
  expect_identical(pair_model(b), pair_model(a))
})

test_that("the limit is read in bytes or with a unit, and a bad one is an error", {
  parse <- kovrane:::parse_bytes
  expect_identical(vapply(list(6e9, "6GB", "6 gb", "6G", "500MB", "1.5 KiB", "2GiB", "123", "1e3B"),
                          parse, 0),
                   c(6e9, 6e9, 6e9, 6e9, 5e8, 1536, 2 * 1024^3, 123, 1000))
  s <- guard_fixture()
  msg <- "options(kovrane.memory_limit) must be a positive number of bytes or a size such as \"6GB\"."
  for (bad in list("lots", "6XB", -1, 0, c(1, 2), NA, TRUE, "GB"))
    with_limit(bad, expect_r_error(twin_svm(s$x, s$y), msg))
})

test_that("one-vs-one over per-pair bases is sized by a pair's basis, not all the bases' rows", {
  set.seed(12)
  y <- factor(rep(sprintf("c%02d", 1:12), each = 60))
  x <- matrix(rnorm(length(y) * 3), ncol = 3) + as.integer(y) / 4
  old <- options(kovrane.memory_limit = "20MB")
  on.exit(options(old))
  # 50 rows of each class are bases' rows; a pair's system has 101 rows
  fit <- twin_svm(x, y, method = "ls", kernel = "rbf")
  expect_identical(nrow(fit$basis), 600L)
  # the same rows shared by every pair form 17 Grams of 721 x 721
  expect_error(twin_svm(x, y, method = "ls", kernel = "rbf", basis = 1),
               "needs the 721 x 721 Gram matrices of its basis and their factorisation",
               fixed = TRUE)
})
