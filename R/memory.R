# Peak memory of a fit, estimated from its sizes before anything is trained,
# and the guard that refuses a fit the machine cannot hold: an R error with
# the size and what to change is better than std::bad_alloc, or the OOM
# killer on a shared machine. The terms follow what each routine allocates;
# bench/memory.R measures them against the peak RSS of real fits.

#' Memory guard
#'
#' Before training, [twin_svm()] and [smo_svm()] estimate the peak memory of
#' the fit from its sizes (rows per class, columns, basis rows, the number of
#' binary models, the probability folds) and stop with an error giving the
#' size in GB, what drives it and what to change when it is more than the
#' memory available: `MemAvailable` of `/proc/meminfo` on Linux (no check
#' where it cannot be read), or the limit set by
#' `options(kovrane.memory_limit = )`: a number of bytes, or a string such as
#' `"6GB"`, `"500 MB"` or `"2.5G"` (units B, KB, MB, GB, TB, powers of 1000;
#' KiB, MiB, GiB, TiB, powers of 1024). `Inf` turns the check off; `NULL`
#' (the default) uses `MemAvailable`.
#'
#' @section Errors: `"<model> needs <what> (<g> GB), more than the <a> GB of
#'   memory available; <advice>."`, or `"... more than the <a> GB limit of
#'   options(kovrane.memory_limit); <advice>."`, and, for a bad option,
#'   `"options(kovrane.memory_limit) must be a positive number of bytes or a
#'   size such as \"6GB\"."`.
#' @examples
#' old <- options(kovrane.memory_limit = "4GB")
#' fit <- twin_svm(Species ~ ., data = iris, kernel = "rbf")
#' options(old)
#' @name kovrane-memory
NULL

# Bytes of a fit's peak: the largest of its phases, each a named vector of
# terms in doubles (8 bytes). Returns the bytes with, as attributes, the
# term that drives the peak ("what") and the advice.
# pair_basis: the largest basis of one binary model, when each pair has its
# own (then `basis` is the rows of all of them, which prediction spans).
memory_estimate <- function(family, method = "ls", kernel = "linear", n_features = 1,
                            counts = c(1, 1), basis = 0, multiclass = "ovo",
                            probability = FALSE, fitted = TRUE, pair_basis = NULL) {
  counts <- as.double(counts)
  n <- sum(counts)
  p <- as.double(n_features)
  k <- length(counts)
  pairs <- pair_sizes(counts, multiclass)
  # the scaled copy of every class's rows that training works on
  copies <- n * p
  phases <- if (family == "smo_svm") {
    lapply(pairs, function(s) smo_terms(sum(s), p) + c(kernel = 0, rows = copies))
  } else if (k > 2L && is.null(pair_basis) && (method == "ls" || kernel != "linear")) {
    list(shared_terms(method, kernel, counts, p, basis, multiclass) + c(0, 0, rows = copies))
  } else {
    lapply(pairs, function(s) {
      t <- twin_terms(method, kernel, s[1L], s[2L], p, if (is.null(pair_basis)) basis else
        pair_basis)
      t[["rows"]] <- t[["rows"]] + copies + if (k > 2L && multiclass == "ovr") s[2L] * p else 0
      t
    })
  }
  # values of every binary model at the training rows: kernel blocks, the
  # blocks' values, their join and the table of all rows
  if (fitted || identical(method, "qp")) {
    m <- length(pairs) * if (family == "smo_svm") 1 else 2
    width <- if (family == "smo_svm") max(vapply(pairs, sum, 0)) else basis
    phases <- c(phases, list(c(kernel = min(n, 4096) * width, values = 3 * n * m, rows = copies)))
  }
  # the probability folds: each binary model again on four fifths of its
  # rows, beside a copy of its rows
  if (probability) {
    phases <- c(phases, lapply(pairs, function(s) {
      t <- if (family == "smo_svm") smo_terms(0.8 * sum(s), p) else
        twin_terms(method, kernel, 0.8 * s[1L], 0.8 * s[2L], p,
                   if (is.null(pair_basis)) basis else pair_basis)
      t[["rows"]] <- t[["rows"]] + 1.8 * sum(s) * p
      t
    }))
  }
  totals <- vapply(phases, sum, 0)
  worst <- phases[[which.max(totals)]]
  structure(8 * max(totals), what = names(worst)[which.max(worst)])
}

# Rows of each binary problem: first class, second side.
pair_sizes <- function(counts, multiclass) {
  k <- length(counts)
  if (k == 2L) return(list(counts))
  if (multiclass == "ovr") return(lapply(seq_len(k), function(i) c(counts[i], sum(counts[-i]))))
  lapply(utils::combn(k, 2L, simplify = FALSE), function(ij) counts[ij])
}

# SMO: the n x n kernel of the pair's rows and a copy of them.
smo_terms <- function(n, p) c(kernel = n * n, rows = n * p + 16 * n)

# One binary twin model of n1 and n2 rows. Least squares: the two Grams of
# size N = nb + 1 (or p + 1), the system and its factor, and a kernel block.
# Dual QPs: both augmented matrices, the normal matrices with the identity
# and the factor (4 N^2), one dual's W = L^-1 S' and, when it has no more
# rows than columns, its m x m Hessian.
twin_terms <- function(method, kernel, n1, n2, p, nb) {
  N <- if (kernel == "linear") p + 1 else nb + 1
  if (method == "ls") {
    block <- if (kernel == "linear") 0 else min(max(n1, n2), max(4096, 32768 / nb)) * (nb + p)
    return(c(gram = 4 * N * N, kernel = block, rows = 0))
  }
  hessian <- max(vapply(c(n1, n2), function(m) N * m + if (m <= N) m * m else 0, 0))
  c(gram = 4 * N * N + hessian, kernel = (n1 + n2) * N, rows = 0)
}

