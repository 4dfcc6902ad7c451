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
#' The advice is computed with the same estimate: each setting it names,
#' followed, fits under the same limit. It tries, in this order, what changes
#' the model least: `probability = FALSE`, `fitted = FALSE` (least squares),
#' `method = "ls"` (for a dual-QP fit), the largest whole-number `basis` that
#' fits (kernel twin fits; a whole number draws the basis class by class,
#' one-vs-one each pair from its own classes), a sample of at most so many
#' rows with the same share of each class, `kernel = "linear"`, at most so
#' many columns (linear twin fits), and, for [smo_svm()],
#' `twin_svm(method = "ls")` with its default basis. Nothing already passed
#' is suggested again. The message names the first two that fit; the error
#' is a condition of class `kovrane_memory_error` whose `advice` holds all
#' of them, each a list of arguments (`rows` for the sample size, `columns`
#' for the number of columns, `family` for the other function), beside
#' `need` and `limit` in bytes.
#'
#' @section Errors: `"<model> needs <what> (<g> GB), more than the <a> GB of
#'   memory available; it fits <advice>."`, or `"... more than the <a> GB
#'   limit of options(kovrane.memory_limit); it fits <advice>."` with
#'   `<advice>` such as `with method = "ls", or with basis = 400` or `on a
#'   sample of at most 5267 rows, the same share of each class` (`"no smaller
#'   setting fits; ..."` when none does), and, for a bad option,
#'   `"options(kovrane.memory_limit) must be a positive number of bytes or a
#'   size such as \"6GB\"."`.
#' @examples
#' old <- options(kovrane.memory_limit = "4GB")
#' fit <- twin_svm(Species ~ ., data = iris, kernel = "rbf")
#' # refused at a tiny limit; the advice is in the condition too
#' options(kovrane.memory_limit = "1MB")
#' e <- tryCatch(twin_svm(Species ~ ., data = iris, kernel = "rbf", basis = 1),
#'               kovrane_memory_error = function(e) e)
#' conditionMessage(e)
#' e$advice[[1]]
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

# What drives a peak, for the message.
memory_story <- function(family, method, kernel, what, counts, p, nb) {
  n <- sum(counts)
  if (family == "smo_svm") {
    n <- sum(sort(counts, decreasing = TRUE)[1:2])
    return(sprintf("the %d x %d kernel matrix of its training rows", n, n))
  }
  N <- if (kernel == "linear") p + 1 else nb + 1
  switch(what,
    gram = if (method == "ls")
      sprintf("the %d x %d Gram matrices of %s and their factorisation", N, N,
              if (kernel == "linear") "its columns" else "its basis")
    else sprintf("the %d x %d normal matrices of the dual QPs and their Hessian", N, N),
    kernel = if (kernel == "linear")
      sprintf("copies of its %d x %d training rows for the dual QPs", n, p)
    else sprintf("the %d x %d kernel of its training rows against the basis", n, nb),
    sprintf("copies of its %d x %d training rows", n, p))
}

# The guard: refuse a fit whose estimate is more than the memory available,
# naming the first settings that, followed, fit under the same limit.
# basis_classes: one-vs-one over per-pair bases, the basis rows of each class.
check_memory <- function(family, method, kernel, n_features, counts, basis = 0,
                         multiclass = "ovo", probability = FALSE, fitted = TRUE,
                         limit = memory_limit(), basis_classes = NULL, classes = TRUE) {
  # classes = FALSE: a regression, whose rows are one problem (counts splits them in two)
  plan <- list(family = family, method = method, kernel = kernel, n_features = n_features,
               counts = as.double(counts), basis = basis, multiclass = multiclass,
               probability = probability, fitted = fitted, basis_classes = basis_classes,
               classes = classes)
  need <- plan_estimate(plan)
  if (is.na(limit[1L]) || need <= limit[1L]) return(invisible(need))
  pair <- pair_basis(plan)
  what <- memory_story(family, method, kernel, attr(need, "what"), counts, n_features,
                       if (is.null(pair) || attr(need, "what") != "gram") basis else pair)
  option <- identical(attr(limit, "source"), "option")
  memory_error(sprintf("%s needs %s (%s GB), more than %s", family, what, gigabytes(need),
                       if (option)
                         sprintf("the %s GB limit of options(kovrane.memory_limit)",
                                 gigabytes(limit))
                       else sprintf("the %s GB of memory available", gigabytes(limit))),
               plan, limit[1L], need, option)
}

# The guard's error: what it needs, then the settings that fit under
# `limit`, in the message and, as lists of arguments, in the condition's
# `advice` (the message names the first two).
memory_error <- function(head, plan, limit, need, option = FALSE) {
  advice <- memory_advice(plan, limit)
  text <- if (length(advice))
    paste0("it fits ", paste(vapply(utils::head(advice, 2L), `[[`, "", "text"),
                             collapse = ", or "))
  else if (option) "no smaller setting fits; raise options(kovrane.memory_limit)"
  else "no smaller setting fits; free memory or use a smaller sample"
  stop(structure(class = c("kovrane_memory_error", "error", "condition"),
                 list(message = sprintf("%s; %s.", head, text), call = NULL,
                      need = as.numeric(need), limit = limit,
                      advice = lapply(advice, `[[`, "args"))))
}

