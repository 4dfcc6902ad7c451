# Regression through the user's API: a numeric y regresses in twin_svm() and
# smo_svm(); predictions, fitted values, residuals, coefficients, print,
# plot, cross-validation and tuning.

# Boston with a factor (chas), a few missing values and case weights.
boston <- function() {
  d <- MASS::Boston[1:200, c("medv", "lstat", "rm", "crim", "chas", "ptratio")]
  d$chas <- factor(d$chas, labels = c("no", "river"))
  d$rm[c(5, 17)] <- NA
  d$medv[30] <- NA
  d$w <- rep(c(1, 2, 0.5, 1), length.out = nrow(d))
  d
}

wave <- function(n = 80, seed = 1) {
  set.seed(seed)
  x <- sort(runif(n, -3, 3))
  data.frame(x = x, y = sin(x) + 0.1 * rnorm(n))
}

fits <- function() list(
  qp_linear = list(fun = twin_svm, args = list(method = "qp", kernel = "linear")),
  ls_linear = list(fun = twin_svm, args = list(method = "ls", kernel = "linear")),
  qp_rbf = list(fun = twin_svm, args = list(method = "qp", kernel = "rbf")),
  ls_rbf = list(fun = twin_svm, args = list(method = "ls", kernel = "rbf")),
  smo_rbf = list(fun = smo_svm, args = list(kernel = "rbf")),
  smo_linear = list(fun = smo_svm, args = list(kernel = "linear"))
)

test_that("a formula with a factor, missing values and weights regresses on the kept rows", {
  skip_if_not_installed("MASS")
  d <- boston()
  kept <- stats::complete.cases(d)
  for (name in names(fits())) {
    f <- fits()[[name]]
    set.seed(1)
    fit <- do.call(f$fun, c(list(medv ~ . - w, data = d, weights = quote(w),
                                 na.action = stats::na.exclude), f$args))
    expect_s3_class(fit, c("kovrane_regression", "kovrane_fit"))
    expect_false(inherits(fit, "summary.kovrane_fit"))
    expect_identical(nobs(fit), sum(kept))
    # padded for na.exclude; the kept rows' values are the predictions of those rows
    fv <- fitted(fit)
    expect_length(fv, nrow(d))
    expect_identical(unname(which(is.na(fv))), which(!kept))
    expect_equal(unname(fv[kept]), unname(predict(fit, d[kept, ])), tolerance = 1e-8,
                 label = name)
    expect_equal(residuals(fit), d$medv - fv, tolerance = 1e-12, label = name)
    # a row with a missing value predicts NA, the rest are numbers
    p <- predict(fit, d[1:6, ])
    expect_true(is.numeric(p) && is.na(p[5]) && all(is.finite(p[-5])))
    # a model that learnt something: on these rows medv is well explained
    r2 <- 1 - sum(residuals(fit)^2 * d$w, na.rm = TRUE) /
      sum((d$medv[kept] - weighted.mean(d$medv[kept], d$w[kept]))^2 * d$w[kept])
    expect_gt(r2, 0.6, label = name)
  }
})

test_that("integer case weights fit as the rows repeated", {
  d <- wave(60)
  w <- rep(c(1, 3, 2, 0), length.out = nrow(d))
  dup <- d[rep(seq_len(nrow(d)), w), ]
  new <- data.frame(x = seq(-3, 3, length.out = 15))
  basis <- data.frame(x = seq(-3, 3, length.out = 12))
  cases <- list(
    list(fun = twin_svm, args = list(method = "ls", kernel = "linear"), tol = 1e-8),
    list(fun = twin_svm, args = list(method = "ls", kernel = "rbf", basis = basis), tol = 1e-7),
    list(fun = twin_svm, args = list(method = "qp", kernel = "rbf", basis = basis,
                                     tol = 1e-9, max_iter = 20000L), tol = 1e-3),
    # SMO's random partners stop it within a loose band of the optimum: two
    # runs differ by up to about a tenth of the response's spread
    list(fun = smo_svm, args = list(kernel = "rbf"), tol = 0.25 * sd(d$y)))
  for (case in cases) {
    a <- do.call(case$fun, c(list(y ~ x, data = d, weights = w), case$args))
    b <- do.call(case$fun, c(list(y ~ x, data = dup), case$args))
    expect_lt(max(abs(predict(a, new) - predict(b, new))), case$tol)
    expect_identical(nobs(a), nrow(d) - sum(w == 0))
  }
})

