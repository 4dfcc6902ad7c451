# The study behind the kernel twins' default gamma and c1 (= c2): each
# twin model (qp and ls, kernel = "rbf") over a grid of gamma (multiples of
# 1/p) and c1 by stratified 5-fold cross-validation on public data sets, with
# e1071's defaults on the same folds. A candidate default's regret on a set is
# the set's best grid accuracy minus the candidate's; the default is the grid
# point of least mean regret over the sets and both methods. Then the chosen
# defaults against e1071's on sets the study did not use, and the accuracy of
# a few basis caps on the larger study sets.
#
# Each binary model has a basis of its own rows (every pair's rows, one-vs-one
# for more than two classes, voted as twin_svm() votes; the columns scaled
# once per fold on the fold's training rows), so the study does not depend on
# how a k-class fit shares its basis.
#
#   R_LIBS=build/lib Rscript bench/studies/defaults-study.R
#   KOVRANE_BENCH_QUICK=1       three sets, a coarse grid (about a minute)
#   KOVRANE_BENCH_WORKERS=n     forked workers over (set, fold) (default 2)
#   KOVRANE_STUDY_REUSE=1       the grid's accuracies from an earlier run of the
#                               same grid and sets (build/defaults-study.rds)
# The grid takes about 20 minutes on two busy cores (10 sets, 112 points, 5
# folds, 2 methods); the checks after it a few minutes. Results:
# build/defaults-study.rds.
source(file.path("bench", "common.R"))
stopifnot(have("mlbench"), have("e1071"), have("MASS"))
quick <- nzchar(Sys.getenv("KOVRANE_BENCH_QUICK"))
workers <- as.integer(Sys.getenv("KOVRANE_BENCH_WORKERS", "2"))
cat(blas_name(), "\n")

numeric_cols <- function(d) {
  x <- as.matrix(data.frame(lapply(d, function(v) if (is.factor(v)) as.numeric(as.character(v))
                                    else as.numeric(v))))
  x[, apply(x, 2L, function(v) length(unique(v)) > 1L), drop = FALSE]
}
# A random subsample of at most n rows (fixed seed), keeping row order.
take <- function(x, y, n) {
  if (nrow(x) > n) {
    set.seed(7)
    i <- sort(sample.int(nrow(x), n))
    x <- x[i, , drop = FALSE]
    y <- y[i]
  }
  list(x = x, y = droplevels(y))
}

study_sets <- function() {
  pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
  bc <- na.omit(mlb("BreastCancer")[-1])
  hv <- mlb("HouseVotes84")
  votes <- vapply(hv[-1], function(v) ifelse(is.na(v), 0, ifelse(v == "y", 1, -1)),
                  numeric(nrow(hv)))
  ion <- mlb("Ionosphere")
  vowel <- mlb("Vowel")
  sat <- mlb("Satellite")
  list(
    Pima = take(numeric_cols(pima[-8]), pima$type, 1000),
    Sonar = take(numeric_cols(mlb("Sonar")[-61]), mlb("Sonar")$Class, 1000),
    Ionosphere = take(numeric_cols(ion[-35]), ion$Class, 1000),
    BreastCancer = take(numeric_cols(bc[-10]), bc$Class, 1000),
    HouseVotes84 = take(votes, hv$Class, 1000),
    iris = take(as.matrix(iris[-5]), iris$Species, 1000),
    Glass = take(numeric_cols(mlb("Glass")[-10]), mlb("Glass")$Type, 1000),
    Vehicle = take(numeric_cols(mlb("Vehicle")[-19]), mlb("Vehicle")$Class, 1000),
    Vowel = take(numeric_cols(vowel[-c(1, 11)]), vowel$Class, 1000),
    Satellite = take(numeric_cols(sat[-37]), sat$classes, 1000))
}

holdout_sets <- function() {
  e <- new.env()
  utils::data("spam", package = "kernlab", envir = e)
  dna <- mlb("DNA")
  letter <- mlb("LetterRecognition")
  crabs <- MASS::crabs
  sets <- list(
    "crabs (species x sex)" = take(numeric_cols(crabs[4:8]),
                                   interaction(crabs$sp, crabs$sex), 1000),
    DNA = take(numeric_cols(dna[-181]), dna$Class, 1000),
    "letter (1500 rows)" = take(numeric_cols(letter[-1]), letter$lettr, 1500))
  if (!is.null(e$spam)) sets$spam <- take(numeric_cols(e$spam[-58]), e$spam$type, 1000)
  sets
}

