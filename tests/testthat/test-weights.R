# Case weights and class weights through the user's API, for every model:
# integer weights fit as duplicated rows, class weights equal the matching
# case weights (a class weight counts its rows that many times), a partial class-weight vector is the padded full one, unit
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

fit_model <- function(model, x, y, ..., multiclass = "ovo", scale = FALSE) {
  a <- c(model$a, list(x = x, y = y, scale = scale, ...))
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

# A class weight counts each row of its class that many times: it is the
# case weight omega_{y_i} of every row, times the row's own case weight.
test_that("class weights equal the matching case weights, for every model", {
  omega <- c(a = 2, b = 0.5, c = 1.5)
  each_case(function(model, pr, label) {
    lev <- levels(pr$y)
    # small twin penalties, so that the boxes bind
    pen <- if (identical(model$f, smo_svm)) list() else list(c1 = 0.3)
    for (s in list(NULL, pr$s + 1)) {
      by_class <- do.call(fit_model, c(list(model, pr$x, pr$y, class.weights = omega[lev],
                                            weights = s, multiclass = pr$mc), pen))
      by_row <- do.call(fit_model, c(list(model, pr$x, pr$y, multiclass = pr$mc), pen, list(
                          weights = (if (is.null(s)) 1 else s) * unname(omega[as.character(pr$y)]))))
      got <- lapply(seq_along(by_class$pairs), pair_model, fit = by_class)
      want <- lapply(seq_along(by_row$pairs), pair_model, fit = by_row)
      expect_equal(got, want, tolerance = 1e-8, label = paste(label, is.null(s)))
    }
  })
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
    d <- pair_model(fit)
    expect_true(all(d$dual1 >= 0 & d$dual1 <= 0.05 * s[!A] * omega[["b"]] + 1e-12))
    expect_true(all(d$dual2 >= 0 & d$dual2 <= 0.6 * s[A] * omega[["a"]] + 1e-12))
    expect_true(all(d$dual1[s[!A] == 0] == 0) && all(d$dual2[s[A] == 0] == 0))
    # the boxes bind: some multiplier is at its bound
    if (kernel == "linear") expect_true(any(abs(d$dual1 - 0.05 * s[!A] * omega[["b"]]) < 1e-9 & s[!A] > 0))
  }
  fit <- fit_model(models$smo, wx2, wy2, weights = s, class.weights = omega)
  box <- 2 * s * omega[as.character(wy2)]
  expect_true(all(pair_model(fit)$alpha >= -1e-12 & pair_model(fit)$alpha <= box + 1e-12))
  expect_true(any(abs(pair_model(fit)$alpha - box) < 1e-9 & box > 0))
})

