# The boundary with the compiled routines: the only place that calls them,
# one wrapper each. Arguments arrive checked and converted by the callers.

native_kernel_matrix <- function(x, y, kernel, gamma, degree, coef0) {
  .Call(`_kovrane_kernel_matrix_cpp`, x, y, kernel, gamma, degree, coef0)
}

native_smo <- function(x, y, C, kernel, gamma, degree, coef0, tol, max_passes, max_iter) {
  .Call(`_kovrane_smo_cpp`, x, y, C, kernel, gamma, degree, coef0, tol, max_passes, max_iter)
}

native_lstsvm_linear <- function(A, B, c1, c2, eps) {
  .Call(`_kovrane_lstsvm_linear_cpp`, A, B, c1, c2, eps)
}

native_lstsvm_kernel <- function(A, B, basis, kernel, gamma, degree, coef0, c1, c2, eps) {
  .Call(`_kovrane_lstsvm_kernel_cpp`, A, B, basis, kernel, gamma, degree, coef0, c1, c2, eps)
}

# The weighted forms: the same arguments with the rows' weights after the
# samples.
native_smo_weighted <- function(x, y, s, C, kernel, gamma, degree, coef0, tol, max_passes,
                                max_iter) {
  .Call(`_kovrane_smo_weighted_cpp`, x, y, s, C, kernel, gamma, degree, coef0, tol, max_passes,
        max_iter)
}

# The SMO fit (s = numeric(0) for no weights) with "values", the decision
# value at every training row.
native_smo_values <- function(x, y, s, C, kernel, gamma, degree, coef0, tol, max_passes,
                              max_iter) {
  .Call(`_kovrane_smo_values_cpp`, x, y, s, C, kernel, gamma, degree, coef0, tol, max_passes,
        max_iter)
}

# The twin QP as twin_svm() trains it: the coordinate descent of
# qptsvm_linear_cpp and its kin, whose sweeps stop at a change below tol only
# once the duals' KKT residual is small too. sA and sB NULL for no weights; basis NULL
# for kernel "linear".
native_qptsvm_fit <- function(A, B, sA, sB, basis, kernel, p, c1, c2) {
  # the linear form reads no kernel parameter (a linear fit keeps them NA)
  k <- if (is.null(basis)) list(basis = matrix(0, 0, 0), gamma = 1, degree = 1L, coef0 = 0)
       else list(basis = basis, gamma = p$gamma, degree = p$degree, coef0 = p$coef0)
  .Call(`_kovrane_qptsvm_fit_cpp`, A, B, if (is.null(sA)) double() else sA,
        if (is.null(sB)) double() else sB, k$basis, kernel, k$gamma, k$degree, k$coef0, c1, c2,
        p$eps, p$max_iter, p$tol)
}

native_lstsvm_linear_weighted <- function(A, B, sA, sB, c1, c2, eps) {
  .Call(`_kovrane_lstsvm_linear_weighted_cpp`, A, B, sA, sB, c1, c2, eps)
}

native_lstsvm_kernel_weighted <- function(A, B, sA, sB, basis, kernel, gamma, degree, coef0, c1,
                                          c2, eps) {
  .Call(`_kovrane_lstsvm_kernel_weighted_cpp`, A, B, sA, sB, basis, kernel, gamma, degree, coef0,
        c1, c2, eps)
}

native_kernel_values <- function(x, y, W, b, kernel, gamma, degree, coef0) {
  .Call(`_kovrane_kernel_values_cpp`, x, y, W, b, kernel, gamma, degree, coef0)
}

# The kernel of a fit between two sets of rows, already scaled.
kernel_of <- function(object, x, y) {
  p <- object$params
  native_kernel_matrix(x, y, object$kernel, p$gamma, p$degree, p$coef0)
}

# K(x, y) W + 1 b' for a fit's kernel: the values of its surfaces at rows x,
# formed in blocks of rows over one buffer.
kernel_values <- function(object, x, y, W, b) {
  p <- object$params
  native_kernel_values(x, y, W, b, object$kernel, p$gamma, p$degree, p$coef0)
}

native_kernel_span_values <- function(x, y, W, b, spans, kernel, gamma, degree, coef0) {
  .Call(`_kovrane_kernel_span_values_cpp`, x, y, W, b, spans, kernel, gamma, degree, coef0)
}

# kernel_values() for surfaces over parts of a fit's rows (form: the span
# form that value_form() builds at training).
kernel_span_values <- function(object, x, form) {
  p <- object$params
  native_kernel_span_values(x, form$y, form$W, form$b, form$spans, object$kernel, p$gamma,
                            p$degree, p$coef0)
}

# Every one-vs-one least-squares pair over its two classes' basis rows:
# x and basis hold the classes' rows one class after another, xn and bn
# their counts; the pairs in the order of combn(k, 2).
native_lstsvm_ovo <- function(x, xn, basis, bn, fit) {
  p <- fit$params
  .Call(`_kovrane_lstsvm_ovo_cpp`, x, as.double(xn), basis, as.double(bn), fit$kernel, p$gamma,
        p$degree, p$coef0, p$c1, p$c2, p$eps)
}

