# The study behind tune_svm()'s default grids for regression (numeric y):
# which values of each rbf regressor's parameters should the search cover,
# for twin_svm(method = "qp"), twin_svm(method = "ls") and smo_svm(), beside
# e1071::tune's grid over cost 2^c(-2, 0, 2, 4, 6) x gamma 2^c(-6, -4, -2,
# 0, 2) / p? Chosen on the ten study sets (bench/regression-data.R's
# study_sets()) only; bench/regression.R then checks the chosen grids on the
# ten sets this study does not use.
#
# 1. Every setting of a wide grid per method (and e1071's 25), 5-fold CV
#    on the study sets, each fold's squared errors kept
#    (bench/regression-cv.R's grid_sse(): standardised folds, the native
#    regressors, the default basis).
# 2. A candidate grid (a product of subsets of the wide grid's values) is
#    scored as tuning over it would do, from those folds alone: for each
#    fold, the candidate's setting of least squared error on the other four
#    folds, scored on that fold (a fold's rows helped train the models the
#    other folds score, so this is a cheap stand-in for nested CV, slightly
#    optimistic for every grid alike; e1071's grid is scored the same way).
#    Per set, the tuned RMSE over e1071's tuned RMSE; a candidate's score is
#    its mean ratio over the sets, ties going to the smaller grid (the
#    number of sets where it is no worse is printed too: on ten sets whose
#    ratios lie within a percent of 1 it moves with the noise).
#
# With KOVRANE_GRID_SETS=pool the same choice is made on the 26 sets of
# bench/studies/regression-revisit.R's pool (the study's ten, the six of one
# to three columns and the ten former check sets); bench/regression.R with
# KOVRANE_BENCH_SETS=fresh KOVRANE_BENCH_GRID=pool then tunes over those
# grids on the thirteen fresh sets, and a pool grid replaces a method's
# default grid when its mean tuned RMSE over e1071 tuned there is no larger
# than the default grid's (a rule written down before that run).
#
#   R_LIBS=build/lib Rscript bench/studies/regression-grids.R
#   KOVRANE_GRID_SETS=pool    choose on the pool of 26 sets (build/regression-grids-pool.rds)
#   KOVRANE_BENCH_WORKERS=n   forked workers over (set, fold) (default 4)
#   KOVRANE_STUDY_REUSE=1     the folds' errors of an earlier run
#                             (build/regression-grids.rds)
source(file.path("bench", "common.R"))
source(file.path("bench", "regression-cv.R"))
stopifnot(have("e1071"), have("mlbench"), have("MASS"), have("caret"), have("ggplot2"),
          have("lattice"))
workers <- as.integer(Sys.getenv("KOVRANE_BENCH_WORKERS", "4"))
cat(blas_name(), "\n")
dir.create("build", showWarnings = FALSE)
pool <- identical(Sys.getenv("KOVRANE_GRID_SETS"), "pool")
out_file <- file.path("build", if (pool) "regression-grids-pool.rds" else "regression-grids.rds")
study <- lapply(if (pool) c(study_sets(), low_p_sets(), check_sets()) else study_sets(), coded)

# gamma as a multiple of 1/p throughout
gammas <- 2^(-6:2)
wide <- list(
  qp = expand.grid(method = "qp", kernel = "rbf", c = c(0.3, 3), gamma = gammas, epsilon = 0.1,
                   ridge = c(1e-3, 0.01, 0.1, 1), stringsAsFactors = FALSE),
  ls = expand.grid(method = "ls", kernel = "rbf", c = c(0.3, 1, 3, 10, 30, 100, 300, 1000, 3000, 1e4), gamma = gammas,
                   epsilon = 0.1, ridge = 1e-4, stringsAsFactors = FALSE),
  smo = expand.grid(method = "smo", kernel = "rbf", C = 2^(-2:8), gamma = gammas, epsilon = 0.1,
                    stringsAsFactors = FALSE),
  # the classifiers' grid that the dual QPs were tuned over before
  qp_former = expand.grid(method = "qp", kernel = "rbf", c = 2^c(-3, 1), gamma = 2^seq(-6, 2, 2),
                          epsilon = 0.1, ridge = 2^c(-13, -7, -1), stringsAsFactors = FALSE),
  e1071 = expand.grid(method = "e1071", kernel = "rbf", C = 2^c(-2, 0, 2, 4, 6),
                      gamma = 2^c(-6, -4, -2, 0, 2), stringsAsFactors = FALSE))

