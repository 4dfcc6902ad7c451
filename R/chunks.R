# Data in chunks: data_chunks() describes where the chunks are, and
# chunk_pass() runs one task over every chunk under the future plan in
# force. A worker is handed a chunk's index and, for files, its path (for a
# list of data frames, its frame), reads the chunk itself and returns only
# what the task makes of it (levels and counts, column sums, Gram blocks,
# predictions). Results come back in chunk order whatever the plan, so the
# driver adds them in that order. The fit from chunks is in chunk_fit.R.

#' Data in chunks, for fits larger than memory
#'
#' Describes data held as row chunks, so that [twin_svm()] (`method = "ls"`)
#' can fit them without ever holding all the rows, and [predict()] can score
#' them: each chunk is read, and its part of the fit computed, where the
#' user's [future::plan()] puts the work (sequentially, on multisession
#' workers, on a cluster of hosts or through a scheduler).
#'
#' The least-squares twin's systems are sums over rows of per-class Gram
#' blocks (p + 1 columns for the linear form, m + 1 for a kernel form over m
#' basis rows), so a fit from chunks is exact: equal, up to rounding, to the
#' fit of all the rows in memory. `twin_svm(formula, data = data_chunks(...),
#' method = "ls")` reads every chunk
#' * first for what the whole data decide: the levels of the factors and
#'   characters (in the order [stats::model.frame()] would give on all the
#'   rows), the classes and their counts, and, where no predictor is a
#'   factor, character or logical, the column sums of the scaling;
#' * then, with `scale = TRUE` and such a predictor, for the scaling's sums
#'   over the coded columns; for a kernel fit without a given `basis`, the
#'   basis rows are drawn on the driver under R's seed, from the chunks'
#'   counts alone (the draw a fit in memory makes of the same rows in chunk
#'   order, so `set.seed()` gives both the same basis), and fetched in the
#'   same pass;
#' * last for each chunk's Gram blocks, which the driver adds in chunk order
#'   before it solves.
#'
#' Each worker gets a chunk's index or file path (a list of data frames
#' sends each frame to the worker that reads it), and sends back kilobytes
#' to megabytes whatever the chunk's size. Progress is reported per chunk
#' through \pkg{progressr}; an interrupt stops the workers as
#' [cross_validate()] does.
#'
#' The formula is evaluated chunk by chunk on the workers: objects it names
#' that are not columns (a constant `k` in `I(x > k)`, a function of the
#' session, a function of an attached package such as `splines::bs`) are
#' sent to them with it. A term that computes something from the values of
#' all the rows, such as `ns(x, 3)`, `poly(x, 2)` or `scale(x)`, would
#' compute it from each chunk alone, and is refused; give what it computes
#' (`ns(x, knots = , Boundary.knots = )`) or make the column in `read`.
#'
#' @param source a list of data frames; a character vector of file paths
#'   (`.rds` files are read by [readRDS()], `.csv` files by
#'   [data.table::fread()]); or a `function(i)` that returns chunk `i` as a
#'   data frame and `NULL` after the last.
#' @param read a function of a path that returns its data frame (such as
#'   `arrow::read_parquet`), used for every file; `NULL` reads by extension.
#' @return An object of class `"kovrane_chunks"`, for the `data` argument of
#'   [twin_svm()] and [update.kovrane_fit()] and the `newdata` of
#'   [predict.kovrane_fit()].
#'
#' @section Errors:
#' `"source must be a list of data frames, a character vector of file paths
#' or a function(i) that returns chunk i."`, `"source has no chunks."`,
#' `"read must be a function."`, `"source has files without a reader:
#' <files>; give read = a function of the path."`. While the chunks are read:
#' `"chunk 3 (a.rds) cannot be read: <why>"`, `"chunk 3 (a.rds) is not a
#' data frame."`, `"chunk 3 (a.rds) lacks the columns: <names>."` (a chunk
#' of a list or function source is named `chunk 3`), `"chunk 2: the term
#' ns(x, 3) is computed from the values of all the rows (as ns(), poly() or
#' scale() are), which a fit from chunks reads one chunk at a time; give what
#' such a term computes (as in ns(x, knots = , Boundary.knots = )) or make the
#' column in read."`; an error stops every
#' worker and nothing partial is returned.
#' @seealso [twin_svm()], [update.kovrane_fit()].
#' @examples
#' data(iris)
#' parts <- split(iris, rep(1:3, length.out = nrow(iris)))
#' fit <- twin_svm(Species ~ ., data = data_chunks(parts), method = "ls")
#' table(predict(fit, data_chunks(parts)), unlist(lapply(parts, `[[`, "Species")))
#' @export
data_chunks <- function(source, read = NULL) {
  if (!is.null(read) && !is.function(read)) fail("read must be a function.")
  if (is.data.frame(source)) source <- list(source)
  kind <- if (is.function(source)) "function" else if (is.character(source)) "files" else
    if (is.list(source) && is.null(dim(source))) "frames" else
    fail(paste0("source must be a list of data frames, a character vector of file paths or a ",
                "function(i) that returns chunk i."))
  if (kind != "function" && !length(source)) fail("source has no chunks.")
  if (kind == "files") {
    if (anyNA(source) || any(!nzchar(source)))
      fail(paste0("source must be a list of data frames, a character vector of file paths or a ",
                  "function(i) that returns chunk i."))
    if (is.null(read)) {
      known <- tolower(tools::file_ext(source)) %in% c("rds", "csv")
      if (!all(known))
        fail("source has files without a reader: %s; give read = a function of the path.",
             paste(basename(source[!known]), collapse = ", "))
    }
  }
  if (kind == "frames")
    for (i in seq_along(source))
      if (!is.data.frame(source[[i]])) fail("chunk %d is not a data frame.", i)
  structure(list(kind = kind, source = if (kind == "frames") NULL else source, read = read,
                 frames = if (kind == "frames") unname(source),
                 n = if (kind == "function") NA_integer_ else length(source)),
            class = "kovrane_chunks")
}

