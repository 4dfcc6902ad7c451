# Case weights and class weights through the user's API, for every model:
# integer weights fit as duplicated rows, class weights equal the matching
# case weights, a partial class-weight vector is the padded full one, unit
# weights are no weights, every multiplier lies in its weighted box, and bad
# weights are errors that name the argument.

set.seed(190)
wx <- rbind(matrix(rnorm(24, 1), 12), matrix(rnorm(20, -1), 10), cbind(rnorm(9, 1), rnorm(9, -2)))
wy <- factor(rep(c("a", "b", "c"), c(12, 10, 9)))
wcase <- rep(c(0, 1, 2, 3), length.out = nrow(wx))
two <- wy != "c"
wx2 <- wx[two, ]
wy2 <- droplevels(wy[two])
wbasis <- wx[c(1:4, 13:16, 23:26), ]

# qp/ls x linear/rbf twin models (one-vs-one and one-vs-rest for k classes), and SMO
models <- list(
  qp_linear = list(f = twin_svm, a = list(method = "qp", kernel = "linear")),
  qp_rbf = list(f = twin_svm, a = list(method = "qp", kernel = "rbf")),
  ls_linear = list(f = twin_svm, a = list(method = "ls", kernel = "linear")),
  ls_rbf = list(f = twin_svm, a = list(method = "ls", kernel = "rbf")),
  smo = list(f = smo_svm, a = list(kernel = "rbf"))
)

fit_model <- function(model, x, y, ..., multiclass = "ovo") {
  a <- c(model$a, list(x = x, y = y, scale = FALSE, ...))
  if (identical(model$f, twin_svm)) {
    a <- c(a, list(tol = 1e-12, max_iter = 100000L, multiclass = multiclass))
    if (a$kernel != "linear") a$basis <- wbasis
  } else {
    a <- c(a, list(tol = 1e-6, max_passes = 50L, max_iter = 100000L, C = 2))
  }
  set.seed(7)
  do.call(model$f, a)
}

problems <- list(binary = list(x = wx2, y = wy2, s = wcase[two], mc = "ovo"),
                 ovo = list(x = wx, y = wy, s = wcase, mc = "ovo"),
                 ovr = list(x = wx, y = wy, s = wcase, mc = "ovr"))

each_case <- function(body) {
  for (mn in names(models)) for (pn in names(problems)) {
    if (mn == "smo" && pn == "ovr") next
    body(models[[mn]], problems[[pn]], paste(mn, pn))
  }
}

test_that("integer case weights fit as duplicated rows", {
  each_case(function(model, pr, label) {
    dup <- rep(seq_along(pr$s), pr$s)
    weighted <- fit_model(model, pr$x, pr$y, weights = pr$s, multiclass = pr$mc)
    copied <- fit_model(model, pr$x[dup, ], pr$y[dup], multiclass = pr$mc)
    tol <- if (identical(model$f, smo_svm)) 1e-3 else 1e-6
    expect_equal(predict(weighted, wx, type = "score"), predict(copied, wx, type = "score"),
                 tolerance = tol, label = label)
  })
})

# A twin model's class weights weigh the slacks only: class b's weight is
# c1's, class a's is c2's. SMO's are its rows' case weights.
test_that("class weights equal their scaled penalties, or SMO's case weights", {
  omega <- c(a = 2, b = 0.5, c = 1.5)
  for (model in models[1:4]) {
    by_class <- fit_model(model, wx2, wy2, class.weights = omega[1:2], c1 = 0.8, c2 = 1.2)
    scaled <- fit_model(model, wx2, wy2, c1 = 0.8 * 0.5, c2 = 1.2 * 2)
    expect_identical(by_class$pairs, scaled$pairs)
    # with case weights the weighted routine folds them in the same way
    by_class <- fit_model(model, wx2, wy2, class.weights = omega[1:2], c1 = 0.8, c2 = 1.2,
                          weights = wcase[two] + 1)
    scaled <- fit_model(model, wx2, wy2, c1 = 0.8 * 0.5, c2 = 1.2 * 2, weights = wcase[two] + 1)
    expect_identical(by_class$pairs, scaled$pairs)
  }
  for (pr in problems[1:2]) {
    by_class <- fit_model(models$smo, pr$x, pr$y, class.weights = omega[levels(pr$y)])
    by_row <- fit_model(models$smo, pr$x, pr$y, weights = unname(omega[as.character(pr$y)]))
    expect_identical(by_class$pairs, by_row$pairs)
  }
})

