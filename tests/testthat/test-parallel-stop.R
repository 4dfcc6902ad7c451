# A search interrupted under a two-worker plan, in a child session
# (parallel-stop-child.R): the interrupt reaches the session, the workers
# stop computing, a new future runs at once, and no worker outlives the
# session. Timings are bounds generous enough for a loaded machine; the
# measured values are in bench/parallel-stop.R.

skip_under_valgrind("the native work runs in child processes")

broken <- paste0("a worker of the plan's cluster did not answer after the interrupt and was ",
                 "ended: make a new cluster for the plan (parallel::makeCluster(), then ",
                 "future::plan(future::cluster, workers = )).")

interrupted_search <- function(plan, search) {
  dir <- tempfile("stop")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  at <- function(name) file.path(dir, name)
  system2(file.path(R.home("bin"), "Rscript"),
          c(test_path("parallel-stop-child.R"), dirname(find.package("kovrane")), plan, dir, search),
          wait = FALSE, stdout = at("log"), stderr = at("log"))
  expect_true(wait_for(function() file.exists(at("started")), 120))
  session <- as.integer(readLines(at("session")))
  workers <- as.integer(readLines(at("pids")))
  on.exit(tools::pskill(c(session, workers), tools::SIGKILL), add = TRUE, after = FALSE)
  # both workers computing their share
  cpu0 <- vapply(workers, proc_cpu, 0)
  expect_true(wait_for(function() all(vapply(workers, proc_cpu, 0) > cpu0 + 0.3), 60))
  tools::pskill(session, tools::SIGINT)
  went_on <- wait_for(function() file.exists(at("next")), 60)
  if (!went_on && plan == "cluster" && any(grepl(broken, readLines(at("log")), fixed = TRUE))) {
    # an interrupt that lands while the session writes a call to a worker
    # of a user's cluster leaves that worker out of step: it is ended, the
    # user is told to remake the cluster, and no process outlives the session
    expect_true(wait_for(function() !any(vapply(c(session, workers), proc_alive, TRUE)), 30))
    return()
  }
  expect_true(went_on, label = paste(plan, search, "went on after the interrupt"))
  if (!went_on) {
    # what the session said, for the record
    cat(readLines(at("log")), sep = "\n")
    return()
  }
  expect_identical(readLines(at("caught"))[1L], "interrupted")
  expect_lt(as.numeric(readLines(at("next"))), 10)
  # idle: a worker's CPU time barely moves (a gone worker counts as idle)
  cpu1 <- vapply(workers, proc_cpu, 0)
  Sys.sleep(1.5)
  expect_true(all(!(vapply(workers, proc_cpu, 0) > cpu1 + 0.5), na.rm = TRUE))
  file.create(at("exit"))
  expect_true(wait_for(function() !any(vapply(c(session, workers), proc_alive, TRUE)), 30))
}

test_that("an interrupted search stops its workers and frees the plan", {
  skip_on_os("windows")
  skip_if_not_installed("parallelly")
  skip_if_not(file.exists("/proc/self/stat"))
  interrupted_search("multisession", "tune")
  # a user's cluster, and cross-validation
  interrupted_search("cluster", "cv")
})

test_that("a worker of a user's cluster left half a call is ended, and the user is told", {
  skip_on_os("windows")
  skip_if_not(file.exists("/proc/self/stat"))
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(try(parallel::stopCluster(cl), silent = TRUE))
  old <- future::plan(future::cluster, workers = cl)
  on.exit(future::plan(old), add = TRUE)
  pids <- kovrane:::cluster_pids(list())
  expect_length(pids$pids, 2L)
  # the first bytes of a call, as an interrupt while writing it leaves them
  call <- serialize(list(type = "EXEC", data = list(fun = identity, args = list(1),
                                                    return = TRUE, tag = NULL)), NULL)
  writeBin(call[1:20], cl[[1L]]$con)
  flush(cl[[1L]]$con)
  expect_warning(kovrane:::stop_futures(list(), list(), pids), broken, fixed = TRUE)
  expect_true(wait_for(function() !proc_alive(pids$pids[[1L]]), 10))
  # the other worker is in step
  expect_identical(parallel::clusterCall(cl[2L], function() 42)[[1L]], 42)
})
