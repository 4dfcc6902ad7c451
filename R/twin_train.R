# Training of the twin family: the routines of one pair, the k-class pairs that
# share per-class work, the wide linear form and the dual QPs' convergence check.

# One binary twin model: the routine's planes for first class A and second
# class B, already scaled.
train_binary.twin_svm <- function(fit, A, B, first, w = NULL, values = FALSE) {
  twin_weighted(fit$params, w, twin_routine(fit, A, B, fit$kernel == "linear"))
}

# The routine of a twin fit on sides A and B as a function of the sides'
# weights and the penalties: the unweighted routine when both sides'
# weights are NULL. `linear` FALSE uses the kernel forms over the basis.
# The dual QPs go to one routine, whose sweeps go on while the duals' KKT
# residual is large (see native_qptsvm_fit()).
twin_routine <- function(fit, A, B, linear) {
  p <- fit$params
  function(sA, sB, c1, c2) {
    if (!is.null(sA) || !is.null(sB)) {
      if (is.null(sA)) sA <- rep(1, nrow(A))
      if (is.null(sB)) sB <- rep(1, nrow(B))
    }
    if (fit$method == "qp")
      return(native_qptsvm_fit(A, B, sA, sB, if (linear) NULL else fit$basis,
                               if (linear) "linear" else fit$kernel, p, c1, c2))
    if (is.null(sA)) {
      if (linear) native_lstsvm_linear(A, B, c1, c2, p$eps)
      else native_lstsvm_kernel(A, B, fit$basis, fit$kernel, p$gamma, p$degree, p$coef0, c1,
                                c2, p$eps)
    } else {
      if (linear) native_lstsvm_linear_weighted(A, B, sA, sB, c1, c2, p$eps)
      else native_lstsvm_kernel_weighted(A, B, sA, sB, fit$basis, fit$kernel, p$gamma, p$degree,
                                         p$coef0, c1, c2, p$eps)
    }
  }
}

# More than two classes share work across pairs: over a shared basis
# (twin_pairs_shared() below) least squares from per-class Gram matrices,
# kernel QPs from per-class kernel features; one-vs-one over per-pair bases,
# unweighted least squares natively from per-class kernel blocks
# (native_lstsvm_ovo()); linear QPs and the rest pair by pair.
# Unweighted kernel least squares over per-pair bases (one-vs-one, k > 2):
# the pairs are trained together in one routine, or with their probability
# folds (fold_fits()).
ovo_ls_together <- function(fit) {
  !is.null(fit$basis_classes) && identical(fit$method, "ls") && is.null(fit$weights) &&
    is.null(fit$class_weights)
}

train_all.twin_svm <- function(fit, parts, jobs, groups, m, fitted = FALSE) {
  if (fit$kernel == "linear" && wide(parts)) return(train_wide(fit, parts, jobs, groups, m))
  if (ovo_ls_together(fit))
    return(tryCatch(native_lstsvm_ovo(do.call(rbind, parts), vapply(parts, nrow, 0L), fit$basis,
                                      tabulate(fit$basis_classes, length(fit$levels)), fit),
                    error = function(e) fail("training failed: %s", conditionMessage(e))))
  if (length(fit$levels) == 2L || (fit$method == "qp" && fit$kernel == "linear") ||
      !is.null(fit$basis_classes))
    return(NextMethod())
  tryCatch(twin_pairs_shared(fit, parts, jobs, groups, m),
           error = function(e) fail("training failed: %s", conditionMessage(e)))
}

# More columns than rows: the normals that the penalties and the ridge
# choose lie in the span of the training rows (a component orthogonal to
# every row changes no term but the ridge, which it only increases). So each
# problem is solved in the coordinates of an orthonormal basis V of that
# span, n columns instead of p, and its normals are V v: the same planes from
# n x n systems, in memory independent of p^2.
wide <- function(parts) ncol(parts[[1L]]) > sum(vapply(parts, nrow, 0L))

train_wide <- function(fit, parts, jobs, groups, m) {
  V <- qr.Q(qr(t(do.call(rbind, parts))))
  models <- train_all(fit, lapply(parts, function(x) x %*% V), jobs, groups, m)
  lapply(models, function(z) {
    z$w1 <- V %*% z$w1
    z$w2 <- V %*% z$w2
    z
  })
}

