# caret_model() through caret::train, as a caret user calls it.
# lubridate, which caret loads, asks timedatectl for the zone when TZ is unset, and
# warns on a machine without systemd
if (!nzchar(Sys.getenv("TZ"))) Sys.setenv(TZ = "UTC")
skip_if_not_installed("caret")
skip_under_valgrind("glue over the routines; slow to load under valgrind")

two <- droplevels(iris[51:150, ])

test_that("the model list has what caret's custom models have, for every model and kernel", {
  cases <- expand.grid(model = c("ls", "qp", "smo"), kernel = c("rbf", "linear", "poly"),
                       stringsAsFactors = FALSE)
  params <- list(rbf = c("cost", "gamma"), linear = "cost", poly = c("degree", "gamma", "cost"))
  for (i in seq_len(nrow(cases))) {
    m <- caret_model(cases$model[i], cases$kernel[i])
    label <- paste(cases$model[i], cases$kernel[i])
    expect_true(all(c("label", "library", "type", "parameters", "grid", "fit", "predict", "prob",
                      "levels", "sort") %in% names(m)), label = label)
    expect_identical(m$parameters$parameter, params[[cases$kernel[i]]], label = label)
    grid <- m$grid(two[, 1:4], two$Species, len = 3, search = "grid")
    expect_identical(names(grid), params[[cases$kernel[i]]], label = label)
    expect_identical(nrow(grid), c(rbf = 9L, linear = 3L, poly = 18L)[[cases$kernel[i]]],
                     label = label)
    set.seed(1)
    random <- m$grid(two[, 1:4], two$Species, len = 4, search = "random")
    expect_identical(nrow(random), 4L, label = label)
    expect_true(all(random$cost >= 2^-7 & random$cost <= 2^9), label = label)
    if (cases$kernel[i] != "linear")
      expect_true(all(random$gamma >= 2^-9 / 4 & random$gamma <= 2^3 / 4), label = label)
    # sort puts the smallest cost first
    expect_identical(m$sort(grid[nrow(grid):1, , drop = FALSE])$cost[1], min(grid$cost),
                     label = label)
  }
  expect_error(caret_model("svm"), 'model must be one of "ls", "qp", "smo".', fixed = TRUE)
  expect_error(caret_model("ls", "sigmoid"), 'kernel must be one of "rbf", "linear", "poly".',
               fixed = TRUE)
})

test_that("the grids take the documented values", {
  x <- iris[, 1:4]
  grid <- function(model, kernel, len) caret_model(model, kernel)$grid(x, iris$Species, len = len)
  expect_identical(grid("ls", "linear", 2), data.frame(cost = 2^c(-4, -2)))
  expect_identical(grid("smo", "rbf", 2), expand.grid(cost = 2^c(6, 8), gamma = 2^c(-4, 0) / 4,
                                                      KEEP.OUT.ATTRS = FALSE))
  expect_identical(grid("qp", "poly", 3), expand.grid(degree = 2:3, gamma = 2^c(-4, -2, 2) / 4,
                                                      cost = 2^c(-4, -2, 2),
                                                      KEEP.OUT.ATTRS = FALSE))
  expect_identical(grid("smo", "poly", 1), data.frame(degree = 2L, gamma = 1 / 4, cost = 2^6))
  # past the five studied values, outwards in factors of 4: above, then below
  expect_identical(grid("qp", "linear", 7)$cost, 2^c(-8, -6, -4, -2, 0, 2, 4))
})