# One-vs-rest with several class weights on the rest: plane 1 as if the
# rest's rows carried case weights s omega, plane 2 as if they carried s.
test_that("one-vs-rest weighs the rest's slacks by class, its proximal term by case", {
  omega <- c(a = 2, b = 0.5, c = 1.5)
  for (model in models[1:4]) {
    fit <- fit_model(model, wx, wy, class.weights = omega, weights = wcase, multiclass = "ovr",
                     c1 = 1)
    for (l in levels(wy)) {
      A <- wy == l
      xa <- rbind(wx[A, ], wx[!A, ])
      ya <- factor(rep(c("in", "out"), c(sum(A), sum(!A))), levels = c("in", "out"))
      one <- fit_model(model, xa, ya, weights = c(wcase[A], wcase[!A] * omega[as.character(wy[!A])]),
                       c1 = 1)
      two <- fit_model(model, xa, ya, weights = c(wcase[A], wcase[!A]), c1 = 1, c2 = omega[[l]])
      got <- fit$pairs[[l]]$planes
      v <- if (model$a$kernel == "linear") c("w1", "w2") else c("u1", "u2")
      expect_equal(c(got[[v[1]]], got$b1), c(one$planes[[v[1]]], one$planes$b1), tolerance = 1e-8)
      expect_equal(c(got[[v[2]]], got$b2), c(two$planes[[v[2]]], two$planes$b2), tolerance = 1e-8)
    }
  }
})

test_that("a partial class-weight vector is the padded full one, in any order", {
  each_case(function(model, pr, label) {
    lev <- levels(pr$y)
    partial <- fit_model(model, pr$x, pr$y, class.weights = c(b = 3), weights = pr$s,
                         multiclass = pr$mc)
    padded <- fit_model(model, pr$x, pr$y, class.weights = rev(c(a = 1, b = 3, c = 1)[lev]),
                        weights = pr$s, multiclass = pr$mc)
    expect_identical(partial$pairs, padded$pairs, label = label)
  })
})

test_that("unit weights give the fit without weights, bit for bit", {
  each_case(function(model, pr, label) {
    plain <- fit_model(model, pr$x, pr$y, multiclass = pr$mc, probability = TRUE)
    unit <- fit_model(model, pr$x, pr$y, weights = rep(1, length(pr$y)), multiclass = pr$mc,
                      probability = TRUE)
    expect_identical(unit$pairs, plain$pairs, label = label)
    expect_identical(unit$sigmoids, plain$sigmoids, label = label)
    expect_null(unit$weights)
  })
})

test_that("every multiplier lies in its weighted box; rows of weight 0 have none", {
  omega <- c(a = 0.5, b = 2)
  s <- wcase[two]
  for (kernel in c("linear", "rbf")) {
    fit <- fit_model(models[[paste0("qp_", kernel)]], wx2, wy2, weights = s,
                     class.weights = omega, c1 = 0.05, c2 = 0.6)
    A <- wy2 == "a"
    d <- fit$planes
    expect_true(all(d$dual1 >= 0 & d$dual1 <= 0.05 * s[!A] * omega[["b"]] + 1e-12))
    expect_true(all(d$dual2 >= 0 & d$dual2 <= 0.6 * s[A] * omega[["a"]] + 1e-12))
    expect_true(all(d$dual1[s[!A] == 0] == 0) && all(d$dual2[s[A] == 0] == 0))
    # the boxes bind: some multiplier is at its bound
    if (kernel == "linear") expect_true(any(abs(d$dual1 - 0.05 * s[!A] * omega[["b"]]) < 1e-9 & s[!A] > 0))
  }
  fit <- fit_model(models$smo, wx2, wy2, weights = s, class.weights = omega)
  box <- 2 * s * omega[as.character(wy2)]
  expect_true(all(fit$model$alpha >= -1e-12 & fit$model$alpha <= box + 1e-12))
  expect_true(any(abs(fit$model$alpha - box) < 1e-9 & box > 0))
})

