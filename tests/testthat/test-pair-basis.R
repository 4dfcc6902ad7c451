# One-vs-one kernel twin models over per-pair bases: the draw, each pair
# against a binary fit on its own rows, the span values against the kernel
# matrix, and the paths that reuse a pair's view (weights, probabilities,
# coef, print).

span_values <- function(X, Y, W, b, spans, kernel = "rbf", gamma = 0.3, degree = 3L, coef0 = 1)
  values_job("span", X, Y, W, b, kernel, gamma, degree, coef0, spans = spans)

test_that("span values equal each span's part of the kernel matrix times its weights", {
  set.seed(8)
  Y <- matrix(rnorm(9 * 3), 9)
  W <- matrix(rnorm(12 * 2), 12)
  # (y0, len, w0, out0): two pairs over runs of Y, one run left empty
  spans <- rbind(c(0, 4, 0, 0), c(4, 3, 4, 0), c(2, 5, 7, 2), c(8, 0, 12, 2))
  b <- c(0.5, -1, 2, 0.25)
  for (n in c(1, 4096, 4097)) for (kernel in c("linear", "rbf", "poly")) {
    X <- matrix(rnorm(n * 3), n)
    K <- kernel_matrix(X, Y, kernel = kernel, gamma = 0.3, degree = 3L, coef0 = 1)
    want <- cbind(K[, 1:4] %*% W[1:4, ] + K[, 5:7] %*% W[5:7, ],
                  K[, 3:7] %*% W[8:12, ])
    want <- sweep(want, 2L, b, "+")
    expect_equal(span_values(X, Y, W, b, spans, kernel), want, tolerance = 1e-12,
                 label = paste(n, kernel))
  }
  expect_error(span_values(X, Y, W, b, rbind(c(6, 4, 0, 0))), "a span lies outside its matrices")
  expect_error(span_values(X, Y, W, b, rbind(c(0, 4, 0, 3))), "a span lies outside its matrices")
})

test_that("one-vs-one draws up to 100 rows of each class, and pairs use their classes' rows", {
  set.seed(1)
  y <- factor(rep(c("a", "b", "c"), c(30, 250, 400)))
  X <- matrix(rnorm(length(y) * 2), ncol = 2) + as.integer(y)
  set.seed(5)
  fit <- twin_svm(X, y, method = "ls", kernel = "rbf")
  # up to 100 of each class; stored class by class
  expect_identical(as.vector(table(y[fit$basis_index])), c(30L, 100L, 100L))
  expect_identical(fit$basis_classes, as.integer(y[fit$basis_index]))
  expect_false(is.unsorted(fit$basis_classes))
  expect_false(any(vapply(split(fit$basis_index, fit$basis_classes), is.unsorted, TRUE)))
  set.seed(5)
  groups <- split(seq_along(y), y)
  want <- c(groups$a, sort(groups$b[sample.int(250, 100)]), sort(groups$c[sample.int(400, 100)]))
  expect_identical(fit$basis_index, want)
  # a whole number sets the total, a small class's unused share going to the
  # others; one-vs-rest and two classes share one draw
  set.seed(5)
  expect_identical(as.vector(table(y[twin_svm(X, y, kernel = "rbf", basis = 90)$basis_index])),
                   c(30L, 30L, 30L))
  ovr <- twin_svm(X, y, kernel = "rbf", multiclass = "ovr", basis = 200)
  expect_null(ovr$basis_classes)
  expect_identical(as.vector(table(y[ovr$basis_index])), c(30L, 85L, 85L))
  expect_false(is.unsorted(ovr$basis_index))
  # an odd remainder goes to the first open classes
  expect_identical(as.vector(table(y[twin_svm(X, y, kernel = "rbf", basis = 35)$basis_index])),
                   c(12L, 12L, 11L))
  expect_match(capture.output(print(fit)), "basis: 230 rows; each pair uses its two classes' \\(130 to 200 rows\\)",
               all = FALSE)
})

