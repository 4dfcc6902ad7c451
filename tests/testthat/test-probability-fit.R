# probability = TRUE: sigmoids fitted to held-out scores, coupled for k classes.

set.seed(14)
n <- 30L
X <- rbind(matrix(rnorm(2 * n, -0.7), n), matrix(rnorm(2 * n, 0.7), n))
colnames(X) <- c("a", "b")
y <- factor(rep(c("up", "down"), each = n), levels = c("up", "down"))
X3 <- rbind(X, matrix(rnorm(2 * n, c(3, -3)), n, byrow = TRUE))
y3 <- factor(c(as.character(y), rep("side", n)), levels = c("up", "down", "side"))

test_that("the sigmoid is fitted to scores from an internal 5-fold cross-validation", {
  set.seed(99)
  fit <- twin_svm(X, y, method = "ls", scale = FALSE, probability = TRUE)
  set.seed(99)
  first <- y == "up"
  folds <- draw_folds(first, 5)
  scores <- numeric(2 * n)
  for (f in 1:5) {
    tr <- folds != f
    p <- call_routine("lstsvm_linear_cpp", list(A = X[tr & first, ], B = X[tr & !first, ],
                                                c1 = 1, c2 = 1, eps = fit$params$eps))
    te <- X[!tr, , drop = FALSE]
    d1 <- abs(te %*% p$w1 + p$b1) / p$norm1
    d2 <- abs(te %*% p$w2 + p$b2) / p$norm2
    scores[!tr] <- d2 - d1
  }
  ab <- kovrane:::platt_fit(scores, first)
  expect_equal(unname(fit$sigmoids[1, ]), unname(ab[c("A", "B")]), tolerance = 1e-10)
  expect_lt(fit$sigmoids[1, "A"], 0)  # a larger score means the first class
  # the probabilities are the sigmoid of the score
  s <- predict(fit, X, type = "score")
  pr <- predict(fit, X, type = "prob")
  expect_equal(unname(pr[, "up"]), 1 / (1 + exp(ab[["A"]] * unname(s) + ab[["B"]])),
               tolerance = 1e-12)
})

test_that("probabilities: shapes, names, row sums, strict bounds, reproducible", {
  fits <- list(
    function() twin_svm(X, y, kernel = "rbf", probability = TRUE),
    function() smo_svm(X, y, probability = TRUE),
    function() twin_svm(X3, y3, method = "ls", kernel = "rbf", probability = TRUE),
    function() twin_svm(X3, y3, multiclass = "ovr", probability = TRUE),
    function() smo_svm(X3, y3, kernel = "linear", probability = TRUE))
  for (make in fits) {
    set.seed(5); fit <- make()
    set.seed(5); again <- make()
    new <- rbind(X3[c(1, 40, 70), ], c(NA, 0))
    p <- predict(fit, new, type = "prob")
    expect_identical(p, predict(again, new, type = "prob"))
    expect_identical(colnames(p), fit$levels)
    expect_identical(dim(p), c(4L, length(fit$levels)))
    expect_true(all(is.na(p[4, ])))
    expect_equal(rowSums(p[1:3, ]), rep(1, 3), tolerance = 1e-12, ignore_attr = TRUE)
    expect_true(all(p[1:3, ] > 0 & p[1:3, ] < 1))
  }
})

test_that("k classes couple the pairs' sigmoids", {
  set.seed(3)
  fit <- twin_svm(X3, y3, method = "ls", probability = TRUE)
  expect_identical(rownames(fit$sigmoids), c("up/down", "up/side", "down/side"))
  s <- predict(fit, X3, type = "score")
  r <- sapply(1:3, function(i) 1 / (1 + exp(fit$sigmoids[i, "A"] * s[, i] + fit$sigmoids[i, "B"])))
  expect_equal(unname(predict(fit, X3, type = "prob")), unname(kovrane:::couple_pairwise(r, 3L)),
               tolerance = 1e-12)
  # the most probable class is, on these clusters, the voted class
  p <- predict(fit, X3, type = "prob")
  expect_gt(mean(fit$levels[max.col(p)] == predict(fit, X3)), 0.95)
})

test_that("type = \"prob\" without probability = TRUE says how to get it", {
  e <- catch_error(predict(twin_svm(X, y), X, type = "prob"))
  expect_identical(conditionMessage(e), "type = \"prob\" needs a model fitted with probability = TRUE.")
  e <- catch_error(predict(smo_svm(X, y), X, type = "prob"))
  expect_identical(conditionMessage(e), "type = \"prob\" needs a model fitted with probability = TRUE.")
})
