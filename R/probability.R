# Class probabilities from decision values: Platt's sigmoid for a binary
# problem, and pairwise coupling of the binary probabilities for more classes.

#' Platt's sigmoid fitted to decision values
#'
#' Fits P(positive | f) = 1 / (1 + exp(A f + B)) by minimising the negative
#' log-likelihood against Platt's smoothed targets, (N+ + 1) / (N+ + 2) for
#' the positives and 1 / (N- + 2) for the negatives, which keeps A finite
#' when the decision values separate the classes. Newton's method with a
#' backtracking line search (Lin, Lin and Weng 2007), from A = 0 and
#' B = log((N- + 1) / (N+ + 1)).
#'
#' @param f numeric decision values, larger for the positive class.
#' @param positive logical, `TRUE` for the first class of the binary problem.
#' @param max_iter the most Newton steps.
#' @return `c(A = , B = )` with the attribute `"converged"`: `FALSE` when the
#'   steps ran out or the line search could not lower the objective before
#'   the gradient fell below 1e-5; the estimate reached is returned anyway.
#' @noRd
platt_fit <- function(f, positive, max_iter = 100L, weights = NULL) {
  if (length(f) != length(positive))
    fail("decision values (%d) and labels (%d) differ in length.", length(f),
         length(positive))
  if (!is.numeric(f) || !all(is.finite(f)))
    fail("decision values for the probability fit are not all finite.")
  if (anyNA(positive)) fail("labels for the probability fit have missing values.")
  if (!is.numeric(max_iter) || length(max_iter) != 1L || is.na(max_iter) || max_iter < 0)
    fail("max_iter must be a single number of at least 0.")
  max_iter <- as.integer(max_iter)
  ab <- native_platt_fit(as.double(f), as.logical(positive),
                         if (is.null(weights)) double() else as.double(weights), max_iter)
  structure(c(A = ab[[1L]], B = ab[[2L]]), converged = ab[[3L]] == 1)
}

#' Probability of the positive class under a fitted sigmoid
#'
#' @param f numeric decision values.
#' @param ab `c(A = , B = )` from `platt_fit()`.
#' @return 1 / (1 + exp(A f + B)), by `plogis()`, which neither overflows
#'   nor loses the small tail for large |A f + B|.
#' @noRd
platt_prob <- function(f, ab) {
  stats::plogis(-(ab[["A"]] * f + ab[["B"]]))
}

#' Class probabilities from pairwise probabilities
#'
#' The second method of Wu, Lin and Weng (2004): p minimises
#' sum over pairs a < b of (r_ba p_a - r_ab p_b)^2 = p'Qp subject to
#' sum(p) = 1, with Q_aa = sum over s != a of r_sa^2 and Q_ab = -r_ba r_ab.
#' The pairwise r are first clipped to [1e-7, 1 - 1e-7], so every p lies
#' strictly inside (0, 1).
#'
#' The solution of the constrained problem (Q p + mu 1 = 0, 1'p = 1) is
#' p = x / sum(x) with (Q + 11') x = 1: Q + 11' is positive definite once all
#' r are strictly between 0 and 1, even when Q itself is singular (consistent
#' r), so elimination without pivoting is safe. It runs on blocks of rows at
#' once, one vector operation per matrix entry rather than one small solve
#' per row.
#'
#' @param P an n x k(k-1)/2 matrix; column j holds r_ab = P(a | a or b) for
#'   the pair (a, b) in column j of `combn(k, 2)`.
#' @param k the number of classes.
#' @return the n x k matrix of class probabilities; rows sum to 1.
#' @noRd
couple_pairwise <- function(P, k) {
  if (!is.numeric(k) || length(k) != 1L || !is.finite(k) || k < 2 || k != round(k))
    fail("the number of classes must be a whole number of at least 2.")
  k <- as.integer(k)
  m <- (k * (k - 1L)) %/% 2L
  if (is.null(dim(P)) && length(P) %% m == 0L) P <- matrix(P, ncol = m)
  if (NCOL(P) != m)
    fail("pairwise probabilities for %d classes need %d columns; there are %d.", k, m,
         NCOL(P))
  if (!is.numeric(P) || anyNA(P)) fail("pairwise probabilities have missing values.")
  rows <- rownames(P)
  r <- matrix(as.double(P), NROW(P), m)
  r[r < 1e-7] <- 1e-7
  r[r > 1 - 1e-7] <- 1 - 1e-7
  if (k == 2L) {
    out <- cbind(r, 1 - r, deparse.level = 0)
  } else {
    n <- nrow(r)
    out <- matrix(0, n, k)
    block <- 32768L  # rows per pass: bounds the k^2 / 2 + 2k working vectors
    for (first in if (n > 0L) seq(1L, n, by = block)) {
      i <- first:min(n, first + block - 1L)
      out[i, ] <- coupling_block(r[i, , drop = FALSE], k)
    }
    # Rounding alone can push an exact positive below zero; it is tiny.
    out[out < 0] <- 0
    out <- out / rowSums(out)
  }
  rownames(out) <- rows
  out
}

