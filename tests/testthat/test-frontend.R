# The R front end: fits hold what the native routines return for the same
# inputs, and prediction follows planes recomputed here in base R.

# Kernel values written out in base R.
k_ref <- function(X, Y, kernel, gamma, degree, coef0) {
  G <- tcrossprod(X, Y)
  switch(kernel,
    linear = G,
    rbf = exp(-gamma * (outer(rowSums(X^2), rowSums(Y^2), "+") - 2 * G)),
    poly = (gamma * G + coef0)^degree)
}

set.seed(11)
n <- 24L
X <- rbind(matrix(rnorm(2 * n, -1), n), matrix(rnorm(2 * n, 1), n))
colnames(X) <- c("a", "b")
lab <- rep(c("up", "down"), each = n)
y <- factor(lab, levels = c("up", "down"))
Xnew <- matrix(rnorm(20, sd = 1.5), 10, dimnames = list(NULL, c("a", "b")))
A <- X[lab == "up", , drop = FALSE]
B <- X[lab == "down", , drop = FALSE]

# Distances from the two planes of a native result, and the classes they give.
ref_twin <- function(planes, x, kernel = "linear", basis = NULL, gamma = 0.5, degree = 3L,
                     coef0 = 0) {
  if (kernel == "linear") {
    f1 <- x %*% planes$w1 + planes$b1
    f2 <- x %*% planes$w2 + planes$b2
  } else {
    K <- k_ref(x, basis, kernel, gamma, degree, coef0)
    f1 <- K %*% planes$u1 + planes$b1
    f2 <- K %*% planes$u2 + planes$b2
  }
  cbind(abs(drop(f1)) / planes$norm1, abs(drop(f2)) / planes$norm2)
}

twin_cases <- list(
  list(method = "qp", kernel = "linear"), list(method = "ls", kernel = "linear"),
  list(method = "qp", kernel = "rbf"), list(method = "ls", kernel = "rbf"),
  list(method = "qp", kernel = "poly"), list(method = "ls", kernel = "poly")
)

native_twin <- function(method, kernel, A, B, basis, c1 = 0.5, c2 = 2, eps = 1e-3,
                        gamma = 0.5, degree = 2L, coef0 = 1, max_iter = 500L, tol = 1e-7) {
  args <- list(A = A, B = B, basis = basis, kernel = kernel, gamma = gamma, degree = degree,
               coef0 = coef0, c1 = c1, c2 = c2, eps = eps, max_iter = max_iter, tol = tol)
  form <- if (kernel == "linear") "linear" else "kernel"
  call_routine(sprintf("%s_%s_cpp", if (method == "qp") "qptsvm" else "lstsvm", form), args)
}

test_that("twin fits hold the native planes, and predict by the nearer plane", {
  for (cs in twin_cases) {
    label <- paste(cs$method, cs$kernel)
    fit <- twin_svm(X, y, method = cs$method, kernel = cs$kernel, c1 = 0.5, c2 = 2,
                    eps = 1e-3, gamma = 0.5, degree = 2L, coef0 = 1, max_iter = 500L,
                    tol = 1e-7, scale = FALSE)
    expect_s3_class(fit, "twin_svm")
    expect_identical(pair_model(fit), native_twin(cs$method, cs$kernel, A, B, X), label = label)
    expect_identical(fit$counts, c(up = n, down = n))

    d <- ref_twin(pair_model(fit), Xnew, cs$kernel, X, gamma = 0.5, degree = 2L, coef0 = 1)
    dec <- predict(fit, Xnew, type = "decision")
    expect_equal(unname(dec), d, tolerance = 1e-12, label = label)
    expect_identical(colnames(dec), c("up", "down"))
    pred <- predict(fit, Xnew)
    expect_identical(pred, factor(ifelse(d[, 1] <= d[, 2], "up", "down"),
                                  levels = c("up", "down")), label = label)
    # well separated clusters: the training samples are nearly all right
    expect_gt(mean(predict(fit, X) == y), 0.9, label = label)
  }
})