reuse <- nzchar(Sys.getenv("KOVRANE_STUDY_REUSE")) && file.exists(out_file)
saved <- if (reuse) readRDS(out_file) else list()
# Per set, a folds x settings matrix of squared errors, and the folds' rows.
fold_errors <- function(res, set) {
  r <- Filter(function(t) identical(t$set, set), res)
  r <- r[order(vapply(r, `[[`, 0, "fold"))]
  list(sse = do.call(rbind, lapply(r, `[[`, "sse")), n = sum(vapply(r, `[[`, 0, "n")))
}
for (m in names(wide)) {
  if (!is.null(saved[[m]])) next
  t0 <- proc.time()[["elapsed"]]
  res <- grid_sse(study, settings(wide[[m]]), workers, e1071 = FALSE)
  saved[[m]] <- stats::setNames(lapply(names(study), fold_errors, res = res), names(study))
  saveRDS(saved, out_file)
  cat(sprintf("%s: %d settings, %.0f s\n", m, nrow(wide[[m]]), proc.time()[["elapsed"]] - t0))
}

# Tuned RMSE per set over the settings `cols` of method m's wide grid.
tuned_rmse <- function(m, cols) vapply(saved[[m]], function(s) {
  e <- s$sse[, cols, drop = FALSE]
  e[is.na(e)] <- Inf
  pick <- vapply(seq_len(nrow(e)), function(k) which.min(colSums(e[-k, , drop = FALSE])), 1L)
  sqrt(sum(e[cbind(seq_len(nrow(e)), pick)]) / s$n)
}, 0)
# RMSE per set of every setting (CV over the five folds), settings in rows.
cv_rmse <- function(m) t(vapply(saved[[m]], function(s) sqrt(colSums(s$sse) / s$n),
                                numeric(nrow(wide[[m]]))))
e1071_tuned <- tuned_rmse("e1071", seq_len(nrow(wide$e1071)))


# Where each set's CV optimum lies (over the wide grid).
cat("\n## Each set's best setting of the wide grids (5-fold CV RMSE)\n\n")
reg_param <- c(qp = "ridge", ls = "c", smo = "C", e1071 = "C")
optimum <- do.call(rbind, lapply(setdiff(names(wide), "qp_former"), function(m) {
  r <- cv_rmse(m)
  best <- apply(r, 1L, which.min)
  data.frame(method = m, set = names(study), gamma = wide[[m]]$gamma[best],
             regulariser = wide[[m]][[reg_param[[m]]]][best],
             c1 = if (m == "qp") wide[[m]]$c[best] else NA,
             rmse_over_e1071_tuned = fmt(r[cbind(seq_along(best), best)] / e1071_tuned))
}))
md_table(optimum)

# Candidate grids: products of runs of consecutive values (every value, or
# every other one) of gamma and of the regulariser (for qp also c1), of
# 16 to 40 settings.
runs <- function(v) {
  out <- list()
  for (step in 1:2) for (a in seq_along(v)) for (b in seq_along(v)) if (b > a) {
    idx <- seq(a, b, by = step)
    if (idx[length(idx)] == b) out[[length(out) + 1L]] <- v[idx]
  }
  out
}
candidates <- function(m) {
  g <- wide[[m]]
  rp <- reg_param[[m]]
  sets <- list()
  c_opts <- if (m == "qp") list(0.3, 3, c(0.3, 3)) else list(NULL)
  for (gs in runs(gammas)) for (rs in runs(sort(unique(g[[rp]])))) for (cs in c_opts) {
    cols <- which(g$gamma %in% gs & g[[rp]] %in% rs & (if (is.null(cs)) TRUE else g$c %in% cs))
    if (length(cols) >= 16L && length(cols) <= 40L)
      sets[[length(sets) + 1L]] <- list(gamma = gs, reg = rs, c1 = cs, cols = cols)
  }
  sets
}
grid_label <- function(v) if (is.null(v)) "" else paste(signif(v, 3), collapse = ", ")
cat(sprintf("e1071's tuned RMSE (this scheme): %s\n\n",
            paste(sprintf("%s %s", names(study), signif(e1071_tuned, 4)), collapse = ", ")))