# p for every row of r: (Q + 11') x = 1 by Gaussian elimination without
# pivoting, the system's upper triangle held as one vector over the rows per
# entry (u[[(b - 1) k + a]] is entry (a, b), a <= b), then x / sum(x).
coupling_block <- function(r, k) {
  n <- nrow(r)
  at <- function(a, b) (b - 1L) * k + a
  u <- vector("list", k * k)
  for (a in seq_len(k)) for (b in a:k) u[[at(a, b)]] <- rep(1, n)
  j <- 0L
  for (a in seq_len(k - 1L)) for (b in (a + 1L):k) {
    j <- j + 1L  # column of (a, b) in combn(k, 2) order
    rab <- r[, j]
    rba <- 1 - rab
    u[[at(a, a)]] <- u[[at(a, a)]] + rba * rba
    u[[at(b, b)]] <- u[[at(b, b)]] + rab * rab
    u[[at(a, b)]] <- 1 - rab * rba
  }
  rhs <- rep(list(rep(1, n)), k)
  for (piv in seq_len(k - 1L)) {
    for (i in (piv + 1L):k) {
      l <- u[[at(piv, i)]] / u[[at(piv, piv)]]
      for (col in i:k) u[[at(i, col)]] <- u[[at(i, col)]] - l * u[[at(piv, col)]]
      rhs[[i]] <- rhs[[i]] - l * rhs[[piv]]
    }
  }
  x <- vector("list", k)
  for (piv in k:1) {
    s <- rhs[[piv]]
    for (col in seq_len(k - piv) + piv) s <- s - u[[at(piv, col)]] * x[[col]]
    x[[piv]] <- s / u[[at(piv, piv)]]
  }
  x <- do.call(cbind, x)
  x / rowSums(x)
}

# The probabilities of a fit (probability = TRUE). Each binary model gets a
# sigmoid fitted to scores it did not see in training: an internal
# cross-validation of its own rows, with folds drawn from R's generator. The
# fold models keep the fit's parameters, scaling and basis, and are trained
# by the family's own trainer.

probability_folds <- 5L

# scores: each pair's held-out scores where training gave them (NULL for a
# pair it did not score); folds: each pair's folds where they were drawn
# before training (fold_plan()), else they are drawn here.
add_probability <- function(fit, m, scores = NULL, folds = NULL) {
  k <- length(fit$levels)
  jobs <- pair_jobs(k, fit$multiclass)
  # every row scaled once, not once per pair it is in
  xs <- if (length(scores) < length(jobs) || any(vapply(scores, is.null, TRUE)))
    class_rows(m$x, seq_len(nrow(m$x)), fit$scaling)
  sig <- t(vapply(seq_along(jobs), function(i) {
    job <- jobs[[i]]
    rows <- pair_rows(m$y, job)
    first <- as.integer(m$y[rows]) == job$first
    rw <- side_weights(fit, m$y, rows, integer())
    scores <- if (i <= length(scores) && !is.null(scores[[i]])) scores[[i]] else
      held_out_scores(pair_view(fit, job), xs[rows, , drop = FALSE], first, rw,
                      in_row_order(fit$pairs[[i]], m$y, job), folds[[i]]$folds)
    ab <- platt_fit(scores, first, weights = if (!is.null(rw))
      (if (is.null(rw$sA)) 1 else rw$sA) * rw$oA)
    if (!isTRUE(attr(ab, "converged")))
      warning(sprintf("the probability sigmoid%s did not converge; its estimate is used.",
                      pair_label(fit, job)), call. = FALSE)
    c(ab[["A"]], ab[["B"]])
  }, c(0, 0)))
  dimnames(sig) <- list(if (k == 2L) paste(fit$levels, collapse = "/") else names(fit$pairs),
                        c("A", "B"))
  fit$sigmoids <- sig
  fit
}

