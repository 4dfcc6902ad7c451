# Training of the twin family: one routine for every pair, the pairs' records
# and the dual QPs' convergence check.

# Every twin model, binary or k-class, is trained in one routine
# (native_twin_train(), src/train.cpp): from per-class work over the columns
# or a shared basis, pair by pair over per-pair bases (one-vs-one least
# squares sharing each class's kernel blocks), and in the span of the rows
# where there are more columns than rows. A row's weight is its case weight
# times its class's weight, in both terms it enters: a class weight counts
# each of its rows that many times, as an integer case weight does.

# One binary twin model: the routine's planes for first class A and second
# class B, already scaled (w: side_weights() of the two sides, or NULL).
train_binary.twin_svm <- function(fit, A, B, first, w = NULL, values = FALSE) {
  fit$basis_classes <- NULL
  s <- if (!is.null(w)) c((if (is.null(w$sA)) 1 else w$sA) * w$oA,
                          (if (is.null(w$sB)) 1 else w$sB) * w$oB)
       else rep(1, nrow(A) + nrow(B))
  native_twin_train(fit, list(A, B), s, c(1, 1), pair_jobs(2L, "ovo"))$pairs[[1L]]
}

# Every pair at once; a model's values at the training rows come along
# where the dual QPs' convergence check or the fitted classes need them and
# training forms what they need (see split_values()), and the pairs'
# held-out scores where `folds` has their probability folds (fold_plan()).
train_all.twin_svm <- function(fit, parts, jobs, groups, m, fitted = FALSE, folds = NULL) {
  rows <- unlist(groups, use.names = FALSE)
  s <- if (is.null(fit$weights)) rep(1, length(rows)) else fit$weights[rows]
  omega <- if (is.null(fit$class_weights)) rep(1, length(parts)) else unname(fit$class_weights)
  scored <- if (!is.null(folds)) lapply(folds, function(f) if (f$together) f)
  out <- tryCatch(native_twin_train(fit, parts, s, omega, jobs,
                                    values = identical(fit$method, "qp") || fitted,
                                    folds = scored),
                  error = function(e) fail("training failed: %s", conditionMessage(e)))
  structure(out$pairs, values = out$values, scores = out$scores)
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
