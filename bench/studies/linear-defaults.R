# The study behind the linear twins' defaults (c1 = c2 and eps, for "qp" and
# "ls"): each configuration of a small grid by stratified 5-fold
# cross-validation on public data sets, through the formula interface as a
# user calls it (factors dummy-coded, columns scaled on the training folds),
# one-vs-one, beside e1071's linear SVM at its defaults on the same folds. A
# configuration's regret on a set is the set's best grid accuracy (of that
# method) minus its own; the defaults are the points of least mean regret.
# Then the chosen defaults beside the old ones and e1071 on sets the study
# did not use, one-vs-rest with and without a class weight that evens the
# "one against the rest" imbalance, and the convergence of the dual QPs.
#
#   R_LIBS=build/lib nice -n 10 Rscript bench/studies/linear-defaults.R
#   KOVRANE_BENCH_WORKERS=n   forked workers over (set, fold) (default 2)
# About five minutes on two busy cores. Results: build/linear-defaults.rds.
source(file.path("bench", "common.R"))
stopifnot(have("mlbench"), have("e1071"), have("MASS"))
workers <- as.integer(Sys.getenv("KOVRANE_BENCH_WORKERS", "2"))
cat(blas_name(), "\n", format(Sys.time()), "\n")

# A data set: a formula's data frame with the class in column `y`; at most
# n rows (a fixed random subsample), incomplete rows, rows of rare levels and
# constant columns dropped, unused levels dropped.
set_of <- function(d, y, n = 1000L) {
  d <- data.frame(y = d[[y]], d[setdiff(names(d), y)])
  d <- na.omit(d)
  if (nrow(d) > n) {
    set.seed(7)
    d <- d[sort(sample.int(nrow(d), n)), ]
  }
  # a level seen in fewer than 5 rows may be missing from a fold's training
  # rows, which prediction refuses: its rows go
  rare <- Reduce(`|`, lapply(d[-1], function(v)
    if (is.factor(v)) v %in% names(which(table(v) < 5L)) else logical(length(v))), FALSE)
  d <- d[!rare, ]
  keep <- vapply(d, function(v) length(unique(v)) > 1L, TRUE)
  d <- droplevels(d[keep])
  d$y <- factor(d$y)
  d
}

study_sets <- function() list(
  BreastCancer = set_of(mlb("BreastCancer")[-1], "Class"),
  Glass = set_of(mlb("Glass"), "Type"),
  Ionosphere = set_of(mlb("Ionosphere"), "Class"),
  Sonar = set_of(mlb("Sonar"), "Class"),
  PimaIndiansDiabetes = set_of(mlb("PimaIndiansDiabetes"), "diabetes"),
  Vehicle = set_of(mlb("Vehicle"), "Class"),
  Vowel = set_of(mlb("Vowel"), "Class"),
  Zoo = set_of(mlb("Zoo"), "type"),
  Soybean = set_of(mlb("Soybean"), "Class"),
  iris = set_of(iris, "Species"))

holdout_sets <- function() list(
  biopsy = set_of(MASS::biopsy[-1], "class"),
  "crabs (species x sex)" = set_of(transform(MASS::crabs, y = interaction(sp, sex))[-(1:3)], "y"),
  HouseVotes84 = set_of(mlb("HouseVotes84"), "Class"),
  "Satellite (1000 rows)" = set_of(mlb("Satellite"), "classes"),
  cats = set_of(MASS::cats, "Sex"),
  "DNA (1000 rows)" = set_of(mlb("DNA"), "Class"))

# Accuracy and dual residual of one configuration on one fold.
fit_fold <- function(d, test, args) {
  w <- FALSE
  fit <- withCallingHandlers(do.call(twin_svm, c(list(y ~ ., data = d[!test, ]), args)),
                             warning = function(e) {
                               w <<- w || grepl("not solved", conditionMessage(e))
                               invokeRestart("muffleWarning")
                             })
  c(acc = mean(predict(fit, d[test, ]) == d$y[test]), warned = w)
}

