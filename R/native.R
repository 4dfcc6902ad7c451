# The boundary with the compiled routines: the only place that calls them,
# one wrapper each. The kernel matrix's routine of fixed arguments takes
# them checked and converted by the callers; the routines of one job
# (a named list) have its fields coerced here, to the types the job reader
# of src/routines.cpp accepts.

native_kernel_matrix <- function(x, y, kernel, gamma, degree, coef0) {
  .Call(`_kovrane_kernel_matrix_cpp`, x, y, kernel, gamma, degree, coef0)
}

# A job's fields as the job reader takes them.
job_matrix <- function(x) {
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}
job_number <- function(x) as.double(x)[[1L]]
job_int <- function(x) as.integer(x)[[1L]]

# What a twin job is trained with: a linear fit reads no kernel parameter
# (it keeps them NA), nor least squares the dual QPs' sweeps.
twin_job_params <- function(fit) {
  p <- fit$params
  linear <- fit$kernel == "linear"
  list(method = fit$method, kernel = fit$kernel,
       gamma = if (linear) 1 else job_number(p$gamma),
       degree = if (linear) 1L else job_int(p$degree),
       coef0 = if (linear) 0 else job_number(p$coef0),
       c1 = job_number(p$c1), c2 = job_number(p$c2), eps = job_number(p$eps),
       max_iter = if (is.null(p$max_iter)) 1L else job_int(p$max_iter),
       tol = if (is.null(p$tol)) 0 else job_number(p$tol))
}

# Every pair of a twin fit in one routine (see src/train.cpp): parts holds
# each class's scaled rows, s the rows' case weights class after class and
# omega the classes' weights (ones for none); jobs as pair_jobs() gives them;
# a fit over per-pair bases (fit$basis_classes, the basis class after class)
# has each pair read its classes' basis rows. folds: the probability folds
# scored in training (see fold_plan()), one per pair, NULL for a pair left to
# fold_scores(). list(pairs, values, scores): the pairs' models, with `values`
# each class's values of the pairs' surfaces where training formed what they
# need (else NULL), and with folds each pair's held-out scores (NULL where
# training did not score them).
native_twin_train <- function(fit, parts, s, omega, jobs, values = FALSE, folds = NULL) {
  linear <- fit$kernel == "linear"
  per_pair <- !linear && !is.null(fit$basis_classes)
  job <- c(list(task = "classify"), twin_job_params(fit),
           list(classes = lapply(unname(parts), job_matrix), s = as.double(s),
                omega = as.double(omega),
                basis = if (linear) matrix(0, 0, 0) else job_matrix(fit$basis),
                basis_counts = if (per_pair) as.double(tabulate(fit$basis_classes, length(parts)))
                               else double(),
                values = isTRUE(values),
                fold_counts = if (is.null(folds)) double()
                              else as.double(vapply(folds, function(f) length(f$at), 0L)),
                fold_at = as.double(unlist(lapply(folds, `[[`, "at"), use.names = FALSE)),
                fold_ids = as.double(unlist(lapply(folds, `[[`, "folds"), use.names = FALSE))),
           pair_layout(jobs))
  .Call(`_kovrane_twin_train_cpp`, job)
}

# The pairs of a job (pair_jobs()) as the routines read them: each pair's
# first class, the second classes one pair after another, and their counts.
pair_layout <- function(jobs) {
  list(first = as.double(vapply(jobs, `[[`, 0L, "first")),
       second = as.double(unlist(lapply(jobs, `[[`, "second"), use.names = FALSE)),
       counts = as.double(vapply(jobs, function(j) length(j$second), 0L)))
}

