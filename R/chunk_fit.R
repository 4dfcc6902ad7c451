# The least-squares twin from data chunks (see data_chunks()): a survey of
# every chunk (levels, classes, counts and, where the coding does not depend
# on levels, the scaling's sums), the scaling and basis rows where they need
# the coded columns, then each chunk's Gram blocks, added on the driver in
# chunk order and solved there. The fit is an ordinary twin_svm fit, built
# through the same records as one trained in memory, that keeps the added
# blocks for update(add = TRUE).

# ---- the survey -------------------------------------------------------------

# What a chunk tells of the whole data: its rows, the levels of its
# categorical predictors, its outcome's classes (counts, counts of rows of
# positive weight, total weights) or that it is numeric, a first complete
# row, and, where no predictor is categorical, the scaling's sums.
survey_chunk <- function(chunk, label, index, job) {
  df <- take_chunk(chunk)
  mf <- chunk_frame(df, label, job)
  y <- stats::model.response(mf)
  w <- stats::model.weights(mf)
  vars <- mf[setdiff(names(mf)[-1L], "(weights)")]
  categorical <- vapply(vars, function(v) is.factor(v) || is.character(v) || is.logical(v), TRUE)
  types <- attr(attr(mf, "terms"), "dataClasses")
  types[types %in% c("character", "ordered")] <- "factor"
  out <- list(n = nrow(mf), label = label, types = types,
              head = if (nrow(mf)) kept_rows(df, mf, first = TRUE),
              # a factor's levels in its own order (rbind() joins them so), and the
              # values its rows have (model.frame() drops the others)
              levels = lapply(vars[categorical], function(v)
                if (is.factor(v)) levels(v) else sort(unique(as.character(v)))),
              used = lapply(vars[categorical], function(v) unique(as.character(v))),
              factors = names(vars)[vapply(vars, is.factor, TRUE)],
              predvars = if (nrow(mf)) attr(attr(mf, "terms"), "predvars"))
  if (is.data.frame(y) || (!is.null(dim(y)) && NCOL(y) > 1L))
    fail("%s: y must be a vector or factor of classes, or a numeric response.", label)
  if (is.numeric(y) && !is.factor(y)) {
    out$task <- "regress"
    if (any(!is.finite(y))) fail("%s: y has non-finite values; a regression needs a finite response.", label)
  } else {
    out$task <- "classify"
    cl <- if (is.factor(y)) as.character(y) else as.character(y)
    out$given <- if (is.factor(y)) levels(y)
    out$class_order <- if (is.factor(y)) levels(y) else sort(unique(cl))
    out$classes_used <- unique(cl)
    pos <- if (is.null(w)) rep(TRUE, length(cl)) else w > 0
    out$counts <- table(factor(cl, levels = out$class_order))
    out$counted <- table(factor(cl[pos], levels = out$class_order))
    out$mass <- tapply(if (is.null(w)) rep(1, length(cl)) else w,
                       factor(cl, levels = out$class_order), sum, default = 0)
  }
  if (!is.null(w)) out$counted_n <- sum(w > 0) else out$counted_n <- nrow(mf)
  out$weighted <- !is.null(w)
  if (!any(categorical) && nrow(mf) && isTRUE(job$scale)) {
    x <- model_matrix(attr(mf, "terms"), mf)
    attr(x, "coding") <- NULL
    dimnames(x) <- list(NULL, colnames(x))
    out$moments <- chunk_moments(x, w)
    if (out$task == "regress") out$y_moments <- chunk_moments(matrix(as.double(y)), w)
  }
  out
}