# k classes from quantities formed once per class. Least squares: one Gram
# per class, the basis kernel, and a pair's systems beside them; dual QPs:
# every class's kernel features, then one pair through the linear routine.
shared_terms <- function(method, kernel, counts, p, nb, multiclass) {
  k <- length(counts)
  N <- if (kernel == "linear") p + 1 else nb + 1
  if (method == "ls") {
    block <- if (kernel == "linear") 0 else min(max(counts), 8192) * 2 * N
    return(c(gram = (k + 5) * N * N, kernel = block, rows = 0))
  }
  worst <- max(vapply(pair_sizes(counts, multiclass), function(s) {
    sum(twin_terms("qp", "linear", s[1L], s[2L], nb, 0)) +
      if (multiclass == "ovr") s[2L] * nb else 0
  }, 0))
  c(gram = 0, kernel = sum(counts) * nb + worst, rows = 0)
}

# What drives a peak, for the message, and what to change.
memory_story <- function(family, method, kernel, what, counts, p, nb) {
  n <- sum(counts)
  if (family == "smo_svm") {
    n <- sum(sort(counts, decreasing = TRUE)[1:2])
    return(list(what = sprintf("the %d x %d kernel matrix of its training rows", n, n),
                advice = "for data this large use twin_svm() with a basis"))
  }
  N <- if (kernel == "linear") p + 1 else nb + 1
  smaller <- sprintf("a smaller basis (now %d rows, e.g. basis = 0.1)", nb)
  switch(what,
    gram = list(
      what = if (method == "ls")
        sprintf("the %d x %d Gram matrices of %s and their factorisation", N, N,
                if (kernel == "linear") "its columns" else "its basis")
      else sprintf("the %d x %d normal matrices of the dual QPs and their Hessian", N, N),
      advice = if (kernel == "linear") "fewer columns" else
        sprintf("%s, or kernel = \"linear\"", smaller)),
    kernel = if (kernel == "linear") list(
      what = sprintf("copies of its %d x %d training rows for the dual QPs", n, p),
      advice = "method = \"ls\" (which forms its Gram matrices in blocks), or fewer rows") else list(
      what = sprintf("the %d x %d kernel of its training rows against the basis", n, nb),
      advice = sprintf("%s, method = \"ls\" (which forms it in blocks), or kernel = \"linear\"",
                       smaller)),
    list(what = sprintf("copies of its %d x %d training rows", n, p),
         advice = "fewer rows or columns"))
}

# The guard: refuse a fit whose estimate is more than the memory available.
check_memory <- function(family, method, kernel, n_features, counts, basis = 0,
                         multiclass = "ovo", probability = FALSE, fitted = TRUE,
                         limit = memory_limit(), pair_basis = NULL) {
  need <- memory_estimate(family, method, kernel, n_features, counts, basis, multiclass,
                          probability, fitted, pair_basis)
  if (is.na(limit[1L]) || need <= limit[1L]) return(invisible(need))
  story <- memory_story(family, method, kernel, attr(need, "what"), counts, n_features,
                        if (is.null(pair_basis) || attr(need, "what") != "gram") basis
                        else pair_basis)
  fail("%s needs %s (%s GB), more than %s; %s.", family, story$what, gigabytes(need),
       if (identical(attr(limit, "source"), "option"))
         sprintf("the %s GB limit of options(kovrane.memory_limit)", gigabytes(limit))
       else sprintf("the %s GB of memory available", gigabytes(limit)),
       story$advice)
}

gigabytes <- function(bytes) {
  g <- bytes / 1e9
  if (g >= 0.1) sprintf("%.1f", g) else format(signif(g, 2), scientific = FALSE)
}

# The user's limit, else what the system has available (NA: no check).
memory_limit <- function() {
  v <- getOption("kovrane.memory_limit")
  if (is.null(v)) return(memory_available())
  structure(parse_bytes(v), source = "option")
}

parse_bytes <- function(v) {
  bad <- function() fail(paste0("options(kovrane.memory_limit) must be a positive number of ",
                                "bytes or a size such as \"6GB\"."))
  if (is.character(v) && length(v) == 1L && !is.na(v)) {
    v <- toupper(v)
    m <- regmatches(v, regexec("^[[:space:]]*([0-9.E+]+)[[:space:]]*([KMGT]?I?B?)[[:space:]]*$",
                               v))[[1L]]
    if (!length(m)) bad()
    unit <- sub("B$", "", sub("I", "i", m[3L]))
    if (!nzchar(unit) && nzchar(m[3L]) && m[3L] != "B") bad()
    power <- match(substr(unit, 1L, 1L), c("K", "M", "G", "T"), nomatch = 0L)
    base <- if (grepl("i", unit, fixed = TRUE)) 1024 else 1000
    v <- suppressWarnings(as.numeric(m[2L])) * base^power
  }
  if (!is.numeric(v) || length(v) != 1L || is.na(v) || v <= 0) bad()
  as.double(v)
}

memory_available <- function() {
  info <- tryCatch(readLines("/proc/meminfo", n = 5L, warn = FALSE), error = function(e) NULL)
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}
