# The one data path as a new user meets it: searches train on the rows the
# model itself uses, levels come from the whole data, dates and logicals are
# coded as lm codes them, numeric classes are refused, and predict(),
# update(), nobs(), formula() and plot() behave on every fit.

pima_with_ids <- function() {
  d <- MASS::Pima.tr
  d$id <- seq_len(nrow(d))
  d$id[c(7, 90)] <- NA
  d
}

test_that("cross_validate and tune_svm train on exactly the rows twin_svm uses", {
  skip_if_not_installed("MASS")
  d <- pima_with_ids()
  calls <- list(
    list(f = type ~ . - id, args = list()),
    list(f = type ~ glu + bmi + id, args = list(na.action = stats::na.omit)),
    list(f = type ~ . - id, args = list(subset = quote(age > 30)))
  )
  for (cs in calls) {
    fit <- do.call(twin_svm, c(list(cs$f, data = d, method = "ls"), cs$args))
    set.seed(1)
    cv <- do.call(cross_validate, c(list(twin_svm, cs$f, data = d, folds = 4, method = "ls"),
                                    cs$args))
    used <- !is.na(cv$folds)
    expect_identical(sum(used), nobs(fit))
    expect_identical(rownames(d)[used], names(fitted(fit)))
    expect_identical(sum(cv$per_fold$n), nobs(fit))
    # each fold's fit is the model's own fit on the other folds' rows
    ids <- cv$folds
    for (k in 1:2) {
      test <- used & ids == k
      train <- rownames(d)[used & ids != k]
      one <- twin_svm(cs$f, data = d[train, ], method = "ls")
      expect_identical(as.character(cv$predicted[test]),
                       as.character(predict(one, d[test, ])))
    }
    set.seed(1)
    tu <- do.call(tune_svm, c(list(twin_svm, cs$f, data = d, folds = 3,
                                   ranges = list(c1 = c(0.5, 2)), method = "ls"), cs$args))
    expect_identical(sum(!is.na(tu$folds)), nobs(fit))
    direct <- do.call(twin_svm, c(list(cs$f, data = d, method = "ls"), tu$best_parameters,
                                  cs$args))
    expect_identical(pair_model(tu$best_model), pair_model(direct))
    expect_identical(nobs(tu$best_model), nobs(fit))
  }
  # . - id with two NA ids keeps all 200 rows everywhere
  expect_identical(nobs(twin_svm(type ~ . - id, data = d)), 200L)
})

test_that("levels and contrasts of the folds' fits come from the whole data", {
  set.seed(4)
  n <- 60
  d <- data.frame(y = factor(rep(c("a", "b"), each = n / 2)), x = c(rnorm(n / 2), rnorm(n / 2, 2)),
                  g = factor(c("rare", rep(c("u", "v"), length.out = n - 1))))
  for (model in list(twin_svm, smo_svm)) {
    set.seed(2)
    cv <- cross_validate(model, y ~ ., data = d, folds = 5)
    expect_false(anyNA(cv$predicted))
    set.seed(2)
    tu <- tune_svm(model, y ~ ., data = d, folds = 5, ranges = NULL)
    expect_false(any(is.na(tu$performance$accuracy)))
  }
  skip_if_not_installed("mlbench")
  data("BreastCancer", package = "mlbench", envir = environment())
  set.seed(1)
  tu <- tune_svm(smo_svm, Class ~ . - Id, BreastCancer, folds = 3,
                 ranges = list(C = 1, gamma = 0.02))
  expect_false(anyNA(tu$performance$accuracy))
  expect_identical(nobs(tu$best_model), nobs(smo_svm(Class ~ . - Id, BreastCancer)))
})

test_that("dates, times and time differences are coded by their numbers, as lm does", {
  set.seed(3)
  n <- 40
  num <- data.frame(y = factor(rep(c("a", "b"), each = n / 2)), w = c(rnorm(n / 2), rnorm(n / 2, 3)),
                    v = rnorm(n))
  d <- data.frame(y = num$y, when = as.Date("2020-01-01") + round(10 * num$w),
                  at = as.POSIXct("2020-01-01", tz = "UTC") + 3600 * num$v,
                  dt = as.difftime(num$v, units = "hours"))
  fit <- twin_svm(y ~ when + at + dt, data = d, method = "ls")
  plain <- twin_svm(cbind(when = as.numeric(d$when), at = as.numeric(d$at), dt = num$v), d$y,
                    method = "ls")
  expect_equal(predict(fit, d, type = "decision"), predict(plain, cbind(
    when = as.numeric(d$when), at = as.numeric(d$at), dt = num$v), type = "decision"),
    tolerance = 1e-10, ignore_attr = TRUE)
  expect_identical(predict(fit, d), fitted(fit))
  set.seed(1)
  cv <- cross_validate(twin_svm, y ~ when + at, data = d, folds = 4, method = "ls")
  expect_false(anyNA(cv$predicted))
})