# A mold of chunked data for twin_svm.default(): the prep record of the
# whole data, the classes (a factor without rows) or a numeric response
# (none), a matrix without rows in the coded columns, and the survey.
mold_chunks <- function(call, formula, chunks, env) {
  if (!inherits(formula, "formula") || length(formula) != 3L)
    fail("formula must have the classes on its left, as in class ~ x1 + x2.")
  if (!is.null(call$subset)) fail("subset is not available for data_chunks(); leave the rows out in read.")
  na.action <- if (is.null(call$na.action)) stats::na.omit else check_na_action(eval(call$na.action, env))
  job <- list(formula = formula, weights = call$weights, na.action = na.action,
              scale = !isFALSE(eval(call$scale, env)))
  survey <- chunk_pass(chunks, survey_chunk, job)
  # a function's chunks are counted now: the next passes read just those
  chunks$n <- length(survey)
  tasks <- unique(vapply(survey, `[[`, "", "task"))
  if (length(tasks) > 1L)
    fail("the chunks' outcome is numeric in some chunks and classes in others.")
  check_chunk_types(survey)
  rows <- vapply(survey, `[[`, 0, "n")
  if (!sum(rows)) fail("data has no complete rows: every row has a missing value.")
  first <- survey[[which(rows > 0)[1L]]]
  xlevels <- merge_levels(survey)
  single <- names(xlevels)[lengths(xlevels) < 2L]
  if (length(single))
    fail("data has factors with a single level: %s; leave them out of the formula (as in . - %s).",
         paste(single, collapse = ", "), single[1L])
  # the terms and coding of the whole data, from a complete row with every level
  head <- first$head
  # (a logical is coded by FALSE and TRUE whatever its rows, as model.matrix() does)
  for (v in names(xlevels))
    if (v %in% names(head) && !is.logical(head[[v]]))
      head[[v]] <- factor(as.character(head[[v]]), levels = xlevels[[v]])
  terms <- stats::terms(formula, data = head)
  variables <- attr(terms, "variables")
  check_chunk_terms(variables, lapply(survey, `[[`, "predvars"),
                    vapply(survey, `[[`, "", "label"))
  mf <- tryCatch(stats::model.frame(terms, head, na.action = stats::na.pass),
                 error = function(e) fail(paste0("%s: the formula's terms cannot be computed from ",
                                                 "one row (%s), as a fit from chunks codes them; %s"),
                                          first$label, sub("[.]$", "", conditionMessage(e)),
                                          give_terms))
  tt <- attr(mf, "terms")
  # and one row computes what the chunks did
  check_chunk_terms(variables, list(first$predvars, attr(tt, "predvars")),
                    rep(first$label, 2L))
  x <- model_matrix(tt, mf)
  coding <- attr(x, "coding")
  attr(x, "coding") <- NULL
  if (ncol(x) < 1L) fail("formula must name at least one predictor.")
  prep <- list(columns = colnames(x), n_features = ncol(x), na.action = NULL, terms = tt,
               xlevels = xlevels[names(xlevels) %in% names(stats::.getXlevels(tt, mf))],
               contrasts = coding, classes = attr(tt, "dataClasses"))
  regress <- tasks == "regress"
  y <- if (regress) double() else {
    lev <- merge_classes(survey)
    counts <- Reduce(`+`, lapply(survey, function(s) as.double(s$counts[lev] %|0|% 0)))
    lev <- lev[counts > 0]
    given <- unique(unlist(lapply(survey, `[[`, "given")))
    prep$outcome_levels <- if (length(given) && length(setdiff(given, lev))) union(lev, given)
    check_class_count(factor(character(), levels = lev))
  }
  m <- new_mold(x[0L, , drop = FALSE], y, prep, call)
  m$chunks <- list(source = chunks, job = job, survey = survey, rows = rows,
                   weighted = any(vapply(survey, `[[`, TRUE, "weighted")))
  m
}

# A term computed from the values of all the rows (ns(), poly(), scale():
# their model frame records what they computed, the knots or the centre, in
# the terms' "predvars") would be computed chunk by chunk, each chunk's own,
# and again from one row for predict(): refused, naming the term, unless
# every chunk and one row compute the same.
check_chunk_terms <- function(variables, predvars, labels) {
  given <- which(!vapply(predvars, is.null, TRUE))
  mine <- if (length(given)) predvars[[given[1L]]]
  for (i in given[-1L]) {
    theirs <- predvars[[i]]
    if (identical(theirs, mine)) next
    at <- which(!mapply(identical, as.list(theirs), as.list(mine)))[1L]
    fail(paste0("%s: the term %s is computed from the values of all the rows (as ns(), poly() ",
                "or scale() are), which a fit from chunks reads one chunk at a time; %s"),
         labels[[i]], deparse1(variables[[at]]), give_terms)
  }
}