test_that("a class gives up to 100 rows, half of a class of 100 to 200 and at least 50", {
  # class sizes and the rows each gives; the last case has fewer rows in all
  # than 100 per class, yet its large class is still capped
  cases <- list(list(n = c(40, 60, 150, 250), want = c(40, 50, 75, 100)),
                list(n = c(101, 199, 200, 201), want = c(51, 100, 100, 100)),
                list(n = c(250, 20, 20), want = c(100, 20, 20)))
  for (cs in cases) {
    y <- factor(rep(letters[seq_along(cs$n)], cs$n))
    set.seed(3)
    X <- matrix(rnorm(length(y) * 2), ncol = 2) + as.integer(y)
    fit <- twin_svm(X, y, method = "ls", kernel = "rbf")
    expect_identical(as.vector(table(y[fit$basis_index])), as.integer(cs$want),
                     label = paste(cs$n, collapse = " "))
  }
})

test_that("each pair is the binary fit on its rows over its basis rows, for both methods", {
  set.seed(2)
  y <- factor(rep(c("u", "v", "w", "z"), c(40, 25, 35, 30)))
  X <- matrix(rnorm(length(y) * 3), ncol = 3) + 0.8 * as.integer(y)
  new <- matrix(rnorm(30), ncol = 3) + 2
  cw <- c(v = 3, z = 0.5)
  for (method in c("ls", "qp")) for (weighted in c(FALSE, TRUE)) {
    set.seed(4)
    fit <- twin_svm(X, y, method = method, kernel = "rbf", gamma = 0.4, basis = 40,
                    scale = FALSE, class.weights = if (weighted) cw)
    scores <- predict(fit, new, type = "score")
    for (i in seq_along(fit$pairs)) {
      cl <- fit$pairs[[i]]$classes
      keep <- as.integer(y) %in% cl
      bas <- fit$basis[fit$basis_classes %in% cl, , drop = FALSE]
      one <- twin_svm(X[keep, ], droplevels(y[keep]), method = method, kernel = "rbf",
                      gamma = 0.4, basis = bas, scale = FALSE,
                      class.weights = if (weighted && any(names(cw) %in% levels(y)[cl]))
                        cw[intersect(names(cw), levels(y)[cl])])
      lab <- paste(method, weighted, names(fit$pairs)[i])
      # unweighted least squares forms the pairs together, from per-class
      # blocks: the same planes up to rounding, which the pair's systems
      # magnify by their condition number
      tol <- fit_tolerance(fit, X, y, pair = i)
      expect_planes_equal(pair_model(fit, i)[c("u1", "b1", "u2", "b2", "norm1", "norm2")],
                          pair_model(one)[c("u1", "b1", "u2", "b2", "norm1", "norm2")],
                          tolerance = tol, label = lab)
      expect_equal(unname(scores[, i]), unname(predict(one, new, type = "score")),
                   tolerance = tol, label = lab)
    }
    expect_identical(rownames(coef(fit)[["v/w"]]),
                     c(paste0("basis", which(fit$basis_classes %in% 2:3)), "(offset)"))
  }
})

test_that("probabilities, fitted classes and resampling work over per-pair bases", {
  set.seed(3)
  fit <- twin_svm(Species ~ ., iris, kernel = "rbf", method = "ls", probability = TRUE)
  p <- predict(fit, iris, type = "prob")
  expect_equal(unname(rowSums(p)), rep(1, 150))
  expect_gt(mean(colnames(p)[max.col(p)] == iris$Species), 0.9)
  expect_identical(fitted(fit), predict(fit, iris))
  # the default and a shared basis of every row agree where each pair's
  # rows are all its classes' rows and the data are well separated
  shared <- twin_svm(Species ~ ., iris, kernel = "rbf", method = "ls", basis = 1)
  expect_null(shared$basis_classes)
  expect_gt(mean(predict(shared, iris) == predict(fit, iris)), 0.95)
})