# Least squares from row chunks, by form: "grams", the sums over one
# chunk's rows (classes: each class's scaled rows, s their weights class
# after class; a regression's x, y and s), a list of each class's Gram or
# list(gram, cross); "solve", the model from the sums over all chunks
# (blocks): the pairs as native_twin_train() gives them, or the regressor
# as native_regress() does.
native_blocks <- function(fit, form, classes = NULL, x = NULL, y = NULL, s = NULL,
                          blocks = NULL) {
  regress <- inherits(fit, "kovrane_regression")
  k <- kernel_job(fit)
  job <- list(form = form, task = if (regress) "regress" else "classify", kernel = k$kernel,
              gamma = job_number(k$gamma), degree = job_int(k$degree), coef0 = job_number(k$coef0),
              basis = if (is.null(fit$basis)) matrix(0, 0, 0) else job_matrix(fit$basis))
  p <- fit$params
  job <- c(job, if (form == "grams") {
    if (regress) list(x = job_matrix(x), y = as.double(y), s = as.double(s))
    else list(classes = lapply(unname(classes), job_matrix), s = as.double(s))
  } else if (regress) {
    list(gram = job_matrix(blocks$gram), cross = as.double(blocks$cross), c1 = job_number(p$c1),
         eps = job_number(p$eps), epsilon1 = job_number(p$epsilon[1L]),
         epsilon2 = job_number(p$epsilon[2L]))
  } else {
    c(list(grams = lapply(unname(blocks$grams), job_matrix),
           omega = if (is.null(fit$class_weights)) rep(1, length(fit$levels))
                   else as.double(fit$class_weights),
           c1 = job_number(p$c1), c2 = job_number(p$c2), eps = job_number(p$eps)),
      pair_layout(pair_jobs(length(fit$levels), fit$multiclass)))
  })
  .Call(`_kovrane_blocks_cpp`, job)
}

# One binary SMO model on rows x (y: +1 and -1), s the rows' weights or
# NULL; with `values` its decision value at every row, read off the
# training kernel.
native_smo_train <- function(x, y, s, p, kernel, values = FALSE) {
  job <- list(task = "classify", x = job_matrix(x), y = as.double(y),
              s = if (is.null(s)) double() else as.double(s), C = job_number(p$C),
              kernel = kernel, gamma = job_number(p$gamma), degree = job_int(p$degree),
              coef0 = job_number(p$coef0), tol = job_number(p$tol),
              max_passes = job_int(p$max_passes), max_iter = job_int(p$max_iter),
              values = isTRUE(values))
  .Call(`_kovrane_smo_train_cpp`, job)
}

# The values of a fit's kernel surfaces at rows x, by form: "kernel",
# K(x, y) W + 1 b'; "span", surfaces over spans of y's rows (see
# span_plan()); "votes", the one-vs-one votes of the span form's pairs
# (rows x classes counts), without keeping the values.
native_values <- function(object, form, x, y, W, b, spans = NULL, scales = NULL, pairs = NULL) {
  p <- object$params
  job <- list(form = form, x = job_matrix(x), y = job_matrix(y), W = job_matrix(W),
              b = as.double(b), kernel = object$kernel, gamma = job_number(p$gamma),
              degree = job_int(p$degree), coef0 = job_number(p$coef0))
  if (form != "kernel") job$spans <- job_matrix(spans)
  if (form == "votes")
    job <- c(job, list(scales = as.double(scales), pairs = job_matrix(pairs),
                       k = length(object$levels)))
  .Call(`_kovrane_values_cpp`, job)
}

# The kernel of a fit between two sets of rows, already scaled.
kernel_of <- function(object, x, y) {
  p <- object$params
  native_kernel_matrix(x, y, object$kernel, p$gamma, p$degree, p$coef0)
}

# K(x, y) W + 1 b' for a fit's kernel: the values of its surfaces at rows x,
# formed in blocks of rows over one buffer.
kernel_values <- function(object, x, y, W, b) native_values(object, "kernel", x, y, W, b)

# kernel_values() for surfaces over parts of a fit's rows (form: the span
# form that value_form() builds at training).
kernel_span_values <- function(object, x, form)
  native_values(object, "span", x, form$y, form$W, form$b, form$spans)

# The one-vs-one votes of rows x from the values of span form, without
# keeping the values: rows x classes counts (pairs: each pair's classes).
kernel_span_votes <- function(object, x, form, pairs)
  native_values(object, "votes", x, form$y, form$W, form$b, form$spans, form$scales, pairs)