best_grids <- list()
for (m in c("qp", "ls", "smo")) {
  cand <- candidates(m)
  score <- t(vapply(cand, function(cd) {
    ratio <- tuned_rmse(m, cd$cols) / e1071_tuned
    c(wins = sum(ratio <= 1), mean = mean(ratio), max = max(ratio), size = length(cd$cols))
  }, numeric(4)))
  o <- order(round(score[, "mean"], 3), score[, "size"], -score[, "wins"])
  cat(sprintf("\n## %s: the ten best of %d candidate grids (tuned RMSE / e1071 tuned, %d sets)\n\n",
              m, length(cand), length(study)))
  top <- head(o, 10L)
  md_table(data.frame(gamma = vapply(cand[top], function(cd) grid_label(cd$gamma), ""),
                      regulariser = vapply(cand[top], function(cd) grid_label(cd$reg), ""),
                      c1 = vapply(cand[top], function(cd) grid_label(cd$c1), ""),
                      size = score[top, "size"], wins = score[top, "wins"],
                      mean = fmt(score[top, "mean"]), max = fmt(score[top, "max"])))
  best_grids[[m]] <- cand[[o[1L]]]
  ratio <- tuned_rmse(m, cand[[o[1L]]]$cols) / e1071_tuned
  cat(sprintf("best per set: %s\n", paste(sprintf("%s %s", names(study), fmt(ratio)),
                                          collapse = ", ")))
}
# The grids tune_svm() used before this study, scored the same way (ls and
# SMO over the share of theirs that the wide grid holds).
old <- list(qp_former = seq_len(nrow(wide$qp_former)),
            ls = which(wide$ls$c %in% c(1, 3, 10, 30, 100, 1000) & wide$ls$gamma %in% 2^(-3:1)),
            smo = which(wide$smo$C %in% 2^c(-1, 1, 3, 5) & wide$smo$gamma %in% 2^c(-4, -2, 0)))
for (m in names(old)) {
  ratio <- tuned_rmse(m, old[[m]]) / e1071_tuned
  cat(sprintf("\nformer %s grid (%d settings): %d sets no worse, mean %s\n",
              sub("_former", "", m), length(old[[m]]), sum(ratio <= 1), fmt(mean(ratio))))
}
# tune_svm()'s grids (chosen by this study on the ten study sets), scored the
# same way: the package's own, at p = 1 (gamma as a multiple of 1/p)
ranges <- lapply(c(qp = "qp", ls = "ls"), function(m) kovrane:::regression_ranges(TRUE, m, 1))
ranges$smo <- kovrane:::regression_ranges(FALSE, NULL, 1)
chosen <- list(qp = which(wide$qp$c %in% ranges$qp$c1 & wide$qp$gamma %in% ranges$qp$gamma &
                            wide$qp$ridge %in% ranges$qp$eps),
               ls = which(wide$ls$c %in% ranges$ls$c1 & wide$ls$gamma %in% ranges$ls$gamma),
               smo = which(wide$smo$C %in% ranges$smo$C & wide$smo$gamma %in% ranges$smo$gamma))
for (m in names(chosen)) {
  ratio <- tuned_rmse(m, chosen[[m]]) / e1071_tuned
  cat(sprintf("\nthe study sets' %s grid (%d settings): %d sets no worse, mean %s\n", m,
              length(chosen[[m]]), sum(ratio <= 1), fmt(mean(ratio))))
}
saved$best_grids <- best_grids
saveRDS(saved, out_file)