# The fold's columns centred and scaled by its training rows (a constant
# column only centred), as twin_svm(scale = TRUE) does.
scale_fold <- function(xtr, xte) {
  m <- colMeans(xtr)
  s <- apply(xtr, 2L, stats::sd)
  s[!(s > 0)] <- 1
  list(tr = sweep(sweep(xtr, 2L, m), 2L, s, "/"), te = sweep(sweep(xte, 2L, m), 2L, s, "/"))
}

# Classes of xte by twin models of every pair of classes on their own rows,
# voted (a tie to the first tied level). args: method, c1, gamma; cap: the
# most basis rows of a binary model (NA: all its rows), drawn at random.
twin_predict <- function(xtr, ytr, xte, args, cap = NA) {
  lev <- levels(ytr)
  k <- length(lev)
  votes <- matrix(0L, nrow(xte), k)
  for (a in seq_len(k - 1L)) for (b in (a + 1L):k) {
    i <- ytr == lev[a] | ytr == lev[b]
    if (!is.na(cap)) args$basis <- min(1, cap / sum(i))
    fit <- suppressWarnings(do.call(twin_svm, c(list(xtr[i, , drop = FALSE],
                                                     factor(ytr[i], lev[c(a, b)]),
                                                     kernel = "rbf", scale = FALSE,
                                                     fitted = FALSE), args)))
    p <- predict(fit, xte) == lev[a]
    at <- cbind(seq_len(nrow(xte)), ifelse(p, a, b))
    votes[at] <- votes[at] + 1L
  }
  factor(lev[max.col(votes, ties.method = "first")], lev)
}

# Accuracy on one fold of every configuration (rows of cfg: method, gamma as
# a multiple of 1/p, c1, basis) and of e1071's defaults.
run_fold <- function(set, fold, cfg) {
  test <- set$folds == fold
  s <- scale_fold(set$x[!test, , drop = FALSE], set$x[test, , drop = FALSE])
  ytr <- set$y[!test]
  yte <- set$y[test]
  p <- ncol(set$x)
  acc <- vapply(seq_len(nrow(cfg)), function(r) {
    args <- list(method = cfg$method[r], gamma = cfg$gamma[r] / p, c1 = cfg$c1[r])
    set.seed(fold)
    mean(twin_predict(s$tr, ytr, s$te, args, cfg$basis[r]) == yte)
  }, 0)
  e1071 <- mean(suppressWarnings(predict(e1071::svm(set$x[!test, , drop = FALSE], ytr),
                                         set$x[test, , drop = FALSE])) == yte)
  list(acc = acc, e1071 = e1071, n = sum(test))
}

# Mean fold accuracy (folds weighted by their rows: accuracy over the set).
cross_validate_sets <- function(sets, cfg) {
  res <- over_folds(sets, function(s, fold) run_fold(sets[[s]], fold, cfg), workers)
  lapply(res, function(r) list(acc = pooled(r, "acc"), e1071 = pooled(r, "e1071")))
}

prepare <- function(sets) lapply(sets, function(s) c(s, list(folds = folds_of(s$y))))
describe_sets <- function(sets) {
  for (s in names(sets)) cat(sprintf("  %-22s %5d rows %4d columns %3d classes\n", s,
                                     nrow(sets[[s]]$x), ncol(sets[[s]]$x), nlevels(sets[[s]]$y)))
}

# ---- the grid -------------------------------------------------------------
gammas <- if (quick) 2^c(-3, -1, 1) else 2^(-5:2)
c1s <- if (quick) c(0.01, 0.1, 1, 10) else c(0.01, 0.03, 0.1, 0.3, 1, 3, 10)
grid <- expand.grid(c1 = c1s, gamma = gammas, method = c("qp", "ls"), stringsAsFactors = FALSE)
grid$basis <- NA_real_

