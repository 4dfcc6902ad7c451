# Twin models of k classes from quantities formed once per class rather than
# once per pair. For least squares each plane needs only the Gram matrices
# [F 1]'[F 1] and the sums [F 1]'1 of the two sides' features F (the kernel
# against the basis, or the columns themselves), so each class's Gram is
# formed once, in row blocks, and every pair solves two small systems. For
# the dual QPs the kernel features of each class are formed once and each
# pair goes to the linear routine, which solves the same programmes on them;
# only the norms change, to sqrt(u' K u) with K the basis kernel.

twin_pairs_shared <- function(fit, parts, jobs) {
  kern <- fit$kernel != "linear"
  KS <- if (kern) kernel_of(fit, fit$basis, fit$basis)
  p <- fit$params
  if (fit$method == "ls") {
    grams <- lapply(parts, function(x) class_gram(fit, x))
    return(lapply(jobs, function(job) {
      rest <- grams[job$second]
      other <- list(S = Reduce(`+`, lapply(rest, `[[`, "S")), s = Reduce(`+`, lapply(rest, `[[`, "s")))
      ls_planes(grams[[job$first]], other, p, KS)
    }))
  }
  if (!kern) return(NULL)
  feats <- lapply(parts, function(x) by_row_blocks(x, function(b) kernel_of(fit, b, fit$basis)))
  lapply(jobs, function(job) {
    B <- if (length(job$second) == 1L) feats[[job$second]] else do.call(rbind, feats[job$second])
    res <- .Call(`_kovrane_qptsvm_linear_cpp`, feats[[job$first]], B, p$c1, p$c2, p$eps,
                 p$max_iter, p$tol)
    list(u1 = res$w1, b1 = res$b1, u2 = res$w2, b2 = res$b2, norm1 = kernel_norm(res$w1, KS),
         norm2 = kernel_norm(res$w2, KS), dual1 = res$dual1, dual2 = res$dual2)
  })
}

kernel_norm <- function(u, KS) sqrt(max(drop(crossprod(u, KS %*% u)), 1e-30))

# [F 1]'[F 1] and [F 1]'1 of one class, accumulated over row blocks.
class_gram <- function(fit, x) {
  S <- 0
  for (s in seq.int(1L, max(1L, nrow(x)), by = 8192L)) {
    rows <- x[s:min(nrow(x), s + 8191L), , drop = FALSE]
    f <- if (fit$kernel == "linear") rows else kernel_of(fit, rows, fit$basis)
    S <- S + crossprod(cbind(f, 1))
  }
  list(S = S, s = S[, ncol(S)])
}

# Both planes of one pair: z1 = -c1 (Sa + c1 Sb + eps I)^-1 sb and
# z2 = c2 (Sb + c2 Sa + eps I)^-1 sa, as the least-squares routines solve them.
ls_planes <- function(a, b, p, KS) {
  N <- nrow(a$S)
  ridged <- function(M) { diag(M) <- diag(M) + p$eps; M }
  M1 <- ridged(a$S + p$c1 * b$S)
  if (p$c1 == 1 && p$c2 == 1) {
    # then both systems have the same matrix: one factorisation serves both
    z <- spd_solve(M1, cbind(-b$s, a$s))
    z1 <- z[, 1L]
    z2 <- z[, 2L]
  } else {
    z1 <- spd_solve(M1, -p$c1 * b$s)
    z2 <- spd_solve(ridged(b$S + p$c2 * a$S), p$c2 * a$s)
  }
  z1 <- drop(z1)
  z2 <- drop(z2)
  w1 <- matrix(z1[-N])
  w2 <- matrix(z2[-N])
  norm <- function(w) if (is.null(KS)) sqrt(max(sum(w * w), 1e-30)) else kernel_norm(w, KS)
  if (is.null(KS)) list(w1 = w1, b1 = z1[N], w2 = w2, b2 = z2[N], norm1 = norm(w1), norm2 = norm(w2))
  else list(u1 = w1, b1 = z1[N], u2 = w2, b2 = z2[N], norm1 = norm(w1), norm2 = norm(w2))
}

# Cholesky first, as the systems are symmetric and positive definite when
# eps > 0; a general solve otherwise.
spd_solve <- function(M, rhs) {
  R <- tryCatch(chol(M), error = function(e) NULL)
  if (is.null(R)) return(solve(M, rhs))
  backsolve(R, backsolve(R, rhs, transpose = TRUE))
}
