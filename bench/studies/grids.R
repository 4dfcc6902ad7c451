# The study behind the tuning grids of caret_model() and the ranges of the
# parsnip engine: for each model (least-squares twin, dual-QP twin, SMO)
# and kernel, CV accuracy over a wide grid of cost, gamma (the rbf width, the
# poly scale), degree and coef0, on public sets; the grids are then chosen
# so that their best point is near each set's best (see grids.md).
#
#   R_LIBS=build/lib nice -n 10 Rscript bench/studies/grids.R [OUT.csv]
#
# Columns are scaled (the models' default) and gamma is given in units of
# 1/p, p the number of predictor columns, as the grids give it. Four sets
# choose the grids (Sonar, Glass, Pima, crabs); iris and Ionosphere are held
# out to check them.
suppressPackageStartupMessages(library(kovrane))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[[1]] else "bench/studies/grids.csv"

data(Sonar, Glass, Ionosphere, package = "mlbench")
iono <- Ionosphere[-2]                      # V2 is constant
iono$V1 <- as.numeric(as.character(iono$V1))
sets <- list(
  Sonar = list(x = Sonar[1:60], y = Sonar$Class),
  Glass = list(x = Glass[1:9], y = Glass$Type),
  Pima = list(x = MASS::Pima.tr[1:7], y = MASS::Pima.tr$type),
  crabs = list(x = MASS::crabs[4:8], y = interaction(MASS::crabs$sp, MASS::crabs$sex)),
  iris = list(x = iris[1:4], y = iris$Species),
  Ionosphere = list(x = iono[-34], y = iono$Class)
)

cost <- 2^seq(-6, 8, 2)
grids <- list(
  linear = expand.grid(cost = cost),
  rbf = expand.grid(cost = cost, g = 2^seq(-8, 2, 2)),
  poly = expand.grid(cost = cost, g = 2^seq(-6, 2, 2), degree = 2:3, coef0 = c(0, 1))
)

# 4-fold CV accuracy, the same folds for every point of a set
cv_accuracy <- function(x, y, folds, model, kernel, row) {
  p <- ncol(x)
  hits <- 0
  for (k in seq_len(max(folds))) {
    test <- folds == k
    args <- list(as.matrix(x[!test, ]), droplevels(y[!test]), model = model, kernel = kernel,
                 cost = row$cost, probability = FALSE)
    if (kernel != "linear") args$gamma <- row$g / p
    if (kernel == "poly") { args$degree <- row$degree; args$coef0 <- row$coef0 }
    pred <- tryCatch(suppressWarnings(predict(do.call(kovrane_svm, args),
                                               as.matrix(x[test, ]))),
                     error = function(e) rep(NA, sum(test)))
    hits <- hits + sum(as.character(pred) == as.character(y[test]), na.rm = TRUE)
  }
  hits / length(y)
}

rows <- list()
for (s in names(sets)) {
  d <- sets[[s]]
  set.seed(1)
  folds <- sample(rep_len(1:4, length(d$y)))
  for (model in c("ls", "qp", "smo")) for (kernel in names(grids)) {
    g <- grids[[kernel]]
    t0 <- proc.time()[["elapsed"]]
    acc <- vapply(seq_len(nrow(g)), function(i)
      cv_accuracy(d$x, d$y, folds, model, kernel, g[i, , drop = FALSE]), 0)
    cat(sprintf("%-10s %-3s %-6s best %.3f  (%.0f s)\n", s, model, kernel, max(acc),
                proc.time()[["elapsed"]] - t0))
    rows[[length(rows) + 1L]] <- data.frame(set = s, model = model, kernel = kernel, g,
                                            accuracy = acc)
  }
}
all <- do.call(rbind, lapply(rows, function(r) {
  for (v in c("g", "degree", "coef0")) if (is.null(r[[v]])) r[[v]] <- NA
  r[c("set", "model", "kernel", "cost", "g", "degree", "coef0", "accuracy")]
}))
write.csv(all, out, row.names = FALSE)