give_terms <- paste0("give what such a term computes (as in ns(x, knots = , Boundary.knots = )) or make ",
                     "the column in read.")

# Every variable of one type in every chunk (a factor and a character
# count as one: both are categorical).
check_chunk_types <- function(survey) {
  vars <- unique(unlist(lapply(survey, function(s) names(s$types))))
  for (v in vars) {
    type <- vapply(survey, function(s) if (v %in% names(s$types)) s$types[[v]] else NA_character_, "")
    seen <- unique(stats::na.omit(type))
    if (length(seen) > 1L) {
      at <- match(seen[1:2], type)
      fail(paste0("the chunks disagree on the type of %s: %s in %s, %s in %s; read every chunk ",
                  "with the same column types (for csv files, colClasses)."),
           v, seen[1L], survey[[at[1L]]]$label, seen[2L], survey[[at[2L]]]$label)
    }
  }
}

# A table's entries at names it may lack, as 0.
`%|0|%` <- function(a, b) ifelse(is.na(a), b, a)

is_chunk_mold <- function(m) is_mold(m) && !is.null(m$chunks)

# The levels of each categorical predictor over all chunks: a factor's
# levels in the order they first appear, chunk after chunk (as rbind() joins
# factors), else the sorted values (as factor() orders them).
merge_levels <- function(survey) {
  names <- unique(unlist(lapply(survey, function(s) names(s$levels))))
  factors <- unique(unlist(lapply(survey, `[[`, "factors")))
  stats::setNames(lapply(names, function(v) {
    all <- unlist(lapply(survey, function(s) s$levels[[v]]))
    used <- unique(unlist(lapply(survey, function(s) s$used[[v]])))
    all <- if (v %in% factors) unique(all) else sort(unique(all))
    all[all %in% used]
  }), names)
}

# The classes over all chunks, ordered as merge_levels() orders levels.
merge_classes <- function(survey) {
  all <- unlist(lapply(survey, `[[`, "class_order"))
  used <- unique(unlist(lapply(survey, `[[`, "classes_used")))
  all <- if (any(vapply(survey, function(s) !is.null(s$given), TRUE))) unique(all)
         else sort(unique(all))
  all[all %in% used]
}

# ---- the fit -----------------------------------------------------------------

chunks_refused <- function()
  fail("data_chunks() are fitted by the least-squares twin only: use twin_svm(..., method = \"ls\").")

