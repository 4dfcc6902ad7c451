# The study behind the regression defaults: for the rbf twin regressors
# ("qp": two bound functions from their dual QPs; "ls": the least-squares
# form) a grid of c1 = c2, gamma (multiples of 1/p on scaled x), the tube
# width epsilon (on scaled y) and the ridge eps, and for SMO's eps-regression
# a grid of C, epsilon and gamma, each by 5-fold CV RMSE on ten public sets
# (bench/regression-data.R's study_sets()), x and y standardised on each
# training fold, e1071's eps-regression at its defaults on the same folds. A
# setting's score on a set is its RMSE over e1071's; the default is the
# setting of least mean ratio over the ten sets. Then the chosen settings on
# the ten sets the study did not use (check_sets()).
#
# Fits go straight to the native regressors (kovrane:::native_regress), the
# default basis as twin_svm() draws it (every row up to 1000: no set here
# has more training rows), so the study does not depend on the R layer.
#
#   R_LIBS=build/lib Rscript bench/studies/regression-defaults.R
#   KOVRANE_BENCH_WORKERS=n   forked workers over (set, fold) (default 4)
#   KOVRANE_BENCH_QUICK=1     three sets of each kind, five settings a grid
#   KOVRANE_STUDY_REUSE=1     the grids' errors from an earlier run
#                             (build/regression-defaults.rds)
# Results: build/regression-defaults.rds; the tables are printed as Markdown.
source(file.path("bench", "common.R"))
source(file.path("bench", "regression-cv.R"))
stopifnot(have("e1071"), have("mlbench"), have("MASS"), have("caret"), have("ggplot2"))
workers <- as.integer(Sys.getenv("KOVRANE_BENCH_WORKERS", "4"))
quick <- nzchar(Sys.getenv("KOVRANE_BENCH_QUICK"))
cat(blas_name(), "\n")
dir.create("build", showWarnings = FALSE)
out_file <- file.path("build", "regression-defaults.rds")

study <- lapply(study_sets(), coded)
check <- lapply(check_sets(), coded)
if (quick) {
  study <- study[1:3]
  check <- check[1:3]
  out_file <- file.path("build", "regression-defaults-quick.rds")
}

grids <- list(
  qp = expand.grid(method = "qp", kernel = "rbf", c = c(0.01, 0.1, 1, 10),
                   gamma = c(1 / 8, 1 / 4, 1 / 2, 1), epsilon = c(0.05, 0.2),
                   ridge = c(1e-4, 1e-3, 0.01, 0.1, 1), stringsAsFactors = FALSE),
  # the least-squares form is one ridge regression, (G'G + D / c + ridge I) z
  # = G'y: epsilon only shifts its two bounds, not their mean
  ls = expand.grid(method = "ls", kernel = "rbf", c = c(0.1, 1, 10, 100, 1000),
                   gamma = c(1 / 8, 1 / 4, 1 / 2, 1, 2), epsilon = 0.1, ridge = c(1e-4, 1),
                   stringsAsFactors = FALSE),
  smo = expand.grid(method = "smo", kernel = "rbf", C = c(0.5, 1, 2, 4),
                    gamma = c(1 / 2, 1, 2), epsilon = c(0.05, 0.1, 0.2),
                    stringsAsFactors = FALSE),
  qp_linear = expand.grid(method = "qp", kernel = "linear", c = c(0.01, 0.1, 1, 10), gamma = 1,
                          epsilon = c(0.05, 0.2), ridge = c(1e-4, 0.01, 1, 10),
                          stringsAsFactors = FALSE),
  ls_linear = expand.grid(method = "ls", kernel = "linear", c = c(0.01, 0.1, 1, 10, 100, 1000),
                          gamma = 1, epsilon = 0.1, ridge = c(1e-4, 1),
                          stringsAsFactors = FALSE))
# After each grid, every parameter alone over a wider range at the grid's
# best setting.
wide <- list(c = c(0.001, 0.003, 0.01, 0.03, 0.1, 0.3, 1, 3, 10, 30, 100, 300, 1000, 1e4),
             C = c(0.25, 0.5, 1, 2, 4, 8, 16), gamma = c(1 / 16, 1 / 8, 1 / 4, 1 / 2, 1, 2, 4),
             epsilon = c(0, 0.02, 0.05, 0.1, 0.2, 0.3, 0.5),
             ridge = c(1e-5, 1e-4, 1e-3, 0.01, 0.1, 1, 10))
if (quick) grids <- lapply(grids, function(g) g[unique(round(seq(1, nrow(g), length.out = 5))), ])
# e1071's kernel for each grid's baseline
baseline <- function(m) if (grepl("linear", m)) "linear" else "radial"

reuse <- nzchar(Sys.getenv("KOVRANE_STUDY_REUSE")) && file.exists(out_file)
saved <- if (reuse) readRDS(out_file) else list()
params_of <- function(m) setdiff(names(grids[[m]]), c("method", "kernel",
                                                       if (baseline(m) == "linear") "gamma"))