#' @export
print.kovrane_chunks <- function(x, ...) {
  cat(switch(x$kind,
             frames = sprintf("<data in %d chunks: a list of data frames>\n", x$n),
             files = sprintf("<data in %d chunks: files %s%s>\n", x$n,
                             paste(utils::head(basename(x$source), 3L), collapse = ", "),
                             if (x$n > 3L) ", ..." else ""),
             "function" = "<data in chunks: a function of the chunk number>\n"))
  invisible(x)
}

is_chunks <- function(x) inherits(x, "kovrane_chunks")

# How a worker gets chunk i: its index, and its path or frame. The reader
# of a chunk travels without the frames.
chunk_handles <- function(chunks, indices) {
  lapply(indices, function(i)
    list(index = i, path = if (chunks$kind == "files") chunks$source[[i]],
         frame = if (chunks$kind == "frames") chunks$frames[[i]]))
}

reader_of <- function(chunks) {
  chunks$frames <- NULL
  if (is.function(chunks$read)) chunks$read <- travelling(chunks$read)
  if (is.function(chunks$source)) chunks$source <- travelling(chunks$source)
  chunks
}

# A function of the user's that runs on workers: one defined at top level
# has the global environment, which does not travel with it (a worker's is
# its own), so it gets an environment of its own holding the top-level
# objects it names (and, for functions among them, theirs).
travelling <- function(f, depth = 3L) {
  env <- environment(f)
  if (!identical(env, globalenv()) || depth < 1L) return(f)
  names <- unique(c(all.names(body(f)), unlist(lapply(formals(f), all.names))))
  names <- names[vapply(names, exists, TRUE, envir = env, inherits = FALSE)]
  own <- new.env(parent = globalenv())
  for (n in names) {
    v <- get(n, envir = env)
    assign(n, if (is.function(v)) travelling(v, depth - 1L) else v, envir = own)
  }
  environment(f) <- own
  f
}

# The formulas and terms a task reads chunks by may name objects of the session: a
# constant (I(x > k)), a function of the user's, one of an attached
# package. A worker has none of them, so they travel in an environment of
# the formula's own, as a reader's do; in the chunk's model frame its
# columns come first, as model.frame() takes data before the environment.
travelling_job <- function(job, weights = job$weights, depth = 4L) {
  for (i in seq_along(job)) {
    e <- job[[i]]
    if (inherits(e, "formula")) job[[i]] <- travelling_formula(e, weights)
    else if (is.list(e) && !is.data.frame(e) && depth > 1L)
      job[[i]] <- travelling_job(e, weights, depth - 1L)
  }
  job
}