test_that("scale = TRUE fits the scaled response: an affine change of y moves the fit with it", {
  d <- wave(70)
  moved <- transform(d, y = 250 * y - 40)
  new <- data.frame(x = c(-2.5, -1, 0, 0.7, 2.9))
  for (f in fits()) {
    set.seed(3)
    a <- do.call(f$fun, c(list(y ~ x, data = d), f$args))
    set.seed(3)
    b <- do.call(f$fun, c(list(y ~ x, data = moved), f$args))
    # the twin fits see the same scaled problem up to rounding; SMO's path may
    # part at a near tie, and it stops within a loose band of the optimum
    tol <- if (identical(f$fun, smo_svm)) 0.25 * sd(d$y) else 1e-8
    expect_lt(max(abs((predict(b, new) + 40) / 250 - predict(a, new))), tol)
    expect_lt(max(abs(residuals(b) / 250 - residuals(a))), tol)
  }
  # without scaling the tube is on y's own scale, so a wide y fits differently
  a <- twin_svm(y ~ x, data = d, method = "ls", kernel = "rbf", scale = FALSE)
  b <- twin_svm(y ~ x, data = moved, method = "ls", kernel = "rbf", scale = FALSE)
  expect_false(isTRUE(all.equal(predict(b, new), 250 * predict(a, new) - 40)))
})

test_that("predict gives the response, the twin's bounds, and NA and empty rows in shape", {
  d <- wave(50)
  tw <- twin_svm(y ~ x, data = d, method = "ls", kernel = "rbf")
  sm <- smo_svm(y ~ x, data = d)
  new <- data.frame(x = c(-1, NA, 2), row.names = c("a", "b", "c"))
  bounds <- predict(tw, new, type = "bounds")
  expect_identical(dimnames(bounds), list(c("a", "b", "c"), c("lower", "upper")))
  expect_identical(is.na(bounds[, 1]), c(a = FALSE, b = TRUE, c = FALSE))
  response <- predict(tw, new)
  expect_identical(names(response), c("a", "b", "c"))
  expect_equal(response, rowMeans(bounds), tolerance = 1e-12)
  expect_true(all(bounds[-2, "lower"] <= bounds[-2, "upper"]))
  for (fit in list(tw, sm)) {
    expect_identical(unname(predict(fit, new[0, , drop = FALSE])), numeric())
    expect_equal(predict(fit), fitted(fit))
    expect_equal(unname(predict(fit, d)), unname(fitted(fit)), tolerance = 1e-8)
  }
  expect_identical(dim(predict(tw, new[0, , drop = FALSE], type = "bounds")), c(0L, 2L))
  # without newdata the bounds come from the rows the call rebuilds
  expect_equal(predict(tw, type = "bounds"), predict(tw, d, type = "bounds"), tolerance = 1e-12)
  # the x, y form
  X <- as.matrix(d["x"])
  xy <- twin_svm(X, d$y, method = "ls", kernel = "rbf")
  expect_equal(unname(predict(xy, X)), unname(predict(tw, d)), tolerance = 1e-8)
})

test_that("coef() of a linear fit is the regressor in the data's units", {
  skip_if_not_installed("MASS")
  d <- stats::na.omit(boston())
  X <- stats::model.matrix(medv ~ lstat + rm + chas, d)[, -1]
  for (fit in list(twin_svm(medv ~ lstat + rm + chas, data = d, method = "ls"),
                   twin_svm(medv ~ lstat + rm + chas, data = d, method = "qp"),
                   smo_svm(medv ~ lstat + rm + chas, data = d, kernel = "linear"))) {
    cf <- coef(fit)
    fit_cf <- if (is.matrix(cf)) cf[, "fit"] else cf
    expect_identical(names(fit_cf), c(colnames(X), "(Intercept)"))
    expect_equal(unname(drop(X %*% fit_cf[1:3] + fit_cf[[4]])), unname(predict(fit, d)),
                 tolerance = 1e-8)
    if (is.matrix(cf)) {
      expect_equal(unname(cbind(X, 1) %*% cf[, c("lower", "upper")]),
                   unname(predict(fit, d, type = "bounds")), tolerance = 1e-8)
    }
  }
  expect_error(coef(twin_svm(medv ~ lstat, data = d, kernel = "rbf")),
               paste0("coef() needs a linear kernel; a rbf regression is an expansion over ",
                      "fit$basis: use predict()."), fixed = TRUE)
})