# A pair's record with its second side's duals in training order:
# one-vs-rest trains the rest class by class.
in_row_order <- function(pair, y, job) {
  if (length(job$second) > 1L && !is.null(pair$duals)) {
    rest <- unlist(split(seq_along(y), y)[job$second], use.names = FALSE)  # as trained
    pair$duals$dual1 <- pair$duals$dual1[order(rest)]
  }
  pair
}

# Scores of every row of a binary problem from a model trained without it;
# a fold whose training part lacks a class (or has only rows of weight 0 of
# it) scores its rows as the other.
# rw: the weights of the rows (side_weights() of all of them as side A);
# model: the pair's record from all the rows, which a family may start its
# fold models from.
# folds: the rows' folds, drawn here when NULL.
held_out_scores <- function(fit, x, first, rw = NULL, model = NULL, folds = NULL) {
  if (is.null(folds)) folds <- pair_folds(first)
  fold_scores(fit, x, first, rw, folds, model = model)
}

# A binary problem's probability folds (first: its rows' sides).
pair_folds <- function(first) draw_folds(first, min(probability_folds, length(first)))

# The probability folds of a fit that its training call scores, drawn before
# training as add_probability() would draw them after it (pair by pair; the
# twin trainers draw nothing from R's generator): one per pair,
# list(folds, at, together), `at` each pair row's place in training order
# (its side's classes' rows class after class). `together` holds where the
# pair's features are kept (as fold_scores.twin_svm() keeps them, within
# `cells` doubles) and, for least squares over a shared basis or the columns,
# where every class's features fit there too, which its Grams are then
# formed from. NULL for a family that trains without them.
fold_plan <- function(fit, m, cells = 2^22) UseMethod("fold_plan")

fold_plan.default <- function(fit, m, cells = 2^22) NULL

fold_plan.twin_svm <- function(fit, m, cells = 2^22) {
  k <- length(fit$levels)
  jobs <- pair_jobs(k, fit$multiclass)
  groups <- split(seq_along(m$y), m$y)
  linear <- fit$kernel == "linear"
  per_pair <- !linear && !is.null(fit$basis_classes)
  basis_of <- if (per_pair) tabulate(fit$basis_classes, k)
  width <- function(job) 1 + if (linear) ncol(m$x) else
    if (per_pair) sum(basis_of[c(job$first, job$second)]) else nrow(fit$basis)
  all_kept <- linear || per_pair || fit$method != "ls" ||
    as.double(length(m$y)) * width(jobs[[1L]]) <= cells
  lapply(jobs, function(job) {
    rows <- pair_rows(m$y, job)
    first <- as.integer(m$y[rows]) == job$first
    folds <- pair_folds(first)
    n <- length(rows)
    together <- all_kept && as.double(n) * width(job) <= cells && (!linear || ncol(m$x) < n) &&
      width(job) > 1
    trained <- unlist(groups[c(job$first, job$second)], use.names = FALSE)
    list(folds = folds, at = match(rows, trained), together = together)
  })
}

fold_scores <- function(fit, x, first, rw, folds, ...) UseMethod("fold_scores")