# A twin binary problem's probability folds (see fold_scores.twin_svm()),
# by form: "scores", the held-out scores from the rows' features F (r the
# row weights or NULL, KS the basis Gram or NULL for the linear form; start
# the dual QPs' model of all the rows, whose duals start the fold models',
# NULL: from zero); "fit", unweighted least squares over a basis, the
# scores with the model of all the rows, list(scores, planes); "planes",
# least squares' fold models from the rows x themselves, one model (w1 or
# u1, b1, w2 or u2, b2, norm1, norm2) per fold in `wanted`.
native_fold_scores <- function(form, fit, first, folds, F = NULL, r = NULL, KS = NULL,
                               start = NULL, x = NULL, wanted = NULL) {
  p <- twin_job_params(fit)
  job <- list(form = form, method = fit$method, first = as.double(first),
              folds = as.double(folds), c1 = p$c1, c2 = p$c2, eps = p$eps,
              r = if (is.null(r)) double() else as.double(r),
              KS = if (is.null(KS)) matrix(0, 0, 0) else job_matrix(KS))
  if (form != "planes") job$F <- job_matrix(F)
  if (form == "scores" && fit$method == "qp")
    job <- c(job, list(max_iter = p$max_iter, tol = p$tol, start1 = as.double(start$dual1),
                       start2 = as.double(start$dual2)))
  if (form == "planes")
    job <- c(job, list(x = job_matrix(x), wanted = as.double(wanted),
                       basis = if (fit$kernel == "linear") matrix(0, 0, 0) else job_matrix(fit$basis),
                       kernel = p$kernel, gamma = p$gamma, degree = p$degree, coef0 = p$coef0))
  .Call(`_kovrane_fold_scores_cpp`, job)
}

# Platt's sigmoid of decision values f (see platt_fit()): c(A, B, converged).
native_platt_fit <- function(f, positive, weights, max_iter) {
  .Call(`_kovrane_platt_fit_cpp`, f, as.double(positive), weights, max_iter)
}

# OpenBLAS's thread count, 0 under another BLAS.
native_blas_threads <- function() .Call(`_kovrane_blas_threads_cpp`)

# A regression from a job list: method ("qp": twin SVR by its dual QPs, "ls":
# the regularised least-squares regressor, "smo": epsilon-SVR by SMO), x, y,
# s, kernel, gamma, degree, coef0, fitted; the twin forms basis (not read for
# kernel "linear"), c1, c2, epsilon1, epsilon2, eps, and for "qp" max_iter,
# tol; "smo" C, epsilon, tol, max_passes, max_iter. The twin forms are trained
# by the twin routine, epsilon-SVR by the SMO routine, both with task
# "regress". Twin: w1 or u1, b1, w2 or u2, b2 (the down and up bounds over
# [x 1] or [K(x, basis) 1]), for "qp" dual1, dual2, iterations (each dual's
# sweeps) and kkt (each dual's largest projected gradient), for "ls"
# iterations 0; values (n x 2) when fitted. smo: coef, b, support_indices,
# support_vectors, support_coef, iterations, values (n) when fitted.
native_regress <- function(job) {
  at <- function(fields) intersect(names(job), fields)
  for (f in at(c("x", "basis"))) job[[f]] <- job_matrix(job[[f]])
  for (f in at(c("y", "s", "gamma", "coef0", "c1", "c2", "epsilon1", "epsilon2", "eps", "tol",
                 "C", "epsilon")))
    job[[f]] <- as.double(job[[f]])
  for (f in at(c("degree", "max_iter", "max_passes"))) job[[f]] <- as.integer(job[[f]])
  for (f in at("fitted")) job[[f]] <- as.logical(job[[f]])
  job$task <- "regress"
  .Call(if (identical(job$method, "smo")) `_kovrane_smo_train_cpp` else `_kovrane_twin_train_cpp`,
        job)
}
