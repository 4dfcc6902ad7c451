# Processes seen through /proc (Linux): CPU seconds, whether one lives, and
# a wait with a timeout. Shared with bench/parallel-stop.R.
proc_cpu <- function(pid) {
  stat <- tryCatch(suppressWarnings(readLines(sprintf("/proc/%d/stat", pid), warn = FALSE)),
                   error = function(e) "")
  f <- strsplit(sub(".*\\) ", "", stat), " ")[[1L]]
  if (length(f) < 13L) NA_real_ else sum(as.numeric(f[12:13])) / 100
}

proc_alive <- function(pid) file.exists(sprintf("/proc/%d", pid))

wait_for <- function(cond, timeout) {
  end <- Sys.time() + timeout
  while (!cond() && Sys.time() < end) Sys.sleep(0.05)
  cond()
}
