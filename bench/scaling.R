# Scaling study: training time against n for each trainer and the kernel
# matrix, ours and the peers, one child R process per trainer, drawn log-log.
#
#   Rscript bench/scaling.R                 measure under the BLAS in use, then draw
#   Rscript bench/scaling.R --plot          draw again from build/bench-scaling-*.rds
#   Rscript bench/scaling.R --child ID OUT  child: one trainer, results to OUT
#
# A series stops growing when its next size is predicted (from the slope of
# its last two points) to take more than KOVRANE_BENCH_CAP seconds (default
# 15) or the problem would need more than 4 GB; the stops are printed.
# Writes build/bench-scaling-<blas>.rds and build/bench-scaling.png,
# which overlays every BLAS measured so far (solid OpenBLAS, dashed reference).
source(file.path("bench", "cases.R"))

scaling_cap <- as.numeric(Sys.getenv("KOVRANE_BENCH_CAP", "15"))
memory_cap <- 4 * 2^30

grid <- c(1000, 2000, 5000, 10000, 20000)
trainers <- list(
  kernel = list(title = "kernel matrix, rbf, n x n, 50 cols", grid = grid, slope = 2),
  qptsvm_kernel = list(title = "twin SVM, kernel QP, basis n/10", grid = grid, slope = 3),
  lstsvm_kernel = list(title = "least-squares twin, kernel, basis n/10", grid = grid, slope = 3),
  lstsvm_linear = list(title = "least-squares twin, linear, 50 cols",
                       grid = c(grid, 5e4, 1e5, 2e5), slope = 1),
  smo = list(title = "SMO, rbf, 10 cols", grid = grid, slope = 2)
)

# n is the total sample count; the linear least-squares case takes rows per class.
scaling_case <- function(id, n) {
  if (id == "lstsvm_linear") cases[[id]](n / 2) else cases[[id]](n)
}

# Seconds of one fit: a warm-up, then, when that took under half a second,
# the median of 5 timings, each of enough fits to span about 50 ms (the
# clock ticks in milliseconds); else the warm-up's own time.
time_fit <- function(f) {
  t1 <- system.time(f())[["elapsed"]]
  if (t1 >= 0.5) return(c(t1, 1))
  k <- batch_size(f, t1)
  one <- function(i) system.time(for (j in seq_len(k)) f())[["elapsed"]] / k
  c(median(vapply(1:5, one, 0)), 5 * k)
}

run_trainer <- function(id) {
  spec <- trainers[[id]]
  rows <- list(); notes <- character(); stopped <- character()
  for (k in seq_along(spec$grid)) {
    n <- spec$grid[k]
    if (memory_need[[id]](n) > memory_cap) {
      notes <- c(notes, sprintf("n = %s left out: about %.1f GB", format(n, big.mark = ","),
                                gb(memory_need[[id]](n))))
      break
    }
    case <- scaling_case(id, n)
    if (k == 1) notes <- c(notes, case$notes)
    for (m in setdiff(names(case$methods), stopped)) {
      t <- time_fit(case$methods[[m]])
      rows[[length(rows) + 1]] <- data.frame(trainer = id, method = m, n = n, seconds = t[1],
                                             runs = t[2], stringsAsFactors = FALSE)
      mine <- do.call(rbind, rows)
      mine <- mine[mine$method == m, ]
      slope <- spec$slope
      if (nrow(mine) >= 2) {
        j <- nrow(mine) - 1:0
        slope <- diff(log(pmax(mine$seconds[j], 1e-4))) / diff(log(mine$n[j]))
        slope <- min(3, max(1, slope))
      }
      if (k < length(spec$grid)) {
        nxt <- spec$grid[k + 1]
        pred <- t[1] * (nxt / n)^slope
        if (pred > scaling_cap) {
          stopped <- c(stopped, m)
          notes <- c(notes, sprintf("%s stopped after n = %s (%.1f s; n = %s predicted %.0f s)",
                                    m, format(n, big.mark = ","), t[1],
                                    format(nxt, big.mark = ","), pred))
        }
      }
    }
    rm(case); invisible(gc())
  }
  list(data = do.call(rbind, rows), notes = notes)
}

method_colour <- function(m) {
  ifelse(m == "kovrane", "black",
  ifelse(grepl("^tcrossprod", m), "grey45",
  ifelse(grepl("^base R", m), "dodgerblue3",
  ifelse(grepl("^kernlab", m), "darkorange2",
  ifelse(grepl("^e1071", m), "firebrick3", "darkgreen")))))
}
blas_lty <- function(tag) ifelse(tag == "openblas", 1, ifelse(tag == "reference", 2, 3))

