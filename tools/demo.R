# The main job: every classifier of the package trained on the Pima Indians
# diabetes data (MASS's Pima.tr to train, Pima.te to test), beside e1071::svm
# when it is installed; prints a table of test accuracy and training time and
# draws the decision regions of two models on glu and bmi; then tunes the
# kernel models by cross-validation (table and heat map).
#
#   Rscript tools/demo.R [LIB] [OUTDIR]    (make demo: LIB = build/lib, OUTDIR = build)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L) .libPaths(c(normalizePath(args[[1L]]), .libPaths()))
out_dir <- if (length(args) >= 2L) args[[2L]] else "build"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
suppressPackageStartupMessages(library(kovrane))
train <- MASS::Pima.tr
test <- MASS::Pima.te
have_e1071 <- requireNamespace("e1071", quietly = TRUE)
can_draw <- capabilities("png") || capabilities("cairo")
open_png <- function(file, width, height) {
  grDevices::png(file, width = width, height = height, res = 96,
                 type = if (capabilities("cairo")) "cairo" else "Xlib")
}

# Median elapsed seconds of five fits (after a warm-up), and the last fit.
# Every fit starts from the same seed, so SMO draws the same partners.
timed <- function(fit_once, times = 5L) {
  run <- function() { set.seed(1); fit_once() }
  fit <- run()
  secs <- vapply(seq_len(times), function(i) system.time(fit <<- run(), gcFirst = FALSE)[["elapsed"]], 0)
  list(fit = fit, seconds = stats::median(secs))
}

models <- list(
  "twin SVM, qp, linear" = function() twin_svm(type ~ ., train, method = "qp", kernel = "linear", scale = TRUE),
  "twin SVM, qp, rbf" = function() twin_svm(type ~ ., train, method = "qp", kernel = "rbf", scale = TRUE),
  "twin SVM, ls, linear" = function() twin_svm(type ~ ., train, method = "ls", kernel = "linear", scale = TRUE),
  "twin SVM, ls, rbf" = function() twin_svm(type ~ ., train, method = "ls", kernel = "rbf", scale = TRUE),
  "SMO SVM, rbf" = function() smo_svm(type ~ ., train, kernel = "rbf", scale = TRUE)
)
if (have_e1071) {
  models[["e1071::svm, linear"]] <- function() e1071::svm(type ~ ., train, kernel = "linear", scale = TRUE)
  models[["e1071::svm, rbf"]] <- function() e1071::svm(type ~ ., train, kernel = "radial", scale = TRUE)
}

rows <- lapply(names(models), function(name) {
  res <- timed(models[[name]])
  acc <- mean(predict(res$fit, test) == test$type)
  data.frame(model = name, accuracy = acc, ms = 1000 * res$seconds)
})
tab <- do.call(rbind, rows)

lines <- c(sprintf("Pima.tr (%d rows) to train, Pima.te (%d rows) to test; 7 features, scaled;",
                   nrow(train), nrow(test)),
           "twin rbf: c1 = c2 = 0.1, gamma = 1/28; otherwise c1 = c2 = C = 1, gamma = 1/7; training time:",
           "median of 5 fits.", "",
           "| model | test accuracy | training time (ms) |", "|---|---|---|",
           sprintf("| %s | %.3f | %.1f |", tab$model, tab$accuracy, tab$ms))
if (!have_e1071) lines <- c(lines, "", "(e1071 is not installed: no e1071::svm rows.)")
cat(lines, sep = "\n")
writeLines(lines, file.path(out_dir, "demo-table.md"))

# Decision regions of two models on two features.
png_file <- file.path(out_dir, "demo-regions.png")
if (can_draw) {
  open_png(png_file, 1000, 500)
  op <- graphics::par(mfrow = c(1, 2), mar = c(4, 4, 3, 1))
  set.seed(1)
  plot(twin_svm(type ~ glu + bmi, train, method = "qp", kernel = "rbf", scale = TRUE), train,
       main = "twin SVM (qp, rbf): surfaces f1 = 0, f2 = 0 dashed")
  plot(smo_svm(type ~ glu + bmi, train, kernel = "rbf", scale = TRUE), train,
       main = "SMO SVM (rbf): support vectors ringed")
  graphics::par(op)
  grDevices::dev.off()
  cat(sprintf("\nDecision regions on glu and bmi (Pima.tr): %s\n", png_file))
} else {
  cat("\nNo PNG device in this R: the picture is skipped.\n")
}

