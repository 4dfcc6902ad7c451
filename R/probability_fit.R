# Class probabilities of a fit (probability = TRUE). Each binary model gets a
# sigmoid fitted to scores it did not see in training: an internal
# cross-validation of its own rows, with folds drawn from R's generator. The
# fold models keep the fit's parameters, scaling and basis.

probability_folds <- 5L

add_probability <- function(fit, d, ...) {
  k <- length(fit$levels)
  jobs <- pair_jobs(k, if (is.null(fit$multiclass)) "ovo" else fit$multiclass)
  groups <- split(seq_along(d$y), d$y)
  sig <- t(vapply(jobs, function(job) {
    rows <- sort(unlist(groups[c(job$first, job$second)], use.names = FALSE))
    first <- as.integer(d$y[rows]) == job$first
    scores <- held_out_scores(fit, class_rows(d$x, rows, fit$scaling), first)
    ab <- platt_fit(scores, first)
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

# Scores of every row of a binary problem from a model trained without it;
# a fold whose training part lacks a class scores its rows as the other.
held_out_scores <- function(fit, x, first) {
  folds <- draw_folds(first, min(probability_folds, length(first)))
  scores <- numeric(length(first))
  one <- fit
  one$pairs <- NULL
  one$multiclass <- NULL
  for (f in seq_len(probability_folds)) {
    test <- folds == f
    if (!any(test)) next
    train <- !test
    if (!any(train & first) || !any(train & !first)) {
      scores[test] <- if (any(train & first)) 1 else -1
      next
    }
    one[[model_slot(fit)]] <- if (is.null(fit$method)) {
      p <- fit$params
      .Call(`_kovrane_smo_cpp`, x[train, , drop = FALSE], ifelse(first[train], 1, -1), p$C,
            fit$kernel, p$gamma, p$degree, p$coef0, p$tol, p$max_passes, p$max_iter)
    } else {
      train_twin(fit, x[train & first, , drop = FALSE], x[train & !first, , drop = FALSE])
    }
    scores[test] <- raw_scores(one, model_values(one, x[test, , drop = FALSE]))[, 1L]
  }
  scores[!is.finite(scores)] <- 0
  scores
}

# predict(type = "prob"): each pair's sigmoid of its score, coupled into one
# distribution per row (one-vs-rest: each class's sigmoid, normalised).
probabilities <- function(object, rows) {
  if (is.null(object$sigmoids))
    fail("type = \"prob\" needs a model fitted with probability = TRUE.")
  s <- raw_scores(object, model_values(object, rows))
  r <- vapply(seq_len(ncol(s)), function(i) platt_prob(s[, i], object$sigmoids[i, ]),
              numeric(nrow(s)))
  r <- matrix(r, nrow(s))
  k <- length(object$levels)
  p <- if (identical(object$multiclass, "ovr")) {
    r <- pmin(pmax(r, 1e-7), 1 - 1e-7)
    r / rowSums(r)
  } else {
    couple_pairwise(r, k)
  }
  dimnames(p) <- list(rownames(rows), object$levels)
  p
}