test_that("tuneLength = 2 picks a good model for every model and kernel", {
  for (model in c("ls", "qp", "smo")) for (kernel in c("linear", "rbf", "poly")) {
    set.seed(3)
    fit <- caret::train(Species ~ ., data = iris, method = caret_model(model, kernel),
                        tuneLength = 2, trControl = caret::trainControl(method = "cv", number = 5))
    best <- merge(fit$bestTune, fit$results)
    expect_gte(best$Accuracy, 0.85, label = paste(model, kernel))
  }
  # the poly kernel is fitted with coef0 = 1 unless train() is given another
  fit <- caret::train(Species ~ ., data = iris, method = caret_model("ls", "poly"),
                      tuneGrid = data.frame(degree = 2, gamma = 0.25, cost = 1),
                      trControl = caret::trainControl(method = "none"))
  expect_identical(fit$finalModel$params$coef0, 1)
  fit <- caret::train(Species ~ ., data = iris, method = caret_model("ls", "poly"), coef0 = 0,
                      tuneGrid = data.frame(degree = 2, gamma = 0.25, cost = 1),
                      trControl = caret::trainControl(method = "none"))
  expect_identical(fit$finalModel$params$coef0, 0)
})

test_that("train with tuneLength, classProbs and ROC picks the best of the grid and predicts as a direct fit", {
  ctrl <- caret::trainControl(method = "cv", number = 3, classProbs = TRUE,
                              summaryFunction = caret::twoClassSummary)
  set.seed(2)
  fit <- caret::train(Species ~ ., data = two, method = caret_model("ls", "rbf"), tuneLength = 3,
                      metric = "ROC", trControl = ctrl)
  expect_identical(nrow(fit$results), 9L)
  expect_true(all(is.finite(fit$results$ROC)))
  best <- fit$results[which.max(fit$results$ROC), ]
  expect_equal(fit$bestTune$cost, best$cost)
  expect_equal(fit$bestTune$gamma, best$gamma)

  # the final model is the direct fit at the chosen parameters
  set.seed(9)
  p <- predict(fit, two, type = "prob")
  set.seed(9)
  direct <- kovrane_svm(two[, 1:4], two$Species, cost = fit$bestTune$cost,
                        gamma = fit$bestTune$gamma)
  expect_identical(predict(fit, two), unname(predict(direct, two[, 1:4])))
  expect_named(p, levels(two$Species))
  expect_equal(rowSums(p), rep(1, nrow(two)), tolerance = 1e-12, ignore_attr = TRUE)
  expect_gt(mean(predict(fit, two) == two$Species), 0.9)
})

test_that("random search, three classes, the SMO and poly models, and engine arguments through train", {
  ctrl <- caret::trainControl(method = "cv", number = 3, search = "random", classProbs = TRUE)
  set.seed(4)
  fit <- caret::train(x = iris[, 1:4], y = iris$Species, method = caret_model("smo", "poly"),
                      tuneLength = 3, trControl = ctrl)
  expect_identical(nrow(fit$results), 3L)
  expect_setequal(levels(predict(fit, iris)), levels(iris$Species))
  expect_named(predict(fit, iris[1:3, ], type = "prob"), levels(iris$Species))

  # train(...) passes the rest on to the model
  set.seed(6)
  fit <- caret::train(Species ~ ., data = iris, method = caret_model("qp", "linear"),
                      tuneGrid = data.frame(cost = 2), multiclass = "ovr",
                      trControl = caret::trainControl(method = "none"))
  direct <- kovrane_svm(iris[, 1:4], iris$Species, model = "qp", kernel = "linear", cost = 2,
                        multiclass = "ovr", probability = FALSE)
  expect_identical(predict(fit, iris), unname(predict(direct, iris)))
})

test_that("case weights reach the model", {
  w <- rep(c(0, 1, 3), length.out = nrow(two))
  fit <- caret::train(Species ~ ., data = two, method = caret_model("ls", "rbf"), weights = w,
                      tuneGrid = data.frame(cost = 1, gamma = 0.25),
                      trControl = caret::trainControl(method = "none"))
  direct <- kovrane_svm(two[, 1:4], two$Species, model = "ls", kernel = "rbf", cost = 1,
                        gamma = 0.25, probability = FALSE, weights = w)
  expect_identical(fit$finalModel$weights, w)
  expect_identical(unname(predict(fit, two)), unname(predict(direct, two)))
})