test_that("a logical predictor may be given as 0/1, and newdata of no rows gives no rows", {
  d <- data.frame(y = factor(rep(c("a", "b"), each = 10)), x = c(1:10, 6:15) / 3,
                  flag = rep(c(TRUE, FALSE, TRUE, TRUE, FALSE), 4))
  fit <- twin_svm(y ~ ., data = d, probability = TRUE)
  as01 <- transform(d, flag = as.numeric(flag))
  expect_identical(predict(fit, as01, type = "decision"), predict(fit, d, type = "decision"))
  # the shape of every type, cut to no rows
  none <- d[0, ]
  expect_identical(predict(fit, none), factor(character(), levels = c("a", "b")))
  expect_identical(dim(predict(fit, none, type = "decision")), c(0L, 2L))
  expect_identical(predict(fit, none, type = "score"), numeric())
  expect_identical(dimnames(predict(fit, none, type = "prob")), list(NULL, c("a", "b")))
  X <- as.matrix(d[c("x")])
  s <- smo_svm(X, d$y)
  expect_identical(predict(s, X[0, , drop = FALSE], type = "decision"), numeric())
  expect_identical(length(predict(s, X[0, , drop = FALSE])), 0L)
})

test_that("a formula's constants from its environment serve predict(), as for lm()", {
  d <- data.frame(y = factor(rep(c("a", "b"), each = 15)), x = c(1:15, 8:22) / 4,
                  z = rep(c(0.1, 0.9, 0.4), 10))
  cut_at <- 0.5
  for (fit in list(twin_svm(y ~ x + I(z > cut_at), data = d),
                   smo_svm(y ~ x + I(z > cut_at), data = d),
                   twin_svm(x ~ y + I(z > cut_at), data = d))) {
    expect_equal(predict(fit, d[c("x", "y", "z")]), fitted(fit), ignore_attr = TRUE)
  }
  # a name that is neither a column nor an object, or is only a function (base's t and c)
  expect_error(predict(twin_svm(y ~ x + I(z > cut_at), data = d), d["x"]),
               "newdata lacks the training columns: z.", fixed = TRUE)
  tc <- transform(d, t = z, c = x / 2)
  expect_error(predict(twin_svm(y ~ x + t + c, data = tc), tc["x"]),
               "newdata lacks the training columns: t, c.", fixed = TRUE)
})

test_that("classes come as factors, characters or logicals; integer codes classify as factor(y)", {
  set.seed(1)
  X <- matrix(rnorm(100), 50)
  for (y in list(factor(rep(1:3, length.out = 50)), rep(c(TRUE, FALSE), 25),
                 rep(c("p", "q"), 25), data.frame(y = factor(rep(c(0, 1), 25))))) {
    fit <- twin_svm(X, y, method = "ls")
    expect_s3_class(fit, "twin_svm")
    expect_false(inherits(fit, "kovrane_regression"))
  }
  expect_identical(twin_svm(X, factor(rep(1:3, length.out = 50)), method = "ls")$levels,
                   c("1", "2", "3"))
})

test_that("predict names the arguments it does not take and says what to use", {
  fit <- twin_svm(Species ~ ., data = iris, method = "ls")
  expect_error(predict(fit, iris[1:3, ], probability = TRUE),
               paste0("predict() has no argument probability; choose the output with type = ",
                      "\"class\", \"decision\", \"score\" or \"prob\" (class probabilities are ",
                      "type = \"prob\", decision values type = \"decision\")."), fixed = TRUE)
  expect_error(predict(fit, iris[1:3, ], decision.values = TRUE, probs = 1),
               "predict() has no arguments decision.values, probs;", fixed = TRUE)
})