test_that("SMO's k-class values over class runs of the support vectors equal each pair's sum", {
  set.seed(4)
  y <- factor(rep(c("a", "b", "c", "d"), c(30, 12, 25, 20)))
  X <- matrix(rnorm(length(y) * 2), ncol = 2) + 1.2 * as.integer(y)
  new <- matrix(rnorm(40), ncol = 2) + 3
  for (kernel in c("rbf", "linear")) {
    set.seed(1)
    fit <- smo_svm(X, y, kernel = kernel, scale = FALSE)
    got <- predict(fit, new, type = "score")
    want <- vapply(seq_along(fit$pairs), function(i) {
      m <- pair_model(fit, i)
      drop(kernel_matrix(new, m$support_vectors, kernel, gamma = fit$params$gamma) %*%
             (m$support_alpha * m$support_y)) + m$b
    }, numeric(nrow(new)))
    expect_equal(unname(got), unname(want), tolerance = 1e-12, label = kernel)
  }
})

test_that("the native votes equal the votes counted from the span values", {
  span_votes <- function(X, Y, W, b, spans, scales, pairs, k)
    values_job("votes", X, Y, W, b, "rbf", 0.3, 3L, 1, spans = spans, scales = scales,
               pairs = pairs, k = k)
  # R's count: a score below 0 votes for the second class, NaN for the first
  count <- function(s, pairs, k) {
    v <- matrix(0L, nrow(s), k)
    for (i in seq_len(ncol(s))) {
      second <- !is.na(s[, i]) & s[, i] < 0
      v[, pairs[i, 1]] <- v[, pairs[i, 1]] + !second
      v[, pairs[i, 2]] <- v[, pairs[i, 2]] + second
    }
    v
  }
  set.seed(9)
  # three classes' runs of Y (rows 1-3, 4-7, 8-9) and their three pairs
  Y <- matrix(rnorm(9 * 3), 9)
  pairs <- rbind(c(1, 2), c(1, 3), c(2, 3))
  runs <- list(c(0, 3), c(3, 4), c(7, 2))
  spans <- do.call(rbind, lapply(1:3, function(i) {
    a <- runs[[pairs[i, 1]]]; b <- runs[[pairs[i, 2]]]
    rbind(c(a, 0, 0), c(b, a[2], 0))
  }))
  for (c in 1:2) {
    at <- 0
    W <- NULL
    for (i in 1:3) {
      len <- runs[[pairs[i, 1]]][2] + runs[[pairs[i, 2]]][2]
      W <- rbind(W, matrix(rnorm(len * c), len))
      spans[2 * i - 0:1, 3] <- at + c(runs[[pairs[i, 1]]][2], 0)
      spans[2 * i - 0:1, 4] <- (i - 1) * c
      at <- at + len
    }
    # pair 3 scores exactly 0 (same values, or a value of 0) and NaN at once
    W[(at - 5):at, ] <- 0
    b <- rnorm(3 * c)
    b[(3 * c - c + 1):(3 * c)] <- if (c == 2) c(2, -2) else 0
    scales <- if (c == 2) c(abs(rnorm(4)) + 0.5, 1, 1) else double()
    for (n in c(1, 4097)) {
      X <- matrix(rnorm(n * 3), n)
      X[1, 1] <- NaN
      v <- span_values(X, Y, W, b, spans)
      s <- if (c == 2) matrix(sapply(1:3, function(i)
        abs(v[, 2 * i]) / scales[2 * i] - abs(v[, 2 * i - 1]) / scales[2 * i - 1]), n) else v
      expect_identical(span_votes(X, Y, W, b, spans, scales, pairs, 3L), count(s, pairs, 3L),
                       label = paste(c, n))
    }
  }
  expect_error(span_votes(X, Y, W, b, spans, double(), pairs, 3L),
               "the pairs do not match their values")
  expect_error(span_votes(X, Y, W, b, spans, scales, pairs[1:2, ], 3L),
               "the pairs do not match their values")
  expect_error(span_votes(X, Y, W, b, spans, scales, pairs, 2L),
               "a pair's class lies outside 1:k")
})