# The estimate of a plan: a fit's sizes as check_memory() takes them.
plan_estimate <- function(plan) {
  # a twin regression's two bounds each solve over all n rows
  counts <- if (isFALSE(plan$classes) && plan$family == "twin_svm")
    rep(sum(plan$counts), 2L) else plan$counts
  memory_estimate(plan$family, plan$method, plan$kernel, plan$n_features, counts,
                  plan$basis, plan$multiclass, plan$probability, plan$fitted, pair_basis(plan))
}

# The basis rows of the largest one-vs-one pair, when each pair has its own.
pair_basis <- function(plan) {
  per <- plan$basis_classes
  if (is.null(per)) return(NULL)
  if (length(per) == 2L) sum(per) else max(utils::combn(per, 2L, sum))
}

# The plan of a whole number of basis rows, `basis = b`, drawn as the fit
# draws them: class by class, and one-vs-one each pair with its own classes'.
with_basis <- function(plan, b) {
  counts <- plan$counts
  per <- draw_quota(counts, b)
  own <- length(counts) > 2L && plan$multiclass == "ovo"
  plan$basis <- sum(per)
  plan$basis_classes <- if (own) per
  plan
}

# At most `rows` of the training rows, the same share of every class; the
# basis keeps its rows where the classes still have them (a default, whole
# number or fraction basis only shrinks with the data).
with_rows <- function(plan, rows) {
  n <- sum(plan$counts)
  counts <- floor(plan$counts * rows / n)
  if (any(counts < 1)) return(NULL)
  if (!is.null(plan$basis_classes)) {
    plan$basis_classes <- pmin(plan$basis_classes, counts)
    plan$basis <- sum(plan$basis_classes)
  } else plan$basis <- min(plan$basis, sum(counts))
  if (plan$kernel == "linear" && plan$family == "twin_svm")
    plan$n_features <- min(plan$n_features, sum(counts))
  plan$counts <- counts
  plan
}

# The largest whole number v in [lo, hi] whose plan fits (plans grow with v),
# or NULL.
largest_fitting <- function(lo, hi, plan_of, limit) {
  fits <- function(v) {
    q <- plan_of(v)
    !is.null(q) && plan_estimate(q) <= limit
  }
  if (hi < lo || !fits(lo)) return(NULL)
  while (lo < hi) {
    mid <- ceiling((lo + hi) / 2)
    if (fits(mid)) lo <- mid else hi <- mid - 1
  }
  lo
}

# Settings that change one thing of the refused fit, in the order a user
# would try them, kept where the estimate of the changed fit is within the
# limit, each with its arguments (`rows`: a sample
# of that many rows, the same share of each class; `columns`: that many
# columns; `family`: the other function).
memory_advice <- function(plan, limit) {
  out <- list()
  offer <- function(q, args, text) {
    if (!is.null(q) && plan_estimate(q) <= limit)
      out[[length(out) + 1L]] <<- list(args = args, text = text)
  }
  set <- function(...) utils::modifyList(plan, list(...))
  twin <- plan$family == "twin_svm"
  kern <- plan$kernel != "linear"
  if (plan$probability) offer(set(probability = FALSE), list(probability = FALSE),
                              "with probability = FALSE")
  if (plan$fitted && plan$method != "qp") offer(set(fitted = FALSE), list(fitted = FALSE),
                                                "with fitted = FALSE")
  if (twin && plan$method == "qp") offer(set(method = "ls"), list(method = "ls"),
                                         "with method = \"ls\"")
  if (twin && kern) {
    b <- largest_fitting(2, plan$basis - 1, function(b) with_basis(plan, b), limit)
    if (!is.null(b)) offer(with_basis(plan, b), list(basis = as.integer(b)), sprintf("with basis = %d", b))
  }
  n <- sum(plan$counts)
  rows <- largest_fitting(max(2 * length(plan$counts), ceiling(n / min(plan$counts))), n - 1,
                          function(r) with_rows(plan, r), limit)
  if (!is.null(rows)) offer(with_rows(plan, rows), list(rows = as.integer(rows)),
                            sprintf("on a sample of at most %d rows%s", rows,
                                    if (isFALSE(plan$classes)) "" else
                                      ", the same share of each class"))
  if (twin && kern) offer(set(kernel = "linear", basis = 0, basis_classes = NULL,
                              n_features = min(plan$n_features, n)),
                          list(kernel = "linear"), "with kernel = \"linear\"")
  if (twin && !kern) {
    q <- largest_fitting(1, plan$n_features - 1, function(q) set(n_features = q), limit)
    if (!is.null(q)) offer(set(n_features = q), list(columns = as.integer(q)),
                           sprintf("with at most %d columns", q))
  }
  if (!twin) {
    to <- with_default_basis(set(family = "twin_svm", method = "ls",
                                 kernel = if (kern) plan$kernel else "rbf"))
    offer(to, list(family = "twin_svm", method = "ls", kernel = to$kernel),
          sprintf("as twin_svm(method = \"ls\", kernel = \"%s\")", to$kernel))
  }
  out
}

# The default basis of a twin fit (basis = NULL): one-vs-one over more than
# two classes, each class's quota; else up to 1000 rows.
with_default_basis <- function(plan) {
  if (length(plan$counts) > 2L && plan$multiclass == "ovo") {
    plan$basis_classes <- pair_quota(plan$counts)
    plan$basis <- sum(plan$basis_classes)
    return(plan)
  }
  with_basis(plan, 1000)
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