test_that("update, nobs, formula and plot work on every fit", {
  two <- droplevels(subset(iris, Species != "setosa"))
  set.seed(1)
  tuned <- tune_svm(twin_svm, Species ~ Petal.Length + Petal.Width, data = two, folds = 3,
                    ranges = list(c1 = c(0.5, 2)))
  up <- update(tuned$best_model, c1 = 1)
  expect_identical(pair_model(up), pair_model(twin_svm(Species ~ Petal.Length + Petal.Width, data = two,
                                       c1 = 1)))
  expect_identical(nobs(up), 100L)
  expect_identical(formula(up), Species ~ Petal.Length + Petal.Width, ignore_attr = TRUE)
  expect_identical(attributes(formula(up)), list(class = "formula",
                                                  .Environment = environment(formula(up))))
  expect_identical(deparse(formula(twin_svm(Species ~ ., data = two))),
                   "Species ~ Sepal.Length + Sepal.Width + Petal.Length + Petal.Width")
  X <- as.matrix(two[3:4])
  fx <- twin_svm(X, two$Species)
  ux <- update(fx, method = "ls")
  expect_identical(ux$method, "ls")
  expect_identical(nobs(fx), 100L)
  expect_error(formula(fx), "formula needs a fit made through the formula interface.",
               fixed = TRUE)
  set.seed(1)
  tx <- tune_svm(smo_svm, X, two$Species, folds = 3, ranges = list(C = c(1, 4)))
  expect_identical(nobs(update(tx$best_model, C = 2)), 100L)
  path <- tempfile(fileext = ".png")
  grDevices::png(path)
  on.exit({ grDevices::dev.off(); unlink(path) })
  expect_error(plot(fx), "plot needs the rows to draw: plot(fit, x, y) with x in the training columns.",
               fixed = TRUE)
  expect_invisible(plot(fx, X, two$Species))
  expect_invisible(plot(tuned$best_model))
})

test_that("a metric on probabilities without probability = TRUE is refused before any fit", {
  two <- droplevels(subset(iris, Species != "setosa"))
  msg <- "metric = \"logloss\" needs class probabilities: pass probability = TRUE for the model."
  expect_error(cross_validate(twin_svm, Species ~ ., data = two, metric = "logloss"), msg,
               fixed = TRUE)
  expect_error(tune_svm(smo_svm, as.matrix(two[1:4]), two$Species, metric = "logloss"), msg,
               fixed = TRUE)
  expect_error(tune_svm(twin_svm, Species ~ ., data = two, metric = "brier",
                        ranges = list(probability = c(TRUE, FALSE))),
               "metric = \"brier\" needs class probabilities: pass probability = TRUE for the model.",
               fixed = TRUE)
})

test_that("every prediction type has its one shape, for both families", {
  k3 <- iris[c(1:12, 51:62, 101:112), ]
  k2 <- droplevels(k3[13:36, ])
  new3 <- iris[c(20, 70, 120, 130), ]
  set.seed(1)
  fits <- list(
    twin2 = twin_svm(Species ~ ., data = k2, probability = TRUE),
    smo2 = smo_svm(Species ~ ., data = k2, probability = TRUE),
    twin_ovo = twin_svm(Species ~ ., data = k3, probability = TRUE),
    smo_ovo = smo_svm(Species ~ ., data = k3, probability = TRUE),
    twin_ovr = twin_svm(Species ~ ., data = k3, multiclass = "ovr", probability = TRUE))
  pairs3 <- c("setosa/versicolor", "setosa/virginica", "versicolor/virginica")
  lev3 <- levels(iris$Species)
  lev2 <- lev3[2:3]
  # type: expected dimnames' columns (NULL for a vector)
  shapes <- list(
    twin2 = list(decision = lev2, score = NULL, prob = lev2),
    smo2 = list(decision = NULL, score = NULL, prob = lev2),
    twin_ovo = list(decision = lev3, score = pairs3, prob = lev3),
    smo_ovo = list(decision = lev3, score = pairs3, prob = lev3),
    twin_ovr = list(decision = lev3, score = lev3, prob = lev3))
  for (name in names(fits)) {
    fit <- fits[[name]]
    expect_identical(levels(predict(fit, new3)), fit$levels, label = name)
    expect_length(predict(fit, new3), 4L)
    for (type in names(shapes[[name]])) {
      out <- predict(fit, new3, type = type)
      cols <- shapes[[name]][[type]]
      if (is.null(cols)) {
        expect_true(is.numeric(out) && is.null(dim(out)) && length(out) == 4L,
                    label = paste(name, type))
      } else {
        expect_identical(dim(out), c(4L, length(cols)), label = paste(name, type))
        expect_identical(colnames(out), cols, label = paste(name, type))
      }
    }
    expect_equal(unname(rowSums(predict(fit, new3, type = "prob"))), rep(1, 4))
  }
  # one-vs-one decisions are votes that add up to the number of pairs
  expect_equal(unname(rowSums(predict(fits$smo_ovo, new3, type = "decision"))), rep(3, 4))
})

