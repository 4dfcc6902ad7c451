# k classes: one binary model per pair (or per class, one-vs-rest), trained by
# the same routines on the class matrices, combined by vote or nearest surface.

set.seed(12)
centres <- rbind(c(0, 0), c(6, 0), c(0, 6), c(6, 6))
make <- function(k, m) {
  X <- do.call(rbind, lapply(seq_len(k), function(i) sweep(matrix(rnorm(2 * m, sd = 0.6), m), 2, -centres[i, ])))
  colnames(X) <- c("u", "v")
  list(X = X, y = factor(rep(c("north", "east", "south", "west")[seq_len(k)], each = m),
                         levels = c("north", "east", "south", "west")[seq_len(k)]))
}
tr3 <- make(3, 15); te3 <- make(3, 10)
tr4 <- make(4, 12); te4 <- make(4, 10)

model_cases <- list(
  list(f = twin_svm, args = list(method = "qp", kernel = "linear")),
  list(f = twin_svm, args = list(method = "ls", kernel = "linear")),
  list(f = twin_svm, args = list(method = "qp", kernel = "rbf")),
  list(f = twin_svm, args = list(method = "ls", kernel = "rbf")),
  list(f = twin_svm, args = list(method = "qp", kernel = "linear", multiclass = "ovr")),
  list(f = twin_svm, args = list(method = "ls", kernel = "rbf", multiclass = "ovr")),
  list(f = smo_svm, args = list(kernel = "rbf")),
  list(f = smo_svm, args = list(kernel = "linear"))
)

test_that("well-separated clusters of 3 and 4 classes are classified without error", {
  for (tt in list(list(tr3, te3), list(tr4, te4))) {
    k <- nlevels(tt[[1]]$y)
    for (cs in model_cases) {
      set.seed(1)
      fit <- do.call(cs$f, c(list(tt[[1]]$X, tt[[1]]$y), cs$args))
      label <- paste(k, "classes", paste(unlist(cs$args), collapse = " "))
      pred <- predict(fit, tt[[2]]$X)
      expect_identical(levels(pred), levels(tt[[1]]$y), label = label)
      expect_identical(unname(pred), tt[[2]]$y, label = label)
      expect_identical(unname(fitted(fit)), tt[[1]]$y, label = label)
      npairs <- if (identical(cs$args$multiclass, "ovr")) k else k * (k - 1) / 2
      expect_length(fit$pairs, npairs)
    }
  }
})

test_that("each pair holds the routine's planes on its two classes and the shared basis", {
  # least squares: each class's Gram is formed once and shared by its pairs
  # (with c1 = c2 = 1 both systems share one matrix and one factorisation)
  for (kernel in c("linear", "rbf", "poly")) for (cc in list(c(0.7, 3), c(1, 1))) {
    ls <- twin_svm(tr4$X, tr4$y, method = "ls", kernel = kernel, c1 = cc[1], c2 = cc[2],
                   eps = 1e-3, gamma = 0.5, coef0 = 1, degree = 2L, scale = FALSE, basis = 1)
    for (i in seq_along(ls$pairs)) {
      p <- ls$pairs[[i]]
      args <- list(A = tr4$X[tr4$y == p$levels[1], ], B = tr4$X[tr4$y == p$levels[2], ],
                   basis = ls$basis, kernel = kernel, gamma = 0.5, degree = 2L, coef0 = 1,
                   c1 = cc[1], c2 = cc[2], eps = 1e-3)
      ref <- call_routine(if (kernel == "linear") "lstsvm_linear_cpp" else "lstsvm_kernel_cpp", args)
      # the planes' values agree; the weights themselves are ill-conditioned
      vals <- function(pl) {
        F <- if (kernel == "linear") te4$X else kernel_matrix(te4$X, ls$basis, kernel, 0.5, 2L, 1)
        cbind(F %*% pl[[1]] + pl$b1, F %*% pl[[3]] + pl$b2)
      }
      expect_equal(vals(pair_model(ls, i)), vals(ref), tolerance = 1e-7, label = kernel)
      expect_equal(p$scales, c(ref$norm1, ref$norm2), tolerance = 1e-7)
    }
  }
  X <- tr3$X; y <- tr3$y
  fit <- twin_svm(X, y, method = "qp", kernel = "rbf", basis = 0.5, c1 = 1, gamma = 0.5,
                  scale = FALSE)
  expect_identical(names(fit$pairs), c("north/east", "north/south", "east/south"))
  for (i in seq_along(fit$pairs)) {
    p <- fit$pairs[[i]]
    A <- X[y == p$levels[1], , drop = FALSE]
    B <- X[y == p$levels[2], , drop = FALSE]
    # the fits' QP routine, whose sweeps stop at tol only at a small KKT residual
    ref <- twin_model("qp", "rbf", A, B, fit$basis, c1 = 1, c2 = 1, eps = 1e-4, gamma = 0.5,
                      degree = 3L, coef0 = 0, max_iter = 1000L, tol = 1e-6)
    expect_equal(pair_model(fit, i), ref, tolerance = 1e-10)
    expect_identical(p$counts, c(15L, 15L))
  }
  # one-vs-rest: class k against the other classes' rows, in level order
  ovr <- twin_svm(X, y, method = "ls", multiclass = "ovr", scale = FALSE)
  expect_identical(names(ovr$pairs), c("north", "east", "south"))
  for (i in 1:3) {
    ref <- call_routine("lstsvm_linear_cpp", list(A = X[y == levels(y)[i], ],
                                                  B = X[y != levels(y)[i], ], c1 = 1, c2 = 1,
                                                  eps = 1))
    expect_equal(pair_model(ovr, i), ref, tolerance = 1e-9)
    expect_identical(ovr$pairs[[i]]$levels, c(levels(y)[i], "(rest)"))
  }
})

