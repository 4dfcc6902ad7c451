# Regression speed at the defaults on ggplot2's diamonds: 20,000 rows to
# train (price on the 23 columns that model.matrix codes), 10,000 other rows
# to score; twin_svm(method = "ls", kernel = "rbf") at its defaults beside
# e1071::svm's eps-regression at its defaults, the dual-QP twin beside them,
# under the reference BLAS and under OpenBLAS in one run: one child R per
# BLAS (as bench/defaults.R runs them), the children one after the other.
#
#   Rscript bench/regression-speed.R          both BLAS, table to
#                                             build/bench-regression-speed.md
#   Rscript bench/regression-speed.R --child OUT   one BLAS (internal)
#
# KOVRANE_BENCH_C1_PER_ROW=k adds the least-squares twin with c1 = k n.
# OpenBLAS comes from KOVRANE_OPENBLAS_DIR (a folder holding its
# libblas.so.3 and liblapack.so.3, e.g. the unpacked libopenblas0-pthread
# under build/openblas), on KOVRANE_BENCH_THREADS threads (default 4). The
# least-squares fit is timed three times (median), the others once.
args <- commandArgs(trailingOnly = TRUE)

if (length(args) >= 2L && args[[1]] == "--child") {
  source(file.path("bench", "common.R"))
  source(file.path("bench", "regression-data.R"))
  all <- diamonds_rows(30000L)
  set.seed(5)
  train <- sort(sample.int(30000L, 20000L))
  x <- all$x[train, , drop = FALSE]
  y <- all$y[train]
  xt <- all$x[-train, , drop = FALSE]
  yt <- all$y[-train]
  rows <- list()
  add <- function(model, fit_s, predict_s, pred, note = "")
    rows[[length(rows) + 1L]] <<- data.frame(model = model, fit_s = fit_s, predict_s = predict_s,
                                             rmse = sqrt(mean((pred - yt)^2)), note = note)
  set.seed(1)
  ls_fit <- NULL
  t_ls <- time_median(ls_fit <<- twin_svm(x, y, method = "ls", kernel = "rbf"), times = 3L)
  t_pred <- system.time(p_ls <- predict(ls_fit, xt))[["elapsed"]]
  add("twin ls rbf", t_ls, t_pred, p_ls, "median of 3 fits after one")
  # the penalty c1 = k n of bench/studies/regression-ridge-n.R, k from
  # KOVRANE_BENCH_C1_PER_ROW (one fit, the same draw of the basis)
  per_row <- Sys.getenv("KOVRANE_BENCH_C1_PER_ROW")
  if (nzchar(per_row)) {
    per_row <- as.numeric(per_row)
    set.seed(1)
    t_k <- system.time(k_fit <- twin_svm(x, y, method = "ls", kernel = "rbf",
                                         c1 = per_row * nrow(x)))[["elapsed"]]
    t_pred <- system.time(p_k <- predict(k_fit, xt))[["elapsed"]]
    add(sprintf("twin ls rbf, c1 = %g n", per_row), t_k, t_pred, p_k, "one fit")
  }
  set.seed(1)
  t_qp <- system.time(qp_fit <- twin_svm(x, y, method = "qp", kernel = "rbf"))[["elapsed"]]
  t_pred <- system.time(p_qp <- predict(qp_fit, xt))[["elapsed"]]
  add("twin qp rbf", t_qp, t_pred, p_qp, "one fit")
  t_e <- system.time(e_fit <- e1071::svm(x, y, type = "eps-regression"))[["elapsed"]]
  t_pred <- system.time(p_e <- predict(e_fit, xt))[["elapsed"]]
  add("e1071 eps-regression", t_e, t_pred, p_e, "one fit")
  saveRDS(list(blas = blas_name(), rows = do.call(rbind, rows)), args[[2]])
  quit(save = "no")
}

r_lib <- R.home("lib")
path_env <- function(dirs) paste0("R_LD_LIBRARY_PATH=", paste(c(dirs, r_lib,
                                                                "/usr/lib/x86_64-linux-gnu"),
                                                              collapse = ":"))
threads <- Sys.getenv("KOVRANE_BENCH_THREADS", "4")
configs <- list(reference = path_env(c("/usr/lib/x86_64-linux-gnu/blas",
                                       "/usr/lib/x86_64-linux-gnu/lapack")))
ob <- Sys.getenv("KOVRANE_OPENBLAS_DIR")
if (nzchar(ob)) configs$openblas <- c(path_env(ob), paste0("OPENBLAS_NUM_THREADS=", threads))
if (!nzchar(ob)) message("KOVRANE_OPENBLAS_DIR is not set: the OpenBLAS column is left out")
out <- list()
for (cfg in names(configs)) {
  file <- tempfile(fileext = ".rds")
  cat("==", cfg, "BLAS ==\n")
  system2(file.path(R.home("bin"), "Rscript"), c("bench/regression-speed.R", "--child", file),
          env = c(configs[[cfg]], paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  if (file.exists(file)) out[[cfg]] <- readRDS(file)
}
md <- c(vapply(names(out), function(b) sprintf("%s: %s", b, out[[b]]$blas), ""), "",
        sprintf("OpenBLAS threads: %s; load average at the end: %s", threads,
                readLines("/proc/loadavg")), "",
        "| BLAS | model | fit s | predict s (10,000 rows) | test RMSE | fit / e1071's | RMSE / e1071's | note |",
        "|---|---|--:|--:|--:|--:|--:|---|")
for (b in names(out)) {
  r <- out[[b]]$rows
  e <- r[r$model == "e1071 eps-regression", ]
  for (i in seq_len(nrow(r)))
    md <- c(md, sprintf("| %s | %s | %.2f | %.2f | %.1f | %.3f | %.3f | %s |", b, r$model[i],
                        r$fit_s[i], r$predict_s[i], r$rmse[i], r$fit_s[i] / e$fit_s,
                        r$rmse[i] / e$rmse, r$note[i]))
}
cat(md, sep = "\n")
dir.create("build", showWarnings = FALSE)
writeLines(md, file.path("build", "bench-regression-speed.md"))
