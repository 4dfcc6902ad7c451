# The rbf regression defaults revisited on 26 sets, judged on 13 fresh ones.
#
# The defaults of bench/studies/regression-defaults.R (gamma = 1/(2p) for all
# three rbf regressors) were chosen on ten sets and checked on ten others,
# where two curves of one and two columns (ethanol, mcycle) came out more
# than 10 % behind e1071. Those check sets have been looked at since, so they
# can no longer judge a change. Here they join the study: the pool is the
# study's ten sets, the six of one to three columns and the ten former check
# sets (bench/regression-data.R's study_sets(), low_p_sets(), check_sets()),
# and a change is judged on fresh_sets(), thirteen sets that were listed
# before any model was scored on them.
#
# Rules, fixed before the run:
# - Candidates, each method at its other defaults: gamma in {1/4, 1/2, 1, 2}
#   / p, crossed with the regulariser nearest to it: the dual QPs' ridge eps
#   in {0.03, 0.1, 0.3}; the least-squares penalty c1 in {10, 30, 100} and
#   max(30, n / 10) (n the training rows); SMO's C in {2, 4, 8}.
# - Choice on the pool, per method: among the candidates whose largest RMSE
#   ratio to e1071's defaults is at most 1.10, the least mean ratio (if none,
#   the least largest ratio); a candidate within 0.001 of that mean that is
#   the current default wins the tie.
# - Adoption: the choice replaces the current default when, on the fresh
#   sets, its mean ratio is no larger than the current default's.
# (SMO's C = 8 passed this rule and was withdrawn afterwards: on 2000 rows and
# more its fits stop at max_iter where C = 4 converges; see the .md.)
# A second question, asked after the first run had chosen and judged (its
# rule written down before its fresh-set scores were computed): at the
# current gamma = 1/(2p), should the least-squares penalty be c1 = max(30, n /
# 10) rather than 30 (a penalty that grows with the training rows; at 20,000
# diamond rows it brings the fit within 3 % of e1071's, bench/README.md)?
# Adopted when on the pool its mean ratio is no larger than c1 = 30's and on
# the fresh sets too.
#
#   R_LIBS=build/lib Rscript bench/studies/regression-revisit.R
#   KOVRANE_BENCH_WORKERS=n   forked workers over (set, fold) (default 4)
#   KOVRANE_STUDY_REUSE=1     the results of an earlier run (build/regression-revisit.rds)
source(file.path("bench", "common.R"))
source(file.path("bench", "regression-cv.R"))
stopifnot(have("e1071"), have("mlbench"), have("MASS"), have("caret"), have("ggplot2"),
          have("boot"), have("nlme"), have("rpart"), have("lattice"))
workers <- as.integer(Sys.getenv("KOVRANE_BENCH_WORKERS", "4"))
cat(blas_name(), "\n")
dir.create("build", showWarnings = FALSE)
out_file <- file.path("build", "regression-revisit.rds")
pool <- lapply(c(study_sets(), low_p_sets(), check_sets()), coded)
fresh <- lapply(fresh_sets(), coded)

# the package's rbf regression defaults, at p = 1 (gamma as a multiple of 1/p)
current <- lapply(c(qp = "qp", ls = "ls"), function(m) {
  d <- kovrane:::regression_defaults("twin_svm", "rbf", m, 1)
  list(gamma = d$gamma, ridge = d$eps, c = d$c1, c_per_row = NA, C = NA)
})
d <- kovrane:::regression_defaults("smo_svm", "rbf", NULL, 1)
current$smo <- list(gamma = d$gamma, ridge = NA, c = NA, c_per_row = NA, C = d$C)
k <- c(1 / 4, 1 / 2, 1, 2)
candidates <- rbind(
  expand.grid(method = "qp", gamma = k, ridge = c(0.03, 0.1, 0.3), c = 1, c_per_row = NA,
              C = NA, stringsAsFactors = FALSE),
  expand.grid(method = "ls", gamma = k, ridge = 1e-4, c = c(10, 30, 100), c_per_row = NA,
              C = NA, stringsAsFactors = FALSE),
  expand.grid(method = "ls", gamma = k, ridge = 1e-4, c = 30, c_per_row = 0.1, C = NA,
              stringsAsFactors = FALSE),
  expand.grid(method = "smo", gamma = k, ridge = NA, c = NA, c_per_row = NA, C = c(2, 4, 8),
              stringsAsFactors = FALSE))
candidates$kernel <- "rbf"
candidates$epsilon <- 0.1
label <- function(g) with(g, sprintf("gamma %s / p, %s", MASS::fractions(gamma),
  ifelse(method == "qp", sprintf("eps %g", ridge),
         ifelse(method == "smo", sprintf("C %g", C),
                ifelse(is.na(c_per_row), sprintf("c1 %g", c), "c1 max(30, n / 10)")))))
is_current <- function(g) vapply(seq_len(nrow(g)), function(i) {
  cur <- current[[g$method[i]]]
  all(vapply(names(cur), function(v) identical(is.na(cur[[v]]), is.na(g[[v]][i])) &&
                                        (is.na(cur[[v]]) || cur[[v]] == g[[v]][i]), TRUE))
}, TRUE)

reuse <- nzchar(Sys.getenv("KOVRANE_STUDY_REUSE")) && file.exists(out_file)
saved <- if (reuse) readRDS(out_file) else list()
if (is.null(saved$pool)) {
  t0 <- proc.time()[["elapsed"]]
  saved$pool <- rmse_table(grid_sse(pool, settings(candidates), workers), pool)
  saveRDS(saved, out_file)
  cat(sprintf("pool: %.0f s\n", proc.time()[["elapsed"]] - t0))
}
ratio <- sweep(saved$pool$rmse, 2L, saved$pool$e1071, "/")
group <- rep(c("study", "low_p", "check"), c(10L, 6L, 10L))
candidates$mean <- rowMeans(ratio)
candidates$largest <- apply(ratio, 1L, max)
candidates$current <- is_current(candidates)

