# The demo's second part (sourced by tools/demo.R, which defines train, test,
# out_dir and have_e1071):
# - three classes: every model on iris by 10-fold cross-validation on the same
#   stratified folds, beside e1071::svm (one-vs-one libsvm);
# - class probabilities on Pima.tr -> Pima.te: Brier score and log loss of
#   SMO and of the kernel twin models (parameters tuned by cross-validation
#   on Pima.tr), beside e1071's probability model with the same C and gamma,
#   and a reliability picture of each;
# - regression: Boston housing's medv by 10-fold cross-validation on the same
#   folds, every regressor at its defaults beside e1071's eps-regression.

cat("\nThree classes: iris, 10-fold cross-validation on the same stratified folds:\n\n")
set.seed(3)
iris_folds <- draw_folds(iris$Species, 10)
iris_models <- list(
  "twin SVM, qp, linear, one-vs-one" = list(twin_svm, method = "qp"),
  "twin SVM, ls, linear, one-vs-one" = list(twin_svm, method = "ls"),
  "twin SVM, qp, rbf, one-vs-one" = list(twin_svm, method = "qp", kernel = "rbf"),
  "twin SVM, ls, rbf, one-vs-one" = list(twin_svm, method = "ls", kernel = "rbf"),
  "twin SVM, qp, rbf, one-vs-rest" = list(twin_svm, method = "qp", kernel = "rbf",
                                          multiclass = "ovr"),
  "twin SVM, ls, rbf, one-vs-rest" = list(twin_svm, method = "ls", kernel = "rbf",
                                          multiclass = "ovr"),
  "SMO SVM, rbf" = list(smo_svm, kernel = "rbf")
)
if (have_e1071) {
  iris_models[["e1071::svm, linear"]] <- list(function(formula, data, ...)
    e1071::svm(formula, data, kernel = "linear", ...))
  iris_models[["e1071::svm, rbf"]] <- list(function(formula, data, ...)
    e1071::svm(formula, data, kernel = "radial", ...))
}
iris_rows <- lapply(names(iris_models), function(name) {
  m <- iris_models[[name]]
  cv <- do.call(cross_validate, c(list(m[[1L]], Species ~ ., iris, folds = iris_folds), m[-1L]))
  data.frame(model = name, accuracy = cv$accuracy, sd = cv$sd)
})
iris_tab <- do.call(rbind, iris_rows)
iris_lines <- c("iris (150 rows, 3 classes, 4 features, scaled); default parameters; gamma = 1/4.", "",
                "| model | 10-fold CV accuracy (sd) |", "|---|---|",
                sprintf("| %s | %.3f (%.3f) |", iris_tab$model, iris_tab$accuracy, iris_tab$sd))
cat(iris_lines, sep = "\n")
writeLines(iris_lines, file.path(out_dir, "demo-iris.md"))

cat("\nClass probabilities, Pima.tr to train, Pima.te to test:\n\n")
brier <- function(p, y) mean(rowSums((p - stats::model.matrix(~ y - 1))^2))
logloss <- function(p, y) -mean(log(pmin(pmax(p[cbind(seq_along(y), as.integer(y))], 1e-15), 1)))
probs <- list()
set.seed(4)
probs[["SMO SVM, rbf, C = 1, gamma = 1/7"]] <- predict(
  smo_svm(type ~ ., train, probability = TRUE), test, type = "prob")