sets <- prepare(study_sets())
if (quick) sets <- sets[c("Pima", "Sonar", "Glass")]
cat(sprintf("\nStudy sets (stratified 5-fold CV, %d configurations each):\n", nrow(grid)))
describe_sets(sets)
cache <- file.path("build", "defaults-study.rds")
if (nzchar(Sys.getenv("KOVRANE_STUDY_REUSE")) && file.exists(cache) &&
    identical(readRDS(cache)$grid, grid) && identical(readRDS(cache)$sets, names(sets))) {
  acc <- readRDS(cache)$acc
  e1071_acc <- readRDS(cache)$e1071
  cat("grid read from", cache, "\n")
} else {
  secs <- system.time(study <- cross_validate_sets(sets, grid))[["elapsed"]]
  cat(sprintf("grid done in %.0f s with %d worker(s)\n", secs, workers))
  acc <- sapply(study, `[[`, "acc")          # configurations x sets
  e1071_acc <- sapply(study, `[[`, "e1071")
}
point <- unique(grid[c("c1", "gamma")])
key <- function(c1, gamma) paste(c1, gamma)
best <- function(m) apply(acc[grid$method == m, , drop = FALSE], 2L, max)
regret_of <- function(m) {  # one row per (c1, gamma), one column per set
  a <- acc[grid$method == m, , drop = FALSE]
  r <- sweep(-a, 2L, best(m), "+")
  r[match(key(point$c1, point$gamma), key(grid$c1, grid$gamma)[grid$method == m]), ,
    drop = FALSE]
}
reg <- list(qp = regret_of("qp"), ls = regret_of("ls"))
score <- data.frame(point,
                    qp_mean = rowMeans(reg$qp), qp_max = apply(reg$qp, 1L, max),
                    ls_mean = rowMeans(reg$ls), ls_max = apply(reg$ls, 1L, max))
score$mean <- (score$qp_mean + score$ls_mean) / 2
score$max <- pmax(score$qp_max, score$ls_max)
# Among the points within 0.5 points of the least mean regret over both
# methods, the least largest regret on any set decides: a default must not
# fail badly anywhere, and half a point of mean buys little.
near <- score$mean <= min(score$mean) + 0.005
pick <- which(near)[order(score$max[near], score$mean[near])][1L]
chosen <- score[pick, c("c1", "gamma")]
ord <- order(score$mean)
pct <- function(v) sprintf("%.1f", 100 * v)

cat("\nMean and largest regret (points) of each grid point as the default of both methods,",
    "the best 12 (gamma in multiples of 1/p):\n")
cat(sprintf("  %6s %6s | qp mean  max | ls mean  max | both mean  max\n", "c1", "gamma"))
for (i in head(ord, 12L))
  cat(sprintf("  %6g %6g | %7s %4s | %7s %4s | %9s %4s%s\n", score$c1[i], score$gamma[i],
              pct(score$qp_mean[i]), pct(score$qp_max[i]), pct(score$ls_mean[i]),
              pct(score$ls_max[i]), pct(score$mean[i]), pct(score$max[i]),
              if (i == pick) "  <- chosen" else ""))
old <- which(score$c1 == 1 & score$gamma == 1)
if (length(old))
  cat(sprintf("  old default c1 = 1, gamma = 1/p: qp %s (max %s), ls %s (max %s)\n",
              pct(score$qp_mean[old]), pct(score$qp_max[old]), pct(score$ls_mean[old]),
              pct(score$ls_max[old])))
for (m in c("qp", "ls")) {
  j <- which.min(score[[paste0(m, "_mean")]])
  cat(sprintf("  best for %s alone: c1 = %g, gamma = %g/p, mean regret %s (max %s)\n", m,
              score$c1[j], score$gamma[j], pct(score[[paste0(m, "_mean")]][j]),
              pct(score[[paste0(m, "_max")]][j])))
}

at <- function(m, c1, gamma) acc[grid$method == m & grid$c1 == c1 & grid$gamma == gamma, ]
table_rows <- function(names, e, rows) {
  cat(sprintf("  %-22s %7s %7s %7s %7s %7s %7s\n", "set", "e1071", "qp", "ls", "qp old", "ls old",
              "best"))
  for (s in names) cat(sprintf("  %-22s %7s %7s %7s %7s %7s %7s\n", s, pct(e[s]),
                               pct(rows$qp[s]), pct(rows$ls[s]), pct(rows$qp_old[s]),
                               pct(rows$ls_old[s]), if (is.null(rows$best)) "" else
                                 pct(rows$best[s])))
  cat(sprintf("  %-22s %7s %7s %7s %7s %7s\n", "mean", pct(mean(e)), pct(mean(rows$qp)),
              pct(mean(rows$ls)), pct(mean(rows$qp_old)), pct(mean(rows$ls_old))))
  for (m in c("qp", "ls"))
    cat(sprintf("  %s at the chosen default against e1071: mean %+.1f points, worst set %+.1f\n",
                m, 100 * mean(rows[[m]] - e), 100 * min(rows[[m]] - e)))
}
cat(sprintf("\nCV accuracy (%%) at the chosen default (c1 = c2 = %g, gamma = %g/p), at the old",
            chosen$c1, chosen$gamma),
    "one (c1 = 1, gamma = 1/p) and e1071's defaults; best = the best grid point of either method:\n")
