# The parsnip engine, through parsnip, workflows and tune as a user reaches it.
# lubridate, which recipes loads, asks timedatectl for the zone when TZ is unset, and
# warns on a machine without systemd
if (!nzchar(Sys.getenv("TZ"))) Sys.setenv(TZ = "UTC")
skip_if_not_installed("parsnip")
skip_under_valgrind("glue over the routines; slow to load under valgrind")

two <- droplevels(iris[51:150, ])
two_x <- as.matrix(two[, 1:4])

# each model type with an engine model, its main arguments and what they mean to kovrane_svm()
engine_cases <- list(
  list(spec = quote(parsnip::svm_linear(cost = 2)), model = "ls",
       direct = list(kernel = "linear", cost = 2)),
  list(spec = quote(parsnip::svm_rbf(cost = 0.5, rbf_sigma = 0.3)), model = "qp",
       direct = list(kernel = "rbf", cost = 0.5, gamma = 0.3)),
  # the poly kernel's coef0 is 1 unless the engine is given another
  list(spec = quote(parsnip::svm_poly(cost = 3, degree = 2, scale_factor = 0.2)), model = "smo",
       direct = list(kernel = "poly", cost = 3, gamma = 0.2, degree = 2L, coef0 = 1)),
  list(spec = quote(parsnip::svm_poly(cost = 3, degree = 2, scale_factor = 0.2)), model = "ls",
       engine = list(coef0 = 0),
       direct = list(kernel = "poly", cost = 3, gamma = 0.2, degree = 2L, coef0 = 0)),
  # unset arguments leave the model's defaults
  list(spec = quote(parsnip::svm_rbf()), model = "ls", direct = list(kernel = "rbf"))
)

test_that("each model type fits through parsnip as the direct call does: classes, probabilities, raw values", {
  for (case in engine_cases) {
    spec <- do.call(parsnip::set_engine,
                    c(list(parsnip::set_mode(eval(case$spec), "classification"), "kovrane",
                           model = case$model), case$engine))
    set.seed(3)
    fit <- parsnip::fit(spec, Species ~ ., data = two)
    set.seed(3)
    direct <- do.call(kovrane_svm, c(list(two_x, two$Species, model = case$model), case$direct))
    label <- deparse(case$spec)
    expect_s3_class(parsnip::extract_fit_engine(fit), if (case$model == "smo") "smo_svm" else "twin_svm")

    cls <- predict(fit, two, type = "class")
    expect_named(cls, ".pred_class")
    expect_identical(cls$.pred_class, unname(predict(direct, two_x)), label = label)

    prob <- predict(fit, two, type = "prob")
    expect_named(prob, c(".pred_versicolor", ".pred_virginica"))
    expect_equal(unname(as.matrix(prob)), unname(predict(direct, two_x, type = "prob")),
                 tolerance = 1e-12, label = label)

    raw <- predict(fit, two, type = "raw")
    expect_equal(raw, predict(direct, two_x, type = "decision"), tolerance = 1e-12, label = label)
  }
})

test_that("the engine's tuning ranges are those of the grid study", {
  tuned <- function(spec) {
    set <- hardhat::extract_parameter_set_dials(parsnip::set_engine(spec, "kovrane"))
    stats::setNames(lapply(set$object, function(p) unname(unlist(p$range))), set$id)
  }
  expect_identical(tuned(parsnip::svm_linear(cost = hardhat::tune())), list(cost = c(-6, 6)))
  expect_identical(tuned(parsnip::svm_rbf(cost = hardhat::tune(), rbf_sigma = hardhat::tune())),
                   list(cost = c(-6, 8), rbf_sigma = c(-4, -0.5)))
  expect_identical(tuned(parsnip::svm_poly(cost = hardhat::tune(), degree = hardhat::tune(),
                                           scale_factor = hardhat::tune())),
                   list(cost = c(-6, 6), degree = c(1, 3), scale_factor = c(-3.5, 0)))
})