test_that("print and summary report the training RMSE and R-squared of the fitted values", {
  d <- wave(60)
  w <- rep(1:3, 20)
  for (fit in list(twin_svm(y ~ x, data = d, kernel = "rbf", weights = w),
                   smo_svm(y ~ x, data = d, weights = w))) {
    r <- d$y - fitted(fit)
    rmse <- sqrt(sum(w * r^2) / sum(w))
    rsq <- 1 - sum(w * r^2) / sum(w * (d$y - weighted.mean(d$y, w))^2)
    out <- capture.output(print(fit))
    expect_true(any(grepl(sprintf("training RMSE %.4g, R-squared %.4f", rmse, rsq), out,
                          fixed = TRUE)))
    s <- summary(fit)
    expect_equal(c(s$rmse, s$rsq), c(rmse, rsq), tolerance = 1e-12)
    expect_equal(unname(s$residuals), unname(quantile(r)), tolerance = 1e-12)
    expect_true(any(grepl("Residuals:", capture.output(print(s)), fixed = TRUE)))
  }
  expect_true(any(grepl("training error: not kept (fitted = FALSE)",
                        capture.output(twin_svm(y ~ x, data = d, fitted = FALSE)), fixed = TRUE)))
})

test_that("plot draws the fit with its tube, or predicted against observed, and returns them", {
  d <- wave(40)
  pdf(NULL)
  on.exit(dev.off())
  tw <- twin_svm(y ~ x, data = d, kernel = "rbf")
  drawn <- plot(tw, grid = 25)
  expect_identical(nrow(drawn), 25L)
  expect_equal(range(drawn$x), range(d$x))
  g <- data.frame(x = drawn$x)
  expect_equal(drawn$fit, unname(predict(tw, g)), tolerance = 1e-10)
  expect_equal(unname(as.matrix(drawn[c("lower", "upper")])),
               unname(predict(tw, g, type = "bounds")), tolerance = 1e-10)
  sm <- smo_svm(y ~ x, data = d, epsilon = 0.2)
  drawn <- plot(sm, grid = 10)
  expect_equal(drawn$upper - drawn$fit, rep(0.2 * sd(d$y), 10), tolerance = 1e-10)
  expect_equal(drawn$fit - drawn$lower, rep(0.2 * sd(d$y), 10), tolerance = 1e-10)
  obs <- plot(tw, which = "observed")
  expect_equal(obs$observed, d$y)
  expect_equal(obs$predicted, unname(predict(tw, d)), tolerance = 1e-10)
  # the x, y form needs the rows; two predictors draw predicted against observed
  X <- as.matrix(d["x"])
  xy <- twin_svm(X, d$y)
  expect_equal(plot(xy, X, d$y)$fit, unname(predict(xy, matrix(plot(xy, X)$x))), tolerance = 1e-10)
  two <- twin_svm(mpg ~ wt + hp, data = mtcars)
  expect_identical(names(plot(two)), c("observed", "predicted"))
  expect_error(plot(two, which = "fit"),
               paste0("plot(which = \"fit\") needs a model of one predictor column; this one has ",
                      "2: use which = \"observed\"."), fixed = TRUE)
  expect_error(plot(xy, X, which = "observed"),
               paste0("plot(which = \"observed\") needs the observed response: give y, or data ",
                      "holding the formula's response."), fixed = TRUE)
})

