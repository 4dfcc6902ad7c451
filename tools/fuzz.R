# Argument fuzzer for the .Call routines: those of fixed arguments (the six)
# and those of one job (a named list).
#
#   Rscript tools/fuzz.R [--calls N] [--seed S] [--lib DIR] [--timeout SECONDS]
#                        [--valgrind "valgrind OPTIONS --log-file=FILE"]
#
# Each call is a valid call of one routine (taken in turn) with a few arguments
# replaced by odd values. A job routine's valid calls are the jobs that the
# package itself makes in a few small fits (recorded as they pass its
# wrappers); a few of a job's fields are replaced by values of the same kind
# and another size, sign or finiteness, by any odd value, or removed. The calls run in a child R process, so that a crash
# is seen rather than suffered. The run fails when the child dies or hangs, when
# an error comes without a message, when a routine other than the SMO trainer
# moves R's random seed, when a result does not have its documented shape, or
# when R's random-number scope is left open. Every call is rebuilt from the seed
# and its number alone, so the call that killed R can be shown afterwards.
#
# Output: one line per fault, then "fuzz: N calls made, R returned, E raised errors".

opts <- list(calls = 1000L, seed = 1L, lib = "", timeout = 0, child = FALSE, log = "",
             valgrind = "")
local({
  a <- commandArgs(trailingOnly = TRUE)
  i <- 1L
  while (i <= length(a)) {
    key <- sub("^--", "", a[[i]])
    if (!key %in% names(opts)) stop("unknown option ", a[[i]])
    if (is.logical(opts[[key]])) {
      opts[[key]] <<- TRUE
    } else {
      opts[[key]] <<- switch(class(opts[[key]]), integer = as.integer(a[[i + 1L]]),
                             numeric = as.numeric(a[[i + 1L]]), a[[i + 1L]])
      i <- i + 1L
    }
    i <- i + 1L
  }
})

# This script's own path; under valgrind the child runs as R -f.
script_path <- function() {
  a <- commandArgs()
  f <- sub("^--file=", "", grep("^--file=", a, value = TRUE))
  if (!length(f)) f <- a[which(a == "-f") + 1L]
  normalizePath(f[[1]])
}
# The routines' parameters, as the tests name them.
source(file.path(dirname(script_path()), "..", "tests", "testthat", "helper-kovrane.R"))
# the routines of one job: the four of the training engine and the least
# squares of row chunks
jobbed <- c(job_routines, "blocks_cpp")
routines <- c(names(routine_args), jobbed)
params <- routine_args
result_names <- list(
  smo_cpp = c("alpha", "b", "support_indices", "support_vectors", "support_alpha",
              "support_y", "iterations"),
  qptsvm_linear_cpp = c("w1", "b1", "w2", "b2", "norm1", "norm2", "dual1", "dual2"),
  qptsvm_kernel_cpp = c("u1", "b1", "u2", "b2", "norm1", "norm2", "dual1", "dual2"),
  lstsvm_linear_cpp = c("w1", "b1", "w2", "b2", "norm1", "norm2"),
  lstsvm_kernel_cpp = c("u1", "b1", "u2", "b2", "norm1", "norm2")
)
# a weighted routine returns what its unweighted routine returns
# the routines that draw from R's random-number stream
draws <- c("smo_cpp", "smo_train_cpp")