test_that("c2 defaults to c1; c1 and gamma default by kernel, gamma over the column count", {
  fit <- twin_svm(X, y, method = "ls", kernel = "rbf", c1 = 3, scale = FALSE)
  expect_identical(fit$params$c2, 3)
  expect_identical(fit$params$gamma, 0.125)
  expect_identical(pair_model(fit), native_twin("ls", "rbf", A, B, X, c1 = 3, c2 = 3, eps = 1e-4,
                                           gamma = 0.125))
  # the kernel as the user spells it, and the formula's coded columns (a factor of three
  # levels adds two)
  df <- data.frame(a = X[, 1], b = X[, 2], f = factor(rep(c("r", "s", "t"), length.out = 2 * n)),
                   cls = y)
  cases <- list(list(kernel = "rbf", c1 = 0.1, gamma = 0.125),
                list(kernel = "radial", c1 = 0.1, gamma = 0.125),
                list(kernel = "poly", c1 = 1, gamma = 0.5),
                list(kernel = "linear", c1 = 1, gamma = 0.5))  # kept, unused
  for (cs in cases) for (m in c("qp", "ls")) {
    p <- twin_svm(X, y, method = m, kernel = cs$kernel)$params
    expect_identical(p[c("c1", "c2", "gamma")], list(c1 = cs$c1, c2 = cs$c1, gamma = cs$gamma),
                     label = paste(cs$kernel, m))
  }
  expect_identical(twin_svm(cls ~ ., data = df, kernel = "rbf")$params$gamma, 1 / 16)
  expect_identical(twin_svm(cls ~ ., data = df, kernel = "poly")$params$gamma, 1 / 4)
  # kovrane_svm() without cost keeps them; cost = 1 sets c1 = c2 = 1
  expect_identical(kovrane_svm(X, y, model = "qp", probability = FALSE)$params[c("c1", "c2", "gamma")],
                   list(c1 = 0.1, c2 = 0.1, gamma = 0.125))
  expect_identical(kovrane_svm(X, y, cost = 1, probability = FALSE)$params[c("c1", "c2")],
                   list(c1 = 1, c2 = 1))
  set.seed(1)
  expect_identical(kovrane_svm(X, y, model = "smo", probability = FALSE)$params$C, 1)
})

test_that("SMO fits hold the native result under the same seed and predict by sign", {
  for (kernel in c("rbf", "linear", "poly")) {
    set.seed(5)
    fit <- smo_svm(X, y, C = 2, kernel = kernel, gamma = 0.4, degree = 2L, coef0 = 1,
                   scale = FALSE)
    set.seed(5)
    native <- call_routine("smo_cpp", list(X = X, y = ifelse(lab == "up", 1, -1), C = 2,
                                           kernel = kernel, gamma = 0.4, degree = 2L,
                                           coef0 = 1, tol = 1e-3, max_passes = 5L,
                                           max_iter = 10000L))
    expect_identical(pair_model(fit), native, label = kernel)
    f <- drop(k_ref(Xnew, native$support_vectors, kernel, 0.4, 2L, 1) %*%
                (native$support_alpha * native$support_y)) + native$b
    expect_equal(unname(predict(fit, Xnew, type = "decision")), f, tolerance = 1e-12)
    expect_identical(predict(fit, Xnew),
                     factor(ifelse(f >= 0, "up", "down"), levels = c("up", "down")))
    expect_gt(mean(predict(fit, X) == y), 0.9, label = kernel)
  }
})