test_that("a basis given as rows of data serves the searches of a formula", {
  two <- droplevels(subset(iris, Species != "setosa"))
  rows <- two[seq(1, 100, by = 5), ]
  set.seed(1)
  cv <- cross_validate(twin_svm, Species ~ Petal.Length + log(Petal.Width), data = two,
                       folds = 4, kernel = "rbf", method = "ls", basis = rows)
  expect_false(anyNA(cv$predicted))
  set.seed(1)
  tu <- tune_svm(twin_svm, Species ~ Petal.Length + log(Petal.Width), data = two, folds = 4,
                 kernel = "rbf", method = "ls", ranges = list(basis = list(rows, rows[1:10, ])))
  expect_identical(tu$best_parameters$basis, list(rows, rows[1:10, ])[[tu$best_index]])
  direct <- twin_svm(Species ~ Petal.Length + log(Petal.Width), data = two, kernel = "rbf",
                     method = "ls", basis = tu$best_parameters$basis)
  expect_identical(pair_model(tu$best_model), pair_model(direct))
})

test_that("a search of x and y leaves out the rows the model leaves out", {
  X <- as.matrix(iris[51:150, 1:4])
  y <- droplevels(iris$Species[51:150])
  X[c(3, 40), 1] <- NA
  set.seed(1)
  cv <- cross_validate(twin_svm, X, y, folds = 5, method = "ls")
  expect_true(all(is.na(cv$folds[c(3, 40)])))
  expect_false(anyNA(cv$per_fold$accuracy))
  expect_identical(sum(cv$per_fold$n), 98L)
  train <- !is.na(cv$folds) & cv$folds != 1
  test <- which(cv$folds == 1)
  one <- twin_svm(X[train, ], y[train], method = "ls")
  expect_identical(as.character(cv$predicted[test]), as.character(predict(one, X[test, ])))
  # na.fail stops the search as it stops the model
  expect_identical(conditionMessage(catch_error(cross_validate(twin_svm, X, y, na.action = na.fail))),
                   conditionMessage(catch_error(twin_svm(X, y, na.action = na.fail))))
  set.seed(1)
  tu <- tune_svm(smo_svm, X, y, folds = 4, ranges = list(C = c(1, 4)))
  expect_false(anyNA(tu$performance$accuracy))
  expect_identical(nobs(tu$best_model), 98L)
})

test_that("predicted and fitted classes keep the levels of the classes as given", {
  two <- subset(iris, Species != "setosa")  # setosa stays a level, with no rows
  lev <- levels(iris$Species)
  fits <- list(
    twin_formula = twin_svm(Species ~ ., data = two, probability = TRUE),
    smo_formula = smo_svm(Species ~ ., data = two, probability = TRUE),
    twin_xy = twin_svm(two[1:4], two$Species, kernel = "rbf", probability = TRUE),
    smo_xy = smo_svm(as.matrix(two[1:4]), two["Species"], probability = TRUE))
  for (nm in names(fits)) {
    fit <- fits[[nm]]
    p <- predict(fit, two)
    expect_identical(levels(p), lev, label = nm)
    expect_identical(levels(fitted(fit)), lev, label = nm)
    expect_false(any(p == "setosa"), label = nm)
    # comparable with the data's own classes, as a factor of other levels is not
    expect_gt(mean(p == two$Species), 0.9, label = nm)
    expect_identical(colnames(predict(fit, two, type = "prob")), lev[2:3], label = nm)
    expect_identical(fit$levels, lev[2:3], label = nm)
  }
  # a class whose rows are all left out for missing values stays a level too
  d <- iris
  d$Sepal.Width[d$Species == "versicolor"] <- NA
  fit <- twin_svm(Species ~ ., data = d)
  expect_identical(levels(predict(fit, iris[1:3, ])), lev)
  fit <- twin_svm(d[1:4], d$Species)
  expect_identical(levels(fitted(fit)), lev)
  # nothing unused (or classes not given as a factor): the trained levels
  expect_null(twin_svm(Species ~ ., data = iris)$outcome_levels)
  expect_identical(levels(predict(twin_svm(two[1:4], as.character(two$Species)), two)),
                   lev[2:3])
})