test_that("a workflow of three classes predicts every class with probabilities that sum to one", {
  spec <- parsnip::set_engine(parsnip::svm_rbf(mode = "classification", cost = 2, rbf_sigma = 0.5),
                              "kovrane", multiclass = "ovr")
  wf <- workflows::add_model(workflows::add_formula(workflows::workflow(), Species ~ .), spec)
  set.seed(5)
  fit <- parsnip::fit(wf, data = iris)
  set.seed(5)
  direct <- kovrane_svm(as.matrix(iris[, 1:4]), iris$Species, cost = 2, gamma = 0.5,
                        multiclass = "ovr")
  pred <- predict(fit, iris[c(1:5, 51:55, 101:105), ])
  expect_identical(pred$.pred_class,
                   unname(predict(direct, as.matrix(iris[c(1:5, 51:55, 101:105), 1:4]))))
  prob <- predict(fit, iris, type = "prob")
  expect_named(prob, paste0(".pred_", levels(iris$Species)))
  expect_equal(rowSums(prob), rep(1, 150), tolerance = 1e-12)
  expect_gt(mean(pred$.pred_class == iris$Species[c(1:5, 51:55, 101:105)]), 0.9)
})

test_that("engine arguments reach the model, and a wrong one is the model's own error", {
  spec <- parsnip::set_engine(parsnip::svm_rbf(mode = "classification"), "kovrane",
                              probability = FALSE, eps = 0.01, c2 = 5)
  fit <- parsnip::fit(spec, Species ~ ., data = two)
  direct <- twin_svm(two_x, two$Species, method = "ls", kernel = "rbf", eps = 0.01, c2 = 5)
  expect_equal(predict(fit, two, type = "raw"), predict(direct, two_x, type = "decision"),
               tolerance = 1e-12)
  expect_error(predict(fit, two, type = "prob"))

  bad <- parsnip::set_engine(parsnip::svm_linear(mode = "classification"), "kovrane", cst = 1)
  expect_error(parsnip::fit(bad, Species ~ ., data = two), "unused argument: cst.", fixed = TRUE)
  bad <- parsnip::set_engine(parsnip::svm_linear(mode = "classification"), "kovrane",
                             model = "lsq")
  expect_error(parsnip::fit(bad, Species ~ ., data = two),
               'model must be one of "ls", "qp", "smo".', fixed = TRUE)
})

test_that("a classification spec refuses a numeric outcome in parsnip's words", {
  spec <- parsnip::set_engine(parsnip::svm_rbf(mode = "classification"), "kovrane")
  expect_error(parsnip::fit(spec, Sepal.Length ~ ., data = iris), "factor")
})

test_that("registration is idempotent and happens in either loading order in a fresh R", {
  register_parsnip_engine <- get("register_parsnip_engine", asNamespace("kovrane"))
  expect_silent(register_parsnip_engine())
  for (model in c("svm_linear", "svm_rbf", "svm_poly")) {
    engines <- parsnip::show_engines(model)
    expect_setequal(engines$mode[engines$engine == "kovrane"], c("classification", "regression"))
  }
  expect_setequal(parsnip::required_pkgs(parsnip::set_engine(parsnip::svm_rbf(), "kovrane")),
                  c("kovrane", "parsnip"))

  skip_if_not_installed("parallelly")
  cl <- parallelly::makeClusterPSOCK(1L, rscript_libs = .libPaths(), verbose = FALSE)
  on.exit(parallel::stopCluster(cl))
  orders <- list(c("kovrane", "parsnip"), c("parsnip", "kovrane"))
  for (ord in orders) {
    res <- parallel::clusterCall(cl, function(ord, data) {
      before <- isNamespaceLoaded("parsnip")
      loadNamespace(ord[[1]])
      parsnip_after_kovrane_alone <- isNamespaceLoaded("parsnip")
      loadNamespace(ord[[2]])
      spec <- parsnip::set_engine(parsnip::svm_linear(mode = "classification"), "kovrane")
      fit <- parsnip::fit(spec, Species ~ ., data = data)
      out <- list(before = before, alone = parsnip_after_kovrane_alone,
                  cls = predict(fit, data)$.pred_class)
      unloadNamespace("kovrane")
      for (p in c("tune", "workflows", "parsnip")) if (isNamespaceLoaded(p)) unloadNamespace(p)
      out
    }, ord, two)[[1]]
    expect_false(res$before)
    # loading kovrane alone does not load parsnip
    if (ord[[1]] == "kovrane") expect_false(res$alone)
    expect_identical(res$cls, unname(predict(kovrane_svm(two_x, two$Species, kernel = "linear"), two_x)),
                     label = paste(ord, collapse = " then "))
  }
})