test_that("an SMO fit without support vectors predicts the first class from b = 0", {
  # the routine stopped before its first sweep, put in the place of the fit's pair
  fit <- smo_svm(X, y)
  none <- call_routine("smo_cpp", list(X = X, y = ifelse(lab == "up", 1, -1), C = 1,
                                       kernel = "rbf", gamma = 0.5, degree = 3L, coef0 = 0,
                                       tol = 1e-3, max_passes = 5L, max_iter = 0L))
  side <- list(levels = fit$levels, counts = fit$pairs[[1]]$counts, classes = 1:2,
               rows = function() seq_len(nrow(X)), label = "")
  fit <- kovrane:::set_pairs(fit, list(none), list(side))
  expect_identical(dim(fit$basis), c(0L, 2L))
  expect_identical(unname(coef(fit)), numeric(0))
  expect_identical(unname(predict(fit, Xnew, type = "decision")), rep(0, 10))
  expect_identical(as.character(predict(fit, Xnew)), rep("up", 10))
})

test_that("the first level is the first class, whichever order the levels have", {
  rev_y <- factor(lab, levels = c("down", "up"))
  for (cs in twin_cases[1:4]) {
    f1 <- twin_svm(X, y, method = cs$method, kernel = cs$kernel, c1 = 1, gamma = 0.5,
                   scale = FALSE)
    f2 <- twin_svm(X, rev_y, method = cs$method, kernel = cs$kernel, c1 = 1, gamma = 0.5,
                   scale = FALSE)
    # the rows of the first level go to A
    expect_identical(pair_model(f2), native_twin(cs$method, cs$kernel, B, A, X, c1 = 1, c2 = 1,
                                            eps = f2$params$eps, gamma = 0.5, degree = 3L,
                                            coef0 = 0, max_iter = 1000L, tol = 1e-6))
    expect_identical(levels(predict(f2, Xnew)), c("down", "up"))
    expect_identical(as.character(predict(f2, Xnew)), as.character(predict(f1, Xnew)))
    expect_equal(predict(f2, Xnew, type = "decision")[, c("up", "down")],
                 predict(f1, Xnew, type = "decision"), tolerance = 1e-6)
  }
  set.seed(2); s1 <- smo_svm(X, y, scale = FALSE)
  set.seed(2); s2 <- smo_svm(X, rev_y, scale = FALSE)
  expect_equal(predict(s2, Xnew, type = "decision"), -predict(s1, Xnew, type = "decision"),
               tolerance = 1e-12)
  expect_identical(as.character(predict(s2, Xnew)), as.character(predict(s1, Xnew)))

  # anything factor() turns into two levels: sorted characters, factor(numbers), logicals;
  # unused levels of a factor are dropped
  fc <- twin_svm(X, lab, method = "ls", scale = FALSE)
  expect_identical(fc$levels, c("down", "up"))
  expect_identical(pair_model(fc), native_twin("ls", "linear", B, A, X, c1 = 1, c2 = 1, eps = 1))
  expect_identical(twin_svm(X, factor(ifelse(lab == "up", 2, 1)), method = "ls")$levels, c("1", "2"))
  expect_identical(levels(predict(twin_svm(X, lab == "up", method = "ls"), Xnew)),
                   c("FALSE", "TRUE"))
  y3 <- factor(lab, levels = c("none", "up", "down"))
  expect_identical(pair_model(twin_svm(X, y3, method = "ls")), pair_model(twin_svm(X, y, method = "ls")))
})

