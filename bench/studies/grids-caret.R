# caret::train(tuneLength = 2) through caret_model() with the grids of
# bench/studies/grids.R against the grids they replace (cost 2^-2, 2^-1;
# rbf gamma 2^-2/p, 2^-4/p; poly degree 1, 2, scale 10^-3/p, 10^-2/p and
# coef0 = 0), on the two sets the study held out: the CV accuracy of the
# model train() picks (5-fold, the same folds for all), beside caret's own
# kernlab models (svmLinear, svmRadial, svmPoly) at tuneLength = 2.
#
#   R_LIBS=build/lib nice -n 10 Rscript bench/studies/grids-caret.R
Sys.setenv(TZ = "UTC")
suppressPackageStartupMessages({library(kovrane); library(caret)})
data(Ionosphere, package = "mlbench")
iono <- Ionosphere[-2]
iono$V1 <- as.numeric(as.character(iono$V1))
sets <- list(iris = list(x = iris[1:4], y = iris$Species),
             Ionosphere = list(x = iono[-34], y = iono$Class))

old_grid <- function(kernel, p, len) {
  cost <- 2^((1:len) - 3)
  switch(kernel,
         linear = data.frame(cost = cost),
         rbf = expand.grid(cost = cost, gamma = c(2^-2, 2^-4, 1)[seq_len(min(len, 3))] / p),
         poly = expand.grid(degree = seq_len(min(len, 3)), gamma = 10^((1:len) - 4) / p,
                            cost = cost))
}
old_model <- function(model, kernel) {
  m <- caret_model(model, kernel)
  m$grid <- function(x, y, len = NULL, search = "grid") old_grid(kernel, ncol(x), len)
  m$fit <- function(x, y, wts, param, lev, last, classProbs, ...)
    kovrane_svm(as.data.frame(x), y, model = model, kernel = kernel, cost = param$cost,
                gamma = param$gamma, degree = param$degree, probability = classProbs,
                weights = wts, ...)
  m
}

picked <- function(m, d, folds) {
  fit <- suppressWarnings(train(d$x, d$y, method = m, tuneLength = 2, 
                                trControl = trainControl(method = "cv", index = folds)))
  merge(fit$bestTune, fit$results)$Accuracy
}
out <- NULL
for (s in names(sets)) {
  d <- sets[[s]]
  set.seed(1)
  folds <- createFolds(d$y, k = 5, returnTrain = TRUE)
  kernlab <- c(linear = "svmLinear", rbf = "svmRadial", poly = "svmPoly")
  base <- vapply(kernlab, function(m) {
    set.seed(2)
    fit <- suppressWarnings(train(d$x, d$y, method = m, tuneLength = 2,
                                  trControl = trainControl(method = "cv", index = folds)))
    merge(fit$bestTune, fit$results)$Accuracy[1]
  }, 0)
  for (model in c("ls", "qp", "smo")) for (kernel in c("linear", "rbf", "poly")) {
    out <- rbind(out, data.frame(set = s, model = model, kernel = kernel,
                                 kernlab = base[[kernel]],
                                 old = picked(old_model(model, kernel), d, folds),
                                 new = picked(caret_model(model, kernel), d, folds)))
  }
}
print(format(out, digits = 3), row.names = FALSE)
