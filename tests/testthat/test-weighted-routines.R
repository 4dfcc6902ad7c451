# The weighted trainers through the training routines: against independent solves
# (quadprog for the duals, base R's solve for the least-squares planes, the R
# replay for SMO) and the properties case weights must have: integer weights
# fit as duplicated rows, every multiplier lies in its weighted box, a class's
# weights reach the planes only where derived, unit weights are no weights,
# and a row of weight 0 takes no part.

twin_families <- c("qptsvm_linear", "qptsvm_kernel", "lstsvm_linear", "lstsvm_kernel")

set.seed(19)
Aw <- matrix(rnorm(9 * 2, mean = 0.6), 9)
Bw <- matrix(rnorm(8 * 2, mean = -0.6), 8)
basis_w <- rbind(Aw[1:5, ], Bw[1:5, ])
sAw <- c(1, 2, 0.5, 3, 1, 0.25, 2, 1, 1.5)
sBw <- c(0.5, 1, 3, 1, 2, 1, 0.2, 1)
gamma_w <- 0.5

rbf <- function(X, Y) {
  exp(-gamma_w * pmax(outer(rowSums(X^2), rowSums(Y^2), "+") - 2 * tcrossprod(X, Y), 0))
}
is_kernel <- function(family) grepl("kernel", family)
# The features a family's planes are linear in.
features <- function(family, X) if (is_kernel(family)) rbf(X, basis_w) else X

twin_args <- function(family, A, B, c1, c2, eps)
  list(A = A, B = B, c1 = c1, c2 = c2, eps = eps, max_iter = 100000L, tol = 1e-13,
       basis = basis_w, kernel = "rbf", gamma = gamma_w, degree = 3L, coef0 = 0)

# One fit through the twin training routine (no weights: unit weights); with
# `six`, the family's unweighted routine of the six.
fit_twin <- function(family, A = Aw, B = Bw, sA = NULL, sB = NULL, c1 = 0.7, c2 = 1.3,
                     eps = 1e-4, six = FALSE) {
  if (six) return(call_routine(paste0(family, "_cpp"), twin_args(family, A, B, c1, c2, eps)))
  s <- if (is.null(sA) && is.null(sB)) rep(1, nrow(A) + nrow(B)) else c(sA, sB)
  kernel <- if (is_kernel(family)) "rbf" else "linear"
  twin_train_job(list(A, B), as.double(s), c(1, 1),
                 if (is_kernel(family)) basis_w else matrix(0, 0, 0), 1, 2, 1, kernel,
                 if (grepl("qptsvm", family)) "qp" else "ls", gamma_w, 3L, 0, c1, c2, eps,
                 100000L, 1e-13)$pairs[[1L]]
}

# Values of both planes at the rows of X, one column per plane.
plane_values <- function(family, fit, X = rbind(Aw, Bw)) {
  F <- features(family, X)
  v <- if (is_kernel(family)) fit[c("u1", "u2")] else fit[c("w1", "w2")]
  cbind(drop(F %*% v[[1]]) + fit$b1, drop(F %*% v[[2]]) + fit$b2)
}

aug <- function(family, X) cbind(features(family, X), 1)

# The weighted duals as derived: P1 = H'S_A H + eps I, Q1 = G P1^-1 G',
# 0 <= alpha <= c1 sB; plane 2 with the classes swapped. Solved by quadprog.
qp_reference <- function(family, sA, sB, c1 = 0.7, c2 = 1.3, eps = 1e-4) {
  H <- aug(family, Aw)
  G <- aug(family, Bw)
  I <- diag(ncol(H))
  # a multiplier whose box is [0, 0] is 0: left out of the programme
  box_qp <- function(Q, upper) {
    on <- upper > 0
    m <- sum(on)
    Q <- (Q[on, on] + t(Q[on, on])) / 2 + 1e-10 * diag(m)
    a <- numeric(length(upper))
    a[on] <- quadprog::solve.QP(Q, rep(1, m), cbind(diag(m), -diag(m)),
                                c(rep(0, m), -upper[on]))$solution
    a
  }
  P1 <- crossprod(H, sA * H) + eps * I
  P2 <- crossprod(G, sB * G) + eps * I
  alpha <- box_qp(G %*% solve(P1, t(G)), c1 * sB)
  beta <- box_qp(H %*% solve(P2, t(H)), c2 * sA)
  z1 <- -solve(P1, crossprod(G, alpha))
  z2 <- solve(P2, crossprod(H, beta))
  p <- length(z1) - 1
  list(fit = list(w1 = z1[1:p], u1 = z1[1:p], b1 = z1[p + 1], w2 = z2[1:p], u2 = z2[1:p],
                  b2 = z2[p + 1]),
       dual1 = alpha, dual2 = beta)
}