test_that("the formula form fits the model matrix and predicts from data frames", {
  df <- data.frame(cls = y, a = X[, "a"], b = X[, "b"], note = "x")
  new_df <- data.frame(b = Xnew[, "b"], junk = letters[1:10], a = Xnew[, "a"])
  Xrows <- Xnew
  rownames(Xrows) <- 1:10  # a data frame's row names carry over
  for (cs in twin_cases[c(1, 4)]) {
    fm <- twin_svm(cls ~ a + b, data = df, method = cs$method, kernel = cs$kernel)
    fx <- twin_svm(X, y, method = cs$method, kernel = cs$kernel)
    expect_identical(pair_model(fm), pair_model(fx))
    expect_identical(predict(fm, new_df), predict(fx, Xrows))
    expect_identical(predict(fm, new_df, type = "decision"),
                     predict(fx, Xrows, type = "decision"))
  }
  expect_identical(pair_model(twin_svm(cls ~ ., data = df[-4])), pair_model(twin_svm(X, y)))
  expect_identical(pair_model(twin_svm(cls ~ . - note, data = df)), pair_model(twin_svm(X, y)))
  local({  # without data, the variables are found where the formula was made
    cls <- y; a <- X[, "a"]; b <- X[, "b"]
    expect_identical(pair_model(twin_svm(cls ~ a + b)), pair_model(twin_svm(X, y)))
  })
  expect_identical(deparse(twin_svm(cls ~ a + b, data = df)$call),
                   "twin_svm(formula = cls ~ a + b, data = df)")

  # transformed predictors are recomputed from newdata
  pos <- data.frame(cls = y, a = X[, "a"], e = exp(X[, "b"]))
  # log(exp(b)) is b up to an ulp, which the fit's systems magnify
  ft <- twin_svm(cls ~ a + log(e), data = pos, method = "ls")
  plain <- twin_svm(X, y, method = "ls")
  tol <- fit_tolerance(plain, X, y)
  expect_planes_equal(pair_model(ft), pair_model(plain), tolerance = tol)
  expect_equal(predict(ft, data.frame(a = Xnew[, "a"], e = exp(Xnew[, "b"])), type = "decision"),
               predict(plain, Xnew, type = "decision"), tolerance = tol, ignore_attr = TRUE)

  # a basis given to the formula form is in the units of data
  fb <- twin_svm(cls ~ a + log(e), data = pos, method = "ls", kernel = "rbf", scale = FALSE,
                 basis = pos[1:5, ])
  expect_equal(fb$basis, X[1:5, ], ignore_attr = TRUE)

  set.seed(9); sm <- smo_svm(cls ~ a + b, data = df, kernel = "linear")
  set.seed(9); sx <- smo_svm(X, y, kernel = "linear")
  expect_identical(pair_model(sm), pair_model(sx))
  expect_identical(predict(sm, new_df), predict(sx, Xrows))
  expect_identical(deparse(sm$call), "smo_svm(formula = cls ~ a + b, data = df, kernel = \"linear\")")
})

test_that("newdata columns are matched by name, or by position without names", {
  fit <- twin_svm(X, y, method = "ls")
  ref <- predict(fit, Xnew, type = "decision")
  swapped <- cbind(extra = 0, Xnew[, c("b", "a")])
  expect_identical(predict(fit, swapped, type = "decision"), ref)
  expect_identical(predict(fit, as.data.frame(swapped), type = "decision"), ref)
  expect_identical(predict(fit, unname(Xnew), type = "decision")[, ], ref)
  nameless <- twin_svm(unname(X), y, method = "ls")
  expect_identical(predict(nameless, Xnew[, c("b", "a")], type = "decision"),
                   predict(nameless, unname(Xnew[, c("b", "a")]), type = "decision"))
  # row names carry over; no rows gives an empty factor
  rn <- Xnew; rownames(rn) <- paste0("s", 1:10)
  expect_identical(names(predict(fit, rn)), paste0("s", 1:10))
  expect_identical(predict(fit, Xnew[0, , drop = FALSE]), factor(character(), c("up", "down")))
  # a single feature can be given as a vector
  f1 <- twin_svm(X[, 1], y, method = "ls")
  expect_identical(predict(f1, Xnew[, 1]), predict(f1, Xnew[, 1, drop = FALSE]))
})