draw <- function(runs, file) {
  png(file, width = 1500, height = 950, res = 120)
  # the settings go with the device: restoring them after dev.off() would
  # open a default device (an Rplots.pdf) just to set them
  on.exit(dev.off())
  par(mfrow = c(2, 3), mar = c(4, 4.2, 2.5, 1), mgp = c(2.4, 0.8, 0), las = 1)
  all <- do.call(rbind, lapply(names(runs), function(tag) cbind(runs[[tag]]$data, blas = tag)))
  for (id in names(trainers)) {
    d <- all[all$trainer == id, ]
    if (!nrow(d)) { plot.new(); title(trainers[[id]]$title); next }
    d$seconds <- pmax(d$seconds, 1e-4)
    plot(range(d$n), range(d$seconds), log = "xy", type = "n", xlab = "n (training samples)",
         ylab = "seconds", main = trainers[[id]]$title, cex.main = 1, xaxt = "n", yaxt = "n")
    ticks <- sort(unique(d$n))
    axis(1, at = ticks, labels = ifelse(ticks >= 1000, paste0(ticks / 1000, "k"), ticks))
    yt <- axTicks(2)
    axis(2, at = yt, labels = vapply(yt, format, "", scientific = FALSE, drop0trailing = TRUE))
    # guide: the expected growth, through our largest point (the least noisy)
    o <- d[d$method == "kovrane", ]
    o <- o[order(o$blas != "openblas", -o$n), ][1, ]
    s <- trainers[[id]]$slope
    xs <- range(d$n)
    lines(xs, o$seconds * (xs / o$n)^s, col = "grey70", lty = 3, lwd = 2)
    text(xs[2], o$seconds * (xs[2] / o$n)^s, bquote(n^.(s)), pos = 2, col = "grey50", cex = 0.9)
    methods <- unique(d$method)
    for (tag in unique(d$blas)) for (m in methods) {
      dm <- d[d$blas == tag & d$method == m, ]
      if (!nrow(dm)) next
      dm <- dm[order(dm$n), ]
      lines(dm$n, dm$seconds, col = method_colour(m), lty = blas_lty(tag),
            lwd = if (m == "kovrane") 2.5 else 1.6, type = "o", pch = 16, cex = 0.9)
    }
  }
  plot.new()
  tags <- names(runs)
  families <- c("kovrane", "tcrossprod (bare BLAS)",
                "base R (formula, closed form, + quadprog)", "kernlab (kernelMatrix, ksvm)",
                "e1071::svm")
  legend("topleft", title = "method (colour)", legend = families,
         col = method_colour(c("kovrane", "tcrossprod", "base R", "kernlab", "e1071")),
         lwd = c(2.5, rep(1.6, 4)), pch = 16, bty = "n", cex = 0.9)
  legend(0, 0.6, title = "BLAS (line type)", legend = vapply(runs, `[[`, "", "label"),
         lty = blas_lty(tags), lwd = 2, bty = "n", cex = 0.9)
  text(0, 0.3, adj = c(0, 1), cex = 0.85, paste(
    "Dotted grey: the expected growth, through our largest point.",
    sprintf("A series ends where its next size was predicted above %g s", runs[[1]]$cap),
    "or 4 GB (the stops are listed by make bench).",
    "Elapsed seconds per fit: under 0.5 s the median of 5 timings, else one fit.", sep = "\n"))
}

scaling_main <- function() {
  dir.create("build", showWarnings = FALSE)
  tag <- blas_tag()
  script <- normalizePath(file.path("bench", "scaling.R"))
  cat("scaling study,", blas_line(), "\n")
  data <- list(); notes <- character()
  for (id in names(trainers)) {
    cat(sprintf("scaling %s ...\n", id))
    out <- tempfile(fileext = ".rds")
    status <- system2(file.path(R.home("bin"), "Rscript"),
                      c(shQuote(script), "--child", id, shQuote(out)))
    if (status != 0 || !file.exists(out)) stop("scaling ", id, " failed (status ", status, ")")
    r <- readRDS(out); unlink(out)
    data[[id]] <- r$data
    notes <- c(notes, if (length(r$notes)) paste0(id, ": ", r$notes))
  }
  data <- do.call(rbind, data)
  rownames(data) <- NULL
  res <- list(blas = blas_line(), tag = tag, data = data, notes = notes, cap = scaling_cap,
              label = sprintf("%s (%s)", tag, basename(if (tag == "openblas") La_library()
                                                       else sessionInfo()$BLAS)))
  saveRDS(res, file.path("build", sprintf("bench-scaling-%s.rds", tag)))
  wide <- reshape(data[, c("trainer", "n", "method", "seconds")], idvar = c("trainer", "n"),
                  timevar = "method", direction = "wide")
  names(wide) <- sub("^seconds\\.", "", names(wide))
  op <- options(width = 200); on.exit(options(op))
  cat("\nseconds per fit (", tag, "):\n", sep = "")
  for (id in unique(wide$trainer)) {
    w <- wide[wide$trainer == id, ]
    w <- w[, colSums(!is.na(w)) > 0, drop = FALSE]
    print(w, row.names = FALSE, digits = 3)
  }
  if (length(notes)) cat("\n", paste(notes, collapse = "\n"), "\n", sep = "")
  scaling_plot()
}

scaling_plot <- function() {
  files <- Sys.glob(file.path("build", "bench-scaling-*.rds"))
  runs <- lapply(files, readRDS)
  names(runs) <- vapply(runs, `[[`, "", "tag")
  runs <- runs[order(names(runs) != "openblas")]
  draw(runs, file.path("build", "bench-scaling.png"))
  cat("wrote build/bench-scaling.png from", paste(basename(files), collapse = ", "), "\n")
}

local({
  args <- commandArgs(trailingOnly = TRUE)
  if (length(args) == 3 && args[[1]] == "--child") {
    saveRDS(run_trainer(args[[2]]), args[[3]])
    quit(save = "no")
  } else if (length(args) && args[[1]] == "--plot") {
    scaling_plot()
  } else {
    scaling_main()
  }
})