test_that("cross_validate and tune_svm score held-out rows by rmse, mae and rsq as an R replay", {
  d <- wave(60)
  ids <- rep(1:4, length.out = nrow(d))
  replay <- function(metric, ...) {
    vapply(1:4, function(f) {
      fit <- twin_svm(y ~ x, data = d[ids != f, ], ...)
      truth <- d$y[ids == f]
      p <- predict(fit, d[ids == f, ])
      switch(metric, rmse = sqrt(mean((truth - p)^2)), mae = mean(abs(truth - p)),
             rsq = cor(truth, p)^2)
    }, 0)
  }
  for (metric in c("rmse", "mae", "rsq")) {
    cv <- cross_validate(twin_svm, y ~ x, data = d, folds = ids, metric = metric,
                         kernel = "rbf", method = "ls")
    per <- replay(metric, kernel = "rbf", method = "ls")
    expect_equal(cv$per_fold$value, per, tolerance = 1e-8)
    expect_equal(cv$value, mean(per), tolerance = 1e-8)
    expect_null(cv$confusion)
  }
  # rmse is the default, and the held-out predictions are numbers
  cv <- cross_validate(twin_svm, as.matrix(d["x"]), d$y, folds = ids, method = "ls")
  expect_identical(cv$metric, "rmse")
  expect_true(is.numeric(cv$predicted) && !anyNA(cv$predicted))
  expect_true(any(grepl("rmse", capture.output(print(cv)), fixed = TRUE)))
  # drawn folds span the response: each fold holds rows of every quintile
  set.seed(4)
  f <- draw_folds(d$y, 4)
  expect_true(all(table(f, cut(rank(d$y), 5)) >= 2))

  tu <- tune_svm(twin_svm, y ~ x, data = d, folds = ids, metric = "mae", method = "ls",
                 kernel = "rbf", ranges = list(c1 = c(0.1, 1, 10)))
  scores <- vapply(c(0.1, 1, 10), function(c1)
    mean(replay("mae", method = "ls", kernel = "rbf", c1 = c1)), 0)
  expect_equal(tu$performance$mae, scores, tolerance = 1e-8)
  expect_identical(tu$best_parameters, list(c1 = c(0.1, 1, 10)[which.min(scores)]))
  expect_null(tu$performance$accuracy)
  expect_s3_class(tu$best_model, "kovrane_regression")
  expect_true(any(grepl("mae", capture.output(print(tu)), fixed = TRUE)))
  tr <- tune_svm(smo_svm, y ~ x, data = d, folds = ids, metric = "rsq",
                 ranges = list(C = c(0.5, 4)), refit = FALSE)
  expect_identical(tr$best_index, which.max(tr$performance$rsq))
})

test_that("the parsnip engine regresses and tunes cost, rbf_sigma and margin", {
  skip_if_not_installed("parsnip")
  skip_if_not_installed("tune")
  skip_if_not_installed("rsample")
  d <- wave(60)
  spec <- parsnip::set_mode(parsnip::set_engine(
    parsnip::svm_rbf(cost = 2, rbf_sigma = 0.5, margin = 0.05), "kovrane"), "regression")
  fit <- parsnip::fit(spec, y ~ x, data = d)
  direct <- kovrane_svm(d["x"], d$y, cost = 2, gamma = 0.5, epsilon = 0.05)
  expect_equal(predict(fit, d)$.pred, unname(predict(direct, d)), tolerance = 1e-10)
  expect_identical(fit$fit$params$epsilon, c(0.05, 0.05))
  lin <- parsnip::fit(parsnip::set_mode(parsnip::set_engine(parsnip::svm_linear(), "kovrane",
                                                            model = "smo"), "regression"),
                      y ~ x, data = d)
  expect_s3_class(lin$fit, c("kovrane_regression", "smo_svm"))

  tunable <- parsnip::set_mode(parsnip::set_engine(
    parsnip::svm_rbf(cost = tune::tune(), rbf_sigma = tune::tune(), margin = tune::tune()),
    "kovrane"), "regression")
  grid <- data.frame(cost = c(0.5, 4), rbf_sigma = c(0.1, 1), margin = c(0.05, 0.2))
  set.seed(1)
  res <- tune::tune_grid(tunable, y ~ x, resamples = rsample::vfold_cv(d, v = 3), grid = grid)
  m <- tune::collect_metrics(res)
  expect_setequal(unique(m$.metric), c("rmse", "rsq"))
  expect_identical(nrow(m), 4L)
  expect_true(all(is.finite(m$mean)))
})

test_that("caret::train regresses with caret_model()", {
  skip_if_not_installed("caret")
  d <- wave(60)
  set.seed(1)
  tr <- caret::train(y ~ x, data = d, method = caret_model("ls", "rbf"), tuneLength = 2,
                     trControl = caret::trainControl(method = "cv", number = 3))
  expect_identical(tr$modelType, "Regression")
  expect_true(all(c("RMSE", "Rsquared", "MAE") %in% names(tr$results)))
  expect_s3_class(tr$finalModel, "kovrane_regression")
  p <- predict(tr, d[1:5, ])
  expect_true(is.numeric(p) && length(p) == 5L)
  expect_equal(unname(p), unname(predict(tr$finalModel, d[1:5, "x", drop = FALSE])),
               tolerance = 1e-10)
})