for (method in c("qp", "ls")) {
  set.seed(4)
  tu <- tune_svm(twin_svm, type ~ ., train, folds = 10, method = method, kernel = "rbf",
                 refit = FALSE)
  bp <- tu$best_parameters
  set.seed(4)
  fit <- do.call(twin_svm, c(list(type ~ ., train, method = method, kernel = "rbf",
                                  probability = TRUE), bp))
  label <- sprintf("twin SVM, %s, rbf, tuned (%s)", method,
                   paste(sprintf("%s = %.3g", names(bp), unlist(bp)), collapse = ", "))
  probs[[label]] <- predict(fit, test, type = "prob")
}
if (have_e1071) {
  set.seed(4)
  e <- e1071::svm(type ~ ., train, kernel = "radial", probability = TRUE)
  probs[["e1071::svm, rbf, C = 1, gamma = 1/7"]] <-
    attr(predict(e, test, probability = TRUE), "probabilities")[, levels(test$type)]
}
prob_tab <- data.frame(model = names(probs),
                       brier = vapply(probs, brier, 0, y = test$type),
                       logloss = vapply(probs, logloss, 0, y = test$type),
                       accuracy = vapply(probs, function(p) mean(levels(test$type)[max.col(p)] == test$type), 0))
prob_lines <- c("Brier score: mean over rows of the summed squared differences from the one-hot class.", "",
                "| model | Brier score | log loss | test accuracy |", "|---|--:|--:|--:|",
                sprintf("| %s | %.4f | %.4f | %.3f |", prob_tab$model, prob_tab$brier,
                        prob_tab$logloss, prob_tab$accuracy))
cat(prob_lines, sep = "\n")
writeLines(prob_lines, file.path(out_dir, "demo-probabilities.md"))

# Reliability: predicted probability of "Yes" in ten bins against the share of
# "Yes" among the test rows of the bin.
png_file <- file.path(out_dir, "demo-reliability.png")
if (can_draw) {
  open_png(png_file, 640, 560)
  graphics::plot(c(0, 1), c(0, 1), type = "l", lty = 3, col = "grey40",
                 xlab = "predicted probability of diabetes (bin mean)",
                 ylab = "observed share with diabetes",
                 main = "Reliability on Pima.te (ten bins)")
  cols <- grDevices::hcl.colors(length(probs), "Dark 3")
  for (i in seq_along(probs)) {
    p <- probs[[i]][, "Yes"]
    bin <- cut(p, seq(0, 1, 0.1), include.lowest = TRUE)
    x <- tapply(p, bin, mean)
    obs <- tapply(test$type == "Yes", bin, mean)
    graphics::lines(x, obs, type = "b", pch = 19 + i %% 5, col = cols[i], lwd = 2)
  }
  graphics::legend("bottomright", legend = names(probs), col = cols, lwd = 2,
                   pch = 19 + seq_along(probs) %% 5, cex = 0.7, bg = "white")
  grDevices::dev.off()
  cat(sprintf("\nReliability picture: %s\n", png_file))
}

cat("\nRegression: MASS::Boston, medv on 13 columns, 10-fold cross-validation on the same folds:\n\n")
boston <- MASS::Boston
set.seed(4)
boston_folds <- draw_folds(boston$medv, 10)
reg_models <- list(
  "twin SVR, qp, rbf" = list(twin_svm, method = "qp", kernel = "rbf"),
  "twin SVR, ls, rbf" = list(twin_svm, method = "ls", kernel = "rbf"),
  "twin SVR, ls, linear" = list(twin_svm, method = "ls"),
  "epsilon-SVR by SMO, rbf" = list(smo_svm, kernel = "rbf")
)
if (have_e1071)
  reg_models[["e1071::svm, eps-regression, rbf"]] <- list(function(formula, data, ...)
    e1071::svm(formula, data, ...))
reg_tab <- do.call(rbind, lapply(names(reg_models), function(name) {
  m <- reg_models[[name]]
  cv <- do.call(cross_validate, c(list(m[[1L]], medv ~ ., boston, folds = boston_folds), m[-1L]))
  data.frame(model = name, rmse = cv$value, sd = cv$value_sd)
}))
reg_lines <- c("Boston (506 rows, 13 features, scaled, the response too); default parameters.", "",
               "| model | 10-fold CV RMSE (sd) |", "|---|---|",
               sprintf("| %s | %.3f (%.3f) |", reg_tab$model, reg_tab$rmse, reg_tab$sd))
cat(reg_lines, sep = "\n")
writeLines(reg_lines, file.path(out_dir, "demo-regression.md"))
