# Twin probability folds from per-fold Gram matrices: the held-out scores
# equal those of models trained fold by fold by the routines (the dual QPs
# solved tightly, so both ways reach the same optimum).

test_that("fold scores from summed Grams equal fold-by-fold fits, weighted or not", {
  set.seed(6)
  y <- factor(rep(c("a", "b", "c"), c(40, 30, 26)))
  X <- matrix(rnorm(length(y) * 3), ncol = 3) + 0.7 * as.integer(y)
  # classes far enough apart that no linear QP plane collapses to its
  # offset alone, where the norm's floor makes the scores ill-conditioned
  X2 <- X + 1.5 * outer(as.integer(y), c(1, -1, 0.5))
  s <- runif(length(y), 0.2, 2)
  s[c(3, 50)] <- 0
  cases <- expand.grid(kernel = c("linear", "rbf"), weights = c("none", "case", "class", "both"),
                       multiclass = c("ovo", "ovr"), method = c("ls", "qp"),
                       stringsAsFactors = FALSE)
  # one-vs-rest, a linear QP plane for the middle class has the rest on both
  # sides: it collapses to its offset, as described above
  cases <- cases[!(cases$method == "qp" & cases$kernel == "linear" & cases$multiclass == "ovr"), ]
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    set.seed(2)
    Xc <- if (cs$method == "qp") X2 else X
    fit <- twin_svm(Xc, y, method = cs$method, kernel = cs$kernel, c1 = 0.6, c2 = 1.7, basis = 50,
                    tol = 1e-12, max_iter = 1e5,
                    multiclass = cs$multiclass,
                    weights = if (cs$weights %in% c("case", "both")) s,
                    class.weights = if (cs$weights %in% c("class", "both")) c(a = 2, c = 0.4))
    groups <- split(seq_along(y), y)
    jobs <- kovrane:::pair_jobs(3L, cs$multiclass)
    for (j in seq_along(jobs)) {
      job <- jobs[[j]]
      rows <- sort(unlist(groups[c(job$first, job$second)], use.names = FALSE))
      first <- as.integer(y[rows]) == job$first
      rw <- kovrane:::side_weights(fit, y, rows, integer())
      view <- kovrane:::pair_view(fit, job)
      x <- kovrane:::class_rows(Xc, rows, fit$scaling)
      set.seed(9)
      folds <- kovrane:::draw_folds(first, 5L)
      want <- kovrane:::fold_scores.default(view, x, first, rw, folds)
      # the features kept for the scores, or formed again (least squares;
      # the dual QPs then train fold by fold)
      for (cells in c(2^22, 0)) {
        got <- kovrane:::fold_scores(view, x, first, rw, folds, cells = cells)
        expect_equal(got, want, tolerance = 1e-6,
                     label = paste(c(cs, job$first, cells), collapse = " "))
      }
      # the dual QPs' fold models started from the duals of the pair's model
      if (cs$method == "qp") {
        model <- kovrane:::in_row_order(fit$pairs[[j]], y, job)
        got <- kovrane:::fold_scores(view, x, first, rw, folds, model = model)
        expect_equal(got, want, tolerance = 1e-6,
                     label = paste(c(cs, job$first, "warm"), collapse = " "))
      }
    }
  }
})

test_that("with fewer rows than features, fold models solved from the rows' side agree", {
  # classes under 50 rows: each pair's basis holds all of its rows, so every
  # fold model has fewer rows than features and is solved in the rows' order
  # (least squares through the rows' systems, the dual QPs' Hessians through
  # the rows' Gram)
  set.seed(6)
  y <- factor(rep(c("a", "b", "c"), c(40, 30, 26)))
  X <- matrix(rnorm(length(y) * 3), ncol = 3) + 0.7 * as.integer(y)
  cases <- expand.grid(method = c("ls", "qp"), kernel = c("rbf", "poly"), c1 = c(0.1, 0.6, 1),
                       eps = c(1e-4, 1e-2), stringsAsFactors = FALSE)
  groups <- split(seq_along(y), y)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    fit <- twin_svm(X, y, method = cs$method, kernel = cs$kernel, c1 = cs$c1,
                    c2 = if (cs$c1 == 1) 1 else 1.7, eps = cs$eps, tol = 1e-12, max_iter = 1e5)
    jobs <- kovrane:::pair_jobs(3L, "ovo")
    for (j in seq_along(jobs)) {
      job <- jobs[[j]]
      rows <- sort(unlist(groups[c(job$first, job$second)], use.names = FALSE))
      first <- as.integer(y[rows]) == job$first
      view <- kovrane:::pair_view(fit, job)
      expect_identical(nrow(view$basis), length(rows))
      x <- kovrane:::class_rows(X, rows, fit$scaling)
      set.seed(9)
      folds <- kovrane:::draw_folds(first, 5L)
      want <- kovrane:::fold_scores.default(view, x, first, NULL, folds)
      expect_equal(kovrane:::fold_scores(view, x, first, NULL, folds), want, tolerance = 1e-6,
                   label = paste(c(cs, job$first), collapse = " "))
      # the dual QPs also from the duals of the pair's model
      if (cs$method == "qp")
        expect_equal(kovrane:::fold_scores(view, x, first, NULL, folds,
                                           model = fit$pairs[[j]]),
                     want, tolerance = 1e-6, label = paste(c(cs, job$first, "warm"), collapse = " "))
    }
  }
})

