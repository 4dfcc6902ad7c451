# Two classes or more, for both model families. A binary fit is one pair. k
# classes are k(k-1)/2 pairs (one-vs-one) or k problems "class against the
# rest" (one-vs-rest, twin models only). Every pair uses the same scaled
# class matrices, cut once, and for kernel twin models the same basis, so
# prediction evaluates each sample's kernel once for all pairs.

# The pairs of a fit: the class (level number) of each side.
pair_jobs <- function(k, multiclass) {
  if (k == 2L) return(list(list(first = 1L, second = 2L)))
  if (multiclass == "ovr")
    return(lapply(seq_len(k), function(i) list(first = i, second = setdiff(seq_len(k), i))))
  apply(utils::combn(k, 2L), 2L, function(p) list(first = p[1L], second = p[2L]))
}

pair_name <- function(levels, job) {
  if (length(job$second) == 1L) paste(levels[job$first], levels[job$second], sep = "/")
  else levels[job$first]
}

# The fields every fit shares.
new_fit <- function(d, call, kernel, scale) {
  lev <- levels(d$y)
  list(call = call, kernel = kernel, levels = lev,
       counts = stats::setNames(tabulate(d$y, length(lev)), lev),
       columns = colnames(d$x), n_features = ncol(d$x),
       scaling = if (scale) scaling_of(d$x) else NULL, na.action = d$na.action)
}

# Trains every pair with trainer(fit, A, B, rows, first, d) (rows: the
# pair's training rows in their order, first: which are of its first class),
# then records the fitted classes
# and each pair's convergence.
train_pairs <- function(fit, d, multiclass, trainer, fitted = TRUE) {
  k <- length(fit$levels)
  groups <- split(seq_along(d$y), d$y)
  parts <- lapply(groups, function(i) class_rows(d$x, i, fit$scaling))
  jobs <- pair_jobs(k, multiclass)
  other <- function(job) if (length(job$second) == 1L) parts[[job$second]] else
    do.call(rbind, parts[job$second])
  start <- proc.time()[["elapsed"]]
  models <- if (k > 2L && !is.null(fit$method))
    tryCatch(twin_pairs_shared(fit, parts, jobs),
             error = function(e) fail("training failed: %s", conditionMessage(e)))
  if (is.null(models)) {
    models <- lapply(jobs, function(job) {
      rows <- sort(unlist(groups[c(job$first, job$second)], use.names = FALSE))
      tryCatch(trainer(fit, parts[[job$first]], other(job), rows,
                       as.integer(d$y[rows]) == job$first, d),
               error = function(e) fail("training%s failed: %s", pair_label(fit, job),
                                        conditionMessage(e)))
    })
  }
  for (i in seq_along(jobs)) check_trained(fit, models[[i]], pair_label(fit, jobs[[i]]))
  fit$time <- proc.time()[["elapsed"]] - start
  if (k == 2L) {
    fit[[model_slot(fit)]] <- models[[1L]]
  } else {
    fit$multiclass <- multiclass
    fit$pairs <- stats::setNames(lapply(seq_along(jobs), function(i) {
      job <- jobs[[i]]
      second <- if (length(job$second) == 1L) fit$levels[job$second] else "(rest)"
      list(levels = c(fit$levels[job$first], second),
           counts = c(length(groups[[job$first]]), sum(lengths(groups[job$second]))),
           classes = c(job$first, job$second[1L]))
    }), vapply(jobs, function(j) pair_name(fit$levels, j), ""))
    for (i in seq_along(jobs)) fit$pairs[[i]][[model_slot(fit)]] <- models[[i]]
  }

  # without fitted values or a convergence check, nothing more to evaluate
  if (!fitted && !identical(fit$method, "qp")) return(fit)
  # values of every pair at every training row, one class at a time; each
  # class's copy is released once it has served
  values <- vector("list", k)
  for (l in seq_len(k)) {
    values[[l]] <- model_values(fit, parts[[l]])
    parts[l] <- list(NULL)
  }
  rm(parts)
  all <- matrix(0, length(d$y), ncol(values[[1L]]))
  for (l in seq_len(k)) all[groups[[l]], ] <- values[[l]]
  code <- vote(fit, all)
  fit$fitted <- structure(factor(fit$levels[code], levels = fit$levels), names = rownames(d$x))
  if (identical(fit$method, "qp")) {
    conv <- lapply(seq_along(jobs), function(i) {
      job <- jobs[[i]]
      f1 <- unlist(lapply(values[job$second], function(v) v[, 2L * i - 1L]), use.names = FALSE)
      twin_convergence(fit, models[[i]], f1, values[[job$first]][, 2L * i])
    })
    if (k == 2L) fit$convergence <- conv[[1L]]
    else for (i in seq_along(jobs)) fit$pairs[[i]]$convergence <- conv[[i]]
    worst <- max(unlist(conv))
    if (worst > kkt_limit)
      warning(sprintf(paste0("the dual QPs are not solved to optimality (largest KKT residual ",
                             "%.2g, above %g): raise max_iter (now %d) or lower tol (now %g)."),
                      worst, kkt_limit, fit$params$max_iter, fit$params$tol), call. = FALSE)
  }
  if (length(unique(code)) == 1L && k >= 2L)
    warning(sprintf(paste0("the model puts every training row in class %s; other parameters ",
                           "(the penalties, gamma) may separate the classes."),
                    fit$levels[code[1L]]), call. = FALSE)
  fit
}