test_that("the basis is every row up to 1000, else 1000 drawn by class, or a fraction", {
  fit <- twin_svm(X, y, method = "ls", kernel = "rbf", scale = FALSE)
  expect_identical(fit$basis_index, seq_len(2 * n))
  expect_identical(fit$basis, X)

  # a fraction draws round(f * n) rows, at least two, with R's generator
  for (frac in c(0.25, 0.5, 0.05)) {
    set.seed(7)
    fit <- twin_svm(X, y, method = "qp", kernel = "rbf", basis = frac, c1 = 1, gamma = 0.5,
                    scale = FALSE)
    set.seed(7)
    idx <- sort(sample.int(2 * n, round(frac * 2 * n)))
    expect_identical(fit$basis_index, idx)
    expect_identical(fit$basis, X[idx, , drop = FALSE])
    expect_identical(pair_model(fit), native_twin("qp", "rbf", A, B, X[idx, , drop = FALSE],
                                             c1 = 1, c2 = 1, eps = 1e-4, gamma = 0.5,
                                             degree = 3L, coef0 = 0, max_iter = 1000L,
                                             tol = 1e-6))
  }
  # same seed, same basis, same model; the full fraction and the default draw nothing
  set.seed(3); p1 <- predict(twin_svm(X, y, method = "ls", kernel = "rbf", basis = 0.3), Xnew, "decision")
  set.seed(3); p2 <- predict(twin_svm(X, y, method = "ls", kernel = "rbf", basis = 0.3), Xnew, "decision")
  expect_identical(p1, p2)
  set.seed(3); before <- .Random.seed
  twin_svm(X, y, method = "ls", kernel = "rbf", basis = 1)
  twin_svm(X, y, method = "ls", kernel = "rbf")
  expect_identical(.Random.seed, before)

  # beyond 1000 rows the default draws 1000, 500 from each class
  big_x <- matrix(rnorm(1200), ncol = 1)
  big_y <- rep(c("p", "q"), 600)
  set.seed(4); fit <- twin_svm(big_x, big_y, method = "ls", kernel = "rbf")
  set.seed(4)
  p_rows <- seq(1, 1200, by = 2)
  q_rows <- seq(2, 1200, by = 2)
  idx <- as.integer(sort(c(p_rows[sample.int(600, 500)], q_rows[sample.int(600, 500)])))
  expect_identical(fit$basis_index, idx)
  expect_identical(nrow(pair_model(fit)$u1), 1000L)

  # a matrix of rows is used as given, and ignored by the linear kernel
  rows <- X[c(3, 30, 9), ]
  fit <- twin_svm(X, y, method = "ls", kernel = "poly", basis = rows, scale = FALSE)
  expect_identical(fit$basis, rows)
  expect_null(fit$basis_index)
  expect_identical(pair_model(twin_svm(X, y, method = "ls", basis = rows)),
                   pair_model(twin_svm(X, y, method = "ls")))
})

test_that("scale = TRUE standardises with training statistics, at fit and at prediction", {
  W <- cbind(a = X[, 1] * 100 + 5, b = X[, 2] / 10, k = 3)
  Wnew <- cbind(a = Xnew[, 1] * 100 + 5, b = Xnew[, 2] / 10, k = 3)
  ctr <- colMeans(W)
  sds <- c(sd(W[, 1]), sd(W[, 2]), 1)  # the constant column is only centred
  std <- function(M) sweep(sweep(M, 2, ctr), 2, sds, "/")
  for (cs in twin_cases[1:4]) {
    fs <- twin_svm(W, y, method = cs$method, kernel = cs$kernel, scale = TRUE,
                   basis = if (cs$kernel == "rbf") W[1:6, ])
    fm <- twin_svm(std(W), y, method = cs$method, kernel = cs$kernel, scale = FALSE,
                   basis = if (cs$kernel == "rbf") std(W[1:6, ]))
    expect_equal(fs$scaling, list(center = ctr, scale = c(a = sds[1], b = sds[2], k = 1)))
    # the two standardisations round apart: equal up to the fit's conditioning
    tol <- fit_tolerance(fm, std(W), y)
    expect_planes_equal(pair_model(fs), pair_model(fm), tolerance = tol)
    expect_equal(predict(fs, Wnew, type = "decision"), predict(fm, std(Wnew), type = "decision"),
                 tolerance = tol)
    expect_false(anyNA(predict(fs, Wnew, type = "decision")))
  }
  set.seed(1); ss <- smo_svm(W, y, scale = TRUE)
  set.seed(1); sm <- smo_svm(std(W), y, scale = FALSE)
  expect_equal(pair_model(ss), pair_model(sm), tolerance = 1e-10)
  expect_equal(predict(ss, Wnew, type = "decision"), predict(sm, std(Wnew), type = "decision"),
               tolerance = 1e-10)
  # gamma follows the column count, not the scaling
  expect_identical(ss$params$gamma, 1 / 3)
})