# The fit from chunks, once twin_svm.default() has checked its arguments.
fit_chunks <- function(m, method, kernel, scale, params, epsilon, basis, multiclass, probability,
                       class.weights) {
  if (method != "ls") chunks_refused()
  if (probability)
    fail("probability = TRUE needs the rows in memory; it is not available for data_chunks().")
  ch <- m$chunks
  survey <- ch$survey
  regress <- is.numeric(m$y)
  lev <- levels(m$y)
  if (regress) {
    if (!is.null(class.weights))
      fail(paste0("class.weights weighs classes; a regression has none (y is numeric). Give ",
                  "case weights with weights."))
    params$epsilon <- check_epsilon(epsilon, 2L)
  }
  # the classes' rows, rows of positive weight and total weights
  tally <- function(field) Reduce(`+`, lapply(survey, function(s)
    if (is.null(s[[field]])) 0 else as.double(s[[field]][lev] %|0|% 0)))
  counts <- if (!regress) tally("counts")
  mass <- if (!regress) tally("mass")
  if (regress) {
    if (!sum(vapply(survey, `[[`, 0, "counted_n"))) fail("weights are all zero.")
  } else {
    if (!any(mass > 0)) fail("weights are all zero.")
    if (any(mass == 0)) fail("weights are zero for every row of class %s.", lev[mass == 0][1L])
  }
  fit <- structure(
    c(list(call = m$call, kernel = kernel),
      if (regress) list(counts = sum(ch$rows)) else
        list(levels = lev, counts = stats::setNames(as.integer(counts), lev)),
      m$prep, list(params = params, method = "ls"),
      if (!regress) list(multiclass = multiclass),
      list(weights = NULL,
           class_weights = if (!regress) class_weights_of(class.weights, lev, mass))),
    class = c(if (regress) "kovrane_regression", "twin_svm", "kovrane_fit"))
  # the scaling and the basis rows, from a pass where they need the coded columns
  wants_basis <- kernel != "linear" && !(is.matrix(basis) || is.data.frame(basis))
  draw <- if (wants_basis) draw_chunk_basis(basis, fit, survey, regress)
  moments <- lapply(survey, `[[`, "moments")
  needs_scaling <- scale && any(ch$rows > 0 & vapply(moments, is.null, TRUE))
  fetched <- NULL
  if (needs_scaling || wants_basis) {
    job <- c(ch$job, list(prep = m$prep, lev = lev, moments = needs_scaling,
                          regress = regress))
    picks <- if (wants_basis) split(draw, factor(draw$chunk, levels = seq_along(survey)))
    at <- which(ch$rows > 0 & (needs_scaling | vapply(seq_along(survey), function(i)
      wants_basis && NROW(picks[[i]]) > 0L, TRUE)))
    jobs <- lapply(at, function(i) c(job, list(picks = if (wants_basis) picks[[i]])))
    second <- chunk_pass_each(ch$source, coded_rows_chunk, jobs, at)
    if (needs_scaling) {
      moments <- lapply(second, `[[`, "moments")
      survey_y <- lapply(second, `[[`, "y_moments")
    }
    fetched <- do.call(rbind, lapply(second, `[[`, "basis"))
    fetched_class <- unlist(lapply(second, `[[`, "basis_class"), use.names = FALSE)
    # the basis rows' training row numbers: their chunk's offset and their row in it
    offsets <- c(0, cumsum(ch$rows))[at]
    fetched_at <- unlist(Map(function(r, o) o + r$basis_at, second, offsets), use.names = FALSE)
  } else {
    survey_y <- lapply(survey, `[[`, "y_moments")
  }
  if (scale) {
    fit$scaling <- merge_moments(Filter(Negate(is.null), moments), ch$weighted)
    if (regress) fit$y_scaling <- merge_moments(Filter(Negate(is.null), survey_y), ch$weighted)
  }
  if (kernel != "linear") {
    if (wants_basis) {
      # one-vs-one over per-pair bases: the basis held class by class
      o <- if (attr(draw, "own")) order(fetched_class, fetched_at) else seq_along(fetched_at)
      fit$basis <- class_rows(fetched, o, fit$scaling)
      fit$basis_index <- as.integer(fetched_at[o])
      if (attr(draw, "own")) fit$basis_classes <- as.integer(fetched_class[o])
      rownames(fit$basis) <- NULL
    } else {
      fit$basis <- forge(fit, basis, "basis")
      if (length(attr(fit$basis, "incomplete"))) fail("basis has missing values.")
      attr(fit$basis, "incomplete") <- NULL
      if (nrow(fit$basis) < 2L) fail("basis must have at least 2 rows.")
    }
  }
  fit <- add_chunk_blocks(fit, ch$source, ch$job, NULL)
  fit$chunks$n <- fit$chunks$added
  fit$chunks$added <- NULL
  fit
}