pair_label <- function(fit, job) {
  if (length(fit$levels) == 2L) "" else sprintf(" of %s", pair_name(fit$levels, job))
}

model_slot <- function(fit) if (is.null(fit$method)) "model" else "planes"

# A trained pair must have finite planes (or a finite SMO bias).
check_trained <- function(fit, res, name) {
  vals <- if (is.null(fit$method)) c(res$b, res$alpha) else
    unlist(res[c(if (fit$kernel == "linear") c("w1", "w2") else c("u1", "u2"),
                 "b1", "b2", "norm1", "norm2")])
  if (!all(is.finite(vals)))
    fail(paste0("the fit%s gave non-finite values; scaling the data, a larger eps or smaller ",
                "penalties may help."), name)
}

# The values behind the decision at rows already scaled: for twin models,
# f1 and f2 of every pair (2 columns a pair); for SMO models, f of every pair.
model_values <- function(object, rows) {
  if (is.null(object$method)) smo_values(object, rows) else plane_values(object, rows)
}

plane_sets <- function(object) {
  if (is.null(object$pairs)) list(object$planes) else lapply(object$pairs, `[[`, "planes")
}

plane_values <- function(object, rows) {
  sets <- plane_sets(object)
  w <- if (object$kernel == "linear") c("w1", "w2") else c("u1", "u2")
  W <- do.call(cbind, lapply(sets, function(p) cbind(p[[w[1L]]], p[[w[2L]]])))
  b <- unlist(lapply(sets, function(p) c(p$b1, p$b2)))
  if (object$kernel == "linear") return(sweep(rows %*% W, 2L, b, "+", check.margin = FALSE))
  by_row_blocks(rows, function(x) {
    sweep(kernel_of(object, x, object$basis) %*% W, 2L, b, "+", check.margin = FALSE)
  })
}

plane_norms <- function(object) {
  unlist(lapply(plane_sets(object), function(p) c(p$norm1, p$norm2)))
}

# Twin distances |f| / norm, one column per plane.
plane_distances <- function(object, values) {
  abs(values) / rep(plane_norms(object), each = nrow(values))
}

# One signed score per pair, positive for the pair's first class: for twin
# models d2 - d1, for SMO models f.
raw_scores <- function(object, values) {
  if (is.null(object$method)) return(values)
  d <- plane_distances(object, values)
  odd <- seq(1L, ncol(d), by = 2L)
  d[, odd + 1L, drop = FALSE] - d[, odd, drop = FALSE]
}

# The class code of every row: the pair's vote for two classes or
# one-vs-one (most votes; the first tied class in level order), the nearest
# class surface one-vs-rest.
vote <- function(object, values) {
  if (identical(object$multiclass, "ovr")) {
    d <- plane_distances(object, values)
    return(max.col(-d[, seq(1L, ncol(d), by = 2L), drop = FALSE], ties.method = "first"))
  }
  s <- raw_scores(object, values)
  if (ncol(s) == 1L) return(ifelse(s[, 1L] >= 0, 1L, 2L))
  k <- length(object$levels)
  votes <- matrix(0L, nrow(s), k)
  for (i in seq_along(object$pairs)) {
    cl <- object$pairs[[i]]$classes
    win <- ifelse(s[, i] >= 0, cl[1L], cl[2L])
    votes[cbind(seq_len(nrow(s)), win)] <- votes[cbind(seq_len(nrow(s)), win)] + 1L
  }
  max.col(votes, ties.method = "first")
}

# predict(type = "decision"): a binary twin model's two distances, a binary
# SMO model's f, and for k classes the pairs' scores (or, one-vs-rest, the
# distances from each class's surface).
pair_decisions <- function(object, values, names) {
  if (is.null(object$pairs)) {
    if (is.null(object$method)) return(stats::setNames(values[, 1L], names))
    d <- plane_distances(object, values)
    dimnames(d) <- list(names, object$levels)
    return(d)
  }
  if (identical(object$multiclass, "ovr")) {
    d <- plane_distances(object, values)[, seq(1L, ncol(values), by = 2L), drop = FALSE]
    dimnames(d) <- list(names, object$levels)
    return(d)
  }
  s <- raw_scores(object, values)
  dimnames(s) <- list(names, names(object$pairs))
  s
}

# predict(type = "score"): one signed score per pair (a vector for two
# classes), positive for the pair's first class.
pair_scores <- function(object, values, names) {
  if (identical(object$multiclass, "ovr"))
    fail("type = \"score\" needs a binary or one-vs-one model; this one is one-vs-rest.")
  s <- raw_scores(object, values)
  if (ncol(s) == 1L) return(stats::setNames(s[, 1L], names))
  dimnames(s) <- list(names, names(object$pairs))
  s
}

# Results for rows with a missing value become NA, keeping rows aligned.
pad_incomplete <- function(out, incomplete) {
  if (!length(incomplete)) return(out)
  if (is.matrix(out)) out[incomplete, ] <- NA else out[incomplete] <- NA
  out
}

describe_pairs <- function(x) {
  if (is.null(x$pairs)) return(NULL)
  c(sprintf("  %d classes, %s: %d binary models", length(x$levels),
            if (x$multiclass == "ovr") "one-vs-rest" else "one-vs-one", length(x$pairs)),
    sprintf("    %s: %d and %d rows", if (x$multiclass == "ovr")
              paste(names(x$pairs), "vs rest") else names(x$pairs),
            vapply(x$pairs, function(p) p$counts[[1L]], 0L),
            vapply(x$pairs, function(p) p$counts[[2L]], 0L)))
}
