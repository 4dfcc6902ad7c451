# The (combination, fold) tasks under the future plan in force, stopped
# cleanly: after an interrupt or an error in this session no worker goes on
# computing a search nobody waits for, the next future() finds the workers
# free, and no worker outlives the session.
#
# future >= 1.40 interrupts futures (future::cancel() from 1.49), and
# future.apply >= 1.20.0 cancels and interrupts the futures of a
# future_lapply() that ends abnormally; multisession and multicore workers
# are then ended and future starts fresh ones with the next future. What is
# left is done here through future's documented interface alone:
# * workers the search still occupies (a future.apply too old to cancel)
#   belong to a plan that future started: switching the plan to sequential
#   shuts them down (future's documented way, which interrupts running
#   futures) and setting the user's plan again starts fresh workers;
# * a cluster the user made (plan(cluster, workers = cl)) is not touched:
#   future flags or ends its workers it interrupted and cannot restart the
#   nodes of a parallel::makeCluster() cluster, so the user is told what to do.
# Older futures (1.31 to 1.39) cannot interrupt a future: for them alone the
# stop below reaches into future's registry of futures (see "Futures that
# cannot be interrupted").

future_tasks <- function(...) {
  legacy <- !future_interrupts()
  before <- if (legacy) registered_futures()
  pids <- if (legacy) cluster_pids(before)
  finished <- FALSE
  on.exit(if (!finished) suspendInterrupts(
    if (legacy) stop_futures(registered_futures(), before, pids) else free_workers()))
  out <- future.apply::future_lapply(...)
  finished <- TRUE
  out
}

future_interrupts <- function() utils::packageVersion("future") >= "1.40.0"

# After future_lapply() ended abnormally under a future that interrupts.
free_workers <- function() {
  strategy <- future::plan("next")
  users_cluster <- inherits(strategy, "cluster") && !inherits(strategy, "multisession")
  if (users_cluster) {
    warning(paste0("the search was stopped on the plan's cluster, whose workers future may ",
                   "have interrupted, ended or left computing: if the next future fails or ",
                   "waits, make a new cluster ",
                   "(parallelly::makeClusterPSOCK(), whose workers future can restart, or ",
                   "parallel::makeCluster()), then future::plan(future::cluster, workers = )."),
            call. = FALSE)
    return(invisible())
  }
  busy <- tryCatch(future::nbrOfFreeWorkers() < future::nbrOfWorkers(),
                   error = function(e) FALSE)
  if (isTRUE(busy)) {
    old <- future::plan(future::sequential)
    future::plan(old)
  }
  invisible()
}

# Futures that cannot be interrupted ---------------------------------------
# future 1.31 to 1.39 cannot interrupt a future: after an interrupt or an error
# the workers would go on computing, the next future() would wait for them,
# and a busy worker outlives the session. So every future the tasks
# launched is stopped where it runs, through future's and parallel's
# internals (this section alone uses them, and only under those versions):
# * a cluster or multisession worker on this host gets SIGINT, which a PSOCK
#   worker answers by dropping its evaluation and waiting for the next
#   command; a call sent after it proves the worker idle and the connection
#   in step. A worker that does not answer in time is ended, and for
#   multisession the plan's cluster is stopped, so the next future starts
#   fresh workers;
# * a multicore fork is ended and reaped.
# The futures are then forgotten by future's registry, so the next future()
# finds the workers free.

# Seconds a worker has to answer after SIGINT before it is ended.
worker_grace <- 5

future_internal <- function(name) get(name, envir = asNamespace("future"))
parallel_internal <- function(name) get(name, envir = asNamespace("parallel"))

# Every future launched and not yet collected, with its registry's name.
registered_futures <- function() {
  db <- environment(future_internal("FutureRegistry"))$db
  unlist(lapply(names(db), function(where) {
    lapply(db[[where]], function(f) list(where = where, future = f))
  }), recursive = FALSE)
}

# The process ids of the plan's cluster nodes on this host, asked of nodes
# that did not record them (clusters made by parallel rather than
# parallelly) while no future occupies them.
cluster_pids <- function(busy) {
  cl <- plan_cluster()
  if (is.null(cl)) return(NULL)
  pids <- vapply(cl, node_pid, 0)
  ask <- is.na(pids) & vapply(cl, is_local, TRUE)
  if (any(ask) && !length(busy)) {
    got <- tryCatch(unlist(parallel::clusterCall(cl[ask], Sys.getpid)), error = function(e) NULL)
    if (length(got) == sum(ask)) pids[ask] <- got
  }
  list(cluster = cl, pids = pids)
}

