# Speed and accuracy at the defaults on everyday data, beside e1071 at its
# defaults, under both BLAS in one run: each BLAS gets a child R that times
# every row in turn, so the ratios of a column come from one process under
# one load. Rows: letter recognition (all of it, and 5,000 rows) and
# Satellite (mlbench; 70 % to train), ten Gaussian classes of ~100 rows, SMO
# on a binary problem of 5,000 rows, probability = TRUE with k classes, wide
# data (200 x 5000) and a million rows with the default fitted pass against
# the Gram floor.
#
#   Rscript bench/defaults.R             both BLAS, table to build/bench-defaults.md
#   Rscript bench/defaults.R --child OUT one BLAS (internal)
#   KOVRANE_BENCH_BEFORE=LIB Rscript bench/defaults.R
#                                        also the build in LIB, beside this one
#
# The reference BLAS is forced through R_LD_LIBRARY_PATH (Debian's
# libblas3/liblapack3 folders first); OpenBLAS comes from KOVRANE_OPENBLAS_DIR
# (a folder holding its libblas.so.3 and liblapack.so.3) or from R's own
# setup when that is OpenBLAS. KOVRANE_BENCH_QUICK=1 leaves out letter and
# the million rows; KOVRANE_BENCH_PROBABILITY=1 times the probability rows
# alone (to build/bench-probability.md); KOVRANE_BENCH_SMO=1 the binary SMO
# rows alone, five rounds of them in turn (to build/bench-smo.md).
args <- commandArgs(trailingOnly = TRUE)