run_fold <- function(d, folds, fold, cfg) {
  test <- folds == fold
  r <- vapply(seq_len(nrow(cfg)), function(i) fit_fold(d, test, as.list(cfg[i, ])), c(0, 0))
  e1071 <- mean(predict(e1071::svm(y ~ ., data = d[!test, ], kernel = "linear"), d[test, ]) ==
                  d$y[test])
  list(acc = r[1L, ], warned = r[2L, ], e1071 = e1071, n = sum(test))
}

cross_validate <- function(sets, cfg) {
  folds <- lapply(sets, function(d) folds_of(d$y))
  res <- over_folds(sets, function(s, fold) run_fold(sets[[s]], folds[[s]], fold, cfg), workers)
  lapply(res, function(r) list(acc = pooled(r, "acc"), e1071 = pooled(r, "e1071"),
                               warned = rowSums(do.call(cbind, lapply(r, `[[`, "warned")))))
}

describe_sets <- function(sets) {
  for (s in names(sets)) {
    p <- ncol(model.matrix(y ~ ., sets[[s]])) - 1L
    cat(sprintf("  %-22s %5d rows %4d columns (coded) %3d classes\n", s, nrow(sets[[s]]), p,
                nlevels(sets[[s]]$y)))
  }
}

# ---- the grid ---------------------------------------------------------------
grid <- expand.grid(c1 = c(0.01, 0.1, 1, 10, 100), eps = c(1e-4, 1e-2, 1),
                    method = c("qp", "ls"), kernel = "linear", stringsAsFactors = FALSE)
sets <- study_sets()
cat(sprintf("\nStudy sets (stratified 5-fold CV, %d configurations each):\n", nrow(grid)))
describe_sets(sets)
secs <- system.time(study <- cross_validate(sets, grid))[["elapsed"]]
cat(sprintf("grid done in %.0f s with %d worker(s)\n", secs, workers))
acc <- sapply(study, `[[`, "acc")
warned <- sapply(study, `[[`, "warned")
e1071_acc <- sapply(study, `[[`, "e1071")

regret <- function(m) {
  a <- acc[grid$method == m, , drop = FALSE]
  sweep(-a, 2L, apply(a, 2L, max), "+")
}
summary_of <- function(m) {
  r <- regret(m)
  g <- grid[grid$method == m, c("c1", "eps")]
  data.frame(g, mean_regret = rowMeans(r), max_regret = apply(r, 1L, max),
             mean_acc = colMeans(t(acc[grid$method == m, , drop = FALSE])),
             folds_warned = rowSums(warned[grid$method == m, , drop = FALSE]))
}
tabs <- list(qp = summary_of("qp"), ls = summary_of("ls"))
for (m in names(tabs)) {
  cat(sprintf("\nmethod = \"%s\": mean and largest regret over the %d sets\n", m, length(sets)))
  print(format(tabs[[m]][order(tabs[[m]]$mean_regret), ], digits = 3), row.names = FALSE)
}
cat("\nAccuracy per set (rows: method c1 eps), and e1071's linear SVM:\n")
lab <- sprintf("%s c1=%g eps=%g", grid$method, grid$c1, grid$eps)
tab <- rbind(acc, e1071 = e1071_acc)
rownames(tab) <- c(lab, "e1071 linear")
print(round(tab, 3))

pick <- lapply(tabs, function(t) t[which.min(t$mean_regret), c("c1", "eps")])
cat(sprintf("\nleast mean regret: qp c1 = %g, eps = %g; ls c1 = %g, eps = %g\n", pick$qp$c1,
            pick$qp$eps, pick$ls$c1, pick$ls$eps))
saveRDS(list(grid = grid, acc = acc, warned = warned, e1071 = e1071_acc, tabs = tabs,
             sets = names(sets)), file.path("build", "linear-defaults.rds"))