test_that("print and summary say what was fitted", {
  fit <- twin_svm(X, y, kernel = "rbf", basis = X[1:10, ], scale = FALSE)
  expect_output(print(fit), paste0("^Call: twin_svm\\(x = X, y = y, kernel = \"rbf\", basis = ",
                                   "X\\[1:10, \\], scale = FALSE\\)\n",
                                   "Twin SVM trained through its dual QPs, rbf kernel\n",
                                   "  classes: up \\(24, first\\) and down \\(24, second\\)\n",
                                   "  features: 2\n  c1 = 0.1, c2 = 0.1, eps = 0.0001, gamma = 0.125, ",
                                   "max_iter = 1000, tol = 1e-06\n",
                                   "  basis: 10 rows\n",
                                   "  duals: 24 and 24 multipliers, [0-9]+ and [0-9]+ positive\n",
                                   "  converged: yes \\(largest KKT residual [-0-9.e]+\\)\n",
                                   "  probability: no\n",
                                   "  training time: [0-9.]+ s$"))
  expect_output(print(twin_svm(X, y, method = "ls", scale = TRUE, probability = TRUE)),
                "least squares, linear kernel.*features: 2, scaled.*probability: yes")
  expect_output(print(summary(fit)), "Call: twin_svm\\(x = X, y = y.*plane 1: offset")
  set.seed(1)
  s <- smo_svm(X, y, kernel = "poly", degree = 2L)
  nsv <- nrow(pair_model(s)$support_vectors)
  expect_output(print(s), sprintf(paste0("Soft-margin SVM trained by SMO, poly kernel\n.*",
                                         "C = 1, gamma = 0.5, degree = 2, coef0 = 0\n",
                                         "  support vectors: %d \\(.*\n",
                                         "  converged: yes \\(%d sweeps; max_iter = 10000\\)\n"),
                                  nsv, pair_model(s)$iterations))
  expect_output(print(summary(s)), "bias b: .*support multipliers: ")
})

test_that("print stays short for many classes; summary has every class and pair", {
  set.seed(4)
  y <- factor(rep(sprintf("class_number_%02d", 1:35), each = 6))
  x <- matrix(rnorm(length(y) * 2), ncol = 2) + as.integer(y)
  old <- options(width = 80)
  on.exit(options(old))
  for (fit in list(twin_svm(x, y), smo_svm(x, y))) {
    out <- capture.output(print(fit))
    expect_lte(length(out), 12L)
    expect_lte(max(nchar(out)), 80L)
    expect_identical(out[3:5], c(
      "  classes: class_number_01 (6), class_number_02 (6), class_number_03 (6),",
      "      class_number_04 (6), class_number_05 (6), class_number_06 (6),",
      "      class_number_07 (6), class_number_08 (6), ... (27 more)"))
    expect_match(out, "^  35 classes, one-vs-one: 595 binary models$", all = FALSE)
    expect_match(out, "^  converged: 595 of 595 pairs \\(", all = FALSE)
    # the details are in summary(): every class, one line per pair
    detail <- capture.output(print(summary(fit)))
    expect_match(paste(detail, collapse = " "), "class_number_35 \\(6\\)")
    expect_identical(sum(grepl("^    class_number_[0-9]+/class_number_[0-9]+: 6 and 6 rows, ",
                               detail)), 595L)
  }
})