if (length(args) >= 2L && args[[1]] == "--child") {
  source(file.path("bench", "common.R"))
  only_prob <- nzchar(Sys.getenv("KOVRANE_BENCH_PROBABILITY"))
  only_smo <- nzchar(Sys.getenv("KOVRANE_BENCH_SMO"))
  quick <- nzchar(Sys.getenv("KOVRANE_BENCH_QUICK")) || only_prob || only_smo
  rows <- list()
  add <- function(set, model, fit_s, predict_s = NA, accuracy = NA, note = "") {
    rows[[length(rows) + 1L]] <<- data.frame(set = set, model = model, fit_s = fit_s,
                                             predict_s = predict_s, accuracy = accuracy,
                                             note = note)
    cat(sprintf("%-26s %-16s fit %8.2f s  predict %7.2f s  accuracy %.3f %s\n", set, model,
                fit_s, predict_s, accuracy, note))
  }
  split_data <- function(x, y, frac = 0.7, seed = 1) {
    set.seed(seed)
    i <- sample(nrow(x), round(frac * nrow(x)))
    list(x = x[i, , drop = FALSE], y = y[i], tx = x[-i, , drop = FALSE], ty = y[-i])
  }
  # one timed run for the large sets; below 6,000 rows, where one run's
  # time varies most with the machine, the median of three (after one
  # untimed run), for every model alike
  timed <- function(d, set, model, fit_fun) {
    set.seed(3)
    if (nrow(d$x) < 6000L) {
      t <- time_median({ set.seed(3); fit_fun(d$x, d$y) }, 3L)
      set.seed(3)
      f <- fit_fun(d$x, d$y)
      tp <- time_median(predict(f, d$tx), 3L)
    } else {
      t <- system.time(f <- fit_fun(d$x, d$y))[["elapsed"]]
      tp <- system.time(predict(f, d$tx))[["elapsed"]]
    }
    p <- predict(f, d$tx)
    add(set, model, t, tp, mean(as.character(p) == as.character(d$ty)))
  }
  e <- new.env()
  sets <- list()
  if (!quick) {
    utils::data("LetterRecognition", package = "mlbench", envir = e)
    sets[["letter (26 classes)"]] <- split_data(as.matrix(e$LetterRecognition[, -1]),
                                                e$LetterRecognition$lettr)
    # the low end of the sizes: 5,000 rows, about 135 of a class to train
    set.seed(6)
    few <- sample.int(nrow(e$LetterRecognition), 5000)
    sets[["letter, 5,000 rows"]] <- split_data(as.matrix(e$LetterRecognition[few, -1]),
                                               droplevels(e$LetterRecognition$lettr[few]))
  }
  utils::data("Satellite", package = "mlbench", envir = e)
  sets[["Satellite (6 classes)"]] <- split_data(as.matrix(e$Satellite[, -37]),
                                                e$Satellite$classes)
  set.seed(2)
  g <- factor(rep(letters[1:10], each = 140))
  gx <- matrix(rnorm(1400 * 5), 1400) + outer(as.integer(g), rep(0.6, 5))
  sets[["10 classes of ~100 rows"]] <- split_data(gx, g, frac = 1000 / 1400)
  for (nm in if (!only_prob && !only_smo) names(sets)) {
    d <- sets[[nm]]
    timed(d, nm, "twin ls rbf", function(x, y) twin_svm(x, y, method = "ls", kernel = "rbf"))
    timed(d, nm, "twin qp rbf", function(x, y) twin_svm(x, y, method = "qp", kernel = "rbf"))
    timed(d, nm, "smo rbf", function(x, y) smo_svm(x, y))
    timed(d, nm, "e1071 rbf", function(x, y) e1071::svm(x, y))
  }
  if (!quick) {
    d <- sets[["letter (26 classes)"]]
    n <- nrow(d$x)
    timed(d, "letter (26 classes)", "twin ls shared", function(x, y)
      twin_svm(x, y, method = "ls", kernel = "rbf", basis = 1000 / n))
  }

  # SMO, binary, n = 5000
  if (!only_prob) {
    set.seed(4)
    bx <- matrix(rnorm(7000 * 10), 7000)
    by <- factor(ifelse(bx[, 1] * bx[, 2] + 0.3 * bx[, 3] > 0, "a", "b"))
    b <- split_data(bx, by, frac = 5000 / 7000)
    rounds <- if (only_smo) 5L else 1L
    for (r in seq_len(rounds)) {
      set <- if (only_smo) sprintf("binary, n 5000, round %d", r) else "binary, n 5000"
      timed(b, set, "smo rbf", function(x, y) smo_svm(x, y))
      timed(b, set, "e1071 rbf", function(x, y) e1071::svm(x, y))
    }
  }
  if (only_smo) {
    saveRDS(list(blas = blas_name(), rows = do.call(rbind, rows)), args[[2]])
    quit(save = "no")
  }

  # probability = TRUE beside the plain fit, k classes
  utils::data("Vehicle", package = "mlbench", envir = e)
  prob_sets <- list("10 classes of ~100 rows" = sets[["10 classes of ~100 rows"]],
                    "Vehicle (4 classes)" = split_data(as.matrix(e$Vehicle[, -19]),
                                                       e$Vehicle$Class),
                    "Satellite (6 classes)" = sets[["Satellite (6 classes)"]])
  fits <- list("twin ls rbf" = function(x, y, p) twin_svm(x, y, method = "ls", kernel = "rbf",
                                                         probability = p),
               "twin qp rbf" = function(x, y, p) twin_svm(x, y, method = "qp", kernel = "rbf",
                                                         probability = p),
               "e1071 rbf" = function(x, y, p) e1071::svm(x, y, probability = p))
  for (nm in names(prob_sets)) for (m in names(fits)) {
    d <- prob_sets[[nm]]
    t0 <- time_median(suppressWarnings(fits[[m]](d$x, d$y, FALSE)), 3L)
    t1 <- time_median(suppressWarnings(fits[[m]](d$x, d$y, TRUE)), 3L)
    add(paste(nm, "probability"), m, t1, note = sprintf("plain %.2f s, ratio %.2f", t0, t1 / t0))
  }

  # wide data: p = 5000, n = 200
  if (!only_prob) {
    set.seed(4)
    wx <- matrix(rnorm(200 * 5000), 200)
    wy <- factor(wx[, 1] + wx[, 2] > 0)
    w <- split_data(wx, wy, frac = 0.7)
    timed(w, "wide 140 x 5000", "twin ls linear", function(x, y) twin_svm(x, y, method = "ls"))
    timed(w, "wide 140 x 5000", "twin qp linear", function(x, y) twin_svm(x, y, method = "qp"))
    timed(w, "wide 140 x 5000", "e1071 linear", function(x, y) e1071::svm(x, y, kernel = "linear"))
  }

  # a million rows, basis 500: the fit with its fitted pass against the Gram
  # [K 1]'[K 1] alone, formed by the least-squares routine over the same
  # rows (its two class Grams are the floor of any least-squares fit)
  if (!quick) {
    set.seed(5)
    mx <- matrix(rnorm(1e6 * 10), 1e6)
    my <- factor(ifelse(mx[, 1] + mx[, 2]^2 > 1, "a", "b"))
    bas <- mx[sort(sample.int(1e6, 500)), ]
    floor_s <- system.time(kernel_gram_floor <- crossprod(cbind(kernel_matrix(
      mx[1:1e5, ], bas, "rbf", gamma = 0.1), 1)))[["elapsed"]] * 10
    t_fit <- system.time(twin_svm(mx, my, method = "ls", kernel = "rbf", basis = bas,
                                  scale = FALSE))[["elapsed"]]
    add("1e6 x 10, basis 500", "twin ls rbf", t_fit,
        note = sprintf("Gram floor %.2f s; goal 1.5 x floor + 2 s = %.2f s", floor_s,
                       1.5 * floor_s + 2))
  }
  saveRDS(list(blas = blas_name(), rows = do.call(rbind, rows)), args[[2]])
  quit(save = "no")
}