rows <- list(qp = at("qp", chosen$c1, chosen$gamma), ls = at("ls", chosen$c1, chosen$gamma),
             qp_old = at("qp", 1, 1), ls_old = at("ls", 1, 1), best = pmax(best("qp"), best("ls")))
if (!length(rows$qp_old)) rows$qp_old <- rows$ls_old <- rep(NA_real_, length(sets))
rows <- lapply(rows, function(v) setNames(v, names(sets)))
table_rows(names(sets), e1071_acc, rows)
cat("  regret of the chosen default, per set (qp, ls):\n")
for (s in names(sets))
  cat(sprintf("    %-20s %5s %5s\n", s, pct(reg$qp[pick, s]), pct(reg$ls[pick, s])))

# ---- sets the study did not use -----------------------------------------
hold <- prepare(holdout_sets())
if (quick) hold <- hold["crabs (species x sex)"]
check <- expand.grid(method = c("qp", "ls"), stringsAsFactors = FALSE)
check <- rbind(data.frame(check, c1 = chosen$c1, gamma = chosen$gamma),
               data.frame(check, c1 = 1, gamma = 1))
check$basis <- NA_real_
cat("\nSets the study did not use:\n")
describe_sets(hold)
secs <- system.time(held <- cross_validate_sets(hold, check))[["elapsed"]]
hacc <- sapply(held, `[[`, "acc")
hrows <- list(qp = hacc[1, ], ls = hacc[2, ], qp_old = hacc[3, ], ls_old = hacc[4, ])
hrows <- lapply(hrows, function(v) setNames(v, names(hold)))
table_rows(names(hold), sapply(held, `[[`, "e1071"), hrows)
cat(sprintf("  (%.0f s)\n", secs))

# ---- basis caps on the larger study sets ---------------------------------
caps <- c(100, 200, 300, 500)
large <- sets[intersect(c("Pima", "BreastCancer", "Vehicle", "Satellite", "Vowel"), names(sets))]
capped <- NULL
if (!quick && length(large)) {
  cat("\nBasis caps at the chosen default: CV accuracy (%) with a basis of at most `cap` rows",
      "of each binary model's training rows (drawn at random), on the larger study sets:\n")
  # a cap is passed to each binary model as the fraction of its rows it leaves
  capped <- lapply(names(large), function(s) {
    cfg <- expand.grid(method = c("qp", "ls"), c1 = chosen$c1, gamma = chosen$gamma, basis = caps,
                       stringsAsFactors = FALSE)
    r <- cross_validate_sets(large[s], cfg)[[1L]]$acc
    matrix(r, 2L, dimnames = list(c("qp", "ls"), caps))
  })
  names(capped) <- names(large)
  cat(sprintf("  %-14s %-3s %s | all rows\n", "set", "", paste(sprintf("%6d", caps),
                                                                collapse = " ")))
  for (s in names(capped)) for (m in c("qp", "ls"))
    cat(sprintf("  %-14s %-3s %s | %6s\n", s, m, paste(sprintf("%6s", pct(capped[[s]][m, ])),
                                                     collapse = " "),
                pct(at(m, chosen$c1, chosen$gamma)[s])))
}

# ---- twin_svm()'s own k-class fits ----------------------------------------
# The study trains each pair on its own basis; a k-class twin_svm() fit today
# shares one basis drawn from all training rows. The same folds through it:
own <- NULL
if (!quick) {
  cat("\ntwin_svm() itself at the chosen default (its k-class basis), the same folds (%):\n")
  own <- sapply(sets[vapply(sets, function(d) nlevels(d$y) > 2L, NA)], function(d) {
    vapply(c(qp = "qp", ls = "ls"), function(m) {
      right <- 0
      for (k in 1:5) {
        test <- d$folds == k
        set.seed(k)
        fit <- suppressWarnings(twin_svm(d$x[!test, , drop = FALSE], d$y[!test], method = m,
                                         kernel = "rbf", c1 = chosen$c1,
                                         gamma = chosen$gamma / ncol(d$x)))
        right <- right + sum(predict(fit, d$x[test, , drop = FALSE]) == d$y[test])
      }
      right / length(d$y)
    }, 0)
  })
  for (s in colnames(own))
    cat(sprintf("  %-12s qp %s (study %s)  ls %s (study %s)\n", s, pct(own["qp", s]),
                pct(rows$qp[s]), pct(own["ls", s]), pct(rows$ls[s])))
}

dir.create("build", showWarnings = FALSE)
saveRDS(list(grid = grid, sets = names(sets), acc = acc, e1071 = e1071_acc, score = score,
             chosen = chosen, holdout = held, capped = capped, own = own), "build/defaults-study.rds")