# A pair's record from its routine's result (w1, b1, w2, b2 or u1, b1, u2,
# b2, then norm1, norm2 and, for the dual QPs, dual1 and dual2): a pair over
# per-pair basis rows reads its two classes' rows of fit$basis. Its planes
# must be finite.
pair_records.twin_svm <- function(fit, models, sides) {
  fit$pairs <- Map(function(model, side) {
    w <- if (is.null(model$u1)) c("w1", "w2") else c("u1", "u2")
    rec <- pair_head(side, cbind(model[[w[1L]]], model[[w[2L]]]), c(model$b1, model$b2),
                     c(model$norm1, model$norm2),
                     if (!is.null(fit$basis_classes)) which(fit$basis_classes %in% side$classes))
    if (!all(is.finite(c(rec$W, rec$b, rec$scales))))
      fail(paste0("the fit%s gave non-finite values; scaling the data, a larger eps or smaller ",
                  "penalties may help."), side$label)
    if (!is.null(model$dual1)) rec$duals <- list(dual1 = model$dual1, dual2 = model$dual2)
    rec
  }, models, sides)
  fit
}

# The largest violation of the optimality conditions of a box-constrained
# dual, from its gradient: zero at the optimum.
kkt_residual <- function(alpha, gradient, upper) {
  if (!length(alpha)) return(0)
  pg <- ifelse(alpha <= 0, pmin(gradient, 0), ifelse(alpha >= upper, pmax(gradient, 0), gradient))
  pg[upper <= 0] <- 0  # a row of weight 0 has nothing to move
  max(abs(pg))
}

kkt_limit <- 0.1

# Both duals' residuals of every pair, from the planes' values at the
# training rows (values: one matrix per class). Since z1 = -P1^-1 G' alpha,
# the gradient Q1 alpha - 1 of the first dual is -f1 - 1 at the second
# class's rows; likewise f2 - 1 at the first class's rows for the second
# dual. No Hessian is formed.
check_converged.twin_svm <- function(fit, values, jobs, m, groups) {
  if (fit$method != "qp") return(fit)
  p <- fit$params
  conv <- lapply(seq_along(jobs), function(i) {
    job <- jobs[[i]]
    duals <- fit$pairs[[i]]$duals
    box <- twin_bounds(side_weights(fit, m$y, groups[[job$first]],
                                    unlist(groups[job$second], use.names = FALSE)))
    f1 <- unlist(lapply(values[job$second], function(v) v[, 2L * i - 1L]), use.names = FALSE)
    c(dual1 = kkt_residual(duals$dual1, -f1 - 1, p$c1 * box$b1),
      dual2 = kkt_residual(duals$dual2, values[[job$first]][, 2L * i] - 1, p$c2 * box$b2))
  })
  for (i in seq_along(jobs)) fit$pairs[[i]]$convergence <- conv[[i]]
  if (length(jobs) == 1L) fit$convergence <- conv[[1L]]
  worst <- max(unlist(conv))
  if (worst > kkt_limit) {
    advice <- convergence_advice(fit)
    warning(sprintf(paste0("the dual QPs are not solved to optimality (largest KKT residual ",
                           "%.2g, above %g): refit with eps = %g and max_iter = %d (now %g ",
                           "and %d)."),
                    worst, kkt_limit, advice$eps, advice$max_iter, p$eps, p$max_iter),
            call. = FALSE)
  }
  fit
}

# What the convergence warning advises: ten times the sweeps (at least
# 1000) and, for the linear kernel, a larger eps. A small eps is what leaves
# the linear descent crawling: where a class's rows span fewer directions
# than the columns (dummy-coded factors, a level that one class never
# takes), H'H + eps I has eigenvalues eps, and the duals' Hessian entries
# near 1/eps beside entries near 1; eps = 1 (the linear default) conditions
# them. The kernels keep their eps, which their accuracy depends on (eps = 1
# cost the poly kernel 7 points, bench/studies/linear-defaults.md). Lowering
# tol does not help: the sweeps do not stop at tol while the residual is
# large.
convergence_advice <- function(fit) {
  p <- fit$params
  list(eps = if (fit$kernel == "linear") max(1, 10 * p$eps) else p$eps,
       max_iter = max(1000L, 10L * p$max_iter))
}

# k-class twin models from quantities formed once per class rather than
# once per pair, natively (native_twin_pairs()): for least squares each
# class's Gram [F 1]'D[F 1] (F the columns or the kernel against the basis,
# D its rows' case weights times the class weight), summed per side and
# solved per pair; for the kernel QPs each class's kernel features, on which
# each pair solves the linear programmes, with the norms sqrt(u' K u) over
# the basis kernel K.
twin_pairs_shared <- function(fit, parts, jobs, groups, m) {
  rows <- unlist(groups, use.names = FALSE)
  s <- if (is.null(fit$weights)) rep(1, length(rows)) else fit$weights[rows]
  omega <- if (is.null(fit$class_weights)) rep(1, length(parts)) else unname(fit$class_weights)
  native_twin_pairs(unname(parts), s, omega, fit, jobs)
}
