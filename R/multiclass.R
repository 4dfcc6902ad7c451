# Pairs of classes, for both families. k classes are k(k-1)/2 pairs
# (one-vs-one) or k problems "class against the rest" (one-vs-rest, twin
# models only); two classes are one pair. Every pair uses the same scaled
# class matrices, cut once; a kernel twin pair sees its own basis rows
# through pair_view(), and prediction evaluates each sample's kernel once
# against the fit's basis for all pairs.

# The pairs of a fit: the class (level number) of each side.
pair_jobs <- function(k, multiclass) {
  if (k == 2L) return(list(list(first = 1L, second = 2L)))
  if (multiclass == "ovr")
    return(lapply(seq_len(k), function(i) list(first = i, second = setdiff(seq_len(k), i))))
  apply(utils::combn(k, 2L), 2L, function(p) list(first = p[1L], second = p[2L]))
}

# The rows of a pair's classes, in training order (y: the classes of the
# training rows).
pair_rows <- function(y, job) {
  code <- as.integer(y)
  if (length(job$second) == 1L) which(code == job$first | code == job$second)
  else which(code %in% c(job$first, job$second))
}

pair_name <- function(levels, job) {
  if (length(job$second) == 1L) paste(levels[job$first], levels[job$second], sep = "/")
  else levels[job$first]
}

pair_label <- function(fit, job) {
  if (length(fit$levels) == 2L) "" else sprintf(" of %s", pair_name(fit$levels, job))
}

# Each pair's binary model, one at a time, by the family's trainer: A holds
# the first class's rows, B the second's (the rest, one-vs-rest), and first
# marks the first class's rows among the pair's rows in training order.
train_all.default <- function(fit, parts, jobs, groups, m, fitted = FALSE, folds = NULL) {
  lapply(jobs, function(job) {
    rows <- pair_rows(m$y, job)
    B <- if (length(job$second) == 1L) parts[[job$second]] else do.call(rbind, parts[job$second])
    w <- side_weights(fit, m$y, groups[[job$first]], unlist(groups[job$second], use.names = FALSE))
    tryCatch(train_binary(pair_view(fit, job), parts[[job$first]], B,
                          as.integer(m$y[rows]) == job$first, w,
                          values = fitted && length(jobs) == 1L),
             error = function(e) fail("training%s failed: %s", pair_label(fit, job),
                                      conditionMessage(e)))
  })
}

# A binary model's view of the fit: over per-pair basis rows, the fit with
# its pair's rows of the basis only.
pair_view <- function(fit, job) {
  if (is.null(fit$basis_classes)) return(fit)
  fit$basis <- fit$basis[fit$basis_classes %in% c(job$first, job$second), , drop = FALSE]
  fit$basis_classes <- NULL
  fit
}

# The values at the training rows where training brought them, taken off
# the models: the one SMO pair's (two classes, fitted = TRUE), or a twin
# fit's (attribute "values"), as one matrix per class.
split_values <- function(models, groups) {
  v <- attr(models, "values")
  attr(models, "values") <- NULL
  if (is.null(v) && !is.null(models[[1L]]$values)) {
    all <- matrix(models[[1L]]$values, ncol = 1L)
    models[[1L]]$values <- NULL
    v <- lapply(groups, function(g) all[g, , drop = FALSE])
  }
  list(models = models, values = v)
}

# What a pair's record takes of its sides: their levels, rows per side and
# level numbers, its label in messages and rows(), its training rows, which
# are found only where a family's records use them (k - 1 times the rows in
# all, for one-vs-one).
pair_side <- function(fit, job, sizes, y) {
  second <- if (length(job$second) == 1L) fit$levels[job$second] else "(rest)"
  list(levels = c(fit$levels[job$first], second),
       counts = c(sizes[[job$first]], sum(sizes[job$second])),
       classes = c(job$first, job$second[1L]), rows = function() pair_rows(y, job),
       label = pair_label(fit, job))
}