test_that("a fold whose training part lacks a class scores its rows as the other", {
  X <- rbind(matrix(1:12 / 4, 6), matrix(1:12 / 3 + 2, 6))
  y <- factor(rep(c("p", "q"), each = 6))
  fit <- twin_svm(X, y, method = "ls", kernel = "rbf")
  x <- kovrane:::class_rows(X, 1:12, fit$scaling)
  first <- y == "p"
  # every "q" row in fold 1: its training part has no "q"
  folds <- ifelse(first, rep(1:3, 2), 1L)
  got <- kovrane:::fold_scores(fit, x, first, NULL, folds)
  expect_identical(got[!first], rep(1, 6))
  expect_equal(got, kovrane:::fold_scores.default(fit, x, first, NULL, folds), tolerance = 1e-6)
})

test_that("unweighted folds take the kernel alone; with weights they refuse it", {
  set.seed(3)
  X <- matrix(rnorm(60 * 2), ncol = 2)
  first <- rep(c(TRUE, FALSE), 30)
  X[first, ] <- X[first, ] + 1
  basis <- X[c(1:6, 31:36), ]
  K <- kernel_matrix(X, basis, "rbf", gamma = 0.5)
  KS <- kernel_matrix(basis, basis, "rbf", gamma = 0.5)
  folds <- rep(1:5, 12)
  ls <- function(F, r = double())
    fold_job("scores", "ls", F, first, folds, r, KS, c1 = 0.3, c2 = 2)
  expect_identical(ls(K), ls(cbind(K, 1)))
  msg <- "the basis Gram does not match the features."
  expect_error(ls(K, rep(1, 60)), msg, fixed = TRUE)
  qp <- function(F, r = double())
    fold_job("scores", "qp", F, first, folds, r, KS, c1 = 0.3, c2 = 2)
  expect_identical(qp(K), qp(cbind(K, 1)))
  expect_error(qp(K, rep(1, 60)), msg, fixed = TRUE)
  # a basis of more rows than a fold model's side: the rows' form
  big <- X[c(1:20, 31:50), ]
  K <- kernel_matrix(X, big, "rbf", gamma = 0.5)
  KS <- kernel_matrix(big, big, "rbf", gamma = 0.5)
  expect_identical(ls(K), ls(cbind(K, 1)))
  expect_identical(qp(K), qp(cbind(K, 1)))
  # starting duals: one per row of the other class for the first plane's
  expect_error(fold_job("scores", "qp", cbind(K, 1), first, folds, KS = KS, c1 = 0.3, c2 = 2,
                        start1 = rep(0, 30), start2 = rep(0, 29)),
               "the starting duals do not match the classes' rows.", fixed = TRUE)
})

test_that("least-squares pairs trained with their folds equal the plain pairs and the folds", {
  # one-vs-one kernel least squares over per-pair bases trains each pair and
  # its folds in one pass; unit weights take the separate passes
  set.seed(8)
  y <- factor(rep(c("a", "b", "c", "d"), c(70, 45, 60, 25)))
  X <- matrix(rnorm(length(y) * 3), ncol = 3) + 0.8 * as.integer(y)
  for (kernel in c("rbf", "poly")) {
    set.seed(3)
    plain <- twin_svm(X, y, method = "ls", kernel = kernel)
    set.seed(3)
    both <- twin_svm(X, y, method = "ls", kernel = kernel, probability = TRUE)
    set.seed(3)
    apart <- twin_svm(X, y, method = "ls", kernel = kernel, probability = TRUE,
                      weights = rep(1, length(y)))
    expect_identical(both$basis, plain$basis)
    # the same systems from Grams summed fold by fold: equal to rounding,
    # which the pairs' systems (kappa 1e7 to 5e8 here) magnify
    for (i in seq_along(plain$pairs))
      expect_planes_equal(pair_model(both, i), pair_model(plain, i),
                          tolerance = fit_tolerance(plain, X, y, pair = i))
    expect_identical(both$fitted, plain$fitted)
    expect_equal(both$sigmoids, apart$sigmoids, tolerance = 1e-6)
    expect_equal(predict(both, X, type = "prob"), predict(apart, X, type = "prob"),
                 tolerance = 1e-6)
  }
})

