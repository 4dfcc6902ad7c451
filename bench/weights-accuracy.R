# Class weights on an imbalanced problem, and the cost of case weights in a
# whole fit.
#
# Balanced accuracy (mean per-class recall on held-out rows) on two
# imbalanced problems, each two similar classes with the second subsampled to
# 1 in 10 rows: mlbench's Satellite, "grey soil" against "damp grey soil",
# and letter recognition, "O" against "Q" (the study that chose the twins'
# defaults used a subsample of all of Satellite's classes; letter only as a
# check, and no weight rule was chosen on either). Stratified halves, `splits` times; every model with its
# defaults (rbf kernel, gamma = 1 / p, scaled columns, penalty 1), without
# class weights and with class.weights = "inverse" (n / (k n_class)); e1071's
# svm with the same numbers as its class.weights, on the same split.
#
# Fit time: twin_svm (rbf, basis 1000, both methods) at n = 10,000 and
# smo_svm at n = 4,000, unweighted and with case weights drawn from
# [0.5, 2]; median of `reps` interleaved runs.
#   Rscript bench/weights-accuracy.R [splits] [reps]
suppressPackageStartupMessages(library(kovrane))
args <- commandArgs(trailingOnly = TRUE)
splits <- if (length(args) >= 1L) as.integer(args[[1]]) else 5L
reps <- if (length(args) >= 2L) as.integer(args[[2]]) else 3L
have_e1071 <- requireNamespace("e1071", quietly = TRUE)

balanced <- function(p, truth) mean(vapply(levels(truth), function(l) mean(p[truth == l] == l), 0))
inverse <- function(y) { n <- table(y); stats::setNames(as.numeric(length(y) / (length(n) * n)), names(n)) }

# Two similar classes of a data set, the second subsampled to 1 in 10 rows.
imbalanced <- function(data, column, first, second) {
  set.seed(2026)
  a <- data[data[[column]] == first, ]
  b <- data[data[[column]] == second, ]
  b <- b[sample.int(nrow(b), round(nrow(a) / 9)), ]
  d <- rbind(a, b)
  list(x = as.matrix(d[, names(d) != column]), y = droplevels(factor(d[[column]])))
}
data(Satellite, package = "mlbench")
data(LetterRecognition, package = "mlbench")
problems <- list(
  "Satellite, grey soil vs damp grey soil" = imbalanced(Satellite, "classes", "grey soil",
                                                        "damp grey soil"),
  "letter recognition, O vs Q" = imbalanced(LetterRecognition, "lettr", "O", "Q"))

models <- list(
  "twin SVM, rbf (dual QPs)" = function(xt, yt, cw) twin_svm(xt, yt, method = "qp", kernel = "rbf", class.weights = cw),
  "least-squares twin, rbf" = function(xt, yt, cw) twin_svm(xt, yt, method = "ls", kernel = "rbf", class.weights = cw),
  "SMO, rbf" = function(xt, yt, cw) smo_svm(xt, yt, kernel = "rbf", class.weights = cw)
)
if (have_e1071)
  models[["e1071::svm, rbf"]] <- function(xt, yt, cw)
    e1071::svm(xt, yt, kernel = "radial", class.weights = if (identical(cw, "inverse")) inverse(yt))

for (pn in names(problems)) {
  x <- problems[[pn]]$x
  y <- problems[[pn]]$y
  cat(sprintf("\n%s: %s (%d) vs %s (%d), %d columns\n", pn, levels(y)[1], sum(y == levels(y)[1]),
              levels(y)[2], sum(y == levels(y)[2]), ncol(x)))
  res <- array(NA_real_, c(length(models), 2L, splits),
               dimnames = list(names(models), c("none", "inverse"), NULL))
  for (s in seq_len(splits)) {
    set.seed(100 + s)
    test <- unlist(lapply(split(seq_along(y), y), function(i) i[sample.int(length(i), length(i) %/% 2)]))
    for (m in names(models)) for (cw in c("none", "inverse")) {
      set.seed(s)
      fit <- suppressWarnings(models[[m]](x[-test, ], y[-test], if (cw == "inverse") "inverse"))
      res[m, cw, s] <- balanced(predict(fit, x[test, ]), y[test])
    }
  }
  cat("\n| model | balanced accuracy, no weights | class.weights = \"inverse\" | change |\n|---|--:|--:|--:|\n")
  for (m in names(models)) {
    a <- rowMeans(res[m, , , drop = FALSE][1, , ])
    cat(sprintf("| %s | %.3f | %.3f | %+.3f |\n", m, a[["none"]], a[["inverse"]], a[["inverse"]] - a[["none"]]))
  }
  cat(sprintf("\n(means over %d stratified splits into halves)\n", splits))
}

# Fit time, weighted against unweighted.
time_of <- function(f) { t <- proc.time()[["elapsed"]]; f(); proc.time()[["elapsed"]] - t }
set.seed(1)
n <- 10000; p <- 10
yy <- factor(sample(c("a", "b"), n, replace = TRUE))
xx <- matrix(rnorm(n * p), n) + outer(ifelse(yy == "a", 1, -1), seq(0.6, 0, length.out = p))
ww <- runif(n, 0.5, 2)
basis <- xx[sort(sample.int(n, 1000)), ]
m4 <- 4000
timed <- list(
  "twin SVM, rbf (dual QPs), n 10000, basis 1000" = function(w) twin_svm(xx, yy, method = "qp", kernel = "rbf", basis = basis, weights = w),
  "least-squares twin, rbf, n 10000, basis 1000" = function(w) twin_svm(xx, yy, method = "ls", kernel = "rbf", basis = basis, weights = w),
  "SMO, rbf, n 4000" = function(w) { set.seed(3); smo_svm(xx[1:m4, ], yy[1:m4], weights = if (!is.null(w)) w[1:m4]) }
)
cat("\n| fit | unweighted s | weighted s | ratio |\n|---|--:|--:|--:|\n")
for (nm in names(timed)) {
  f <- timed[[nm]]
  f(NULL)  # warm-up
  t0 <- t1 <- numeric(reps)
  for (r in seq_len(reps)) {
    t0[r] <- time_of(function() suppressWarnings(f(NULL)))
    t1[r] <- time_of(function() suppressWarnings(f(ww)))
  }
  cat(sprintf("| %s | %.3f | %.3f | %.2f |\n", nm, median(t0), median(t1), median(t1) / median(t0)))
}