test_that("the weighted QP twin reaches the planes and duals that quadprog finds", {
  skip_if_not_installed("quadprog")
  ones_A <- rep(1, nrow(Aw))
  ones_B <- rep(1, nrow(Bw))
  cases <- list(
    list(sA = sAw, sB = sBw),
    list(sA = sAw, sB = ones_B),
    list(sA = ones_A, sB = sBw),
    list(sA = replace(sAw, 2, 0), sB = replace(sBw, c(3, 5), 0))
  )
  for (family in c("qptsvm_linear", "qptsvm_kernel")) {
    for (k in seq_along(cases)) {
      cs <- cases[[k]]
      lab <- paste(family, "case", k)
      got <- fit_twin(family, sA = cs$sA, sB = cs$sB)
      ref <- qp_reference(family, cs$sA, cs$sB)
      expect_equal(plane_values(family, got), plane_values(family, ref$fit), tolerance = 1e-6,
                   label = lab)
      # with a basis of more rows than either class the duals are unique
      if (is_kernel(family)) {
        expect_equal(drop(got$dual1), ref$dual1, tolerance = 1e-6, label = lab)
        expect_equal(drop(got$dual2), ref$dual2, tolerance = 1e-6, label = lab)
      }
    }
  }
})

test_that("the weighted least-squares twin solves its weighted normal equations", {
  cases <- list(list(sA = sAw, sB = sBw, c1 = 0.7, c2 = 1.3, eps = 1e-4),
                list(sA = sAw, sB = rep(1, 8), c1 = 3, c2 = 0.2, eps = 1e-2),
                list(sA = replace(sAw, 1:2, 0), sB = sBw, c1 = 1, c2 = 1, eps = 1e-6))
  for (family in c("lstsvm_linear", "lstsvm_kernel")) {
    for (cs in cases) {
      got <- do.call(fit_twin, c(list(family), cs))
      H <- aug(family, Aw)
      G <- aug(family, Bw)
      HSH <- crossprod(H, cs$sA * H)
      GSG <- crossprod(G, cs$sB * G)
      I <- diag(ncol(H))
      z1 <- -solve(HSH + cs$c1 * GSG + cs$eps * I, cs$c1 * crossprod(G, cs$sB))
      z2 <- solve(GSG + cs$c2 * HSH + cs$eps * I, cs$c2 * crossprod(H, cs$sA))
      p <- ncol(H) - 1
      v <- if (is_kernel(family)) c("u1", "u2") else c("w1", "w2")
      expect_equal(c(got[[v[1]]], got$b1), drop(z1), tolerance = 1e-9, label = family)
      expect_equal(c(got[[v[2]]], got$b2), drop(z2), tolerance = 1e-9, label = family)
      norm <- function(u) {
        if (is_kernel(family)) sqrt(drop(crossprod(u, rbf(basis_w, basis_w) %*% u)))
        else sqrt(sum(u^2))
      }
      expect_equal(got$norm1, norm(z1[1:p]), tolerance = 1e-9)
      expect_equal(got$norm2, norm(z2[1:p]), tolerance = 1e-9)
    }
  }
})

test_that("integer weights fit as duplicated rows, a weight of 0 as an absent row", {
  kA <- c(1, 2, 0, 3, 1, 1, 2, 1, 1)
  kB <- c(2, 1, 1, 0, 1, 3, 1, 1)
  Adup <- Aw[rep(seq_len(nrow(Aw)), kA), ]
  Bdup <- Bw[rep(seq_len(nrow(Bw)), kB), ]
  for (family in twin_families) {
    tol <- if (grepl("qptsvm", family)) 1e-6 else 1e-9
    got <- fit_twin(family, sA = kA, sB = kB)
    ref <- fit_twin(family, A = Adup, B = Bdup)
    expect_equal(plane_values(family, got), plane_values(family, ref), tolerance = tol,
                 label = family)
    if (family == "qptsvm_kernel") {
      # where the duals are unique, a row's multiplier is the sum of its copies'
      # and a row of weight 0 has none
      copies <- function(k, dual) as.vector(tapply(drop(dual), rep(seq_along(k), k), sum))
      expect_equal(drop(got$dual1)[kB > 0], copies(kB, ref$dual1), tolerance = 1e-6)
      expect_equal(drop(got$dual2)[kA > 0], copies(kA, ref$dual2), tolerance = 1e-6)
      expect_identical(c(got$dual1[kB == 0], got$dual2[kA == 0]), c(0, 0))
    }
  }
})