format_best <- function(p) paste(sprintf("%s = %s", names(p), vapply(p, function(v) format(signif(v, 3)), "")), collapse = ", ")

# Tuning: the kernel twin models searched over their default grid (c1, gamma,
# eps: 30 combinations) by 10-fold cross-validation on Pima.tr, beside e1071's
# radial SVM searched over a grid of the same size (cost x gamma) on the same
# folds, and beside e1071::tune (its own folds); then each best model tested
# on Pima.te. Runs under the plan in force (sequential here).
cat("\nTuning on Pima.tr (10-fold CV on the same stratified folds, except e1071::tune's own), testing on Pima.te:\n")
set.seed(2)
folds <- draw_folds(train$type, 10)
p <- 7
searches <- list(
  "twin SVM, qp, rbf (default grid)" = function()
    tune_svm(twin_svm, type ~ ., train, folds = folds, method = "qp", kernel = "rbf", scale = TRUE),
  "twin SVM, ls, rbf (default grid)" = function()
    tune_svm(twin_svm, type ~ ., train, folds = folds, method = "ls", kernel = "rbf", scale = TRUE),
  "SMO SVM, rbf (default grid)" = function()
    tune_svm(smo_svm, type ~ ., train, folds = folds, kernel = "rbf", scale = TRUE)
)
e1071_grid <- list(cost = 2^seq(-3, 15, 2), gamma = 2^c(-4, -2, 0) / p)
if (have_e1071) {
  radial <- function(formula, data, ...) e1071::svm(formula, data, kernel = "radial", scale = TRUE, ...)
  searches[["e1071::svm, rbf (cost x gamma, 30)"]] <- function()
    tune_svm(radial, type ~ ., train, folds = folds, ranges = e1071_grid)
}
tuned_rows <- lapply(names(searches), function(name) {
  secs <- system.time(tu <- searches[[name]]())[["elapsed"]]
  b <- tu$performance[tu$best_index, ]
  data.frame(model = name, combinations = nrow(tu$performance), cv = b$accuracy, cv_sd = b$sd,
             test = mean(predict(tu, test) == test$type), seconds = secs,
             best = format_best(tu$best_parameters))
})
if (have_e1071) {
  set.seed(2)
  secs <- system.time(et <- e1071::tune(e1071::svm, type ~ ., data = train, ranges = e1071_grid,
                                        kernel = "radial", scale = TRUE,
                                        tunecontrol = e1071::tune.control(cross = 10)))[["elapsed"]]
  tuned_rows[[length(tuned_rows) + 1L]] <- data.frame(
    model = "e1071::tune(svm), rbf (its own folds)", combinations = nrow(et$performances),
    cv = 1 - et$best.performance, cv_sd = et$performances$dispersion[
      which.min(et$performances$error)], test = mean(predict(et$best.model, test) == test$type),
    seconds = secs, best = format_best(as.list(et$best.parameters)))
}
tuned <- do.call(rbind, tuned_rows)
tune_lines <- c("| model, grid | combinations | CV accuracy (sd) | test accuracy | search time (s) | best parameters |",
                "|---|--:|---|--:|--:|---|",
                sprintf("| %s | %d | %.3f (%.3f) | %.3f | %.1f | %s |", tuned$model, tuned$combinations,
                        tuned$cv, tuned$cv_sd, tuned$test, tuned$seconds, tuned$best))
cat(tune_lines, sep = "\n")
writeLines(tune_lines, file.path(out_dir, "demo-tuning.md"))

# The search's picture: accuracy over c1 and gamma, best over eps.
png_file <- file.path(out_dir, "demo-tuning.png")
if (can_draw) {
  set.seed(2)
  tu <- tune_svm(twin_svm, type ~ ., train, folds = folds, refit = FALSE, method = "qp",
                 kernel = "rbf", scale = TRUE,
                 ranges = list(c1 = 2^seq(-7, 5, 2), gamma = 2^seq(-8, 2, 2) / p))
  open_png(png_file, 640, 520)
  plot(tu, main = "twin SVM (qp, rbf) on Pima.tr: 10-fold CV accuracy")
  grDevices::dev.off()
  cat(sprintf("\nAccuracy over c1 and gamma (Pima.tr): %s\n", png_file))
}

# Three classes and class probabilities.
source(file.path("tools", "demo-more.R"), local = TRUE)