# ---- held-out check ---------------------------------------------------------
# The chosen defaults (c1 = 1 and eps = 1 for both methods: see
# linear-defaults.md), the old ones, and the qp grid's point of least mean
# regret, which left one study fold unconverged.
final <- data.frame(c1 = c(1, 1, 1, 1, pick$qp$c1), eps = c(1, 1, 1e-4, 1e-4, pick$qp$eps),
                    method = c("qp", "ls", "qp", "ls", "qp"), kernel = "linear")
what <- c("new", "new", "old", "old", "least regret")
held <- holdout_sets()
cat("\nHeld-out sets:\n")
describe_sets(held)
hres <- cross_validate(held, final)
hacc <- rbind(sapply(hres, `[[`, "acc"), e1071 = sapply(hres, `[[`, "e1071"))
rownames(hacc) <- c(sprintf("%s c1=%g eps=%g (%s)", final$method, final$c1, final$eps, what),
                    "e1071 linear")
print(round(cbind(hacc, mean = rowMeans(hacc)), 3))
hw <- sapply(hres, `[[`, "warned")
rownames(hw) <- rownames(hacc)[seq_len(nrow(final))]
cat("folds whose duals warned:\n")
print(hw)

# ---- one-vs-rest --------------------------------------------------------------
# The multi-class study sets one-vs-rest at the new defaults and at smaller
# c1 (which weighs the rest's rows less in each class's plane), beside
# one-vs-one; iris per class.
multi <- sets[vapply(sets, function(d) nlevels(d$y) > 2L, TRUE)]
ovr <- expand.grid(c1 = c(1, 0.1, 0.01), eps = 1, method = c("qp", "ls"), kernel = "linear",
                   multiclass = "ovr", stringsAsFactors = FALSE)
ores <- cross_validate(multi, ovr)
oacc <- sapply(ores, `[[`, "acc")
rownames(oacc) <- sprintf("ovr %s c1=%g", ovr$method, ovr$c1)
new_ovo <- acc[grid$c1 == 1 & grid$eps == 1, names(multi), drop = FALSE]
rownames(new_ovo) <- sprintf("ovo %s c1=1", grid$method[grid$c1 == 1 & grid$eps == 1])
cat("\nOne-vs-rest (eps = 1) beside one-vs-one at the new defaults:\n")
print(round(rbind(oacc, new_ovo, e1071 = e1071_acc[names(multi)]), 3))
folds <- folds_of(iris$Species)
d <- set_of(iris, "Species")
per_class <- sapply(c(1, 0.1, 0.01), function(c1) {
  p <- factor(rep(NA, nrow(d)), levels(d$y))
  for (k in 1:5) {
    fit <- suppressWarnings(twin_svm(y ~ ., data = d[folds != k, ], c1 = c1, eps = 1,
                                     multiclass = "ovr"))
    p[folds == k] <- predict(fit, d[folds == k, ])
  }
  tapply(p == d$y, d$y, mean)
})
colnames(per_class) <- sprintf("qp ovr c1=%g", c(1, 0.1, 0.01))
cat("\niris, one-vs-rest, accuracy per class:\n")
print(round(per_class, 3))

# ---- poly ---------------------------------------------------------------------
# The poly kernel keeps c1 = 1 and gamma = 1/p; its eps at the old value and
# at the linear one.
poly <- expand.grid(c1 = 1, eps = c(1e-4, 1), method = c("qp", "ls"), kernel = "poly",
                    stringsAsFactors = FALSE)
pres <- cross_validate(sets, poly)
pacc <- sapply(pres, `[[`, "acc")
rownames(pacc) <- sprintf("poly %s eps=%g", poly$method, poly$eps)
cat("\nPoly kernel (c1 = 1, gamma = 1/p, degree 3), eps old and new:\n")
print(round(cbind(pacc, mean = rowMeans(pacc)), 3))
pw <- sapply(pres, `[[`, "warned")
rownames(pw) <- rownames(pacc)
cat("folds whose duals warned:\n")
print(pw)