# A level that occurs only in rows with a missing value never reaches
# training. Such rows give NA at prediction anyway, so the level does not
# stop the prediction of the complete rows; in a complete row a level no
# training row had is an error, as in predict.lm, and says where it went.
test_that("levels seen only in incomplete rows do not stop prediction", {
  set.seed(5)
  d <- data.frame(cls = factor(rep(c("p", "q"), 15)), u = rnorm(30),
                  g = factor(rep(c("a", "b", "c"), 10), levels = c("a", "b", "c", "z")))
  d$u <- d$u + (d$cls == "p")
  d$g[c(4, 7)] <- "z"
  d$u[c(4, 7, 12)] <- NA
  new <- rbind(d, data.frame(cls = "p", u = NA, g = "new"))
  for (fit in list(twin_svm(cls ~ u + g, d), twin_svm(cls ~ ., d, method = "ls", kernel = "rbf"),
                   smo_svm(cls ~ u + g, d))) {
    for (type in c("class", "decision", "score")) {
      got <- predict(fit, new, type = type)
      want <- predict(fit, d[-c(4, 7, 12), ], type = type)
      if (is.matrix(got)) {
        expect_true(all(is.na(got[c(4, 7, 12, 31), ])))
        expect_equal(got[-c(4, 7, 12, 31), , drop = FALSE], want, tolerance = 1e-10)
      } else {
        expect_true(all(is.na(got[c(4, 7, 12, 31)])))
        expect_equal(got[-c(4, 7, 12, 31)], want, tolerance = 1e-10)
      }
    }
    expect_error(predict(fit, transform(d[1:3, ], g = "z")), paste0(
      "newdata has a level of g that no training row had: z (the data's rows with it were left ",
      "out by na.action or subset); such rows cannot be predicted."), fixed = TRUE)
    expect_error(predict(fit, transform(d[1:3, ], g = c("a", "new", "z"))),
                 "newdata has a level of g unseen in training: new.", fixed = TRUE)
  }
  # a level that only subset left out is named the same way
  fit <- twin_svm(cls ~ u + g, d, subset = g != "c")
  expect_error(predict(fit, d[3, ]), paste0(
    "newdata has a level of g that no training row had: c (the data's rows with it were left ",
    "out by na.action or subset); such rows cannot be predicted."), fixed = TRUE)
  # the trial's case: Soybean's rows with missing values hold levels of their own
  skip_if_not_installed("mlbench")
  data("Soybean", package = "mlbench", envir = environment())
  fit <- twin_svm(Class ~ ., Soybean, method = "ls", kernel = "rbf")
  p <- predict(fit, Soybean)
  complete <- stats::complete.cases(Soybean[-1])
  expect_identical(unname(is.na(p)), !complete)
  expect_equal(p[complete], predict(fit, Soybean[complete, ]))
})

# predict() without newdata: the training rows' values for every type, from
# the formula fit's call as model.frame() rebuilds them, padded for
# na.exclude as fitted() is.
test_that("predict without newdata gives every type at the training rows", {
  d <- transform(iris, Sepal.Width = replace(Sepal.Width, c(3, 60), NA))
  for (na in list(na.omit, na.exclude)) for (f in list(twin_svm, smo_svm)) {
    set.seed(8)
    fit <- f(Species ~ ., d, probability = TRUE, na.action = na)
    rows <- d[-c(3, 60), ]
    for (type in c("class", "decision", "score", "prob")) {
      got <- predict(fit, type = type)
      want <- predict(fit, rows, type = type)
      if (identical(na, na.exclude)) {
        want <- predict(fit, d, type = type)  # NA at the rows left out
      }
      expect_equal(got, want, tolerance = 1e-12, label = type)
    }
    expect_identical(predict(fit), fitted(fit))
  }
  # fitted = FALSE: the classes are computed as the other types are
  fit <- twin_svm(Species ~ ., iris, method = "ls", kernel = "rbf", fitted = FALSE)
  expect_equal(predict(fit), predict(fit, iris))
  # a fit of x and y keeps no copy of x
  fx <- twin_svm(as.matrix(iris[1:4]), iris$Species, method = "ls", fitted = FALSE)
  expect_error(predict(fx), "the model was fitted with fitted = FALSE; predict(fit, x) gives the classes of x.", fixed = TRUE)
  expect_error(predict(fx, type = "score"), paste0(
    "predict() without newdata gives type = \"score\" only for a formula fit; a fit of x and y ",
    "keeps no copy of x: use predict(fit, x, type = \"score\")."), fixed = TRUE)
  # data changed or gone since the fit
  local({
    iris_copy <- iris
    fit <- twin_svm(Species ~ ., iris_copy)
    iris_copy <- iris_copy[150:1, ]  # the same column means, in another order
    msg <- paste0("predict() without newdata cannot rebuild the training rows from the fit's ",
                  "call (the data are gone or have changed): use predict(fit, data, type = ",
                  "\"decision\").")
    expect_error(predict(fit, type = "decision"), msg, fixed = TRUE)
    rm(iris_copy)
    expect_error(predict(fit, type = "decision"), msg, fixed = TRUE)
  })
})