fold_scores.default <- function(fit, x, first, rw, folds, ...) {
  each_fold(first, folds, rw, function(f, train, test) {
    a <- train & first
    b <- train & !first
    w <- if (!is.null(rw)) list(sA = rw$sA[a], sB = rw$sA[b], oA = rw$oA[a], oB = rw$oA[b])
    model <- train_binary(fit, x[a, , drop = FALSE], x[b, , drop = FALSE], first[train], w)
    side <- list(levels = fit$levels[1:2], counts = c(sum(a), sum(b)), classes = 1:2,
                 rows = function() seq_len(sum(train)), label = "")
    one <- set_pairs(fit, list(model), list(side))
    pair_scores(one, decision_values(one, x[test, , drop = FALSE]))[, 1L]
  })
}

# The held-out scores fold by fold: score(f, train, test) gives those of the
# rows `test` from a model trained on the rows `train`.
each_fold <- function(first, folds, rw, score) {
  weighed <- if (is.null(rw)) TRUE else (if (is.null(rw$sA)) 1 else rw$sA) * rw$oA > 0
  scores <- numeric(length(first))
  for (f in seq_len(max(folds))) {
    test <- folds == f
    if (!any(test)) next
    train <- !test
    if (!any(train & first & weighed) || !any(train & !first & weighed)) {
      scores[test] <- if (any(train & first & weighed)) 1 else -1
      next
    }
    scores[test] <- score(f, train, test)
  }
  scores[!is.finite(scores)] <- 0
  scores
}

# Twin models need of their rows the Gram matrices of each side, which add
# over rows: each fold's Grams are formed once, and the model without fold f
# solves from the whole Grams less fold f's, as the k-class least-squares
# pairs do. The kernel work is then one pass over the rows for all folds,
# rather than one per fold. When the features [K 1] of all the rows fit in
# `cells` doubles, the folds run natively over them (native_fold_scores());
# else least squares has its fold models from the rows natively
# (native_fold_scores("planes"), which forms each fold's features in row
# blocks for its Grams) and scores each fold's rows from their values in
# blocks, and the dual QPs train each fold model from its rows. A linear
# model with more columns than rows keeps the default path. A fit's pairs
# whose features are kept have their folds scored in the training call
# instead, from the features training formed (fold_plan()); this is the
# path of the others.
fold_scores.twin_svm <- function(fit, x, first, rw, folds, cells = 2^22, model = NULL) {
  linear <- fit$kernel == "linear"
  N <- (if (linear) ncol(x) else nrow(fit$basis)) + 1L
  keep <- as.double(nrow(x)) * N <= cells
  if ((linear && ncol(x) >= nrow(x)) || (fit$method == "qp" && !keep)) return(NextMethod())
  r <- if (is.null(rw)) NULL else (if (is.null(rw$sA)) 1 else rw$sA) * rw$oA
  features <- function(rows) {
    rows <- x[rows, , drop = FALSE]
    cbind(if (linear) rows else kernel_of(fit, rows, fit$basis), 1)
  }
  blocks <- function(rows)
    if (length(rows) <= 8192L) list(rows) else split(rows, ceiling(seq_along(rows) / 8192))
  KS <- if (!linear) kernel_of(fit, fit$basis, fit$basis)
  if (keep) {
    b <- blocks(seq_len(nrow(x)))
    # unweighted, the routines take the kernel alone and add the ones
    # column natively: one copy of the features fewer
    F <- if (!linear && is.null(r) && length(b) == 1L && nrow(fit$basis) > 0L)
      kernel_of(fit, x, fit$basis) else if (length(b) == 1L) features(b[[1L]]) else
      do.call(rbind, lapply(b, features))
    return(native_fold_scores("scores", fit, first, folds, F = F, r = r, KS = KS,
                              start = model$duals))
  }
  # the folds that each_fold() trains a model for: their training part has
  # rows of weight above 0 on both sides
  weighed <- if (is.null(r)) TRUE else r > 0
  wanted <- Filter(function(f) any(folds == f) && any(folds != f & first & weighed) &&
                     any(folds != f & !first & weighed), seq_len(max(folds)))
  planes <- native_fold_scores("planes", fit, first, folds, r = r, x = x, wanted = wanted)
  each_fold(first, folds, rw, function(f, train, test) {
    pl <- planes[[match(f, wanted)]]
    W <- cbind(pl[[1L]], pl[[3L]])
    b <- c(pl$b1, pl$b2)
    # the pair's score d2 - d1 from the planes' values, as pair_scores()
    # gives it, a block of rows at a time
    unlist(lapply(blocks(which(test)), function(at) {
      rows <- x[at, , drop = FALSE]
      v <- if (linear) sweep(rows %*% W, 2L, b, `+`) else kernel_values(fit, rows, fit$basis, W, b)
      abs(v[, 2L]) / pl$norm2 - abs(v[, 1L]) / pl$norm1
    }), use.names = FALSE)
  })
}

