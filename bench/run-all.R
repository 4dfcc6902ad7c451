# `make bench`: every routine against its peers in one table, then the scaling
# study (bench/scaling.R). Each routine runs in a child R process of its own,
# so that its peak memory is its own; inside the child, ours and the peers are
# timed in turn, round after round, and the medians are compared, so the
# ratios come from one process under one load.
#
#   Rscript bench/run-all.R               table, then scaling study
#   Rscript bench/run-all.R --table       table only
#   Rscript bench/run-all.R --case ID OUT child: one routine, results to OUT
#
# Writes build/bench-table-<blas>.md and .rds (<blas>: "reference",
# "openblas", ...), and what bench/scaling.R writes.
source(file.path("bench", "cases.R"))

# Timing rounds after the warm-up: as many as fit in this many seconds, 3 to 7.
round_budget <- as.numeric(Sys.getenv("KOVRANE_BENCH_BUDGET", "25"))

run_case <- function(case) {
  ms <- case$methods
  # The first call of each method is the warm-up and the memory measurement.
  first <- vapply(ms, measure_once, c(time = 0, peak = 0))
  if (isTRUE(case$once))
    return(list(routine = case$routine, problem = case$problem, notes = case$notes,
                methods = names(ms), time = first["time", ], peak = first["peak", ], reps = 1L,
                warmup = FALSE, inputs_mb = case$inputs_mb))
  round_s <- sum(first["time", ])
  # A round longer than half the budget gains nothing from a warm-up: the
  # first call counts as one of three runs.
  slow <- round_s > round_budget / 2
  reps <- if (slow) 2L else as.integer(max(3, min(7, floor(round_budget / max(round_s, 1e-3)))))
  # a method under 50 ms is timed over a batch of calls: the clock ticks in ms
  batch <- mapply(batch_size, ms, first["time", ])
  times <- matrix(NA_real_, reps, length(ms), dimnames = list(NULL, names(ms)))
  for (r in seq_len(reps)) {
    for (j in seq_along(ms)) {
      times[r, j] <- system.time(for (b in seq_len(batch[j])) ms[[j]]())[["elapsed"]] / batch[j]
    }
  }
  if (slow) times <- rbind(first["time", ], times)
  list(routine = case$routine, problem = case$problem, notes = case$notes,
       methods = names(ms), time = apply(times, 2, median), peak = first["peak", ],
       reps = nrow(times), warmup = !slow, inputs_mb = case$inputs_mb)
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 3 && args[[1]] == "--case") {
  res <- run_case(cases[[args[[2]]]]())
  res$memory_kind <- memory_kind()
  saveRDS(res, args[[3]])
  quit(save = "no")
}

# Children run with glibc's mmap threshold fixed at its default 128 KiB: a
# freed large block then goes back to the system instead of staying resident
# for the next method to reuse unseen, so each method's peak is its own.
child_env <- c("MALLOC_MMAP_THRESHOLD_=131072")

run_child <- function(script, id, out) {
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script), "--case", id, shQuote(out)), env = child_env)
  if (status != 0 || !file.exists(out)) stop("benchmark ", id, " failed (status ", status, ")")
  readRDS(out)
}

fmt_s <- function(x) ifelse(is.na(x), "-", ifelse(x < 0.1, sprintf("%.3g", x),
                                                  ifelse(x < 10, sprintf("%.3f", x), sprintf("%.1f", x))))
fmt_mb <- function(x) ifelse(is.na(x), "-", sprintf("%.0f", x))