test_that("scores: pairwise, named a/b, positive for a; decisions: votes, ovr distances", {
  X <- tr3$X; y <- tr3$y
  fit <- twin_svm(X, y, method = "ls", kernel = "rbf", c1 = 1, gamma = 0.5, scale = FALSE,
                  basis = 1)
  dec <- predict(fit, te3$X, type = "score")
  expect_identical(dim(dec), c(30L, 3L))
  expect_identical(colnames(dec), c("north/east", "north/south", "east/south"))
  # recomputed by hand from the first pair's planes: d2 - d1
  p <- pair_model(fit, 1)
  K <- kernel_matrix(te3$X, fit$basis, "rbf", gamma = 0.5)
  d1 <- abs(K %*% p$u1 + p$b1) / p$norm1
  d2 <- abs(K %*% p$u2 + p$b2) / p$norm2
  expect_equal(unname(dec[, 1]), drop(d2 - d1), tolerance = 1e-12)
  expect_true(all(dec[te3$y == "north", "north/east"] > 0))
  expect_true(all(dec[te3$y == "east", "north/east"] < 0))
  # one-vs-one decisions are the votes of the pairs, which pick the class
  votes <- predict(fit, te3$X, type = "decision")
  expect_identical(dimnames(votes), list(NULL, levels(y)))
  expect_identical(unname(votes[, "north"]),
                   as.integer((dec[, "north/east"] >= 0) + (dec[, "north/south"] >= 0)))
  expect_equal(unname(rowSums(votes)), rep(3, 30))
  expect_identical(unname(predict(fit, te3$X)),
                   factor(levels(y)[max.col(votes, "first")], levels(y)))

  ovr <- twin_svm(X, y, method = "ls", multiclass = "ovr")
  dist <- predict(ovr, te3$X, type = "decision")
  expect_identical(colnames(dist), levels(y))
  expect_identical(unname(predict(ovr, te3$X)), factor(levels(y)[max.col(-dist, "first")], levels(y)))
  # one-vs-rest scores: each class against the rest, positive for the class
  sc <- predict(ovr, te3$X, type = "score")
  expect_identical(colnames(sc), levels(y))
  p <- pair_model(ovr, "east")
  d1 <- abs(scale(te3$X, ovr$scaling$center, ovr$scaling$scale) %*% p$w1 +
              p$b1) / p$norm1
  d2 <- abs(scale(te3$X, ovr$scaling$center, ovr$scaling$scale) %*% p$w2 + p$b2) / p$norm2
  expect_equal(unname(sc[, "east"]), drop(d2 - d1), tolerance = 1e-10)
  expect_equal(unname(dist[, "east"]), drop(d1), tolerance = 1e-10)

  set.seed(5)
  sm <- smo_svm(X, y, kernel = "linear")
  sdec <- predict(sm, te3$X, type = "score")
  expect_identical(colnames(sdec), c("north/east", "north/south", "east/south"))
  m <- pair_model(sm, "north/south")
  f <- drop(kernel_matrix(scale(te3$X, sm$scaling$center, sm$scaling$scale), m$support_vectors,
                          "linear") %*% (m$support_alpha * m$support_y)) + m$b
  expect_equal(unname(sdec[, "north/south"]), f, tolerance = 1e-12)
})

test_that("a vote tie goes to the tied class first in the level order", {
  obj <- structure(list(levels = c("a", "b", "c"), multiclass = "ovo",
                        pairs = list(list(classes = c(1L, 2L)), list(classes = c(1L, 3L)),
                                     list(classes = c(2L, 3L)))),
                   class = c("smo_svm", "kovrane_fit"))
  scores <- rbind(c(1, -1, 1),    # a beats b, c beats a, b beats c: a 3-way tie -> a
                  c(-1, 1, -1),   # b beats a, a beats c, c beats b: tie -> a
                  c(-1, -1, 1),   # b, c, b: b wins
                  c(-1, -1, -1),  # b, c, c: c wins
                  c(0, 0, 0))     # a score of 0 goes to the pair's first class: a
  expect_identical(kovrane:::vote(obj, scores), c(1L, 1L, 2L, 3L, 1L))
})