# The jobs that the package's wrappers hand to the job routines in small fits
# of each kind (classes and regression, both twin methods, SMO, kernels,
# weights, per-pair bases, probabilities, predictions), by routine.
record_jobs <- function() {
  suppressPackageStartupMessages(library(kovrane))
  ns <- asNamespace("kovrane")
  seen <- new.env()
  seen$jobs <- list()
  wrappers <- c(native_twin_train = "twin_train_cpp", native_smo_train = "smo_train_cpp",
                native_values = "values_cpp", native_fold_scores = "fold_scores_cpp",
                native_regress = "", native_blocks = "blocks_cpp")
  store <- function(r, job) {
    if (!nzchar(r)) r <- if (identical(job$method, "smo")) "smo_train_cpp" else "twin_train_cpp"
    seen$jobs[[r]] <- c(seen$jobs[[r]], list(job))
  }
  for (w in names(wrappers))
    suppressMessages(trace(w, exit = bquote(.(store)(.(wrappers[[w]]), job)), where = ns,
                           print = FALSE))
  on.exit(for (w in names(wrappers)) suppressMessages(untrace(w, where = ns)))
  set.seed(1)
  three <- iris[c(1:12, 51:62, 101:112), ]
  two <- droplevels(iris[c(51:66, 101:116), ])
  w <- rep(c(1, 2, 0.5), length.out = nrow(three))
  cars <- mtcars[1:20, ]
  quietly <- function(e) suppressWarnings(tryCatch(e, error = function(err) NULL))
  for (method in c("ls", "qp")) for (kernel in c("linear", "rbf", "poly")) {
    f <- quietly(twin_svm(Species ~ ., three, method = method, kernel = kernel,
                          probability = TRUE))
    if (!is.null(f)) quietly(predict(f, three, type = "prob"))
    quietly(predict(quietly(twin_svm(Species ~ ., two, method = method, kernel = kernel,
                                     weights = w[seq_len(nrow(two))])), two))
    quietly(twin_svm(Species ~ ., three, method = method, kernel = kernel, weights = w,
                     multiclass = "ovr"))
    r <- quietly(twin_svm(mpg ~ ., cars, method = method, kernel = kernel))
    if (!is.null(r)) quietly(predict(r, cars))
  }
  quietly(predict(quietly(twin_svm(Species ~ ., three, kernel = "rbf", basis = 6)), three))
  s <- quietly(smo_svm(Species ~ ., two, probability = TRUE, weights = w[seq_len(nrow(two))]))
  if (!is.null(s)) quietly(predict(s, two, type = "prob"))
  r <- quietly(smo_svm(mpg ~ ., cars))
  if (!is.null(r)) quietly(predict(r, cars))
  # fits from row chunks: classes (linear; rbf over a drawn basis, weighted,
  # one-vs-rest) and regression
  parts <- split(three, rep(1:3, length.out = nrow(three)))
  quietly(twin_svm(Species ~ ., data_chunks(parts), method = "ls"))
  three$w <- w
  quietly(twin_svm(Species ~ . - w, data_chunks(split(three, rep(1:3, length.out = nrow(three)))),
                   method = "ls", kernel = "rbf", basis = 8, weights = w, multiclass = "ovr"))
  quietly(twin_svm(mpg ~ ., data_chunks(split(cars, rep(1:2, 10))), method = "ls",
                   kernel = "rbf", basis = 6))
  quietly(twin_svm(mpg ~ ., data_chunks(split(cars, rep(1:2, 10))), method = "ls"))
  seen$jobs
}

# A value of the same kind as a job's field v, of another size, sign or
# finiteness. Iteration counts stay small: a job's sweeps are its own.
odd_field <- function(v) {
  if (is.list(v))
    return(sample(list(list(), v[1L], lapply(v, function(m) m[0L, , drop = FALSE]),
                       c(v, list(v[[1L]][, -1L, drop = FALSE])), rev(v)), 1L)[[1L]])
  if (is.matrix(v) && is.double(v))
    return(sample(list(matrix(0, 0, 0), v[0L, , drop = FALSE], v[, 0L, drop = FALSE],
                       v[-1L, , drop = FALSE], cbind(v, 1), rbind(v, v),
                       replace(v, sample(length(v), min(length(v), 2L)), NaN), v * 1e300, -v),
                  1L)[[1L]])
  if (is.double(v) && length(v) == 1L)
    return(sample(c(NaN, Inf, -Inf, -1, 0, 1e308, 5e-324, 2^31, 10 * v), 1L))
  if (is.double(v))
    return(sample(list(double(), v[-1L], c(v, v), replace(v, 1L, NaN), -v, v + 0.5,
                       rep(1e308, length(v)), rep(0, length(v)), v + length(v)), 1L)[[1L]])
  if (is.integer(v)) return(sample(c(-1L, 0L, 1L, 2L, 3L, 50L, NA_integer_), 1L))
  if (is.character(v))
    return(sample(c("", "other", "linear", "rbf", "poly", "qp", "ls", "smo", "classify",
                    "regress", "kernel", "span", "votes", "scores", "fit", "planes"), 1L))
  sample(list(TRUE, FALSE, NA), 1L)[[1L]]
}

