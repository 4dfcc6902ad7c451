# Six classes: Gaussian clusters, 6,000 training rows of 36 features and a
# test set of 3,000 drawn the same way. Every kovrane model beside e1071's
# one-vs-one libsvm with the same kernel and gamma (1/36). The least-squares
# twin is shown at its defaults and with c1, eps and the basis fraction
# (0.1 or 1/6, the default's 1,000 rows) chosen by 3-fold
# cross-validation on the training rows alone (tune_svm). Times are the
# median of three fits (one fit above 5 s), after a warm-up.
#
#   R_LIBS=build/lib Rscript bench/multiclass.R     (make bench runs it)
# Writes build/bench-multiclass-<blas>.md.
suppressPackageStartupMessages(library(kovrane))
source(file.path("bench", "common.R"))

k <- 6L; d <- 36L
set.seed(6)
centres <- matrix(rnorm(k * d, sd = 0.55), k)
draw <- function(n) {
  cls <- sample.int(k, n, replace = TRUE)
  x <- centres[cls, ] + matrix(rnorm(n * d), n)
  list(x = x, y = factor(cls, labels = paste0("c", seq_len(k))))
}
train <- draw(6000L)
test <- draw(3000L)
gamma <- 1 / d

timed <- function(fit_once) {
  set.seed(1)
  fit <- fit_once()
  first <- system.time({ set.seed(1); fit <- fit_once() })[["elapsed"]]
  secs <- if (first > 5) first else
    c(first, vapply(1:2, function(i) system.time({ set.seed(1); fit_once() })[["elapsed"]], 0))
  list(fit = fit, seconds = stats::median(secs))
}

set.seed(2)
tuned <- tune_svm(twin_svm, train$x, train$y, method = "ls", kernel = "rbf", gamma = gamma,
                  ranges = list(c1 = c(0.1, 1), eps = c(1e-4, 0.1), basis = c(0.1, 1 / 6)),
                  folds = 3, refit = FALSE)
best <- tuned$best_parameters

models <- list(
  "twin SVM, qp, linear" = function() twin_svm(train$x, train$y, method = "qp"),
  "twin SVM, ls, linear" = function() twin_svm(train$x, train$y, method = "ls"),
  "twin SVM, qp, rbf" = function() twin_svm(train$x, train$y, method = "qp", kernel = "rbf",
                                            gamma = gamma),
  "twin SVM, qp, rbf, ovr" = function() twin_svm(train$x, train$y, method = "qp", kernel = "rbf",
                                                 gamma = gamma, multiclass = "ovr"),
  "twin SVM, ls, rbf (defaults)" = function() twin_svm(train$x, train$y, method = "ls",
                                                       kernel = "rbf", gamma = gamma),
  "twin SVM, ls, rbf (tuned)" = function() twin_svm(train$x, train$y, method = "ls",
                                                    kernel = "rbf", gamma = gamma,
                                                    c1 = best$c1, eps = best$eps,
                                                    basis = best$basis),
  "twin SVM, ls, rbf, ovr (tuned)" = function()
    twin_svm(train$x, train$y, method = "ls", kernel = "rbf", gamma = gamma, c1 = best$c1,
             eps = best$eps, basis = best$basis, multiclass = "ovr"),
  "SMO SVM, rbf" = function() smo_svm(train$x, train$y, kernel = "rbf", gamma = gamma)
)
if (requireNamespace("e1071", quietly = TRUE)) {
  models[["e1071::svm, rbf"]] <- function() e1071::svm(train$x, train$y, kernel = "radial",
                                                       gamma = gamma)
  models[["e1071::svm, linear"]] <- function() e1071::svm(train$x, train$y, kernel = "linear")
}

rows <- lapply(names(models), function(name) {
  res <- suppressWarnings(timed(models[[name]]))
  data.frame(model = name, seconds = res$seconds,
             accuracy = mean(predict(res$fit, test$x) == test$y))
})
tab <- do.call(rbind, rows)
e <- tab$seconds[tab$model == "e1071::svm, rbf"]
ls <- tab[tab$model == "twin SVM, ls, rbf (tuned)", ]
lines <- c(sprintf("Six Gaussian classes, %d x %d to train, %d to test; gamma = 1/%d; %s",
                   nrow(train$x), d, nrow(test$x), d, blas_name()),
           sprintf(paste0("least-squares twin tuned by 3-fold CV on the training rows: c1 = %g, ",
                          "eps = %g, basis = %g of the rows"), best$c1, best$eps, best$basis), "",
           "| model | training s | test accuracy |", "|---|--:|--:|",
           sprintf("| %s | %.3f | %.3f |", tab$model, tab$seconds, tab$accuracy))
if (length(e))
  lines <- c(lines, "", sprintf(paste0("Goal, kernel least-squares twin at least 3x faster than ",
                                       "e1071 within 2 points: %.2fx faster, %+.1f points: %s"),
                                e / ls$seconds, 100 * (ls$accuracy - tab$accuracy[tab$model == "e1071::svm, rbf"]),
                                if (e / ls$seconds >= 3 &&
                                    ls$accuracy >= tab$accuracy[tab$model == "e1071::svm, rbf"] - 0.02)
                                  "met" else "NOT met"))
cat(lines, sep = "\n")
dir.create("build", showWarnings = FALSE)
tag <- if (grepl("openblas", paste(sessionInfo()$BLAS, La_library()), ignore.case = TRUE))
  "openblas" else "other"
writeLines(lines, file.path("build", sprintf("bench-multiclass-%s.md", tag)))