test_that("the pair-and-folds routine gives the fold routine's scores and the trainer's planes", {
  set.seed(4)
  A <- matrix(rnorm(40 * 2), ncol = 2) + 1
  B <- matrix(rnorm(35 * 2), ncol = 2)
  X <- rbind(A, B)
  first <- rep(c(TRUE, FALSE), c(40, 35))
  folds <- as.double(kovrane:::draw_folds(first, 5L))
  for (basis in list(X[c(1:10, 41:50), ], X)) {  # fewer basis rows than rows, and all rows
    K <- kernel_matrix(X, basis, "rbf", gamma = 0.5)
    KS <- kernel_matrix(basis, basis, "rbf", gamma = 0.5)
    got <- fold_job("fit", "ls", K, first, folds, KS = KS, c1 = 0.3, c2 = 2)
    expect_identical(got$scores, fold_job("scores", "ls", K, first, folds, KS = KS, c1 = 0.3,
                                          c2 = 2))
    want <- call_routine("lstsvm_kernel_cpp", list(A = A, B = B, basis = basis, kernel = "rbf",
                                                   gamma = 0.5, degree = 3L, coef0 = 0,
                                                   c1 = 0.3, c2 = 2, eps = 1e-4))
    expect_equal(got$planes, want, tolerance = 1e-8)
  }
  expect_error(fold_job("fit", "ls", K, first, folds, c1 = 0.3, c2 = 2),
               "the basis Gram does not match the features.", fixed = TRUE)
})

test_that("folds scored in the training call equal the folds scored after it", {
  # Each pair's held-out scores come from the training routine, from the
  # features it formed; the reference is the fold routine over features
  # formed again in R (itself checked fold by fold above), on folds drawn
  # in the same order from the same seed. Unequal classes with 20 columns:
  # the linear pair of the two small classes has more columns than rows and
  # keeps the path after training, between pairs scored in training.
  set.seed(12)
  # (the classes interleaved: training takes them class after class)
  y <- factor(sample(rep(c("a", "b", "c"), c(8, 10, 40))))
  X <- matrix(rnorm(length(y) * 20), ncol = 20) + 0.5 * as.integer(y)
  s <- runif(length(y), 0.3, 2)
  cases <- expand.grid(kernel = c("linear", "rbf"), basis = c("pair", "shared"),
                       weights = c("none", "both"), multiclass = c("ovo", "ovr"),
                       method = c("ls", "qp"), stringsAsFactors = FALSE)
  cases <- cases[!(cases$kernel == "linear" & cases$basis == "shared"), ]
  ns <- asNamespace("kovrane")
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    label <- paste(cs, collapse = " ")
    make <- function(probability)
      twin_svm(X, y, method = cs$method, kernel = cs$kernel, c1 = 0.5, c2 = 2,
               basis = if (cs$basis == "shared") 0.6, multiclass = cs$multiclass,
               weights = if (cs$weights == "both") s,
               class.weights = if (cs$weights == "both") c(a = 2, c = 0.5),
               probability = probability)
    # no fold features formed again in R (the wide pair's folds train
    # fold by fold)
    calls <- 0L
    suppressMessages(trace("native_fold_scores", function() calls <<- calls + 1L, where = ns,
                           print = FALSE))
    set.seed(7)
    fit <- make(TRUE)
    suppressMessages(untrace("native_fold_scores", where = ns))
    together <- cs$method == "ls" && cs$kernel != "linear" && cs$basis == "pair" &&
      cs$weights == "none" && cs$multiclass == "ovo"  # fold_fits(): three calls
    expect_identical(calls, if (together) 3L else 0L, label = label)
    set.seed(7)
    plain <- make(FALSE)
    expect_identical(fit$basis, plain$basis, label = label)
    jobs <- kovrane:::pair_jobs(3L, cs$multiclass)
    xs <- kovrane:::class_rows(X, seq_along(y), fit$scaling)
    want <- t(vapply(seq_along(jobs), function(j) {
      job <- jobs[[j]]
      rows <- kovrane:::pair_rows(y, job)
      first <- as.integer(y[rows]) == job$first
      folds <- kovrane:::pair_folds(first)
      rw <- kovrane:::side_weights(fit, y, rows, integer())
      sc <- kovrane:::fold_scores(kovrane:::pair_view(fit, job), xs[rows, , drop = FALSE], first,
                                  rw, folds, model = kovrane:::in_row_order(fit$pairs[[j]], y, job))
      ab <- kovrane:::platt_fit(sc, first, weights = if (!is.null(rw)) rw$sA * rw$oA)
      c(ab[["A"]], ab[["B"]])
    }, c(0, 0)))
    expect_equal(unname(fit$sigmoids), want, tolerance = 1e-6, label = label)
    expect_identical(fit$fitted, plain$fitted, label = label)
    expect_null(fit$held_out)
  }
})