test_that("missing responses are dropped by na.action", {
  d <- wave(30)
  d$y[c(3, 9)] <- NA
  fit <- twin_svm(y ~ x, data = d, method = "ls")
  expect_identical(nobs(fit), 28L)
  expect_identical(length(fitted(fit)), 28L)
  X <- as.matrix(d["x"])
  expect_equal(unname(fitted(twin_svm(X, d$y, method = "ls"))), unname(fitted(fit)),
               tolerance = 1e-12)
  expect_error(twin_svm(X, d$y, na.action = stats::na.fail), "missing values")
  expect_error(fitted(twin_svm(X, d$y, method = "ls", fitted = FALSE)),
               "the model was fitted with fitted = FALSE; predict(fit, x) gives the fitted values of x.",
               fixed = TRUE)
  expect_error(residuals(twin_svm(X, d$y, method = "ls", fitted = FALSE)),
               "the model was fitted with fitted = FALSE; predict(fit, x) gives the fitted values of x.",
               fixed = TRUE)
})

test_that("bad regressions are refused with messages that say why", {
  d <- wave(30)
  X <- as.matrix(d["x"])
  y <- d$y
  cases <- list(
    list(quote(twin_svm(X, replace(y, 4, Inf))),
         "y has non-finite values; a regression needs a finite response."),
    list(quote(smo_svm(y ~ x, data = transform(d, y = replace(y, 2, -Inf)))),
         "y has non-finite values; a regression needs a finite response."),
    list(quote(twin_svm(X, rep(2.5, 30))),
         paste0("y is constant (2.5 in every row): there is nothing to regress. To classify, ",
                "pass the classes as a factor.")),
    list(quote(twin_svm(X, y, probability = TRUE)),
         "probability = TRUE gives class probabilities; a regression has none (y is numeric)."),
    list(quote(smo_svm(y ~ x, data = d, probability = TRUE)),
         "probability = TRUE gives class probabilities; a regression has none (y is numeric)."),
    list(quote(twin_svm(X, y, class.weights = c(a = 2))),
         paste0("class.weights weighs classes; a regression has none (y is numeric). Give case ",
                "weights with weights.")),
    list(quote(twin_svm(X, y, epsilon = c(0.1, 0.2, 0.3))),
         "epsilon must be one or two non-negative finite numbers (the tube widths)."),
    list(quote(twin_svm(X, y, epsilon = -1)),
         "epsilon must be one or two non-negative finite numbers (the tube widths)."),
    list(quote(smo_svm(X, y, epsilon = c(0.1, 0.2))),
         "epsilon must be a single non-negative finite number."),
    list(quote(smo_svm(X, y, epsilon = NA)), "epsilon must be a single non-negative finite number."),
    list(quote(twin_svm(X, y > 0, epsilon = 0.1)),
         paste0("epsilon is the tube width of a regression; y holds classes, so twin_svm ",
                "classifies. To regress, pass a numeric y.")),
    list(quote(smo_svm(X, factor(y > 0), epsilon = 0.1)),
         paste0("epsilon is the tube width of a regression; y holds classes, so smo_svm ",
                "classifies. To regress, pass a numeric y.")),
    list(quote(twin_svm(X, y, weights = rep(0, 30))), "weights are all zero."),
    list(quote(twin_svm(X, y, c1 = -1)), "c1 must be a single positive finite number."),
    list(quote(cross_validate(twin_svm, X, y, metric = "accuracy")),
         paste0("metric = \"accuracy\" scores classes; y is numeric, so the model regresses: use ",
                "\"rmse\", \"mae\" or \"rsq\".")),
    list(quote(tune_svm(twin_svm, X, y > 0, metric = "rmse")),
         paste0("metric = \"rmse\" scores a regression; y holds classes: use \"accuracy\", ",
                "\"balanced_accuracy\", \"logloss\" or \"brier\"."))
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                                   label = deparse(case[[1]]))
})