r_lib <- R.home("lib")
ref_dirs <- c("/usr/lib/x86_64-linux-gnu/blas", "/usr/lib/x86_64-linux-gnu/lapack")
path_env <- function(dirs) paste0("R_LD_LIBRARY_PATH=", paste(c(dirs, r_lib,
                                                                "/usr/lib/x86_64-linux-gnu"),
                                                              collapse = ":"))
configs <- list(reference = path_env(ref_dirs))
ob <- Sys.getenv("KOVRANE_OPENBLAS_DIR")
configs$openblas <- if (nzchar(ob)) path_env(ob) else "KOVRANE_BENCH=1"
# KOVRANE_BENCH_BEFORE names a library holding another build of kovrane: each
# BLAS then times that build ("before") and this one in turn, one child each
libs <- list(after = .libPaths())
before <- Sys.getenv("KOVRANE_BENCH_BEFORE")
if (nzchar(before)) libs <- list(before = c(normalizePath(before), .libPaths()), after = libs$after)
runs <- unlist(lapply(names(configs), function(cfg) lapply(names(libs), function(l)
  list(name = if (length(libs) > 1L) paste(cfg, l) else cfg, blas = cfg, env = configs[[cfg]],
       lib = libs[[l]]))), recursive = FALSE)
out <- list()
for (run in runs) {
  cfg <- run$blas
  file <- tempfile(fileext = ".rds")
  cat("\n==", run$name, "BLAS ==\n")
  system2(file.path(R.home("bin"), "Rscript"), c("bench/defaults.R", "--child", file),
          env = c(run$env, paste0("R_LIBS=", paste(run$lib, collapse = ":"))))
  if (!file.exists(file)) next
  res <- readRDS(file)
  if (cfg == "openblas" && !grepl("openblas", res$blas, ignore.case = TRUE)) {
    message("R's own BLAS is not OpenBLAS: set KOVRANE_OPENBLAS_DIR; its column is left out")
    next
  }
  out[[run$name]] <- res
}
key <- function(r) paste(r$set, r$model, sep = " | ")
base <- out[[1]]$rows
md <- c(sprintf("Defaults beside e1071; load average at the end: %s",
                tryCatch(readLines("/proc/loadavg"), error = function(e) "unknown")), "",
        paste0("| set | model | ", paste(sprintf("%s fit s | %s predict s", names(out), names(out)),
                                        collapse = " | "), " | accuracy | note |"),
        paste0("|---|---|", strrep("--:|--:|", length(out)), "--:|---|"))
for (i in seq_len(nrow(base))) {
  cells <- unlist(lapply(out, function(o) {
    r <- o$rows[key(o$rows) == key(base[i, ]), ]
    if (!nrow(r)) c("", "") else c(sprintf("%.2f", r$fit_s), sprintf("%.2f", r$predict_s))
  }))
  notes <- unlist(lapply(names(out), function(n) {
    r <- out[[n]]$rows[key(out[[n]]$rows) == key(base[i, ]), ]
    if (nrow(r) && nzchar(r$note)) paste0(n, ": ", r$note)
  }))
  md <- c(md, sprintf("| %s | %s | %s | %s | %s |", base$set[i], base$model[i],
                      paste(cells, collapse = " | "),
                      if (is.na(base$accuracy[i])) "" else sprintf("%.3f", base$accuracy[i]),
                      paste(notes, collapse = "; ")))
}
dir.create("build", showWarnings = FALSE)
writeLines(md, file.path("build", if (nzchar(Sys.getenv("KOVRANE_BENCH_PROBABILITY")))
  "bench-probability.md" else if (nzchar(Sys.getenv("KOVRANE_BENCH_SMO")))
  "bench-smo.md" else "bench-defaults.md"))
cat(md, sep = "\n")