# The plan's cluster: the user's (plan(cluster, workers = cl)), or the one
# future keeps for multisession. Read when the tasks stop too: an interrupt
# inside future's launch of the first task (its calls that clear and set the
# worker's globals, made before the future is registered) leaves an answer
# unread on a node no registered future names.
plan_cluster <- function() {
  strategy <- future::plan("next")
  cl <- tryCatch(if (inherits(strategy, "multisession"))
    environment(future_internal("ClusterRegistry"))$cluster
  else eval(formals(strategy)$workers), error = function(e) NULL)
  if (inherits(cl, "cluster")) cl
}

node_pid <- function(node) {
  pid <- node$session_info$process$pid
  if (is.numeric(pid) && length(pid) == 1L) pid else NA_real_
}

is_local <- function(node) {
  host <- node$host
  is.null(host) || isTRUE(attr(host, "localhost")) ||
    host %in% c("localhost", "127.0.0.1", Sys.info()[["nodename"]])
}

stop_futures <- function(now, before, pids) {
  old <- vapply(before, function(e) e$future$uuid[1L], "")
  mine <- vapply(now, function(e) !e$future$uuid[1L] %in% old, TRUE)
  restart <- FALSE
  for (e in now[mine]) {
    f <- e$future
    if (inherits(f, "MulticoreFuture")) stop_fork(f)
    tryCatch(future_internal("FutureRegistry")(e$where, "remove", future = f, earlySignal = FALSE),
             error = function(err) NULL)
  }
  # every node of the plan's cluster that no other future occupies: ours
  # are interrupted, and each is brought back in step (an interrupt can
  # leave an answer unread on any of them)
  cl <- plan_cluster()
  if (is.null(cl)) {
    clusters <- Filter(function(e) inherits(e$future, "ClusterFuture"), now[mine])
    if (length(clusters)) cl <- clusters[[1L]]$future$workers
  }
  node_of <- function(entries) unlist(lapply(entries, function(e) {
    f <- e$future
    # future names its copy of the cluster: the same nodes share connections
    if (inherits(f, "ClusterFuture") && identical(f$workers[[f$node]]$con, cl[[f$node]]$con))
      f$node
  }))
  busy <- node_of(now[mine])
  foreign <- node_of(now[!mine])
  for (i in setdiff(seq_along(cl), foreign)) {
    pid <- node_pid(cl[[i]])
    if (is.na(pid) && !is.null(pids) && i <= length(pids$cluster) &&
        identical(cl[[i]]$con, pids$cluster[[i]]$con))
      pid <- pids$pids[[i]]
    restart <- !sync_node(cl[[i]], if (i %in% busy) pid else NA_real_) || restart
  }
  # a worker that had to be ended leaves a broken cluster: multisession
  # starts a new one with the next future; a user's cluster is the user's
  # to remake (an interrupt that lands while this session writes a call to a
  # worker leaves that call half sent, and the worker cannot be brought back)
  if (restart) {
    if (inherits(future::plan("next"), "multisession"))
      tryCatch(future_internal("ClusterRegistry")("stop"), error = function(err) NULL)
    else if (!is.null(cl))
      warning(paste0("a worker of the plan's cluster did not answer after the interrupt and ",
                     "was ended: make a new cluster for the plan (parallel::makeCluster(), ",
                     "then future::plan(future::cluster, workers = ))."), call. = FALSE)
  }
}

stop_fork <- function(f) {
  pid <- f$job$pid
  if (is.numeric(pid)) {
    tools::pskill(pid, tools::SIGTERM)
    tryCatch(suppressWarnings(parallel::mccollect(f$job, wait = TRUE, timeout = worker_grace)),
             error = function(e) NULL)
  }
}

# SIGINT to a busy node's process (pid), then a call whose answer shows the
# worker idle and in step; answers sent before it are read and dropped. A
# local worker that does not answer in time is ended.
sync_node <- function(node, pid = NA_real_) {
  local <- is_local(node)
  if (!is.na(pid) && local) tools::pskill(pid, tools::SIGINT)
  token <- paste0("kovrane-sync-", Sys.getpid(), "-", stats::runif(1))
  msg <- NULL
  ok <- tryCatch({
    parallel_internal("sendCall")(node, identity, list(token))
    deadline <- Sys.time() + worker_grace
    repeat {
      left <- as.numeric(deadline - Sys.time(), units = "secs")
      if (left <= 0 || !socketSelect(list(node$con), timeout = left)) break
      msg <- parallel_internal("recvData")(node)
      if (identical(msg$value, token)) break
    }
    identical(msg$value, token)
  }, error = function(e) FALSE)
  if (!ok && local) {
    pid <- if (is.na(pid)) node_pid(node) else pid
    if (!is.na(pid)) tools::pskill(pid, tools::SIGKILL)
  }
  ok
}