test_that("a class's weight changes only the plane whose slacks it weighs", {
  for (model in models[1:4]) {
    # small penalties, so that the boxes bind
    plain <- fit_model(model, wx2, wy2, c1 = 0.05, c2 = 0.05)
    heavy_b <- fit_model(model, wx2, wy2, class.weights = c(b = 4), c1 = 0.05, c2 = 0.05)
    d0 <- predict(plain, wx, type = "decision")
    d1 <- predict(heavy_b, wx, type = "decision")
    expect_equal(d1[, 2], d0[, 2], tolerance = 1e-8)  # plane 2's slacks lie on a
    expect_false(isTRUE(all.equal(d1[, 1], d0[, 1], tolerance = 1e-8)))
  }
})

test_that("the formula interface takes a weights column, dropped with its row", {
  d <- data.frame(u = wx[, 1], v = wx[, 2], cls = wy, w = wcase)
  d$u[5] <- NA
  d$w[8] <- 2.5
  keep <- d$cls != "c" | d$v > -2
  for (f in list(twin_svm, smo_svm)) {
    set.seed(3)
    by_formula <- f(cls ~ u + v, data = d, weights = w, subset = keep)
    rows <- which(keep & !is.na(d$u))
    set.seed(3)
    by_xy <- f(as.matrix(d[rows, c("u", "v")]), d$cls[rows], weights = d$w[rows])
    expect_equal(by_formula$weights, by_xy$weights, ignore_attr = TRUE)
    expect_identical(unname(by_formula$pairs), unname(by_xy$pairs))
    expect_output(print(by_formula), "case weights: 0 to 3, ", fixed = TRUE)
  }
  # x, y form: the weight of a row dropped for a missing value goes with it
  x <- wx
  x[3, 1] <- NA
  fit <- twin_svm(x, wy, weights = wcase)
  expect_identical(fit$weights, wcase[-3])
  expect_output(print(twin_svm(wx, wy, class.weights = "inverse")),
                "class weights: a 0.8611, b 1.0333, c 1.1481", fixed = TRUE)
})

test_that("Platt's fit with integer weights is the fit of duplicated scores", {
  f <- c(-2, -1.2, -0.3, 0.1, 0.4, 1.5, 2.2, -0.7)
  pos <- c(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE, TRUE, FALSE)
  w <- c(1, 3, 0, 2, 1, 2, 1, 4)
  dup <- rep(seq_along(f), w)
  expect_equal(kovrane:::platt_fit(f, pos, weights = w), kovrane:::platt_fit(f[dup], pos[dup]),
               tolerance = 1e-8)
})