travelling_formula <- function(f, weights = NULL) {
  env <- environment(f)
  if (is.null(env)) return(f)
  own <- new.env(parent = globalenv())
  for (n in unique(c(all.names(f), all.names(weights)))) {
    where <- env
    while (!identical(where, emptyenv()) && !exists(n, envir = where, inherits = FALSE))
      where <- parent.env(where)
    if (identical(where, emptyenv()) || identical(where, baseenv()) ||
        identical(where, .BaseNamespaceEnv)) next
    v <- get(n, envir = where)
    # an attached package's data stays behind; its functions travel as
    # references to their namespace, which the worker loads
    attached <- !identical(where, globalenv()) && environmentName(where) %in% search()
    if (attached && !is.function(v)) next
    assign(n, if (is.function(v)) travelling(v) else v, envir = own)
  }
  environment(f) <- own
  f
}

chunk_label <- function(reader, handle) {
  if (is.null(handle$path)) sprintf("chunk %d", handle$index)
  else sprintf("chunk %d (%s)", handle$index, handle$path)
}

# A chunk as a data frame, or NULL past the last chunk of a function source.
load_chunk <- function(reader, handle) {
  label <- chunk_label(reader, handle)
  df <- switch(reader$kind,
               frames = handle$frame,
               files = {
                 path <- handle$path
                 read <- reader$read
                 if (is.null(read))
                   read <- if (tolower(tools::file_ext(path)) == "rds") readRDS else
                     function(p) data.table::fread(p, data.table = FALSE, showProgress = FALSE)
                 # the reader is asked first (a path need not be a local file);
                 # where it fails on a path that is no file, that is the reason
                 gone <- function() !file.exists(path)
                 withCallingHandlers(
                   tryCatch(read(path), error = function(e)
                     fail("%s cannot be read: %s", label,
                          if (gone()) "the file does not exist." else
                            with_period(conditionMessage(e)))),
                   warning = function(w) if (gone()) invokeRestart("muffleWarning"))
               },
               "function" = tryCatch(reader$source(handle$index), error = function(e)
                 fail("%s cannot be read: %s", label, with_period(conditionMessage(e)))))
  if (is.null(df) && reader$kind == "function") return(NULL)
  if (!is.data.frame(df)) fail("%s is not a data frame.", label)
  df
}

with_period <- function(msg) {
  msg <- sub("\\s+$", "", msg)
  if (grepl("[.!?]$", msg)) msg else paste0(msg, ".")
}

# One task over chunks: the results in chunk order. `indices` NULL: every
# chunk, which for a function source means reading in waves of one chunk
# per worker until it returns NULL (the results then stop at the last
# chunk). task(chunk, label, index, job) runs on the worker, and takes
# the chunk's data frame with take_chunk(chunk).
chunk_pass <- function(chunks, task, job, indices = NULL) {
  reader <- reader_of(chunks)
  job <- travelling_job(job)
  run <- function(idx) {
    progress <- progressr::progressor(steps = length(idx))
    # each chunk gets a random stream of its own (a reader may draw), and
    # the session's stream is left as it was: passes over chunks draw
    # nothing from it
    seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
    on.exit(if (is.null(seed)) suppressWarnings(rm(".Random.seed", envir = globalenv()))
            else assign(".Random.seed", seed, envir = globalenv()))
    future_tasks(chunk_handles(chunks, idx), run_chunk_task, task = task, job = job,
                 reader = reader, progress = progress, future.seed = TRUE,
                 future.packages = "kovrane", future.globals = FALSE)
  }
  if (!is.null(indices)) return(run(indices))
  if (!is.na(chunks$n)) return(run(seq_len(chunks$n)))
  out <- list()
  wave <- max(1L, as.integer(future::nbrOfWorkers()))
  repeat {
    got <- run(length(out) + seq_len(wave))
    ended <- vapply(got, is.null, TRUE)
    out <- c(out, got[cumsum(ended) == 0L])
    if (any(ended)) break
  }
  if (!length(out)) fail("source has no chunks.")
  out
}

