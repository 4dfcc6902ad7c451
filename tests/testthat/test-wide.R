# More columns than rows: the linear twin models solve in the coordinates of
# the rows' span and must give the planes of the routines on every column.

test_that("p > n gives the routines' planes, for both methods, two and three classes", {
  set.seed(11)
  n <- 36; p <- 90
  x <- matrix(rnorm(n * p), n)
  y3 <- factor(rep(c("a", "b", "c"), each = 12))
  x[y3 == "b", 1:5] <- x[y3 == "b", 1:5] + 1.5
  x[y3 == "c", 6:10] <- x[y3 == "c", 6:10] - 1.5
  y2 <- droplevels(y3[y3 != "c"])
  x2 <- x[y3 != "c", ]
  for (method in c("qp", "ls")) {
    direct <- function(A, B) {
      if (method == "qp") .Call(routine("qptsvm_linear_cpp"), A, B, 0.5, 2, 1e-3, 5000L, 1e-9)
      else .Call(routine("lstsvm_linear_cpp"), A, B, 0.5, 2, 1e-3)
    }
    fit2 <- twin_svm(x2, y2, method = method, kernel = "linear", c1 = 0.5, c2 = 2, eps = 1e-3,
                     max_iter = 5000L, tol = 1e-9, scale = FALSE)
    ref <- direct(x2[y2 == "a", ], x2[y2 == "b", ])
    for (v in c("w1", "b1", "w2", "b2", "norm1", "norm2"))
      expect_equal(pair_model(fit2)[[v]], ref[[v]], tolerance = 1e-8, label = paste(method, v))
    fit3 <- twin_svm(x, y3, method = method, kernel = "linear", c1 = 0.5, c2 = 2, eps = 1e-3,
                     max_iter = 5000L, tol = 1e-9, scale = FALSE)
    for (pr in list(c("a", "b"), c("a", "c"), c("b", "c"))) {
      ref <- direct(x[y3 == pr[1], ], x[y3 == pr[2], ])
      got <- pair_model(fit3, paste(pr, collapse = "/"))
      for (v in c("w1", "b1", "w2", "b2"))
        expect_equal(drop(got[[v]]), drop(ref[[v]]), tolerance = 1e-7,
                     label = paste(method, paste(pr, collapse = "/"), v))
    }
    expect_identical(predict(fit3, x), fitted(fit3))
  }
})

test_that("p > n with integer weights and repeated rows gives the fit of the repeated rows", {
  # repeated rows leave the rows' span of lower rank than the rows: its
  # basis must still be orthonormal
  set.seed(12)
  n <- 24; p <- 80
  x <- matrix(rnorm(n * p), n)
  y <- factor(rep(c("a", "b", "c"), each = 8))
  x[y == "b", 1:4] <- x[y == "b", 1:4] + 2
  k <- rep_len(c(1, 2, 3, 1), n)
  dup <- rep(seq_len(n), k)
  for (method in c("ls", "qp")) for (mc in c("ovo", "ovr")) {
    args <- list(method = method, kernel = "linear", c1 = 0.5, c2 = 2, eps = 1e-2,
                 max_iter = 20000L, tol = 1e-10, scale = FALSE, multiclass = mc)
    w <- do.call(twin_svm, c(list(x, y, weights = k), args))
    d <- do.call(twin_svm, c(list(x[dup, ], y[dup]), args))
    for (i in seq_along(w$pairs))
      expect_equal(w$pairs[[i]]$W, d$pairs[[i]]$W, tolerance = 1e-6,
                   label = paste(method, mc, i))
    expect_identical(fitted(w), fitted(d)[match(seq_len(n), dup)], label = paste(method, mc))
  }
})