key_of <- function(df) do.call(paste, df)
# A grid's settings and their ratios to e1071 (mean, largest, per set).
scored <- function(df, tab) {
  ratio <- sweep(tab$rmse, 2L, tab$e1071, "/")
  cbind(df, mean = rowMeans(ratio), max = apply(ratio, 1L, max), ratio)
}
for (m in names(grids)) {
  t0 <- proc.time()[["elapsed"]]
  if (is.null(saved$grid[[m]])) {
    res <- grid_sse(study, settings(grids[[m]]), workers, e1071 = TRUE,
                    e1071_kernel = baseline(m))
    saved$grid[[m]] <- rmse_table(res, study)
    saveRDS(saved, out_file)
  }
  if (is.null(saved$sweep[[m]])) {
    g <- scored(grids[[m]], saved$grid[[m]])
    best <- g[which.min(g$mean), names(grids[[m]])]
    sw <- do.call(rbind, lapply(params_of(m), function(v) {
      d <- best[rep(1L, length(wide[[v]])), ]
      d[[v]] <- wide[[v]]
      d
    }))
    sw <- sw[!duplicated(key_of(sw)) & !key_of(sw) %in% key_of(grids[[m]]), ]
    rownames(sw) <- NULL
    res <- grid_sse(study, settings(sw), workers, e1071 = TRUE, e1071_kernel = baseline(m))
    saved$sweep[[m]] <- list(settings = sw, table = rmse_table(res, study))
    saveRDS(saved, out_file)
  }
  cat(sprintf("%s: %d grid settings and %d more one parameter at a time, %.0f s\n", m,
              nrow(grids[[m]]), nrow(saved$sweep[[m]]$settings), proc.time()[["elapsed"]] - t0))
}


# Per method: each setting's ratio to e1071 on every set, its mean and
# largest, over the grid and the sweeps.
ranked <- lapply(names(grids), function(m)
  rbind(scored(grids[[m]], saved$grid[[m]]),
        scored(saved$sweep[[m]]$settings, saved$sweep[[m]]$table)))
names(ranked) <- names(grids)

cat("\n## e1071's defaults: 5-fold CV RMSE on the study sets\n\n")
md_table(data.frame(set = names(study), n = vapply(study, function(s) nrow(s$x), 0),
                    p = vapply(study, function(s) ncol(s$x), 0),
                    `e1071 radial` = signif(saved$grid$qp$e1071, 4),
                    `e1071 linear` = signif(saved$grid$qp_linear$e1071, 4), check.names = FALSE))

# The settings taken as defaults: each method's least mean ratio over the
# grid and the sweeps. Where settings tie within 0.001 of it (epsilon moves
# neither twin's regressor, the mean of its two bounds, by more than that
# here) the tie goes to e1071's epsilon = 0.1. The table printed below gives
# each one's rank (settings ordered by mean, then largest ratio).
defaults <- list(
  qp = list(c = 1, gamma = 1 / 2, epsilon = 0.1, ridge = 0.1),
  ls = list(c = 30, gamma = 1 / 2, epsilon = 0.1, ridge = 1e-4),
  smo = list(C = 4, gamma = 1 / 2, epsilon = 0.1),
  qp_linear = list(c = 0.1, gamma = 1, epsilon = 0.1, ridge = 1),
  ls_linear = list(c = 3, gamma = 1, epsilon = 0.1, ridge = 1))
chosen <- list()
for (m in names(grids)) {
  r <- ranked[[m]]
  r <- r[order(r$mean, r$max), ]
  d <- defaults[[m]]
  at <- which(Reduce(`&`, lapply(names(d), function(v) abs(r[[v]] - d[[v]]) < 1e-12)))
  if (length(at) != 1L) {
    # a quick run's grids need not hold the defaults: its best stands in
    if (!quick) stop(sprintf("the default of %s is not among its settings", m))
    at <- 1L
    d <- as.list(r[1L, params_of(m)])
  }
  chosen[[m]] <- r[at, names(grids[[m]])]
  cat(sprintf("\n## %s: the ten best settings of %d (RMSE / e1071's)\n\n", m, nrow(r)))
  top <- utils::head(r, 10L)
  md_table(data.frame(top[, params_of(m)], mean = fmt(top$mean), max = fmt(top$max),
                      lapply(top[, names(study)], fmt), check.names = FALSE))
  cat(sprintf("default: %s, rank %d, mean %s, largest %s (best mean %s)\n", paste(
    sprintf("%s = %s", params_of(m), signif(unlist(d[params_of(m)]), 3)), collapse = ", "), at,
    fmt(r$mean[at]), fmt(r$max[at]), fmt(r$mean[1L])))
  # each parameter alone through the grid's best setting: mean (largest) ratio
  g <- scored(grids[[m]], saved$grid[[m]])
  centre <- g[which.min(g$mean), ]
  for (v in params_of(m)) {
    others <- setdiff(params_of(m), v)
    on <- Reduce(`&`, lapply(others, function(o) r[[o]] == centre[[o]]), TRUE)
    line <- r[on, ]
    line <- line[order(line[[v]]), ]
    cat(sprintf("%s alone: %s\n", v, paste(sprintf("%s %s (%s)", signif(line[[v]], 3),
                                                   fmt(line$mean), fmt(line$max)),
                                           collapse = ", ")))
  }
}