test_that("every QP multiplier lies in its weighted box, and the boxes bind", {
  weights <- list(list(sA = sAw, sB = sBw),
                  list(sA = replace(sAw, c(1, 4), 0), sB = replace(sBw, 2, 0)))
  for (family in c("qptsvm_linear", "qptsvm_kernel")) {
    for (w in weights) {
      # penalties so small that every dual has a multiplier at its bound, and larger
      for (cc in list(c(0.002, 0.005), c(0.3, 0.5))) {
        got <- fit_twin(family, sA = w$sA, sB = w$sB, c1 = cc[1], c2 = cc[2])
        # the other class's weights bound each dual
        u1 <- cc[1] * w$sB
        u2 <- cc[2] * w$sA
        a <- drop(got$dual1)
        b <- drop(got$dual2)
        expect_true(all(a >= 0 & a <= u1) && all(b >= 0 & b <= u2), label = family)
        if (cc[1] < 0.01)
          expect_true(any(a == u1 & u1 > 0) && any(b == u2 & u2 > 0), label = family)
        expect_identical(c(a[w$sB == 0], b[w$sA == 0]), numeric(sum(w$sB == 0) + sum(w$sA == 0)))
      }
    }
  }
})

test_that("a class's weights reach plane 1 only through its proximal term or its box", {
  # Boxes that never bind: weights on B's rows (the slacks of plane 1) leave
  # plane 1 as it was and move plane 2; weights on A's rows do the opposite.
  for (family in c("qptsvm_linear", "qptsvm_kernel")) {
    ref <- plane_values(family, fit_twin(family, c1 = 1e4, c2 = 1e4))
    onB <- fit_twin(family, sA = rep(1, 9), sB = sBw + 0.5, c1 = 1e4, c2 = 1e4)
    onA <- fit_twin(family, sA = sAw + 0.5, sB = rep(1, 8), c1 = 1e4, c2 = 1e4)
    expect_lt(max(onB$dual1), 1e4 * 0.7)
    expect_lt(max(onA$dual2), 1e4 * 0.75)
    vB <- plane_values(family, onB)
    vA <- plane_values(family, onA)
    expect_equal(vB[, 1], ref[, 1], tolerance = 1e-7, label = family)
    expect_gt(max(abs(vB[, 2] - ref[, 2])), 1e-3)
    expect_equal(vA[, 2], ref[, 2], tolerance = 1e-7, label = family)
    expect_gt(max(abs(vA[, 1] - ref[, 1])), 1e-3)
  }
})

test_that("one weight k on a whole class is a rescaled penalty and ridge", {
  # Weight k on B: plane 1's slack penalty becomes c1 k; plane 2's objective is
  # k times the unweighted one with c2 / k and eps / k. Weight k on A alike.
  k <- 3
  for (family in twin_families) {
    tol <- if (grepl("qptsvm", family)) 1e-6 else 1e-9
    onB <- plane_values(family, fit_twin(family, sA = rep(1, 9), sB = rep(k, 8)))
    onA <- plane_values(family, fit_twin(family, sA = rep(k, 9), sB = rep(1, 8)))
    p1 <- plane_values(family, fit_twin(family, c1 = 0.7 * k))[, 1]
    p2 <- plane_values(family, fit_twin(family, c2 = 1.3 / k, eps = 1e-4 / k))[, 2]
    expect_equal(onB, cbind(p1, p2, deparse.level = 0), tolerance = tol, label = family)
    p1 <- plane_values(family, fit_twin(family, c1 = 0.7 / k, eps = 1e-4 / k))[, 1]
    p2 <- plane_values(family, fit_twin(family, c2 = 1.3 * k))[, 2]
    expect_equal(onA, cbind(p1, p2, deparse.level = 0), tolerance = tol, label = family)
  }
})

