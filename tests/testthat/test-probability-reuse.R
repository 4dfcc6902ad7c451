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
    for (job in kovrane:::pair_jobs(3L, cs$multiclass)) {
      rows <- sort(unlist(groups[c(job$first, job$second)], use.names = FALSE))
      first <- as.integer(y[rows]) == job$first
      rw <- kovrane:::side_weights(fit, y, rows, integer())
      view <- kovrane:::pair_fit(fit, job)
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
    for (job in kovrane:::pair_jobs(3L, "ovo")) {
      rows <- sort(unlist(groups[c(job$first, job$second)], use.names = FALSE))
      first <- as.integer(y[rows]) == job$first
      view <- kovrane:::pair_fit(fit, job)
      expect_identical(nrow(view$basis), length(rows))
      x <- kovrane:::class_rows(X, rows, fit$scaling)
      set.seed(9)
      folds <- kovrane:::draw_folds(first, 5L)
      expect_equal(kovrane:::fold_scores(view, x, first, NULL, folds),
                   kovrane:::fold_scores.default(view, x, first, NULL, folds), tolerance = 1e-6,
                   label = paste(c(cs, job$first), collapse = " "))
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

test_that("unweighted least-squares folds take the kernel alone; the dual QPs and weights refuse it", {
  set.seed(3)
  X <- matrix(rnorm(60 * 2), ncol = 2)
  first <- rep(c(TRUE, FALSE), 30)
  X[first, ] <- X[first, ] + 1
  basis <- X[c(1:6, 31:36), ]
  K <- kernel_matrix(X, basis, "rbf", gamma = 0.5)
  KS <- kernel_matrix(basis, basis, "rbf", gamma = 0.5)
  folds <- rep(1:5, 12)
  ls <- function(F, r = double())
    .Call(routine("lstsvm_fold_scores_cpp"), F, as.double(first), as.double(folds), r, KS,
          0.3, 2, 1e-4)
  expect_identical(ls(K), ls(cbind(K, 1)))
  msg <- "the basis Gram does not match the features."
  expect_error(ls(K, rep(1, 60)), msg, fixed = TRUE)
  expect_error(.Call(routine("qptsvm_fold_scores_cpp"), K, as.double(first), as.double(folds),
                     double(), KS, 0.3, 2, 1e-4, 100L, 1e-6), msg, fixed = TRUE)
})
