# The multi-class sets of bench/studies/defaults-study.R through twin_svm() itself at
# its defaults (per-pair bases), beside e1071 at its defaults, on stratified
# 5-fold CV (folds from draw_folds(), seed 11). Rscript bench/studies/defaults-own.R
suppressPackageStartupMessages(library(kovrane))
mlb <- function(name) { e <- new.env(); utils::data(list = name, package = "mlbench", envir = e); e[[name]] }
take <- function(x, y, n) { if (nrow(x) > n) { set.seed(7); i <- sort(sample.int(nrow(x), n)); x <- x[i, , drop = FALSE]; y <- y[i] }; list(x = x, y = droplevels(y)) }
g <- mlb("Glass"); v <- mlb("Vehicle"); w <- mlb("Vowel"); s <- mlb("Satellite")
sets <- list(iris = list(x = as.matrix(iris[1:4]), y = iris$Species),
  Glass = list(x = as.matrix(g[1:9]), y = g$Type),
  Vehicle = list(x = as.matrix(v[1:18]), y = v$Class),
  Vowel = list(x = as.matrix(data.frame(lapply(w[-11], as.numeric))), y = w$Class),
  Satellite = take(as.matrix(s[1:36]), s$classes, 1000))
for (nm in names(sets)) {
  d <- sets[[nm]]; set.seed(11); folds <- draw_folds(d$y, 5)
  acc <- sapply(c(qp = "qp", ls = "ls", e1071 = "e1071"), function(m) {
    right <- 0
    for (k in 1:5) { test <- folds == k; set.seed(k)
      fit <- if (m == "e1071") e1071::svm(d$x[!test, ], d$y[!test]) else suppressWarnings(twin_svm(d$x[!test, ], d$y[!test], method = m, kernel = "rbf"))
      right <- right + sum(predict(fit, d$x[test, , drop = FALSE]) == d$y[test]) }
    right / length(d$y) })
  cat(sprintf("%-10s qp %.1f  ls %.1f  e1071 %.1f\n", nm, 100 * acc[1], 100 * acc[2], 100 * acc[3]))
}