test_that("predict refuses what a regression does not give", {
  d <- wave(30)
  sm <- smo_svm(y ~ x, data = d)
  tw <- twin_svm(y ~ x, data = d, method = "ls")
  expect_error(predict(sm, d, type = "bounds"),
               paste0("type = \"bounds\" is for a twin regression; an SMO regression has one ",
                      "function: use type = \"response\"."), fixed = TRUE)
  expect_error(predict(tw, d, type = "class"),
               "type must be one of \"response\", \"bounds\".", fixed = TRUE)
  expect_error(predict(tw, d, se.fit = TRUE),
               paste0("predict() has no argument se.fit; a regression predicts type = ",
                      "\"response\" or \"bounds\"."), fixed = TRUE)
  expect_error(predict(tw, data.frame(z = 1)), "newdata lacks the training columns: x.",
               fixed = TRUE)
})

test_that("a kernel twin regression draws its basis from the rows of non-zero weight, or takes it", {
  set.seed(2)
  X <- matrix(rnorm(600), 200)
  y <- X[, 1] - X[, 2]^2 + 0.1 * rnorm(200)
  w <- rep(c(0, 1, 2, 1), 50)
  fit <- twin_svm(X, y, kernel = "rbf", basis = 30, weights = w)
  expect_identical(dim(fit$basis), c(30L, 3L))
  expect_true(all(w[fit$basis_index] > 0))
  expect_equal(fit$basis, scale(X[fit$basis_index, ], fit$scaling$center, fit$scaling$scale),
               ignore_attr = TRUE, tolerance = 1e-12)
  expect_identical(nrow(twin_svm(X, y, kernel = "rbf", basis = 0.25)$basis), 50L)
  given <- twin_svm(X, y, kernel = "poly", basis = X[1:9, ], method = "ls")
  expect_identical(nrow(given$basis), 9L)
  expect_null(given$basis_index)
  # the default basis holds every row up to 1000
  expect_identical(nrow(twin_svm(X, y, kernel = "rbf", method = "ls")$basis), 200L)
})

test_that("the memory guard refuses a regression too large, with its advice", {
  set.seed(1)
  X <- matrix(rnorm(3000 * 4), 3000)
  y <- rnorm(3000)
  old <- options(kovrane.memory_limit = "20MB")
  on.exit(options(old))
  e <- tryCatch(twin_svm(X, y, kernel = "rbf", basis = 2000), error = function(e) e)
  expect_s3_class(e, "kovrane_memory_error")
  expect_match(conditionMessage(e), "^twin_svm needs .* GB\\), more than the 0.02 GB limit")
  expect_false(grepl("share of each class", conditionMessage(e)))
  e <- tryCatch(smo_svm(X, y), error = function(e) e)
  expect_s3_class(e, "kovrane_memory_error")
  expect_match(conditionMessage(e), "^smo_svm needs the 3000 x 3000 kernel matrix")
})

test_that("margin in a classification spec is refused as the regression's tube width", {
  skip_if_not_installed("parsnip")
  spec <- parsnip::set_engine(parsnip::svm_rbf(mode = "classification", margin = 0.1), "kovrane")
  expect_error(parsnip::fit(spec, Species ~ ., data = iris),
               paste0("epsilon is the tube width of a regression; y holds classes, so twin_svm ",
                      "classifies. To regress, pass a numeric y."), fixed = TRUE)
})

test_that("a numeric y takes the regression defaults of the help pages", {
  x <- as.matrix(mtcars[, -1])
  y <- mtcars$mpg
  p <- ncol(x)
  cases <- list(
    list(fit = smo_svm(x, y), want = list(C = 4, gamma = 0.5 / p, epsilon = 0.1)),
    list(fit = smo_svm(x, y, kernel = "linear"), want = list(C = 1, epsilon = 0.1)),
    list(fit = twin_svm(x, y, method = "qp", kernel = "rbf"),
         want = list(c1 = 1, c2 = 1, eps = 0.1, gamma = 0.5 / p, epsilon = c(0.1, 0.1))),
    list(fit = twin_svm(x, y, method = "ls", kernel = "rbf"),
         want = list(c1 = 30, c2 = 30, eps = 1e-4, gamma = 0.5 / p)),
    list(fit = twin_svm(x, y, method = "qp"), want = list(c1 = 0.1, eps = 1)),
    list(fit = twin_svm(x, y, method = "ls"), want = list(c1 = 3, eps = 1)))
  for (cs in cases) expect_equal(cs$fit$params[names(cs$want)], cs$want)
})