# Where a kernel basis drawn from the rows lies: the draw that pick_basis()
# makes on all the rows, from the chunks' counts alone: rows of positive
# weight, class by class (the regression's rows are one class), or, for a
# fraction, from all of them. A data frame of the rows' chunks, their
# classes (0: any), their ranks among the chunk's rows of positive weight
# of that class. The workers find the rows, in training order.
draw_chunk_basis <- function(basis, fit, survey, regress) {
  lev <- if (regress) "all" else fit$levels
  per <- t(vapply(survey, function(s)
    if (regress) as.double(s$counted_n) else as.double(s$counted[lev] %|0|% 0), double(length(lev))))
  if (length(lev) == 1L) per <- matrix(per, ncol = 1L)
  n <- sum(per)
  # one-vs-one draws each class's rows for the pairs' own bases, as in memory
  own <- !regress && length(lev) > 2L && fit$multiclass == "ovo" &&
    (is.null(basis) || is_whole_count(basis))
  fraction <- is.numeric(basis) && is.null(dim(basis)) && length(basis) == 1L &&
    isTRUE(basis > 0 && basis <= 1)
  if (!is.null(basis) && !is_whole_count(basis) && !fraction)
    fail(paste0("basis must be a numeric matrix of rows, a fraction in (0, 1] or a whole ",
                "number of rows of at least 2."))
  if (fraction) {
    k <- round(basis * n)
    if (k < 2L) fail("basis = %g gives %d of %d training rows; a basis needs at least 2.",
                     basis, k, n)
    pos <- if (k >= n) seq_len(n) else sort(sample.int(n, k))
    place <- locate(pos, rowSums(per))
    cls <- rep(0L, length(pos))
  } else {
    counts <- colSums(per)
    take <- if (own && is.null(basis)) pair_quota(counts) else
      draw_quota(counts, if (is.null(basis)) 1000L else as.integer(basis))
    place <- NULL
    cls <- integer()
    for (c in seq_along(lev)) {
      t <- take[[c]]
      if (!t) next
      pos <- if (t >= counts[[c]]) seq_len(counts[[c]]) else sample.int(counts[[c]], t)
      place <- rbind(place, locate(pos, per[, c]))
      cls <- c(cls, rep(if (regress) 0L else c, length(pos)))
    }
  }
  structure(data.frame(chunk = place$chunk, class = cls, rank = place$rank), own = own)
}

# Positions among the rows of several chunks (counts per chunk) as chunks
# and ranks within them.
locate <- function(pos, per_chunk) {
  ends <- cumsum(per_chunk)
  chunk <- findInterval(pos - 1, ends) + 1L
  data.frame(chunk = chunk, rank = pos - c(0, ends)[chunk])
}

# One task over given chunks, each with a job of its own.
chunk_pass_each <- function(chunks, task, jobs, indices) {
  if (!length(indices)) return(list())
  chunk_pass(chunks, function(chunk, label, index, job) task(chunk, label, index, job$each[[index]]),
             list(each = stats::setNames(jobs, NULL)[match(seq_len(max(indices)), indices)]),
             indices)
}

# A chunk's rows coded in the fit's columns, unscaled, with their classes
# and weights (classes NULL for a regression, whose response comes as y).
coded_chunk <- function(chunk, label, job) {
  df <- take_chunk(chunk)
  mf <- chunk_frame(df, label, job)
  x <- forge_columns(job$prep, kept_rows(df, mf), label)
  rm(df)
  # no row names: a chunk's would be copied with every copy of its rows
  dimnames(x) <- list(NULL, colnames(x))
  if (anyNA(x)) fail("%s has missing values in the coded columns.", label)
  check_values(x, label)
  y <- stats::model.response(mf)
  list(x = x, w = stats::model.weights(mf), y = y)
}

# The scaling's sums of a chunk's coded rows and the basis rows drawn from it.
coded_rows_chunk <- function(chunk, label, index, job) {
  rows <- coded_chunk(chunk, label, job)
  out <- list()
  if (job$moments) {
    out$moments <- chunk_moments(rows$x, rows$w)
    if (job$regress) out$y_moments <- chunk_moments(matrix(as.double(rows$y)), rows$w)
  }
  if (NROW(job$picks)) {
    counted <- if (is.null(rows$w)) seq_len(nrow(rows$x)) else which(rows$w > 0)
    codes <- if (job$regress) rep(1L, nrow(rows$x)) else match(as.character(rows$y), job$lev)
    at <- vapply(seq_len(nrow(job$picks)), function(r) {
      p <- job$picks[r, ]
      own <- if (p$class == 0L) counted else counted[codes[counted] == p$class]
      own[[p$rank]]
    }, 0L)
    out$basis_at <- sort(at)
    out$basis <- rows$x[out$basis_at, , drop = FALSE]
    out$basis_class <- codes[out$basis_at]
  }
  out
}