# gamma on few columns: the study's sets have four columns or more, and
# gamma is a multiple of 1/p. Each rbf method at its defaults with gamma
# along wide$gamma, on the study's sets and on six sets of one to three
# columns (low_p_sets()).
low_p <- lapply(low_p_sets(), coded)
rbf_methods <- c("qp", "ls", "smo")
line_of <- function(m) {
  d <- do.call(rbind, lapply(wide$gamma, function(g) {
    v <- c(list(method = m, kernel = "rbf"), defaults[[m]])
    v$gamma <- g
    as.data.frame(v, stringsAsFactors = FALSE)
  }))
  d[, names(grids[[m]])]
}
if (is.null(saved$gamma_line)) {
  lines <- do.call(rbind, lapply(rbf_methods, function(m) {
    d <- line_of(m)
    d[setdiff(union(names(grids$qp), names(grids$smo)), names(d))] <- NA
    d
  }))
  lines <- lines[, union(names(grids$qp), names(grids$smo))]
  saved$gamma_line <- list(settings = lines,
                           study = rmse_table(grid_sse(study, settings(lines), workers), study),
                           low_p = rmse_table(grid_sse(low_p, settings(lines), workers), low_p))
  saveRDS(saved, out_file)
}
gl <- saved$gamma_line
r_study <- sweep(gl$study$rmse, 2L, gl$study$e1071, "/")
r_low <- sweep(gl$low_p$rmse, 2L, gl$low_p$e1071, "/")
cat("\n## gamma through the defaults: the study's sets and six sets of 1 to 3 columns\n\n")
cat(sprintf("Low-p sets: %s.\n\n", paste(sprintf("%s (%d x %d)", names(low_p),
                                                 vapply(low_p, function(s) nrow(s$x), 0),
                                                 vapply(low_p, function(s) ncol(s$x), 0)),
                                         collapse = ", ")))
md_table(data.frame(method = gl$settings$method, gamma = signif(gl$settings$gamma, 3),
                    `study mean` = fmt(rowMeans(r_study)), `study max` = fmt(apply(r_study, 1L, max)),
                    `low-p mean` = fmt(rowMeans(r_low)), `low-p max` = fmt(apply(r_low, 1L, max)),
                    `all 16 mean` = fmt(rowMeans(cbind(r_study, r_low))),
                    lapply(as.data.frame(r_low), fmt), check.names = FALSE))

# The chosen settings on the held-out sets, e1071's defaults (of the same
# kernel) beside.
if (is.null(saved$check) || !identical(saved$chosen, chosen)) {
  saved$check <- list()
  for (k in c("radial", "linear")) {
    ms <- names(chosen)[vapply(names(chosen), baseline, "") == k]
    res <- grid_sse(check, unname(lapply(chosen[ms], as.list)), workers, e1071 = TRUE,
                    e1071_kernel = k)
    saved$check[[k]] <- c(rmse_table(res, check), list(methods = ms))
  }
  saved$chosen <- chosen
  saveRDS(saved, out_file)
}
for (k in names(saved$check)) {
  ch <- saved$check[[k]]
  cat(sprintf("\n## The chosen settings on the held-out sets (RMSE / e1071's, %s)\n\n", k))
  ratio <- sweep(ch$rmse, 2L, ch$e1071, "/")
  md_table(data.frame(set = names(check), n = vapply(check, function(s) nrow(s$x), 0),
                      p = vapply(check, function(s) ncol(s$x), 0), e1071 = signif(ch$e1071, 4),
                      setNames(lapply(seq_along(ch$methods), function(i) fmt(ratio[i, ])),
                               ch$methods), check.names = FALSE))
  cat(sprintf("mean ratio: %s\n", paste(sprintf("%s %s", ch$methods, fmt(rowMeans(ratio))),
                                        collapse = ", ")))
  cat(sprintf("largest ratio: %s\n", paste(sprintf("%s %s", ch$methods,
                                                    fmt(apply(ratio, 1L, max))),
                                            collapse = ", ")))
}
for (m in names(chosen))
  cat(sprintf("chosen %s: %s\n", m, paste(sprintf("%s = %s", params_of(m),
                                                  unlist(chosen[[m]][params_of(m)])),
                                          collapse = ", ")))