# Trains every pair (or takes the models of `trained`, list(models, time),
# trained with their probability folds) and makes their records, then
# records the fitted classes and lets the family check its convergence.
# The held-out scores that training gave for `folds` (see fold_plan()) are
# left in fit$held_out.
train_pairs <- function(fit, m, fitted = TRUE, trained = NULL, folds = NULL) {
  k <- length(fit$levels)
  groups <- split(seq_along(m$y), m$y)
  parts <- lapply(groups, function(i) class_rows(m$x, i, fit$scaling))
  jobs <- pair_jobs(k, fit$multiclass)
  start <- proc.time()[["elapsed"]]
  models <- if (!is.null(trained)) trained$models else
    train_all(fit, parts, jobs, groups, m, fitted, folds)
  held_out <- attr(models, "scores")
  attr(models, "scores") <- NULL
  # the values at the training rows, where training brought them along
  split <- split_values(models, groups)
  fit$time <- if (is.null(trained)) proc.time()[["elapsed"]] - start else trained$time
  fit <- set_pairs(fit, split$models, lapply(jobs, pair_side, fit = fit, sizes = lengths(groups), y = m$y),
                   vapply(jobs, function(j) pair_name(fit$levels, j), ""))
  rm(models)
  split$models <- NULL

  # the dual QPs' convergence check reads the values at the training rows
  needs_values <- identical(fit$method, "qp")
  values <- code <- NULL
  counts_at <- if (fitted && !needs_values) count_function(fit)
  if (!is.null(counts_at)) {
    # the fitted classes straight from the votes, one class's rows at a time
    code <- integer(length(m$y))
    for (l in seq_len(k)) {
      code[groups[[l]]] <- max.col(counts_at(parts[[l]]), ties.method = "first")
      parts[l] <- list(NULL)
    }
    fit$fitted <- structure(class_factor(fit, code), names = rownames(m$x))
  } else if (fitted || needs_values) {
    if (!is.null(split$values)) {
      values <- split$values
      rm(parts)
    } else {
      # values of every pair at every training row, one class at a time;
      # each class's copy is released once it has served
      values <- vector("list", k)
      for (l in seq_len(k)) {
        values[[l]] <- decision_values(fit, parts[[l]])
        parts[l] <- list(NULL)
      }
      rm(parts)
    }
    all <- matrix(0, length(m$y), ncol(values[[1L]]))
    for (l in seq_len(k)) all[groups[[l]], ] <- values[[l]]
    code <- vote(fit, all)
    fit$fitted <- structure(class_factor(fit, code), names = rownames(m$x))
  }
  fit <- check_converged(fit, values, jobs, m, groups)
  if (!is.null(code) && length(unique(code)) == 1L)
    warning(sprintf(paste0("the model puts every training row in class %s; other parameters ",
                           "(the penalties, gamma) may separate the classes."),
                    fit$levels[code[1L]]), call. = FALSE)
  fit$held_out <- held_out
  fit
}

# The class code of every row: the pair's vote for two classes or
# one-vs-one (most votes; the first tied class in level order), the nearest
# class surface one-vs-rest.
vote <- function(object, values) {
  if (identical(object$multiclass, "ovr") && length(object$levels) > 2L)
    return(max.col(-binary_decisions(object, values), ties.method = "first"))
  s <- pair_scores(object, values)
  if (ncol(s) == 1L) return(ifelse(s[, 1L] >= 0, 1L, 2L))
  max.col(vote_counts(object, s), ties.method = "first")
}

# function(rows): the one-vs-one vote counts (rows x classes) at rows
# already scaled, formed natively a block of rows at a time without the
# pairs' values; NULL where a fit's values are not in span form.
count_function <- function(object) {
  form <- object$form
  if (length(object$levels) < 3L || identical(object$multiclass, "ovr") || is.null(form$spans))
    return(NULL)
  form$y <- object$basis
  pairs <- t(vapply(object$pairs, function(p) as.double(p$classes), c(0, 0)))
  function(rows) kernel_span_votes(object, rows, form, pairs)
}

vote_counts <- function(object, s) {
  n <- nrow(s)
  cl <- vapply(object$pairs, function(p) as.integer(p$classes), c(0L, 0L))
  # each row's winner of each pair, then the wins of each (row, class) cell
  win <- rep(cl[1L, ], each = n)
  lost <- which(s < 0)
  win[lost] <- rep(cl[2L, ], each = n)[lost]
  matrix(tabulate((win - 1L) * n + seq_len(n), n * length(object$levels)), n)
}

# predict(type = "decision"): what the class is chosen from (see the
# predict help page): a binary model's own values, one-vs-rest the distances
# from each class's surface, one-vs-one the votes.
decisions <- function(object, values, names) {
  k <- length(object$levels)
  d <- if (k == 2L || identical(object$multiclass, "ovr")) binary_decisions(object, values) else
    vote_counts(object, pair_scores(object, values))
  if (ncol(d) == 1L) return(stats::setNames(d[, 1L], names))
  dimnames(d) <- list(names, object$levels)
  d
}

# predict(type = "score"): one signed score per binary model, positive for
# its first class (a vector for two classes).
scores <- function(object, values, names) {
  s <- pair_scores(object, values)
  if (ncol(s) == 1L) return(stats::setNames(s[, 1L], names))
  dimnames(s) <- list(names, if (identical(object$multiclass, "ovr")) object$levels else
    names(object$pairs))
  s
}

describe_pairs <- function(x, detail = FALSE) {
  if (length(x$levels) == 2L) return(NULL)
  ovr <- x$multiclass == "ovr"
  notes <- if (detail) pair_notes(x)
  c(sprintf("  %d classes, %s: %d binary models", length(x$levels),
            if (ovr) "one-vs-rest" else "one-vs-one", length(x$pairs)),
    if (detail)
      sprintf("    %s: %d and %d rows%s",
              if (ovr) paste(names(x$pairs), "vs rest") else names(x$pairs),
              vapply(x$pairs, function(p) p$counts[[1L]], 0L),
              vapply(x$pairs, function(p) p$counts[[2L]], 0L),
              if (is.null(notes)) "" else paste0(", ", notes)))
}
