# A two-worker search interrupted under each plan: seconds from SIGINT to
# the interrupt caught in the session, seconds for the next future to
# resolve, the workers' CPU seconds in the second before the stop and in the
# 2 s after it, and the worker processes left once the session has ended.
# Linux only. A second argument names a library holding another future (and
# its chain) to run the sessions under, e.g. build/cranfuture (make cran-future).
#   Rscript bench/parallel-stop.R [build/lib] [future library]
args <- commandArgs(trailingOnly = TRUE)
lib <- normalizePath(c(args, "build/lib")[1L])
future_lib <- if (length(args) > 1L) normalizePath(args[2L]) else ""
child <- normalizePath("tests/testthat/parallel-stop-child.R")

source("tests/testthat/helper-processes.R")
children_of <- function(pid) {
  stats <- Sys.glob("/proc/[0-9]*/stat")
  ppid <- vapply(stats, function(s) {
    f <- tryCatch(strsplit(sub(".*\\) ", "", suppressWarnings(readLines(s, warn = FALSE))), " ")[[1L]],
                  error = function(e) NA)
    as.integer(f[2L])
  }, 0L)
  as.integer(basename(dirname(stats[which(ppid == pid)])))
}
run <- function(plan, search = "tune", warmup = 4) {
  dir <- tempfile("stop")
  dir.create(dir)
  proc <- parallel::mcparallel(system2(file.path(R.home("bin"), "Rscript"),
                                       c(child, lib, plan, dir, search, shQuote(future_lib))))
  wait_for(function() file.exists(file.path(dir, "started")), 120)
  Sys.sleep(warmup)
  session <- as.integer(readLines(file.path(dir, "session")))
  workers <- as.integer(readLines(file.path(dir, "pids")))
  if (plan == "multicore") workers <- children_of(session)
  if (plan == "sequential") workers <- integer()
  busy <- vapply(workers, proc_cpu, 0)
  Sys.sleep(1)
  cpu0 <- vapply(workers, proc_cpu, 0)
  sent <- as.numeric(Sys.time())
  tools::pskill(session, tools::SIGINT)
  wait_for(function() file.exists(file.path(dir, "next")) || file.exists(file.path(dir, "failed")), 120)
  # under future >= 1.40 a user's cluster without interrupts = TRUE is left
  # to finish its share: the session waits for it
  caught <- if (file.exists(file.path(dir, "caught"))) readLines(file.path(dir, "caught")) else
    c("no return within 120 s", NA)
  after <- vapply(workers, proc_cpu, 0)
  Sys.sleep(2)
  idle <- vapply(workers, proc_cpu, 0) - after
  file.create(file.path(dir, "exit"))
  if (is.na(caught[2L])) tools::pskill(c(session, workers), tools::SIGKILL)
  parallel::mccollect(proc)
  wait_for(function() !any(vapply(workers, proc_alive, TRUE)), 10)
  data.frame(plan = plan, search = search, future = readLines(file.path(dir, "versions"))[1L],
             outcome = sub("^(error [^ ]+).*", "\\1", caught[1L]),
             worker_cpu_1s_before = round(sum(cpu0 - busy, na.rm = TRUE), 2),
             to_caught_s = round(as.numeric(caught[2L]) - sent, 3),
             next_future_s = if (file.exists(file.path(dir, "next")))
               round(as.numeric(readLines(file.path(dir, "next"))), 3) else NA_real_,
             worker_cpu_after_2s = round(sum(idle, na.rm = TRUE), 2),
             left_after_exit = sum(vapply(workers, proc_alive, TRUE)))
}

plans <- c("multisession", "cluster", "multicore", "sequential")
res <- do.call(rbind, c(lapply(plans, run), list(run("multisession", "cv"))))
print(res, row.names = FALSE)