# Each chunk's Gram blocks: per class [F 1]'S[F 1] (F the scaled columns,
# or their kernel against the basis), or for a regression G'SG and G'Sy.
# Classes the fit was not trained on are an error.
blocks_chunk <- function(chunk, label, index, job) {
  rows <- coded_chunk(chunk, label, job)
  # the chunk and its coding's garbage go before the class copies are made
  gc(verbose = FALSE)
  fit <- job$fit
  n <- nrow(rows$x)
  s <- if (is.null(rows$w)) rep(1, n) else as.double(rows$w)
  if (inherits(fit, "kovrane_regression")) {
    y <- scale_response(as.double(rows$y), fit$y_scaling)
    x <- apply_scaling(rows$x, fit$scaling)
    rows$x <- NULL
    return(c(native_blocks(fit, "grams", x = x, y = y, s = s), list(n = n)))
  }
  cl <- as.character(rows$y)
  codes <- match(cl, fit$levels)
  if (anyNA(codes))
    fail("%s has classes the fit was not trained on: %s.", label,
         paste(unique(cl[is.na(codes)]), collapse = ", "))
  groups <- split(seq_along(codes), factor(codes, levels = seq_along(fit$levels)))
  # each class's rows, scaled where they are copied
  parts <- lapply(groups, function(g) class_rows(rows$x, g, fit$scaling))
  rows$x <- NULL
  out <- list(counts = lengths(groups), mass = vapply(groups, function(g) sum(s[g]), 0), n = n)
  if (is.null(fit$basis_classes)) {
    out$grams <- native_blocks(fit, "grams", classes = parts,
                               s = s[unlist(groups, use.names = FALSE)])
  } else {
    # per-pair bases: each pair's two classes' Grams over its basis rows
    out$pair_grams <- lapply(pair_jobs(length(fit$levels), "ovo"), function(j) {
      cl <- c(j$first, j$second)
      native_blocks(pair_view(fit, j), "grams", classes = parts[cl],
                    s = s[unlist(groups[cl], use.names = FALSE)])
    })
  }
  out
}

# The fit with the blocks of chunks added to those it holds (NULL: none),
# solved.
add_chunk_blocks <- function(fit, chunks, job, held) {
  start <- proc.time()[["elapsed"]]
  light <- fit
  light$call <- NULL
  parts <- chunk_pass(chunks, blocks_chunk, c(job, list(fit = light, prep = light)))
  fit$chunks$added <- length(parts)
  sum_of <- function(field) {
    acc <- held[[field]]
    for (p in parts) acc <- if (is.null(acc)) p[[field]] else add_blocks(acc, p[[field]])
    acc
  }
  regress <- inherits(fit, "kovrane_regression")
  blocks <- if (regress) list(gram = sum_of("gram"), cross = sum_of("cross"), n = sum_of("n"))
            else list(grams = sum_of("grams"), pair_grams = sum_of("pair_grams"),
                      counts = sum_of("counts"), mass = sum_of("mass"), n = sum_of("n"))
  fit$chunks$rows <- blocks$n
  fit$chunks$blocks <- blocks
  result <- tryCatch(solve_blocks(fit, blocks),
                     error = function(e) fail("training failed: %s", conditionMessage(e)))
  if (regress) {
    fit$counts <- as.integer(blocks$n)
    fit <- regression_model(fit, result)
  } else {
    fit$counts[] <- as.integer(blocks$counts)
    jobs <- pair_jobs(length(fit$levels), fit$multiclass)
    sides <- lapply(jobs, function(j) {
      side <- pair_side(fit, j, fit$counts, NULL)
      side$rows <- function() integer()
      side
    })
    fit <- set_pairs(fit, result, sides, vapply(jobs, function(j) pair_name(fit$levels, j), ""))
  }
  fit$time <- proc.time()[["elapsed"]] - start
  fit
}

# Blocks added entry by entry (lists of them alike).
add_blocks <- function(a, b) if (is.list(a)) Map(add_blocks, a, b) else a + b

