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

# Rscript on `text`, written as child.R into the folder `dir`, in the
# background with its output into dir/log, after the shell text `env`
# (exports, assignments); returns its pid. The shell records its pid in
# dir/pid, then becomes the child; the file appears by a rename, so it is
# never seen empty.
start_rscript <- function(dir, text, env = "") {
  script <- file.path(dir, "child.R")
  writeLines(text, script)
  pid_file <- file.path(dir, "pid")
  system2("sh", c("-c", shQuote(sprintf(
    "echo $$ > %1$s.new; mv %1$s.new %1$s; %2$s exec %3$s --vanilla %4$s > %5$s 2>&1",
    shQuote(pid_file), env, shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script),
    shQuote(file.path(dir, "log"))))), wait = FALSE)
  if (!wait_for(function() file.exists(pid_file), 30)) return(NA_integer_)
  as.integer(readLines(pid_file))
}