test_that("tune_grid tunes cost and rbf_sigma with accuracy and roc_auc, sequentially and on PSOCK workers", {
  skip_if_not_installed("tune")
  spec <- parsnip::set_engine(parsnip::svm_rbf(mode = "classification", cost = tune::tune(),
                                               rbf_sigma = tune::tune()), "kovrane")
  wf <- workflows::add_model(workflows::add_formula(workflows::workflow(), Species ~ .), spec)
  set.seed(11)
  folds <- rsample::vfold_cv(two, v = 3, strata = Species)
  grid <- expand.grid(cost = c(0.5, 4), rbf_sigma = c(0.05, 1))
  metrics <- yardstick::metric_set(yardstick::accuracy, yardstick::roc_auc)
  # each fit reports the process it ran in
  run <- function() {
    tune::tune_grid(wf, resamples = folds, grid = grid, metrics = metrics,
                    control = tune::control_grid(extract = function(x) Sys.getpid()))
  }
  pids <- function(res) unique(unlist(lapply(res$.extracts, function(e) e$.extracts)))
  seq_res <- run()
  expect_identical(pids(seq_res), Sys.getpid())
  m <- tune::collect_metrics(seq_res)
  expect_setequal(m$.metric, c("accuracy", "roc_auc"))
  expect_identical(nrow(m), 8L)
  expect_true(all(m$n == 3L))
  expect_true(all(is.finite(m$mean)))
  expect_gt(max(m$mean[m$.metric == "roc_auc"]), 0.9)
  best <- tune::select_best(seq_res, metric = "roc_auc")
  final <- parsnip::fit(tune::finalize_workflow(wf, best), two)
  expect_gt(mean(predict(final, two)$.pred_class == two$Species), 0.9)

  skip_if_not_installed("parallelly")
  cl <- parallelly::makeClusterPSOCK(2L, rscript_libs = .libPaths(), verbose = FALSE)
  on.exit(parallel::stopCluster(cl))
  old <- future::plan(future::cluster, workers = cl)
  on.exit(future::plan(old), add = TRUE, after = FALSE)
  par_res <- run()
  # the fits ran on the workers, which registered the engine when they loaded kovrane
  worker_pids <- pids(par_res)
  expect_gt(length(worker_pids), 0)
  expect_true(all(worker_pids %in% unlist(parallel::clusterCall(cl, Sys.getpid))))
  pm <- tune::collect_metrics(par_res)
  expect_identical(nrow(pm), 8L)
  expect_true(all(is.finite(pm$mean)))
  # the worker fits are fits of the same model on the same folds
  expect_equal(pm$mean[pm$.metric == "accuracy"], m$mean[m$.metric == "accuracy"])
})

test_that("case weights of a workflow reach the model", {
  skip_if_not_installed("workflows")
  d <- two
  d$w <- hardhat::importance_weights(rep(c(0, 1, 3), length.out = nrow(d)))
  wf <- workflows::workflow() |>
    workflows::add_formula(Species ~ Sepal.Length + Sepal.Width + Petal.Length + Petal.Width) |>
    workflows::add_model(parsnip::set_engine(parsnip::svm_rbf(mode = "classification", cost = 1,
                                                              rbf_sigma = 0.25), "kovrane")) |>
    workflows::add_case_weights(w)
  set.seed(5)  # the probability folds
  fit <- generics::fit(wf, d)
  set.seed(5)
  direct <- kovrane_svm(two_x, two$Species, model = "ls", kernel = "rbf", cost = 1, gamma = 0.25,
                        weights = as.double(d$w))
  expect_identical(workflows::extract_fit_engine(fit)$weights, as.double(d$w))
  expect_equal(predict(fit, two, type = "prob")[[1]], unname(predict(direct, two_x, type = "prob")[, 1]))
})