test_that("classes of one or two rows train; unused levels are dropped", {
  X <- rbind(tr3$X, c(3, 3), c(3.2, 2.9))
  y <- factor(c(as.character(tr3$y), "tiny", "pair"))
  for (cs in model_cases[c(1, 2, 4, 5, 7)]) {
    set.seed(2)
    fit <- do.call(cs$f, c(list(X, y), cs$args))
    expect_identical(fit$counts[["tiny"]], 1L)
    expect_identical(levels(predict(fit, X)), levels(y))
  }
  one <- factor(c(as.character(tr3$y), "solo"))
  fit <- twin_svm(rbind(tr3$X, c(3, 3)), one, method = "ls")
  expect_identical(fit$pairs[["east/solo"]]$counts, c(15L, 1L))
  # an empty level, or one emptied by subset or NA handling, is dropped
  y4 <- factor(tr3$y, levels = c("north", "none", "east", "south"))
  expect_identical(twin_svm(tr3$X, y4, method = "ls")$levels, c("north", "east", "south"))
  d <- data.frame(tr3$X, cls = tr3$y)
  fs <- twin_svm(cls ~ u + v, data = d, subset = cls != "east", method = "ls")
  expect_identical(fs$levels, c("north", "south"))
  expect_identical(names(fs$pairs), "north/south")
})

test_that("the formula form, print, summary, coef and plot with three classes", {
  d <- data.frame(tr3$X, cls = tr3$y)
  fit <- twin_svm(cls ~ ., data = d, kernel = "rbf")
  expect_identical(predict(fit, d), fitted(fit))
  expect_output(print(fit), paste0("classes: north \\(15\\), east \\(15\\), south \\(15\\).*",
                                   "3 classes, one-vs-one: 3 binary models\n",
                                   "  converged: 3 of 3 pairs"))
  expect_output(print(summary(fit)), paste0("3 classes, one-vs-one: 3 binary models\n",
                                            "    north/east: 15 and 15 rows, KKT residual"))
  expect_output(print(summary(twin_svm(cls ~ ., data = d, multiclass = "ovr"))),
                paste0("3 classes, one-vs-rest: 3 binary models\n    north vs rest: 15 and 30 ",
                       "rows, KKT residual .*converged: 3 of 3 binary models"))
  expect_output(print(summary(fit)), "north/east: plane 1: offset")
  cf <- coef(twin_svm(cls ~ ., data = d))
  expect_identical(names(cf), c("north/east", "north/south", "east/south"))
  expect_identical(dimnames(cf[[3]]), list(c("u", "v", "(offset)"), c("east", "south")))
  set.seed(1)
  sm <- smo_svm(cls ~ ., data = d)
  expect_output(print(sm), "3 classes, one-vs-one")
  expect_length(coef(sm), 3L)

  skip_if_not(capabilities("png"), "no PNG device")
  for (f in list(fit, sm, twin_svm(cls ~ ., data = d, multiclass = "ovr"))) {
    path <- tempfile(fileext = ".png")
    grDevices::png(path, width = 300, height = 300)
    expect_identical(plot(f, d, grid = 30L), f)
    grDevices::dev.off()
    expect_gt(file.size(path), 1000)
  }
})

test_that("SMO's support vectors are each evaluated once, and are the training rows they say", {
  set.seed(4)
  x <- matrix(rnorm(120 * 2), 120)
  y <- factor(rep(c("p", "q", "r", "s"), each = 30))
  x <- x + cbind(as.integer(y), as.integer(y) %% 2) * 1.2
  fit <- smo_svm(x, y, C = 1, gamma = 0.5)
  xs <- scale(x, fit$scaling$center, fit$scaling$scale)
  for (i in seq_along(fit$pairs)) {
    pr <- fit$pairs[[i]]
    expect_equal(unname(xs[pr$support_rows, , drop = FALSE]),
                 unname(pair_model(fit, i)$support_vectors))
    expect_true(all(y[pr$support_rows] %in% pr$levels))
  }
  # the basis holds each support vector once
  keys <- unique(unlist(lapply(fit$pairs, `[[`, "support_rows")))
  expect_identical(nrow(fit$basis), length(keys))
  # each pair's value by hand, over its own support vectors
  new <- matrix(rnorm(10 * 2), 10) + 2
  ns <- scale(new, fit$scaling$center, fit$scaling$scale)
  by_hand <- sapply(seq_along(fit$pairs), function(i) {
    m <- pair_model(fit, i)
    drop(kernel_matrix(ns, m$support_vectors, "rbf", gamma = 0.5) %*%
         (m$support_alpha * m$support_y)) + m$b
  })
  expect_equal(unname(predict(fit, new, type = "score")), unname(by_hand), tolerance = 1e-12)
})