choose <- function(g) {
  ok <- g$largest <= 1.10
  best <- if (any(ok)) which(ok)[which.min(g$mean[ok])] else which.min(g$largest)
  near <- which(abs(g$mean - g$mean[best]) <= 0.001 & (ok | !any(ok)) & g$current)
  if (length(near)) near[1L] else best
}
chosen <- lapply(split(seq_len(nrow(candidates)), candidates$method), function(i)
  i[choose(candidates[i, ])])

cat("\n## Candidates on the pool of 26 sets (RMSE over e1071's defaults)\n\n")
md_table(data.frame(
  method = candidates$method, setting = label(candidates),
  `mean (26)` = fmt(candidates$mean), `largest (26)` = fmt(candidates$largest),
  `worst set` = colnames(ratio)[apply(ratio, 1L, which.max)],
  study = fmt(rowMeans(ratio[, group == "study"])), `1-3 columns` = fmt(rowMeans(ratio[, group == "low_p"])),
  `former check` = fmt(rowMeans(ratio[, group == "check"])),
  note = ifelse(candidates$current, "current", "") , check.names = FALSE))
cat("Chosen on the pool:\n")
for (m in names(chosen)) cat(sprintf("- %s: %s (mean %s, largest %s)%s\n", m,
  label(candidates[chosen[[m]], ]), fmt(candidates$mean[chosen[[m]]]),
  fmt(candidates$largest[chosen[[m]]]), if (candidates$current[chosen[[m]]]) ", the current default" else ""))

cat("\n## Per set on the pool, current default and choice\n\n")
cur <- vapply(names(chosen), function(m) which(candidates$method == m & candidates$current), 0L)
show <- unique(c(rbind(cur, unlist(chosen))))
md_table(data.frame(set = colnames(ratio), group = group,
                    setNames(lapply(show, function(i) fmt(ratio[i, ])),
                             paste(candidates$method[show], label(candidates[show, ]))),
                    check.names = FALSE))

# The fresh sets: e1071's defaults, each method's current default and its choice.
if (is.null(saved$fresh)) {
  t0 <- proc.time()[["elapsed"]]
  saved$fresh_rows <- show
  saved$fresh <- rmse_table(grid_sse(fresh, settings(candidates[show, ]), workers), fresh)
  saveRDS(saved, out_file)
  cat(sprintf("fresh: %.0f s\n", proc.time()[["elapsed"]] - t0))
}
stopifnot(identical(saved$fresh_rows, show))
fr <- sweep(saved$fresh$rmse, 2L, saved$fresh$e1071, "/")
cat("\n## The fresh sets (RMSE over e1071's defaults)\n\n")
md_table(rbind(
  data.frame(set = colnames(fr), n = vapply(fresh, function(s) nrow(s$x), 0L),
             p = vapply(fresh, function(s) ncol(s$x), 0L), e1071 = signif(saved$fresh$e1071, 4),
             setNames(lapply(seq_along(show), function(j) fmt(fr[j, ])),
                      paste(candidates$method[show], label(candidates[show, ]))),
             check.names = FALSE),
  data.frame(set = c("**mean**", "largest", "no worse than e1071"), n = "", p = "", e1071 = "",
             setNames(lapply(seq_along(show), function(j)
               c(fmt(mean(fr[j, ])), fmt(max(fr[j, ])), sum(fr[j, ] <= 1))),
               paste(candidates$method[show], label(candidates[show, ]))),
             check.names = FALSE)))
cat("Adoption (mean on the fresh sets no larger than the current default's):\n")
for (m in names(chosen)) {
  jc <- match(cur[[m]], show)
  jn <- match(chosen[[m]], show)
  cat(sprintf("- %s: %s\n", m, if (jc == jn) "the current default stays (it is the choice)" else
    sprintf("%s %s (%s against %s)", label(candidates[chosen[[m]], ]),
            if (mean(fr[jn, ]) <= mean(fr[jc, ])) "adopted" else "not adopted",
            fmt(mean(fr[jn, ])), fmt(mean(fr[jc, ])))))
}

# The second question: c1 = max(30, n / 10) at gamma = 1/(2p), beside c1 = 30.
second <- which(candidates$method == "ls" & candidates$gamma == 1 / 2 &
                  !is.na(candidates$c_per_row))
if (is.null(saved$second)) {
  saved$second <- rmse_table(grid_sse(fresh, settings(candidates[second, ]), workers,
                                      e1071 = FALSE), fresh)
  saveRDS(saved, out_file)
}
sr <- saved$second$rmse / saved$fresh$e1071
jc <- match(cur[["ls"]], show)
cat("\n## The second question: the least-squares c1 = max(30, n / 10) at gamma 1/(2p)\n\n")
md_table(data.frame(set = c(colnames(fr), "**mean**", "largest"),
                    `c1 30` = fmt(c(fr[jc, ], mean(fr[jc, ]), max(fr[jc, ]))),
                    `c1 max(30, n / 10)` = fmt(c(sr, mean(sr), max(sr))), check.names = FALSE))
cat(sprintf("Pool: mean %s against %s; fresh: mean %s against %s: %s\n",
            fmt(candidates$mean[second], 4), fmt(candidates$mean[cur[["ls"]]], 4),
            fmt(mean(sr), 4), fmt(mean(fr[jc, ]), 4),
            if (candidates$mean[second] <= candidates$mean[cur[["ls"]]] &&
                mean(sr) <= mean(fr[jc, ])) "adopted" else "not adopted"))