# Plane 1 weighs b's rows in its slack term, plane 2 in its proximal term:
# a weight omega on b is c1 omega for plane 1, and for plane 2, dividing its
# objective by omega, c2 / omega with the ridge eps / omega.
test_that("a class's weight scales its slacks' penalty and divides its own plane's", {
  for (model in models[1:4]) {
    # small penalties, so that the boxes bind
    heavy_b <- fit_model(model, wx2, wy2, class.weights = c(b = 4), c1 = 0.05, c2 = 0.2)
    one <- fit_model(model, wx2, wy2, c1 = 0.05 * 4, c2 = 0.2)
    two <- fit_model(model, wx2, wy2, c1 = 0.05, c2 = 0.2 / 4, eps = heavy_b$params$eps / 4)
    plain <- fit_model(model, wx2, wy2, c1 = 0.05, c2 = 0.2)
    d1 <- predict(heavy_b, wx, type = "decision")
    expect_equal(d1[, 1], predict(one, wx, type = "decision")[, 1], tolerance = 1e-6)
    expect_equal(d1[, 2], predict(two, wx, type = "decision")[, 2], tolerance = 1e-6)
    expect_false(isTRUE(all.equal(d1[, 1], predict(plain, wx, type = "decision")[, 1],
                                  tolerance = 1e-6)))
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

# The scaling weighs rows by their case weights, with the divisor sum(w) - 1:
# at the default scale = TRUE too, a row of weight 0 is a dropped row and an
# integer weight that many copies of the row. Class weights leave the
# scaling alone.
test_that("at scale = TRUE, weight 0 drops a row and integer weights copy rows", {
  each_case(function(model, pr, label) {
    dup <- rep(seq_along(pr$s), pr$s)
    kept <- pr$s > 0
    weighted <- fit_model(model, pr$x, pr$y, weights = pr$s, multiclass = pr$mc, scale = TRUE)
    copied <- fit_model(model, pr$x[dup, ], pr$y[dup], multiclass = pr$mc, scale = TRUE)
    dropped <- fit_model(model, pr$x[kept, ], pr$y[kept], weights = pr$s[kept],
                         multiclass = pr$mc, scale = TRUE)
    expect_equal(weighted$scaling, list(center = colMeans(pr$x[dup, ]),
                                        scale = apply(pr$x[dup, ], 2L, stats::sd)),
                 tolerance = 1e-12, label = label)
    tol <- if (identical(model$f, smo_svm)) 1e-3 else 1e-6
    score <- predict(weighted, wx, type = "score")
    expect_equal(score, predict(copied, wx, type = "score"), tolerance = tol, label = label)
    expect_equal(score, predict(dropped, wx, type = "score"), tolerance = tol, label = label)
    expect_identical(fit_model(model, pr$x, pr$y, weights = pr$s, multiclass = pr$mc,
                               scale = TRUE, class.weights = c(a = 3))$scaling,
                     weighted$scaling, label = label)
  })
  # a drawn basis leaves out the rows of weight 0, so the draw is the
  # dropped rows' draw
  for (basis in list(NULL, 8)) {
    set.seed(4)
    weighted <- twin_svm(wx, wy, kernel = "rbf", method = "ls", weights = wcase, basis = basis)
    set.seed(4)
    dropped <- twin_svm(wx[wcase > 0, ], wy[wcase > 0], kernel = "rbf", method = "ls",
                        weights = wcase[wcase > 0], basis = basis)
    expect_equal(weighted$basis, dropped$basis, ignore_attr = TRUE, tolerance = 1e-12)
    expect_equal(predict(weighted, wx, type = "score"), predict(dropped, wx, type = "score"),
                 tolerance = 1e-8)
  }
  # weights summing to less than 2 divide by sum(w) / 2, not by a vanishing sum(w) - 1
  tiny <- rep(0.01, nrow(wx))
  fit <- twin_svm(wx, wy, weights = tiny)
  centred <- sweep(wx, 2L, colMeans(wx))
  expect_equal(fit$scaling$scale, sqrt(colSums(tiny * centred^2) / (sum(tiny) / 2)),
               tolerance = 1e-12)
})

test_that("a missing weight goes with its row under na.action, as in lm", {
  d <- data.frame(u = wx[, 1], v = wx[, 2], cls = wy, w = wcase + 1)
  d$w[c(4, 9)] <- NA
  for (f in list(twin_svm, smo_svm)) {
    set.seed(2)
    omitted <- f(cls ~ u + v, data = d, weights = w)
    set.seed(2)
    by_hand <- f(cls ~ u + v, data = d[-c(4, 9), ], weights = w)
    expect_identical(unname(omitted$pairs), unname(by_hand$pairs))
    expect_identical(as.integer(omitted$na.action), c(4L, 9L))
    set.seed(2)
    excluded <- f(cls ~ u + v, data = d, weights = w, na.action = na.exclude)
    expect_true(all(is.na(fitted(excluded)[c(4, 9)])))
    expect_identical(fitted(excluded)[-c(4, 9)], fitted(omitted))
    expect_error(f(cls ~ u + v, data = d, weights = w, na.action = na.fail),
                 "missing values in object", fixed = TRUE)
    expect_error(f(cls ~ u + v, data = d, weights = w, na.action = na.pass),
                 "weights has missing values.", fixed = TRUE)
    # the x, y form alike
    set.seed(2)
    xy <- f(wx, wy, weights = d$w)
    expect_identical(unname(xy$pairs), unname(omitted$pairs))
    expect_identical(nobs(xy), nrow(wx) - 2L)
  }
})

test_that("nobs() counts the rows of non-zero weight, as lm's does", {
  for (f in list(twin_svm, smo_svm)) {
    fit <- f(wx, wy, weights = wcase)
    expect_identical(nobs(fit), sum(wcase > 0))
    expect_identical(nobs(fit), nobs(stats::lm(wx[, 1] ~ wx[, 2], weights = wcase)))
    expect_identical(nobs(f(wx, wy)), nrow(wx))
  }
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
    list(list(weights = c(NA, rep(1, n - 1)), na.action = na.pass), "weights has missing values."),
    list(list(weights = rep(NA_real_, n)), "weights has only missing values."),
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