# The odd values. None is large: the trainers form n x n matrices, and an
# iteration count can only come out huge from a value chosen for it, which
# none of these is (2^31 and beyond become NA, the most negative integer).
odd_values <- list(
  NULL, list(), list(1), list(1, "a"), data.frame(a = 1:2, b = c(0.5, 1)), data.frame(),
  factor(c("a", "b")), factor("rbf"), "a", c("rbf", "linear"), "", character(0),
  NA_character_, 1 + 2i, complex(0), c(1 + 0i, -1 + 0i), matrix(c(1i, 2, 3, 4i), 2),
  as.raw(1), raw(0), matrix(as.raw(1:6), 3), numeric(0), integer(0), logical(0), NA,
  NA_real_, NA_integer_, NaN, Inf, -Inf, 1e308, -1e308, 2^31, -2^31, 2^31 + 0.5, 1e-308,
  5e-324, 0, -1, -1L, 0L, TRUE, FALSE, 2.9, c(1, 2), c(1, -1, 1),
  array(1, c(2, 2, 2)), array(numeric(0), c(0, 2, 2)), matrix(numeric(0), 0, 0),
  matrix(numeric(0), 0, 2), matrix(numeric(0), 3, 0), matrix(1:6, 3), matrix(1:6, 2),
  matrix(c(TRUE, FALSE, NA, TRUE), 2), matrix(c(NA, NaN, Inf, -Inf, 1, 0), 3),
  matrix(1e308, 3, 2), matrix(-1e308, 2, 2), matrix(c(1, 0, 0, 1), 2, dimnames = list(c("a", "b"), NULL)),
  structure(1:4, dim = c(2L, 2L), class = "foo"), matrix(list(1, 2, 3, 4), 2),
  matrix("1", 2, 2), sum, globalenv(), quote(x), y ~ x, 1:3
)

describe_value <- function(v) {
  s <- paste(deparse(v, width.cutoff = 60L, nlines = 2L), collapse = " ")
  if (nchar(s) > 80L) paste0(substr(s, 1L, 77L), "...") else s
}

# The call numbered i: routine, arguments, names of the replaced arguments and
# the way warnings are treated (0 as usual, 2 as errors, -1 an exiting handler).
make_call <- function(i, seed, jobs) {
  set.seed((seed * 1000003 + i) %% 2147483647)
  name <- routines[[(i - 1L) %% length(routines) + 1L]]
  if (name %in% jobbed) return(make_job_call(name, jobs))
  p <- sample(0:3, 1L)
  sizes <- sample(0:5, 3L, replace = TRUE)
  sample_mat <- function(n) matrix(round(rnorm(n * p), 2), n, p)
  kernel <- sample(c("linear", "rbf", "poly"), 1L)
  valid <- list(
    X = sample_mat(sizes[[1]]), Y = sample_mat(sizes[[2]]), A = sample_mat(sizes[[1]]),
    B = sample_mat(sizes[[2]]) + 1, basis = sample_mat(sizes[[3]]),
    y = sample(c(-1, 1), sizes[[1]], replace = TRUE), kernel = kernel,
    gamma = runif(1L, 0.1, 2), degree = sample(0:4, 1L), coef0 = sample(c(0, 1), 1L),
    C = sample(c(0.5, 1, 10), 1L), tol = 10^-sample(2:6, 1L), max_passes = sample(1:3, 1L),
    max_iter = sample(0:20, 1L), c1 = sample(c(0.1, 1, 10), 1L), c2 = sample(c(0.1, 1, 10), 1L),
    eps = sample(c(0, 1e-8, 1e-4, 1), 1L),
    s = sample(c(0, 0.5, 1, 2), sizes[[1]], replace = TRUE),
    sA = sample(c(0, 0.5, 1, 2), sizes[[1]], replace = TRUE),
    sB = sample(c(0, 0.5, 1, 2), sizes[[2]], replace = TRUE)
  )
  args <- valid[params[[name]]]
  k <- sample(c(0L, 1L, 1L, 2L, 2L, 3L), 1L)
  replaced <- sample(names(args), k)
  for (a in replaced) args[a] <- list(odd_values[[sample.int(length(odd_values), 1L)]])
  warn <- sample(c(0L, 2L, -1L), 1L, prob = c(0.9, 0.05, 0.05))
  list(name = name, args = args, replaced = replaced, warn = warn)
}

# A job routine's call: a recorded job with k of its fields replaced by odd
# values of their kind (or any odd value), some of them removed.
make_job_call <- function(name, jobs) {
  pool <- jobs[[name]]
  job <- pool[[sample.int(length(pool), 1L)]]
  k <- sample(c(1L, 1L, 2L, 2L, 3L), 1L)
  replaced <- sample(names(job), min(k, length(job)))
  for (f in replaced) {
    u <- runif(1L)
    if (u < 0.1) job[[f]] <- NULL
    else job[f] <- list(if (u < 0.25) odd_values[[sample.int(length(odd_values), 1L)]]
                        else odd_field(job[[f]]))
  }
  warn <- sample(c(0L, 2L, -1L), 1L, prob = c(0.9, 0.05, 0.05))
  list(name = name, args = list(job = job), replaced = replaced, warn = warn, job = TRUE)
}