test_that("bad weights are errors that name the argument", {
  n <- nrow(wx)
  cases <- list(
    list(list(weights = c(-1, rep(1, n - 1))), "weights must be non-negative."),
    list(list(weights = c(NA, rep(1, n - 1))), "weights has missing values."),
    list(list(weights = c(Inf, rep(1, n - 1))), "weights must be finite."),
    list(list(weights = rep(1, n - 1)), sprintf("weights has %d values; the data have %d rows.", n - 1, n)),
    list(list(weights = rep(0, n)), "weights are all zero."),
    list(list(weights = ifelse(wy == "b", 0, 1)), "weights are zero for every row of class b."),
    list(list(weights = as.character(rep(1, n))), "weights must be a numeric vector, one weight per row."),
    list(list(class.weights = c(d = 2)), "class.weights names classes not in y: d."),
    list(list(class.weights = c(2, 3, 4)), "class.weights must be named by the classes."),
    list(list(class.weights = "balanced"), "class.weights must be \"inverse\" or a numeric vector named by the classes."),
    list(list(class.weights = c(a = -1)), "class.weights must be non-negative finite numbers."),
    list(list(class.weights = c(a = NA_real_)), "class.weights must be non-negative finite numbers."),
    list(list(class.weights = c(a = 0)), "weights are zero for every row of class a.")
  )
  for (case in cases) for (f in list(twin_svm, smo_svm))
    expect_error(do.call(f, c(list(wx, wy), case[[1]])), case[[2]], fixed = TRUE)
  d <- data.frame(u = wx[, 1], v = wx[, 2], cls = wy, w = -wcase)
  expect_error(twin_svm(cls ~ u + v, d, weights = w), "weights must be non-negative.", fixed = TRUE)
})

test_that("cross_validate and tune_svm give each fold its rows' weights", {
  ids <- rep(1:3, length.out = nrow(wx))
  d <- data.frame(u = wx[, 1], v = wx[, 2], cls = wy, w = wcase + 0.5)
  manual <- vapply(1:3, function(f) {
    fit <- twin_svm(wx[ids != f, ], wy[ids != f], weights = d$w[ids != f],
                    class.weights = c(c = 3), kernel = "rbf")
    p <- as.character(predict(fit, wx[ids == f, ]))
    truth <- as.character(wy[ids == f])
    c(mean(p == truth), mean(vapply(unique(truth), function(l) mean(p[truth == l] == l), 0)))
  }, c(0, 0))
  cv <- cross_validate(twin_svm, wx, wy, folds = ids, weights = d$w, class.weights = c(c = 3),
                       kernel = "rbf", metric = "balanced_accuracy")
  expect_equal(cv$per_fold$accuracy, manual[1, ])
  expect_equal(cv$per_fold$value, manual[2, ])
  cvf <- cross_validate(twin_svm, cls ~ u + v, data = d, folds = ids, weights = w,
                        class.weights = c(c = 3), kernel = "rbf", metric = "balanced_accuracy")
  expect_equal(cvf$per_fold$value, manual[2, ])
  tuned <- tune_svm(twin_svm, cls ~ u + v, data = d, folds = ids, weights = w,
                    ranges = list(c1 = c(0.5, 2)), kernel = "rbf", metric = "balanced_accuracy")
  expect_true("balanced_accuracy" %in% names(tuned$performance))
  expect_identical(tuned$best_model$weights, d$w)
})

test_that("the probability folds keep their rows' weights and Platt's fit weighs its rows", {
  s <- wcase[two] + 0.5
  first <- wy2 == "a"
  # the deterministic trainers: an R replay of the folds
  for (model in models[c("qp_linear", "ls_linear")]) {
    set.seed(4)
    fit <- do.call(model$f, c(model$a, list(x = wx2, y = wy2, weights = s, scale = FALSE,
                                            class.weights = c(b = 2), probability = TRUE)))
    set.seed(4)
    folds <- kovrane:::draw_folds(first, 5L)
    scores <- numeric(length(first))
    for (f in 1:5) {
      tr <- folds != f
      one <- do.call(model$f, c(model$a, list(x = wx2[tr, ], y = wy2[tr], weights = s[tr],
                                              scale = FALSE, class.weights = c(b = 2))))
      scores[!tr] <- predict(one, wx2[!tr, ], type = "score")
    }
    ab <- kovrane:::platt_fit(scores, first, weights = s * ifelse(first, 1, 2))
    expect_equal(fit$sigmoids[1, ], c(A = ab[["A"]], B = ab[["B"]]))
  }
})