# The model from the blocks of all chunks: every pair at once, or over
# per-pair bases each pair from its own two Grams.
solve_blocks <- function(fit, blocks) {
  if (is.null(fit$basis_classes)) return(native_blocks(fit, "solve", blocks = blocks))
  jobs <- pair_jobs(length(fit$levels), "ovo")
  unlist(Map(function(j, grams) {
    cl <- c(j$first, j$second)
    pair <- pair_view(fit, j)
    pair$levels <- fit$levels[cl]
    if (!is.null(fit$class_weights)) pair$class_weights <- fit$class_weights[cl]
    native_blocks(pair, "solve", blocks = list(grams = grams))
  }, jobs, blocks$pair_grams), recursive = FALSE)
}

# ---- update and predict ----------------------------------------------------

#' Add rows to a fit from data chunks
#'
#' `update(fit, data = data_chunks(more), add = TRUE)` adds the rows of more
#' chunks to a least-squares twin fitted from [data_chunks()]: their Gram
#' blocks, formed with the fit's scaling, levels and basis, are added to
#' those the fit holds and the systems solved again. The result equals a fit
#' on all the chunks with that scaling, those levels and that basis. Without
#' `add`, [stats::update()] refits from the call as usual.
#'
#' @param object a fit of [twin_svm()].
#' @param ... for `add = TRUE`, `data`: the chunks to add; else passed on to
#'   [stats::update()].
#' @param add `TRUE` to add the rows of `data` to a fit from chunks.
#' @param evaluate passed on to [stats::update()].
#' @return The fit, with `chunks$n` and `chunks$rows` counting every chunk
#'   and row added.
#' @section Errors:
#' `"update(add = TRUE) adds chunks to a fit from data_chunks()."`,
#' `"update(add = TRUE) needs data = data_chunks(...)."`, and for the added
#' chunks the errors of [data_chunks()] and `"chunk 3 (a.rds) has a level of
#' g unseen in training: z."`, `"chunk 3 (a.rds) has classes the fit was not
#' trained on: c."`.
#' @examples
#' data(iris)
#' parts <- split(iris, rep(1:4, length.out = nrow(iris)))
#' fit <- twin_svm(Species ~ ., data = data_chunks(parts[1:3]), method = "ls")
#' fit <- update(fit, data = data_chunks(parts[4]), add = TRUE)
#' fit$chunks$rows
#' @export
update.kovrane_fit <- function(object, ..., add = FALSE, evaluate = TRUE) {
  if (!isTRUE(add)) {
    call <- stats::update.default(object, ..., evaluate = FALSE)
    return(if (evaluate) eval(call, parent.frame()) else call)
  }
  if (is.null(object$chunks)) fail("update(add = TRUE) adds chunks to a fit from data_chunks().")
  args <- list(...)
  if (!is_chunks(args$data) || length(args) != 1L)
    fail("update(add = TRUE) needs data = data_chunks(...).")
  job <- chunk_job_of(object)
  held <- object$chunks$blocks
  before <- object$chunks
  fit <- add_chunk_blocks(object, args$data, job, held)
  fit$chunks$n <- before$n + fit$chunks$added
  fit$chunks$added <- NULL
  fit
}

# What a worker needs of a fit's call to read its chunks as training read them.
chunk_job_of <- function(fit) {
  call <- fit$call
  env <- environment(fit$terms)
  list(formula = stats::formula(fit$terms), weights = call$weights,
       na.action = if (is.null(call$na.action)) stats::na.omit else
         check_na_action(eval(call$na.action, env)))
}

# predict() over chunks: every row, in chunk order, predicted on the
# workers (the names of rows, which chunks repeat, are dropped).
predict_chunks <- function(object, chunks, type) {
  light <- object
  light$call <- NULL
  light$chunks$blocks <- NULL
  parts <- chunk_pass(chunks, predict_chunk, list(object = light, type = type))
  if (is.matrix(parts[[1L]])) return(do.call(rbind, lapply(parts, unname)))
  do.call(c, lapply(parts, unname))
}

predict_chunk <- function(chunk, label, index, job) {
  df <- take_chunk(chunk)
  tt <- stats::delete.response(job$object$terms)
  missing <- absent_columns(all.vars(tt), df, environment(tt))
  if (length(missing)) fail("%s lacks the columns: %s.", label, paste(missing, collapse = ", "))
  predict_type(job$object, df, job$type, "", what = label)
}
