# One-vs-one basis rows per class: up to 100 of every class (all the rows of
# a class of at most 100) against the default, which takes half of a class
# of 100 to 200 rows (at least 50). 5-fold CV accuracy and the folds' fit
# time of both twin methods at their defaults, beside e1071, on nine sets.
# Rscript bench/studies/pair-quota.R
suppressPackageStartupMessages(library(kovrane))
mlb <- function(name) { e <- new.env(); utils::data(list = name, package = "mlbench", envir = e); e[[name]] }
take <- function(x, y, n, seed = 7) {
  if (nrow(x) > n) { set.seed(seed); i <- sort(sample.int(nrow(x), n)); x <- x[i, , drop = FALSE]; y <- y[i] }
  list(x = x, y = droplevels(y))
}
g <- mlb("Glass"); v <- mlb("Vehicle"); w <- mlb("Vowel"); s <- mlb("Satellite")
l <- mlb("LetterRecognition"); dna <- mlb("DNA")
set.seed(2)
gg <- factor(rep(letters[1:10], each = 140))
gx <- matrix(rnorm(1400 * 5), 1400) + outer(as.integer(gg), rep(0.6, 5))
sets <- list(iris = list(x = as.matrix(iris[1:4]), y = iris$Species),
  Glass = list(x = as.matrix(g[1:9]), y = g$Type),
  Vehicle = list(x = as.matrix(v[1:18]), y = v$Class),
  Vowel = list(x = as.matrix(data.frame(lapply(w[-11], as.numeric))), y = w$Class),
  Satellite = take(as.matrix(s[1:36]), s$classes, 1000),
  gauss10 = list(x = gx, y = gg),
  letter2000 = take(as.matrix(l[-1]), l$lettr, 2000, 3),
  letter5000 = take(as.matrix(l[-1]), l$lettr, 5000, 4),
  dna1000 = take(sapply(dna[-181], function(c) as.numeric(as.character(c))), dna$Class, 1000, 5))
rules <- list(all = function(counts) pmin(counts, 100L), default = kovrane:::pair_quota)
for (nm in names(sets)) {
  d <- sets[[nm]]
  set.seed(11)
  folds <- draw_folds(d$y, 5)
  out <- c()
  for (rn in names(rules)) {
    assignInNamespace("pair_quota", rules[[rn]], "kovrane")
    for (m in c("qp", "ls")) {
      right <- 0
      tt <- 0
      for (k in 1:5) {
        test <- folds == k
        set.seed(k)
        tt <- tt + system.time(fit <- suppressWarnings(twin_svm(d$x[!test, ], d$y[!test],
                                                                 method = m, kernel = "rbf")))[["elapsed"]]
        right <- right + sum(predict(fit, d$x[test, , drop = FALSE]) == d$y[test])
      }
      out[paste(rn, m)] <- sprintf("%.1f (%.2f s)", 100 * right / length(d$y), tt)
    }
  }
  right <- 0
  tt <- 0
  for (k in 1:5) {
    test <- folds == k
    tt <- tt + system.time(fit <- e1071::svm(d$x[!test, ], d$y[!test]))[["elapsed"]]
    right <- right + sum(predict(fit, d$x[test, ]) == d$y[test])
  }
  out["e1071"] <- sprintf("%.1f (%.2f s)", 100 * right / length(d$y), tt)
  cat(sprintf("%-11s %s\n", nm, paste(names(out), out, collapse = "  ")))
}