# One unweighted kernel least-squares pair with its probability folds: the
# model of all the rows and the held-out scores, list(scores, planes), from
# the kernel K of the pair's rows against its basis.
native_lstsvm_fold_fit <- function(K, first, folds, KS, p) {
  .Call(`_kovrane_lstsvm_fold_fit_cpp`, K, as.double(first), as.double(folds), KS, p$c1, p$c2,
        p$eps)
}

# Platt's sigmoid of decision values f (see platt_fit()): c(A, B, converged).
native_platt_fit <- function(f, positive, weights, max_iter) {
  .Call(`_kovrane_platt_fit_cpp`, f, as.double(positive), weights, max_iter)
}

# OpenBLAS's thread count, 0 under another BLAS.
native_blas_threads <- function() .Call(`_kovrane_blas_threads_cpp`)

# The one-vs-one votes of rows x from the values of span form, without
# keeping the values: rows x classes counts (pairs: each pair's classes).
kernel_span_votes <- function(object, x, form, pairs) {
  p <- object$params
  .Call(`_kovrane_kernel_span_votes_cpp`, x, form$y, form$W, form$b, form$spans, form$scales,
        pairs, length(object$levels), object$kernel, p$gamma, p$degree, p$coef0)
}

# Held-out scores of a twin binary problem from its rows' features F (see
# fold_scores.twin_svm()): r the row weights or NULL, KS the basis Gram or
# NULL for the linear form; start the dual QPs' model of all the rows, whose
# duals start the fold models' (NULL: from zero).
native_fold_scores <- function(method, F, first, folds, r, KS, p, start = NULL) {
  first <- as.double(first)
  folds <- as.double(folds)
  r <- if (is.null(r)) double() else as.double(r)
  KS <- if (is.null(KS)) matrix(0, 0, 0) else KS
  if (method == "qp")
    .Call(`_kovrane_qptsvm_fold_scores_cpp`, F, first, folds, r, KS, p$c1, p$c2, p$eps,
          p$max_iter, p$tol, as.double(start$dual1), as.double(start$dual2))
  else .Call(`_kovrane_lstsvm_fold_scores_cpp`, F, first, folds, r, KS, p$c1, p$c2, p$eps)
}

# Every pair of a k-class twin fit from work done once per class (see
# twin_pairs_shared()): parts holds each class's scaled rows, s the rows'
# case weights class after class and omega the classes' weights (ones for
# none); jobs as pair_jobs() gives them. A list of the pairs' models.
native_twin_pairs <- function(parts, s, omega, fit, jobs) {
  p <- fit$params
  linear <- fit$kernel == "linear"
  .Call(`_kovrane_twin_pairs_cpp`, parts, as.double(s), as.double(omega),
        if (linear) matrix(0, 0, 0) else fit$basis,
        as.double(vapply(jobs, `[[`, 0L, "first")),
        as.double(unlist(lapply(jobs, `[[`, "second"), use.names = FALSE)),
        as.double(vapply(jobs, function(j) length(j$second), 0L)), fit$kernel, fit$method,
        if (linear) 1 else p$gamma, if (linear) 1L else p$degree, if (linear) 0 else p$coef0,
        p$c1, p$c2, p$eps, if (is.null(p$max_iter)) 1L else p$max_iter,
        if (is.null(p$tol)) 0 else p$tol)
}

# The least-squares fold models of a binary problem from its rows x (see
# fold_scores.twin_svm()): r the row weights or NULL, wanted the folds to
# train a model for; one model (w1 or u1, b1, w2 or u2, b2, norm1, norm2)
# per wanted fold.
native_lstsvm_fold_planes <- function(x, first, folds, r, wanted, fit) {
  p <- fit$params
  linear <- fit$kernel == "linear"
  .Call(`_kovrane_lstsvm_fold_planes_cpp`, x, as.double(first), as.double(folds),
        if (is.null(r)) double() else as.double(r), as.double(wanted),
        if (linear) matrix(0, 0, 0) else fit$basis, fit$kernel,
        if (linear) 1 else p$gamma, if (linear) 1L else p$degree, if (linear) 0 else p$coef0,
        p$c1, p$c2, p$eps)
}

# A regression (method "qp": twin SVR by its dual QPs, "ls": the regularised
# least-squares regressor, "smo": epsilon-SVR by SMO) from a job list of
# converted values: method, x, y, s, kernel, gamma, degree, coef0, fitted; the
# twin forms basis (0 x 0 for kernel "linear"), c1, c2, epsilon1, epsilon2,
# eps, and for "qp" max_iter, tol; "smo" C, epsilon, tol, max_passes,
# max_iter. Twin: w1 or u1, b1, w2 or u2, b2 (the down and up bounds over
# [x 1] or [K(x, basis) 1]), for "qp" dual1, dual2, iterations (each dual's
# sweeps, two integers) and kkt (each dual's largest projected gradient), for
# "ls" iterations 0; values (n x 2) when fitted. smo: coef, b,
# support_indices, support_vectors, support_coef, iterations, values (n)
# when fitted. Vectors come as plain numeric vectors.
native_regress <- function(job) .Call(`_kovrane_regress_cpp`, job)
