# Accuracy of the default grids on data outside the study behind them: nested
# cross-validation (outer 5 folds; inside each, a 5-fold search on the
# training part, the best model tested on the held-out part), the tuned
# kernel twin models beside e1071's radial SVM searched over a grid of the
# same size on the same inner folds. Sonar and Ionosphere showed the study's
# first gamma grids too coarse and were seen when the grid was changed;
# ringnorm and spirals were not (Boston, medv above its median, only with an
# earlier grid).
#
#   R_LIBS=build/lib Rscript bench/studies/tune-accuracy.R
source(file.path("bench", "common.R"))
stopifnot(have("mlbench"), have("e1071"))
data("Sonar", package = "mlbench")
data("Ionosphere", package = "mlbench")
iono <- Ionosphere[-2]  # V2 is constant
iono$V1 <- as.numeric(as.character(iono$V1))
data("BostonHousing", package = "mlbench")
boston <- BostonHousing
boston$chas <- as.numeric(as.character(boston$chas))
boston$high <- factor(boston$medv > median(boston$medv), labels = c("low", "high"))
boston$medv <- NULL
set.seed(21)
ring <- mlbench::mlbench.ringnorm(300, d = 10)
set.seed(22)
spir <- mlbench::mlbench.spirals(300, cycles = 1, sd = 0.05)
sets <- list(Sonar = list(f = Class ~ ., d = Sonar), Ionosphere = list(f = Class ~ ., d = iono),
             Boston = list(f = high ~ ., d = boston),
             ringnorm = list(f = classes ~ ., d = data.frame(ring$x, classes = ring$classes)),
             spirals = list(f = classes ~ ., d = data.frame(spir$x, classes = spir$classes)))
radial <- function(formula, data, ...) e1071::svm(formula, data, kernel = "radial", scale = TRUE, ...)
models <- list(
  "twin SVM, qp, rbf (default grid, 30)" = function(f, d, folds)
    tune_svm(twin_svm, f, d, folds = folds, method = "qp", kernel = "rbf", scale = TRUE),
  "twin SVM, ls, rbf (default grid, 30)" = function(f, d, folds)
    tune_svm(twin_svm, f, d, folds = folds, method = "ls", kernel = "rbf", scale = TRUE),
  "e1071::svm, rbf (cost x gamma, 30)" = function(f, d, folds) {
    p <- ncol(model.matrix(f, d)) - 1
    tune_svm(radial, f, d, folds = folds,
             ranges = list(cost = 2^seq(-3, 15, 2), gamma = 2^c(-4, -2, 0) / p))
  }
)
rows <- list()
for (s in names(sets)) {
  d <- sets[[s]]$d
  f <- sets[[s]]$f
  y <- model.response(model.frame(f, d))
  set.seed(1)
  outer <- draw_folds(y, 5)
  acc <- matrix(NA, 5, length(models), dimnames = list(NULL, names(models)))
  for (o in 1:5) {
    train <- d[outer != o, ]
    set.seed(o)
    inner <- draw_folds(y[outer != o], 5)
    for (m in names(models)) {
      tu <- models[[m]](f, train, inner)
      acc[o, m] <- mean(predict(tu, d[outer == o, ]) == y[outer == o])
    }
  }
  rows[[s]] <- data.frame(data = s, rows = nrow(d), model = names(models),
                          accuracy = colMeans(acc), sd = apply(acc, 2, sd))
  print(rows[[s]], row.names = FALSE)
}
tab <- do.call(rbind, rows)
lines <- c("| data | rows | model, grid | nested 5 x 5-fold CV accuracy (sd over outer folds) |",
           "|---|--:|---|---|",
           sprintf("| %s | %d | %s | %.3f (%.3f) |", tab$data, tab$rows, tab$model, tab$accuracy, tab$sd))
cat(lines, sep = "\n")
dir.create("build", showWarnings = FALSE)
writeLines(lines, file.path("build", "bench-tune-accuracy.md"))