run_chunk_task <- function(handle, task, job, reader, progress) {
  chunk <- new.env(parent = emptyenv())
  chunk$df <- load_chunk(reader, handle)
  out <- if (!is.null(chunk$df)) task(chunk, chunk_label(reader, handle), handle$index, job)
  rm(chunk)
  # a chunk's copies are garbage now: collected before the next chunk is
  # read, a process holds one chunk at a time (R would otherwise let several
  # chunks' garbage pile up first)
  gc(verbose = FALSE)
  progress(sprintf("chunk %d", handle$index))
  out
}

# A chunk's data frame, held by the task alone from now on: once the task
# has coded its rows, the frame can go.
take_chunk <- function(chunk) {
  df <- chunk$df
  rm("df", envir = chunk)
  df
}

# The model frame of a chunk's rows (formula, weights, na.action), its
# columns checked first.
chunk_frame <- function(df, label, job) {
  env <- environment(job$formula) %||% globalenv()
  tt <- tryCatch(stats::terms(job$formula, data = df), error = function(e)
    fail("%s: %s", label, conditionMessage(e)))
  missing <- absent_columns(unique(c(all.vars(tt), all.vars(job$weights))), df, env)
  if (length(missing)) fail("%s lacks the columns: %s.", label, paste(missing, collapse = ", "))
  # the factors keep their levels: the survey orders the levels of all chunks by them
  call <- list(quote(stats::model.frame), formula = tt, data = df, na.action = job$na.action)
  if (!is.null(job$weights)) call$weights <- job$weights
  mf <- tryCatch(eval(as.call(call), envir = list2env(list(df = df), parent = env)),
                 error = function(e) fail("%s: %s", label, conditionMessage(e)))
  if (anyNA(mf[["(weights)"]])) fail("%s: weights has missing values.", label)
  w <- mf[["(weights)"]]
  if (!is.null(w) && (any(!is.finite(w)) || any(w < 0)))
    fail("%s: weights must be non-negative and finite.", label)
  mf
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# The rows of a chunk that its model frame kept (after na.action, which
# records the row numbers it left out), or the first of them.
kept_rows <- function(df, mf, first = FALSE) {
  out <- attr(mf, "na.action")
  if (first) return(df[which(!seq_len(nrow(df)) %in% out)[1L], , drop = FALSE])
  if (!length(out)) df else df[-as.integer(out), , drop = FALSE]
}

# Weighted column sums of x for a scaling (see scaling_of()): total weight,
# centres, sums of squared deviations and each column's range over rows
# of positive weight. merge_moments() adds them over chunks.
chunk_moments <- function(x, w) {
  if (is.null(w)) w <- rep(1, nrow(x))
  total <- sum(w)
  counted <- w > 0
  center <- if (total > 0) drop(crossprod(w, x)) / total else rep(0, ncol(x))
  ss <- vapply(seq_len(ncol(x)), function(j) sum(w * (x[, j] - center[[j]])^2), 0)
  all <- all(counted)
  span <- vapply(seq_len(ncol(x)), function(j)
    if (any(counted)) range(if (all) x[, j] else x[counted, j]) else c(Inf, -Inf), c(0, 0))
  lo <- span[1L, ]
  hi <- span[2L, ]
  list(total = total, center = center, ss = ss, lo = lo, hi = hi, columns = colnames(x))
}

# The scaling of all the chunks' rows from their moments, as scaling_of()
# gives it on all the rows (pairwise updates of the sums of squares).
merge_moments <- function(parts, weighted) {
  parts <- Filter(function(p) p$total > 0, parts)
  total <- 0
  center <- ss <- 0
  for (p in parts) {
    t <- total + p$total
    delta <- p$center - center
    center <- center + delta * (p$total / t)
    ss <- ss + p$ss + delta^2 * (total * p$total / t)
    total <- t
  }
  lo <- do.call(pmin, lapply(parts, `[[`, "lo"))
  hi <- do.call(pmax, lapply(parts, `[[`, "hi"))
  spread <- sqrt(ss / if (weighted) max(total - 1, total / 2) else (total - 1))
  spread[!is.finite(spread) | spread == 0 | lo == hi] <- 1
  cols <- parts[[1L]]$columns
  list(center = stats::setNames(center, cols), scale = stats::setNames(spread, cols))
}