test_that("unit weights give the unweighted fit of the six routines", {
  for (family in twin_families) {
    for (cc in list(c(0.7, 1.3), c(0.05, 5))) {
      got <- fit_twin(family, sA = rep(1, 9), sB = rep(1, 8), c1 = cc[1], c2 = cc[2])
      want <- fit_twin(family, c1 = cc[1], c2 = cc[2], six = TRUE)
      F <- aug(family, rbind(Aw, Bw))
      tol <- solve_tolerance(crossprod(F) + diag(1e-4, ncol(F)), factor = 100)
      # the dual QPs stop at their own tolerance: compare the planes' values
      if (grepl("qptsvm", family)) tol <- max(tol, 1e-6)
      expect_equal(plane_values(family, got), plane_values(family, want), tolerance = tol,
                   label = family)
    }
  }
})

# --- SMO -------------------------------------------------------------------

smo_w <- function(X, y, s, C = 0.8, kernel = "linear", tol = 1e-4, max_passes = 30L,
                  max_iter = 100000L) {
  smo_model(X, y, C = C, kernel = kernel, gamma = gamma_w, degree = 3L, coef0 = 0, tol = tol,
            max_passes = max_passes, max_iter = max_iter, s = s)
}
Xs <- rbind(Aw, Bw)
ys <- rep(c(1, -1), c(nrow(Aw), nrow(Bw)))
ss <- c(sAw, sBw)
gram <- function(kernel, X, Y = X) if (kernel == "rbf") rbf(X, Y) else tcrossprod(X, Y)

# max sum(a) - 1/2 a'(yy' K)a subject to y'a = 0, 0 <= a <= box, by quadprog
# (a box of 0 fixes its multiplier at 0).
smo_reference <- function(K, y, box) {
  on <- box > 0
  m <- sum(on)
  D <- outer(y[on], y[on]) * K[on, on] + 1e-9 * diag(m)
  a <- numeric(length(y))
  a[on] <- quadprog::solve.QP(D, rep(1, m), cbind(y[on], diag(m), -diag(m)),
                              c(0, rep(0, m), -box[on]), meq = 1)$solution
  a
}
smo_objective <- function(K, y, a) sum(a) - 0.5 * drop(crossprod(a * y, K %*% (a * y)))

test_that("the weighted SMO is the replay with a box per sample, draws included", {
  # exact arithmetic: unit-square corners, linear kernel, boxes C s in halves
  corners <- matrix(c(0, 0, 1, 0, 0, 1, 1, 1), ncol = 2, byrow = TRUE)
  X <- corners[rep(1:4, length.out = 14), ]
  y <- ifelse(X[, 1] + X[, 2] > 1, 1, -1)
  y[c(3, 10)] <- -y[c(3, 10)]
  K <- tcrossprod(X)
  s <- c(1, 0.5, 2, 1, 0, 1, 4, 0.5, 1, 1, 2, 0, 1, 0.5)
  for (cs in list(list(C = 1, seed = 1), list(C = 0.5, seed = 2), list(C = 4, seed = 3))) {
    got <- with_seed(cs$seed, smo_w(X, y, s, C = cs$C, tol = 1e-3, max_passes = 5L,
                                    max_iter = 200L))
    ref <- with_seed(cs$seed, smo_replay(X, y, K, C = cs$C * s, tol = 1e-3))
    expect_identical(got$value, ref$value$fit)
    expect_identical(got$state, ref$state)
    expect_gt(ref$value$draws, 0L)
    expect_true(all(got$value$alpha <= cs$C * s))
    expect_identical(got$value$alpha[s == 0], c(0, 0))
  }
})

test_that("the weighted SMO reaches the dual optimum that quadprog finds", {
  skip_if_not_installed("quadprog")
  for (kernel in c("linear", "rbf")) {
    for (s in list(ss, replace(ss, c(2, 11), 0))) {
      box <- 0.8 * s
      set.seed(4)
      got <- smo_w(Xs, ys, s, kernel = kernel)
      K <- gram(kernel, Xs)
      a <- smo_reference(K, ys, box)
      alpha <- drop(got$alpha)
      # a pair's second multiplier is clipped to its box, the first follows by
      # subtraction and may leave the box by a rounding error
      eps <- 1e-12 * max(box)
      expect_true(all(alpha >= -eps & alpha <= box + eps), label = kernel)
      expect_true(any(abs(alpha - box) <= eps & box > 0), label = kernel)
      expect_identical(alpha[s == 0], numeric(sum(s == 0)))
      expect_equal(smo_objective(K, ys, alpha), smo_objective(K, ys, a), tolerance = 1e-5,
                   label = kernel)
      # the kernel expansion, which is unique; SMO stops within its tolerance
      expect_equal(drop(K %*% (alpha * ys)), drop(K %*% (a * ys)), tolerance = 2e-3,
                   label = kernel)
    }
  }
})