# One row per (routine, peer): ratio = peer time / our time, above 1 when we
# are faster.
table_rows <- function(results) {
  rows <- lapply(results, function(r) {
    ours <- r$time[[1]]
    peers <- r$methods[-1]
    if (!length(peers)) peers <- NA_character_
    data.frame(routine = r$routine, problem = r$problem, ours = ours,
               peer = peers, peer_s = if (is.na(peers[1])) NA else unname(r$time[peers]),
               ratio = if (is.na(peers[1])) NA else unname(r$time[peers]) / ours,
               ours_mb = r$peak[[1]], peer_mb = if (is.na(peers[1])) NA else unname(r$peak[peers]),
               reps = r$reps, stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

markdown_table <- function(tab) {
  same <- c(FALSE, tab$routine[-1] == tab$routine[-nrow(tab)])
  c("| routine | problem | kovrane s | peer | peer s | peer / kovrane | kovrane peak MB | peer peak MB |",
    "|---|---|--:|---|--:|--:|--:|--:|",
    sprintf("| %s | %s | %s | %s | %s | %s | %s | %s |",
            ifelse(same, "", tab$routine), ifelse(same, "", tab$problem),
            ifelse(same, "", fmt_s(tab$ours)), ifelse(is.na(tab$peer), "-", tab$peer),
            fmt_s(tab$peer_s), ifelse(is.na(tab$ratio), "-", sprintf("%.2f", tab$ratio)),
            ifelse(same, "", fmt_mb(tab$ours_mb)), fmt_mb(tab$peer_mb)))
}

text_table <- function(tab) {
  same <- c(FALSE, tab$routine[-1] == tab$routine[-nrow(tab)])
  line <- function(a, b, c, d, e, f, g, h)
    sprintf("%-28s %-30s %9s  %-23s %9s %7s %9s %8s", a, b, c, d, e, f, g, h)
  c(line("routine", "problem", "kovrane s", "peer", "peer s", "ratio", "ours MB", "peer MB"),
    line(ifelse(same, "", tab$routine), ifelse(same, "", tab$problem),
         ifelse(same, "", fmt_s(tab$ours)), ifelse(is.na(tab$peer), "-", tab$peer),
         fmt_s(tab$peer_s), ifelse(is.na(tab$ratio), "-", sprintf("%.2f", tab$ratio)),
         ifelse(same, "", fmt_mb(tab$ours_mb)), fmt_mb(tab$peer_mb)))
}

# The trainer issues' goals, checked on this run.
goal_lines <- function(results, tag) {
  get_time <- function(id, m) {
    r <- results[[id]]
    if (is.null(r) || !(m %in% r$methods)) NA else r$time[[m]]
  }
  verdict <- function(ok) if (is.na(ok)) "not measured" else if (ok) "met" else "NOT met"
  ours <- function(id) get_time(id, "kovrane")
  k_blas <- ours("kernel") / get_time("kernel", "tcrossprod (bare BLAS)")
  k_kl <- get_time("kernel", "kernlab::kernelMatrix") / ours("kernel")
  twin <- ours("qptsvm_kernel") / get_time("qptsvm_kernel", "e1071::svm")
  ls <- get_time("lstsvm_linear", "base R closed form") / ours("lstsvm_linear")
  ls_r <- results[["lstsvm_linear"]]
  ls_mb <- if (is.null(ls_r)) NA else ls_r$peak[[1]]
  copy_mb <- if (is.null(ls_r)) NA else ls_r$inputs_mb / 2
  smo <- ours("smo") / get_time("smo", "e1071::svm")
  mil <- results[["lstsvm_million"]]
  mil_t <- ours("lstsvm_million")
  mil_floor <- get_time("lstsvm_million", "floor: 10 x crossprod, 1e5 x 501")
  mil_mb <- if (is.null(mil)) NA else mil$peak[[1]]
  c(sprintf("- kernel rbf: kovrane / tcrossprod = %.2f (goal at most 1.3): %s", k_blas,
            verdict(k_blas <= 1.3)),
    sprintf("- kernel rbf: kernlab / kovrane = %.2f (goal at least 1.5): %s", k_kl,
            verdict(k_kl >= 1.5)),
    sprintf("- kernel twin SVM (QP): kovrane / e1071 = %.2f (goal at most 1, under OpenBLAS): %s",
            twin, if (tag == "openblas") verdict(twin <= 1) else
              paste(verdict(twin <= 1), "here; the goal is set for OpenBLAS")),
    sprintf("- linear least-squares twin: base R / kovrane = %.2f (goal at least 2): %s", ls,
            verdict(ls >= 2)),
    sprintf("- linear least-squares twin: peak %.1f MB above the inputs, one input is %.0f MB (goal: no working copy): %s",
            ls_mb, copy_mb, verdict(ls_mb < copy_mb / 2)),
    sprintf("- SMO: kovrane / e1071 = %.2f (goal at most 5): %s", smo, verdict(smo <= 5)),
    sprintf("- kernel rbf: kovrane / tcrossprod = %.2f (goal at most 1.5, under OpenBLAS): %s",
            k_blas, if (tag == "openblas") verdict(k_blas <= 1.5) else
              paste(verdict(k_blas <= 1.5), "here; the goal is set for OpenBLAS")),
    sprintf("- kernel least-squares twin, 1e6 rows: %.1f s against a floor of %.1f s, %.2fx (goal at most 1.5x + 2 s, under OpenBLAS): %s",
            mil_t, mil_floor, mil_t / mil_floor,
            if (tag == "openblas") verdict(mil_t <= 1.5 * mil_floor + 2) else
              paste(verdict(mil_t <= 1.5 * mil_floor + 2), "here; the goal is set for OpenBLAS")),
    sprintf("- kernel least-squares twin, 1e6 rows: peak %.0f MB above what was resident, the data %.0f MB (goal at most 400 MB): %s",
            mil_mb, if (is.null(mil)) NA else mil$inputs_mb, verdict(mil_mb <= 400)))
}

main <- function(args) {
  dir.create("build", showWarnings = FALSE)
  tag <- blas_tag()
  script <- normalizePath(file.path("bench", "run-all.R"))
  header <- c(sprintf("kovrane benchmarks, %s", format(Sys.time(), "%Y-%m-%d %H:%M")),
              blas_line(),
              sprintf("%s, %d cores, R %s; load average at start: %s",
                      Sys.info()[["machine"]], parallel::detectCores(), getRversion(),
                      tryCatch(paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3],
                                     collapse = " "), error = function(e) "?")))
  cat(header, sep = "\n")
  cat("\n")
  results <- list()
  for (id in names(cases)) {
    cat(sprintf("running %s ...\n", id))
    out <- tempfile(fileext = ".rds")
    results[[id]] <- run_child(script, id, out)
    unlink(out)
  }
  tab <- table_rows(results)
  notes <- unique(unlist(lapply(results, `[[`, "notes")))
  mem <- results[[1]]$memory_kind
  routines <- vapply(results, function(r) r$routine, "")
  once <- routines[vapply(results, function(r) r$reps == 1L, TRUE)]
  slow <- setdiff(routines[!vapply(results, `[[`, TRUE, "warmup")], once)
  foot <- c(sprintf("Times: elapsed seconds, median of %s runs after one warm-up (%s: of 3 runs, the first included; %s: one call), a call under 50 ms timed over a batch of calls; ours and the peers in turn in one process per routine; ratio = peer / kovrane (above 1: kovrane faster).",
                    paste(unique(range(c(tab$reps[!tab$routine %in% c(slow, once)], 3))), collapse = " to "),
                    if (length(slow)) paste(slow, collapse = ", ") else "none",
                    if (length(once)) paste(once, collapse = ", ") else "none"),
            sprintf("Peak memory: %s, MB, measured on the warm-up call.", mem),
            if (length(notes)) paste("Skipped:", paste(notes, collapse = "; ")))
  cat("\n"); cat(text_table(tab), sep = "\n"); cat("\n")
  cat(foot, sep = "\n")
  goals <- goal_lines(results, tag)
  cat("\nGoals of the trainer issues under this BLAS:\n"); cat(goals, sep = "\n")
  md <- c(paste0(header[2], "  "), paste0(header[3], "  "), "", markdown_table(tab), "",
          paste0(foot, "  "), "", "Goals:", "", goals)
  writeLines(md, file.path("build", sprintf("bench-table-%s.md", tag)))
  saveRDS(list(header = header, results = results, table = tab),
          file.path("build", sprintf("bench-table-%s.rds", tag)))
  cat(sprintf("\nwrote build/bench-table-%s.md\n", tag))
}

if (!length(args) || args[[1]] == "--table") {
  main(args)
  if (!length(args)) {
    cat("\n")
    source(file.path("bench", "scaling.R"))
  }
}