test_that("one-vs-one classes and votes from the native count equal those of the scores", {
  set.seed(6)
  y <- factor(rep(c("p", "q", "r", "s", "t"), c(30, 18, 26, 22, 9)))
  X <- matrix(rnorm(length(y) * 3), ncol = 3) + 0.7 * as.integer(y)
  new <- rbind(matrix(rnorm(60), ncol = 3) + 2, X[1:5, ])
  fits <- list(ls = twin_svm(X, y, method = "ls", kernel = "rbf"),
               qp = twin_svm(X, y, method = "qp", kernel = "rbf"),
               smo = smo_svm(X, y))
  for (name in names(fits)) {
    fit <- fits[[name]]
    cl <- t(vapply(fit$pairs, `[[`, c(0L, 0L), "classes"))
    for (rows in list(new, X)) {
      s <- predict(fit, rows, type = "score")
      votes <- matrix(0L, nrow(rows), 5L, dimnames = list(NULL, levels(y)))
      for (i in seq_len(nrow(cl))) {
        win <- ifelse(s[, i] < 0, cl[i, 2], cl[i, 1])
        votes[cbind(seq_len(nrow(rows)), win)] <- votes[cbind(seq_len(nrow(rows)), win)] + 1L
      }
      expect_identical(unname(predict(fit, rows, type = "decision")), unname(votes), label = name)
      expect_identical(colnames(predict(fit, rows, type = "decision")), levels(y))
      expect_identical(as.vector(predict(fit, rows)),
                       levels(y)[max.col(votes, ties.method = "first")], label = name)
    }
    expect_identical(unname(fitted(fit)), unname(predict(fit, X)), label = name)
  }
})

test_that("the native one-vs-one least squares equals the binary routine on each pair", {
  # every one-vs-one pair through the twin training routine, over per-pair bases
  ovo <- function(X, xn, basis, bn, c1 = 0.3, c2 = 2, kernel = "rbf") {
    k <- length(xn)
    pairs <- combn(k, 2)
    parts <- split.data.frame(X, rep(seq_len(k), xn))
    twin_train_job(unname(parts), rep(1, nrow(X)), rep(1, k), basis, as.double(pairs[1, ]),
                   as.double(pairs[2, ]), rep(1, ncol(pairs)), kernel, "ls", 0.5, 2L, 1, c1, c2,
                   1e-4, 1L, 0, basis_counts = as.double(bn))$pairs
  }
  set.seed(12)
  xn <- c(20, 9, 15, 12)
  X <- matrix(rnorm(sum(xn) * 3), ncol = 3) + rep(seq_along(xn), xn)
  cls <- rep(seq_along(xn), xn)
  # the second class gives no basis rows: its pairs use the other's alone
  bn <- c(6, 0, 5, 4)
  pick <- unlist(lapply(seq_along(xn), function(l) which(cls == l)[seq_len(bn[l])]))
  basis <- X[pick, , drop = FALSE]
  bcls <- cls[pick]
  for (kernel in c("rbf", "poly")) for (cc in list(c(0.3, 2), c(1, 1))) {
    got <- ovo(X, xn, basis, bn, cc[1], cc[2], kernel)
    pairs <- combn(4, 2)
    expect_length(got, ncol(pairs))
    for (j in seq_len(ncol(pairs))) {
      a <- pairs[1, j]; b <- pairs[2, j]
      bas <- basis[bcls %in% c(a, b), , drop = FALSE]
      want <- .Call(routine("lstsvm_kernel_cpp"), X[cls == a, , drop = FALSE],
                    X[cls == b, , drop = FALSE], bas, kernel, 0.5, 2L, 1, cc[1], cc[2], 1e-4)
      # the Grams are summed from other blocks: equal up to the pair's
      # conditioning (the poly pairs' systems reach kappa ~ 1e11)
      aug <- function(l) cbind(kernel_matrix(X[cls == l, , drop = FALSE], bas, kernel, 0.5, 2L, 1), 1)
      tol <- do.call(solve_tolerance, twin_systems(aug(a), aug(b), cc[1], cc[2], 1e-4))
      expect_planes_equal(got[[j]], want, tolerance = tol, label = paste(kernel, cc[1], a, b))
    }
  }
  layout <- "the classes' rows, weights and pairs do not match."
  expect_cpp_error(ovo(X, xn, basis, bn[-1]), layout)
  expect_cpp_error(ovo(X, xn, basis, bn + c(1, 0, 0, 0)), layout)
  expect_cpp_error(ovo(X, xn, basis, c(5.5, 0.5, 5, 4)), layout)
  expect_cpp_error(ovo(X, xn, basis[, 1:2], bn), "the classes' rows and basis rows do not match")
})