# Unweighted kernel least squares over per-pair bases: the pairs' models
# come with their probability folds (fold_fits()).
ovo_ls_together <- function(fit) {
  !is.null(fit$basis_classes) && identical(fit$method, "ls") && is.null(fit$weights) &&
    is.null(fit$class_weights)
}

# A pair's model and its held-out scores in one pass, where they can be
# trained so: list(models, scores, time) for all pairs, else NULL (the pairs
# are trained first, the folds after). The folds are drawn as
# add_probability() would draw them, pair by pair.
# So are trained unweighted kernel least squares one-vs-one over per-pair
# bases: the Grams that the folds sum to give the pair's model too, so it is
# not trained again (nor its kernel formed again). Each pair's features must
# fit in `cells` doubles, as fold_scores.twin_svm() keeps them.
fold_fits <- function(fit, m, cells = 2^22) {
  k <- length(fit$levels)
  if (!ovo_ls_together(fit)) return(NULL)
  jobs <- pair_jobs(k, fit$multiclass)
  rows_of <- tabulate(m$y, k)
  basis_of <- tabulate(fit$basis_classes, k)
  fits <- vapply(jobs, function(job) {
    both <- c(job$first, job$second)
    as.double(sum(rows_of[both])) * (sum(basis_of[both]) + 1) <= cells && sum(basis_of[both]) > 0
  }, TRUE)
  if (!all(fits)) return(NULL)
  start <- proc.time()[["elapsed"]]
  xs <- class_rows(m$x, seq_len(nrow(m$x)), fit$scaling)  # each row scaled once
  out <- lapply(jobs, function(job) {
    rows <- pair_rows(m$y, job)
    first <- as.integer(m$y[rows]) == job$first
    view <- pair_view(fit, job)
    x <- xs[rows, , drop = FALSE]
    folds <- pair_folds(first)
    tryCatch(native_fold_scores("fit", fit, first, folds, F = kernel_of(view, x, view$basis),
                                KS = kernel_of(view, view$basis, view$basis)),
             error = function(e) fail("training%s failed: %s", pair_label(fit, job),
                                      conditionMessage(e)))
  })
  list(models = lapply(out, `[[`, "planes"), scores = lapply(out, `[[`, "scores"),
       time = proc.time()[["elapsed"]] - start)
}

# predict(type = "prob"): each pair's sigmoid of its score, coupled into one
# distribution per row (one-vs-rest: each class's sigmoid, normalised).
probabilities <- function(object, rows, names) {
  if (is.null(object$sigmoids))
    fail("type = \"prob\" needs a model fitted with probability = TRUE.")
  s <- pair_scores(object, decision_values(object, rows))
  r <- vapply(seq_len(ncol(s)), function(i) platt_prob(s[, i], object$sigmoids[i, ]),
              numeric(nrow(s)))
  r <- matrix(r, nrow(s))
  k <- length(object$levels)
  p <- if (k > 2L && object$multiclass == "ovr") {
    r <- pmin(pmax(r, 1e-7), 1 - 1e-7)
    r / rowSums(r)
  } else {
    couple_pairwise(r, k)
  }
  dimnames(p) <- list(names, object$levels)
  p
}
