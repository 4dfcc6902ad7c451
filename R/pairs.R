# The trained pairs of a fit as data. Each binary model is one record with
# the same fields for both families and every kernel, built once when it is
# trained (pair_records(), by family):
#   levels, counts, classes  its two sides (names, training rows, level numbers)
#   W        the weights of its surfaces, one column a surface: a twin pair's
#            two planes (w over the columns, or u over basis rows), an SMO
#            pair's one surface (alpha_j y_j over its support vectors)
#   b        the surfaces' offsets
#   scales   what a surface's value is divided by to give its distance: a twin
#            pair's plane norms; none for SMO, whose score is its value
#   rows     the rows of fit$basis that W's rows go with, or NULL where they
#            are all of them, or the columns (the linear twin form)
# and a family's extras: a twin QP pair's `duals` (dual1, one per
# second-class row; dual2, one per first-class row) and `convergence`; an
# SMO pair's `alpha`, `support` (its support vectors among its rows),
# `support_rows` (their training rows) and `iterations`.
#
# fit$basis holds the rows the surfaces expand over: the twin kernel basis,
# or every SMO support vector once. From the records, value_form() builds
# once, at training, what prediction evaluates: all pairs' weights side by
# side, or, where each pair reads only its two classes' runs of the basis
# (fit$basis_classes, more than two classes), the span form of
# kernel_span_values().

pair_records <- function(fit, models, sides) UseMethod("pair_records")

# The fit with its pairs' records (sides: pair_side()'s, each pair's levels,
# counts, classes, label and training rows) and their value form.
set_pairs <- function(fit, models, sides, names = NULL) {
  fit <- pair_records(fit, models, sides)
  names(fit$pairs) <- names
  fit$form <- value_form(fit)
  fit
}

# The fields every record starts with.
pair_head <- function(side, W, b, scales = NULL, rows = NULL) {
  list(levels = side$levels, counts = side$counts, classes = side$classes, W = W, b = b,
       scales = scales, rows = rows)
}

# list(W, b, scales, spans): spans NULL where every pair's weights are over
# all of fit$basis (or the columns), in the columns of W side by side.
value_form <- function(fit) {
  pairs <- fit$pairs
  b <- unlist(lapply(pairs, `[[`, "b"), use.names = FALSE)
  scales <- unlist(lapply(pairs, `[[`, "scales"), use.names = FALSE)
  if (is.null(scales)) scales <- double()
  if (!is.null(fit$basis_classes) && length(pairs) > 1L)
    return(c(span_plan(fit, pairs), list(b = b, scales = scales)))
  full <- function(p) {
    if (is.null(p$rows)) return(p$W)
    W <- matrix(0, nrow(fit$basis), ncol(p$W))
    W[p$rows, ] <- p$W
    W
  }
  list(W = do.call(cbind, lapply(pairs, full)), b = b, scales = scales, spans = NULL)
}

# The span form: each pair's weights over the runs of its two classes in
# fit$basis (held class by class), stacked pair after pair; one span per
# class run and pair: the run's start and length in the basis, where its
# weights start in W, and the pair's first value column.
span_plan <- function(fit, pairs) {
  k <- length(fit$levels)
  len <- tabulate(fit$basis_classes, k)
  start <- c(0L, cumsum(len)[-k])
  width <- ncol(pairs[[1L]]$W)
  at <- 0
  spans <- vector("list", length(pairs))
  W <- lapply(seq_along(pairs), function(i) {
    p <- pairs[[i]]
    cl <- p$classes
    run <- unlist(lapply(cl, function(c) start[c] + seq_len(len[c])))
    w <- p$W
    if (!identical(p$rows, run)) {
      w <- matrix(0, length(run), width)
      w[match(p$rows, run), ] <- p$W
    }
    spans[[i]] <<- cbind(start[cl], len[cl], at + c(0, len[cl[1L]]), width * (i - 1))
    at <<- at + length(run)
    w
  })
  list(W = do.call(rbind, W), spans = do.call(rbind, spans))
}

# The values of every pair's surfaces at rows already scaled, side by side.
decision_values <- function(object, rows) {
  form <- object$form
  if (!is.null(form$spans))
    return(kernel_span_values(object, rows, c(form, list(y = object$basis))))
  if (is.null(object$basis))
    return(sweep(rows %*% form$W, 2L, form$b, "+", check.margin = FALSE))
  kernel_values(object, rows, object$basis, form$W, form$b)
}

# One signed score per pair, positive for its first class: for two planes,
# d2 - d1 (the distances |f| / scale), a column at a time so that no
# temporary as large as the values is made; without scales, the value.
pair_scores <- function(object, values) {
  norms <- object$form$scales
  if (!length(norms)) return(values)
  s <- matrix(0, nrow(values), ncol(values) %/% 2L)
  for (i in seq_len(ncol(s)))
    s[, i] <- abs(values[, 2L * i]) / norms[2L * i] - abs(values[, 2L * i - 1L]) / norms[2L * i - 1L]
  s
}

# What a binary model decides by: both distances of a pair of planes (for
# more than two classes, one-vs-rest, each class's own surface), else the
# values.
binary_decisions <- function(object, values) {
  norms <- object$form$scales
  if (!length(norms)) return(values)
  d <- abs(values) / rep(norms, each = nrow(values))
  if (length(object$levels) == 2L) d else d[, seq(1L, ncol(d), by = 2L), drop = FALSE]
}
