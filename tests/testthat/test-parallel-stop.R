# A search stopped under a two-worker plan, in a child session
# (parallel-stop-child.R): by an interrupt, which reaches the session, or by
# a worker dying in its task. The workers stop computing, a new future runs
# at once, and no worker outlives the session; under the future in this
# session and under the current future (KOVRANE_CRAN_FUTURE_LIB). Timings are
# bounds generous enough for a loaded machine; the measured values are in
# bench/parallel-stop.R.

skip_under_valgrind("the native work runs in child processes")

broken <- paste0("a worker of the plan's cluster did not answer after the interrupt and was ",
                 "ended: make a new cluster for the plan (parallel::makeCluster(), then ",
                 "future::plan(future::cluster, workers = )).")

# The current future (which interrupts futures, from 1.40) from the library in
# KOVRANE_CRAN_FUTURE_LIB (make cran-future installs it in build/cranfuture),
# or "" for the future of this session's libraries.
cran_future_lib <- function() {
  lib <- Sys.getenv("KOVRANE_CRAN_FUTURE_LIB")
  if (!nzchar(lib) || !file.exists(file.path(lib, "future", "DESCRIPTION")))
    skip("KOVRANE_CRAN_FUTURE_LIB does not name a library holding future")
  normalizePath(lib)
}

users_cluster <- paste0("the search was stopped on the plan's cluster, whose workers future may ",
                        "have interrupted, ended or left computing: if the next future fails or ",
                        "waits, make a new cluster ",
                        "(parallelly::makeClusterPSOCK(), whose workers future can restart, or ",
                        "parallel::makeCluster()), then future::plan(future::cluster, workers = ).")

# A search under a two-worker plan in a child session, stopped by SIGINT to
# the session or, for the search "crash", by a worker dying in its task.
stopped_search <- function(plan, search, future_lib = "") {
  dir <- tempfile("stop")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  at <- function(name) file.path(dir, name)
  system2(file.path(R.home("bin"), "Rscript"),
          c(test_path("parallel-stop-child.R"), dirname(find.package("kovrane")), plan, dir, search,
            shQuote(future_lib)),
          wait = FALSE, stdout = at("log"), stderr = at("log"))
  expect_true(wait_for(function() file.exists(at("started")), 120))
  session <- as.integer(readLines(at("session")))
  workers <- as.integer(readLines(at("pids")))
  on.exit(tools::pskill(c(session, workers), tools::SIGKILL), add = TRUE, after = FALSE)
  interrupts <- package_version(readLines(at("versions"))[1L]) >= "1.40.0"
  if (nzchar(future_lib)) expect_true(interrupts)
  # both workers computing their share
  cpu0 <- vapply(workers, proc_cpu, 0)
  expect_true(wait_for(function() all(vapply(workers, proc_cpu, 0) > cpu0 + 0.3), 60))
  if (search == "crash") file.create(at("crash")) else tools::pskill(session, tools::SIGINT)
  went_on <- wait_for(function() file.exists(at("next")) || file.exists(at("failed")), 60)
  log <- function() readLines(at("log"))
  if (plan == "cluster" && any(grepl(broken, log(), fixed = TRUE))) {
    # an interrupt that lands while the session writes a call to a worker
    # of a user's cluster, or reads its answer, leaves that worker out of
    # step: it is ended, the user is told to remake the cluster (the next
    # future on it fails or waits), and no process outlives the session
    file.create(at("exit"))
    expect_true(wait_for(function() !any(vapply(c(session, workers), proc_alive, TRUE)), 30))
    return()
  }
  expect_true(went_on, label = paste(plan, search, "went on after the stop"))
  if (!went_on) {
    # what the session said, for the record
    cat(log(), sep = "\n")
    return()
  }
  caught <- readLines(at("caught"))[1L]
  if (search == "crash") {
    expect_match(caught, "^error .*FutureError")
  } else if (interrupts) {
    # future turns the interrupt into its FutureInterruptError
    expect_true(caught %in% "interrupted" || grepl("^error FutureInterruptError", caught),
                label = caught)
  } else {
    expect_identical(caught, "interrupted")
  }
  if (interrupts && plan == "cluster" && grepl("FutureInterruptError", caught)) {
    # the user's cluster is the user's: future may have ended its workers (an
    # interrupt that lands between two searches stops no worker, and says so not)
    expect_true(wait_for(function() any(grepl(users_cluster, log(), fixed = TRUE)), 10))
  }
  if (file.exists(at("failed"))) {
    # only a user's parallel::makeCluster() node that future cannot restart
    ok <- interrupts && plan == "cluster"
    if (!ok) cat(log(), sep = "\n")
    expect_true(ok, label = readLines(at("failed"))[1L])
  } else {
    expect_lt(as.numeric(readLines(at("next"))), 10)
  }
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
  stopped_search("multisession", "tune")
  # a user's cluster, and cross-validation
  stopped_search("cluster", "cv")
})

test_that("an interrupted fit from data chunks stops its workers and frees the plan", {
  skip_on_os("windows")
  skip_if_not(file.exists("/proc/self/stat"))
  stopped_search("multisession", "chunks")
  stopped_search("multisession", "chunks", cran_future_lib())
})

test_that("a search whose worker dies stops the other worker and frees the plan", {
  skip_on_os("windows")
  skip_if_not_installed("parallelly")
  skip_if_not(file.exists("/proc/self/stat"))
  stopped_search("multisession", "crash")
})

test_that("under the current future, a stopped search frees the plan through future's cancel()", {
  skip_on_os("windows")
  skip_if_not(file.exists("/proc/self/stat"))
  lib <- cran_future_lib()
  stopped_search("multisession", "tune", lib)
  stopped_search("cluster", "cv", lib)
  stopped_search("multisession", "crash", lib)
  # a future.apply too old to cancel its futures (this session's, when it is
  # one) beside the current future: the plan's workers are shut down by
  # switching the plan
  skip_if_not(utils::packageVersion("future.apply") < "1.20.0")
  only <- tempfile("future-only")
  dir.create(only)
  on.exit(unlink(only, recursive = TRUE))
  chain <- setdiff(list.files(lib), "future.apply")
  expect_true(all(file.symlink(file.path(lib, chain), file.path(only, chain))))
  stopped_search("multisession", "tune", only)
})

test_that("a worker of a user's cluster left half a call is ended, and the user is told", {
  skip_on_os("windows")
  skip_if(kovrane:::future_interrupts(), "future interrupts its futures itself")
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

test_that("an answer left unread on a multisession worker before any task was registered is drained", {
  skip_on_os("windows")
  skip_if(kovrane:::future_interrupts(), "future interrupts its futures itself")
  skip_if_not_installed("parallelly")
  old <- future::plan(future::multisession, workers = 2L)
  on.exit(future::plan(old))
  pids <- unlist(future::value(lapply(1:2, function(i) future::future(Sys.getpid()))))
  # future clears and sets a worker's globals by calls it answers before
  # the future is registered: an interrupt between the call and its answer
  # leaves the answer unread, with no registered future naming the node
  cl <- kovrane:::plan_cluster()
  expect_s3_class(cl, "cluster")
  for (node in cl) parallel:::sendCall(node, function() NULL, list())
  kovrane:::stop_futures(list(), list(), kovrane:::cluster_pids(list()))
  again <- unlist(future::value(lapply(1:2, function(i) future::future(Sys.getpid()))))
  # the same workers, in step
  expect_setequal(again, pids)
})