test_that("integer weights train the SMO as duplicated rows", {
  k <- c(1, 2, 0, 3, 1, 1, 2, 1, 1, 2, 1, 1, 0, 1, 3, 1, 1)
  dup <- rep(seq_along(k), k)
  for (kernel in c("linear", "rbf")) {
    set.seed(5)
    got <- smo_w(Xs, ys, k, kernel = kernel)
    set.seed(5)
    ref <- smo_w(Xs[dup, ], ys[dup], NULL, kernel = kernel)
    K <- gram(kernel, Xs)
    Kd <- gram(kernel, Xs, Xs[dup, ])
    expect_equal(drop(K %*% (got$alpha * ys)), drop(Kd %*% (ref$alpha * ys[dup])),
                 tolerance = 2e-3, label = kernel)
    expect_equal(smo_objective(K, ys, drop(got$alpha)),
                 smo_objective(gram(kernel, Xs[dup, ]), ys[dup], drop(ref$alpha)),
                 tolerance = 1e-5, label = kernel)
  }
})

test_that("unit weights give smo_cpp's fit and draws, bit for bit", {
  for (kernel in c("linear", "rbf")) {
    for (seed in 1:3) {
      w <- with_seed(seed, smo_w(Xs, ys, rep(1, length(ys)), kernel = kernel, max_passes = 5L))
      u <- with_seed(seed, smo_w(Xs, ys, NULL, kernel = kernel, max_passes = 5L))
      six <- with_seed(seed, call_routine("smo_cpp", list(
        X = Xs, y = ys, C = 0.8, kernel = kernel, gamma = gamma_w, degree = 3L, coef0 = 0,
        tol = 1e-4, max_passes = 5L, max_iter = 100000L)))
      expect_identical(w, u, label = kernel)
      expect_identical(u, six, label = kernel)
    }
  }
})

test_that("the SMO fit with values is the fit with the decision values at the rows", {
  smo_v <- function(X, y, s, kernel) {
    smo_model(X, y, C = 0.8, kernel = kernel, gamma = gamma_w, tol = 1e-4, max_passes = 30L,
              max_iter = 100000L, s = if (length(s)) s, values = TRUE)
  }
  set.seed(8)
  Xb <- rbind(Xs, matrix(rnorm(60 * 2), 60))   # 77 rows: the kernel as a mirrored triangle
  sets <- list(small = list(X = Xs, y = ys, s = ss),
               mirrored = list(X = Xb, y = c(ys, ifelse(Xb[18:77, 1] > 0, 1, -1)),
                               s = c(ss, runif(60, 0.5, 2))))
  for (d in names(sets)) for (kernel in c("linear", "rbf")) for (weighted in c(FALSE, TRUE)) {
    X <- sets[[d]]$X
    y <- sets[[d]]$y
    s <- if (weighted) sets[[d]]$s
    label <- paste(d, kernel, if (weighted) "weighted")
    got <- with_seed(4, smo_v(X, y, if (weighted) s else numeric(0), kernel))
    ref <- with_seed(4, smo_w(X, y, s, kernel = kernel))
    expect_identical(names(got$value), c(names(ref$value), "values"), label = label)
    expect_identical(got$value[names(ref$value)], ref$value, label = label)
    expect_identical(got$state, ref$state, label = label)
    sv <- drop(ref$value$support_indices)
    f <- gram(kernel, X)[, sv, drop = FALSE] %*% (ref$value$support_alpha * ref$value$support_y)
    expect_equal(drop(got$value$values), drop(f) + ref$value$b, tolerance = 1e-12, label = label)
  }
  expect_cpp_error(smo_v(Xs, ys, ss[-1], "linear"), "s holds 16 weights for the 17 rows of X.",
                   "Rcpp::exception")
})

test_that("weights of the wrong length are R errors naming them", {
  cls <- "Rcpp::exception"
  expect_cpp_error(smo_w(Xs, ys, ss[-1]), "s holds 16 weights for the 17 rows of X.", cls)
  layout <- "the classes' rows, weights and pairs do not match."
  for (family in twin_families) {
    expect_cpp_error(fit_twin(family, sA = c(sAw, 1), sB = sBw), layout, cls)
    expect_cpp_error(fit_twin(family, sA = sAw, sB = sBw[1:3]), layout, cls)
    expect_cpp_error(fit_twin(family, sA = numeric(0), sB = sBw), layout, cls)
  }
})