describe_call <- function(cl) {
  if (isTRUE(cl$job)) {
    job <- cl$args$job
    shown <- vapply(cl$replaced, function(f)
      sprintf("%s = %s", f, if (f %in% names(job)) describe_value(job[[f]]) else "<removed>"), "")
    return(sprintf("%s(job with %s)%s", cl$name, paste(shown, collapse = ", "),
                   switch(as.character(cl$warn), "0" = "", "2" = " with options(warn = 2)",
                          "-1" = " inside tryCatch(warning = )")))
  }
  shown <- vapply(names(cl$args), function(a) {
    if (a %in% cl$replaced) sprintf("%s = %s", a, describe_value(cl$args[[a]])) else
      sprintf("%s = <valid %s>", a, describe_value(cl$args[[a]]))
  }, "")
  sprintf("%s(%s)%s", cl$name, paste(shown, collapse = ", "),
          switch(as.character(cl$warn), "0" = "", "2" = " with options(warn = 2)",
                 "-1" = " inside tryCatch(warning = )"))
}

# ---- child: makes the calls -------------------------------------------------
run_child <- function() {
  jobs <- record_jobs()
  missing <- setdiff(jobbed, names(jobs))
  if (length(missing)) stop("no job recorded for ", paste(missing, collapse = ", "))
  ns <- asNamespace("kovrane")
  routine <- lapply(setNames(routines, routines),
                    function(r) get(paste0("_kovrane_", r), envir = ns))
  log <- file(opts$log, open = "w")
  faults <- character(0)
  fault <- function(i, what) {
    faults[length(faults) + 1L] <<- sprintf("call %d: %s", i, what)
    writeLines(sprintf("fault %d %s", i, what), log)
    flush(log)
  }

  invoke <- function(cl) {
    f <- routine[[cl$name]]
    go <- function() do.call(.Call, c(list(f), unname(cl$args)))
    if (cl$warn == -1L) {
      return(tryCatch(go(), warning = function(w) stop(conditionMessage(w), call. = FALSE)))
    }
    if (cl$warn == 2L) {
      old <- options(warn = 2L)
      on.exit(options(old))
      return(go())
    }
    withCallingHandlers(go(), warning = function(w) invokeRestart("muffleWarning"))
  }

  # The scope is closed when a routine that starts with no seed leaves one.
  probe_x <- matrix(c(0.1, 0.5, -0.3, 0.8, 1.2, -0.7), 3)
  scope_closed <- function() {
    if (exists(".Random.seed", envir = globalenv())) rm(".Random.seed", envir = globalenv())
    .Call(routine$kernel_matrix_cpp, probe_x, probe_x, "linear", 1, 1L, 0)
    exists(".Random.seed", envir = globalenv())
  }
  # And, once the SMO trainer draws, its draws reach R's stream.
  smo_probe <- function() {
    set.seed(7)
    before <- .Random.seed
    r <- tryCatch(.Call(routine$smo_cpp, probe_x, c(1, -1, 1), 1, "linear", 1, 3L, 0, 1e-3,
                        2L, 5L), error = function(e) NULL)
    if (is.null(r)) return(NA)
    !identical(.Random.seed, before)
  }
  smo_draws <- isTRUE(smo_probe())

  returned <- 0L
  raised <- 0L
  messages <- character(0)
  for (i in seq_len(opts$calls)) {
    cl <- make_call(i, opts$seed, jobs)
    writeLines(as.character(i), log)
    flush(log)
    set.seed(i)
    seed <- .Random.seed
    res <- tryCatch(list(value = invoke(cl)), error = function(e) e)
    if (inherits(res, "error")) {
      raised <- raised + 1L
      msg <- conditionMessage(res)
      if (!is.character(msg) || length(msg) != 1L || is.na(msg) || !nzchar(msg)) {
        fault(i, sprintf("error without a message (class %s) from %s",
                         paste(class(res), collapse = "/"), describe_call(cl)))
      } else {
        messages[length(messages) + 1L] <- sprintf("%s: %s", cl$name, msg)
      }
    } else {
      returned <- returned + 1L
      v <- res$value
      ok <- if (cl$name == "kernel_matrix_cpp") {
        is.double(v) && is.matrix(v) && identical(names(attributes(v)), "dim")
      } else if (isTRUE(cl$job)) {
        is.list(v) || is.numeric(v)
      } else {
        is.list(v) && identical(names(v), result_names[[cl$name]]) &&
          identical(names(attributes(v)), "names")
      }
      if (!ok) fault(i, sprintf("result of unexpected shape from %s", describe_call(cl)))
    }
    if (!cl$name %in% draws && !identical(.Random.seed, seed))
      fault(i, sprintf("random seed moved by %s", describe_call(cl)))
    if (i %% 1000L == 0L || i == opts$calls) {
      if (!scope_closed()) fault(i, "random-number scope left open")
      if (smo_draws && !isTRUE(smo_probe())) fault(i, "SMO draws no longer reach R's stream")
    }
  }
  top <- sort(table(messages), decreasing = TRUE)
  writeLines(sprintf("message %d %s", as.integer(top), names(top)), log)
  writeLines(sprintf("summary %d %d %d", opts$calls, returned, raised), log)
  close(log)
  quit(status = 0)
}

# ---- parent: runs the child and reads what it left --------------------------
run_parent <- function() {
  self <- script_path()
  libs <- .libPaths()
  if (nzchar(opts$lib)) libs <- c(normalizePath(opts$lib), libs)
  log <- tempfile("fuzz", fileext = ".log")
  err <- tempfile("fuzz", fileext = ".err")
  child_args <- c("--child", "--calls", opts$calls, "--seed", opts$seed, "--log", log)
  timeout <- if (opts$timeout > 0) opts$timeout else max(300, opts$calls * 0.05)
  env <- paste0("R_LIBS=", paste(libs, collapse = .Platform$path.sep))
  started <- Sys.time()
  if (nzchar(opts$valgrind)) {
    r <- file.path(R.home("bin"), "R")
    status <- system2(r, c("-d", shQuote(opts$valgrind),
                           "--vanilla", "--slave", "-f", shQuote(self), "--args", child_args),
                      env = env, stdout = FALSE, stderr = err, timeout = timeout)
  } else {
    rscript <- file.path(R.home("bin"), "Rscript")
    status <- system2(rscript, c("--vanilla", shQuote(self), child_args), env = env,
                      stdout = FALSE, stderr = err, timeout = timeout)
  }
  secs <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  lines <- if (file.exists(log)) readLines(log) else character(0)
  faults <- sub("^fault ", "", grep("^fault ", lines, value = TRUE))
  summary <- grep("^summary ", lines, value = TRUE)
  for (f in faults) cat(sprintf("FAULT at call %s\n", sub("^(\\d+) ", "\\1: ", f)))
  # A sanitizer in the child reports on its standard error.
  errs <- if (file.exists(err)) readLines(err, warn = FALSE) else character(0)
  reports <- grep("runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer", errs, value = TRUE)
  if (length(reports)) {
    cat("FAULT: sanitizer reports in the child:\n")
    writeLines(head(errs[grep("runtime error:|Sanitizer|^    #", errs)], 60L))
    faults <- c(faults, reports)
  }
  if (!length(summary)) {
    started_calls <- suppressWarnings(as.integer(lines))
    last <- max(c(0L, started_calls), na.rm = TRUE)
    what <- if (identical(status, 124L)) "hung (timed out)" else sprintf("died (status %s)", status)
    cat(sprintf("FAULT: the child R %s during call %d of %d\n", what, last, opts$calls))
    if (last > 0) {
      .libPaths(libs)
      jobs <- if (routines[[(last - 1L) %% length(routines) + 1L]] %in% jobbed)
        record_jobs()
      cat("  the call: ", describe_call(make_call(last, opts$seed, jobs)), "\n", sep = "")
    }
    cat("  the child's last words:\n")
    writeLines(paste0("    ", tail(errs, 20L)))
    cat(sprintf("fuzz: %d calls made, ? returned, ? raised errors (seed %d)\n", last, opts$seed))
    quit(status = 1)
  }
  n <- as.integer(strsplit(summary, " ")[[1]][2:4])
  msgs <- sub("^message ", "", grep("^message ", lines, value = TRUE))
  cat(sprintf("%d distinct error messages; the most frequent:\n", length(msgs)))
  cat(paste0("  ", head(msgs, 8L), "\n"), sep = "")
  cat(sprintf("fuzz: %d calls made, %d returned, %d raised errors (seed %d, %.1f s)\n",
              n[1], n[2], n[3], opts$seed, secs))
  if (length(faults) || status != 0) quit(status = 1)
  quit(status = 0)
}

if (opts$child) run_child() else run_parent()
