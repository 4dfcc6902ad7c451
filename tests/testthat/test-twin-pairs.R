# The twin training routine: every pair of a k-class twin fit from per-class work,
# against each pair's systems built and solved in base R, and its argument
# errors; then the k-class errors through twin_svm().

pairs_call <- function(parts, s = NULL, omega = NULL, basis = matrix(0, 0, 0), jobs,
                       kernel = "linear", method = "ls", gamma = 0.5, degree = 2L, coef0 = 1,
                       c1 = 1, c2 = 1, eps = 1e-3, max_iter = 1000L, tol = 1e-8) {
  if (is.null(s)) s <- rep(1, sum(vapply(parts, nrow, 0L)))
  if (is.null(omega)) omega <- rep(1, length(parts))
  twin_train_job(parts, s, omega, basis, as.double(vapply(jobs, `[[`, 0, "first")),
                 as.double(unlist(lapply(jobs, `[[`, "second"))),
                 as.double(lengths(lapply(jobs, `[[`, "second"))), kernel, method, gamma, degree,
                 coef0, c1, c2, eps, max_iter, tol)$pairs
}

set.seed(11)
tp_parts <- list(matrix(rnorm(14 * 3), 14) + 1, matrix(rnorm(9 * 3), 9),
                 matrix(rnorm(12 * 3), 12) - 1, matrix(rnorm(7 * 3), 7) * 2)
tp_basis <- rbind(tp_parts[[1]][1:4, ], tp_parts[[3]][1:3, ], tp_parts[[4]][1:2, ])
tp_s <- runif(sum(vapply(tp_parts, nrow, 0L)), 0.1, 3)
tp_s[c(3, 20)] <- 0
tp_omega <- c(1.5, 0.5, 1, 2)
tp_ovo <- apply(utils::combn(4, 2), 2, function(p) list(first = p[1], second = p[2]))
tp_ovr <- lapply(1:4, function(i) list(first = i, second = setdiff(1:4, i)))

rbf <- function(X, Y, gamma) exp(-gamma * (outer(rowSums(X^2), rowSums(Y^2), "+") - 2 * X %*% t(Y)))

# A pair's planes solved in base R from its two sides' weighted Grams.
pair_reference <- function(job, feats, d, KS, c1, c2, eps) {
  side <- function(cl) {
    H <- cbind(do.call(rbind, feats[cl]), 1)
    w <- unlist(d[cl])
    list(S = crossprod(H, w * H), s = crossprod(H, w))
  }
  a <- side(job$first)
  b <- side(job$second)
  I <- diag(eps, nrow(a$S))
  z1 <- solve(a$S + c1 * b$S + I, -c1 * b$s)
  z2 <- solve(b$S + c2 * a$S + I, c2 * a$s)
  N <- length(z1)
  v1 <- z1[-N, , drop = FALSE]
  v2 <- z2[-N, , drop = FALSE]
  q <- function(v) if (is.null(KS)) sum(v^2) else drop(crossprod(v, KS %*% v))
  out <- list(v1, z1[N], v2, z2[N], sqrt(max(q(v1), 1e-30)), sqrt(max(q(v2), 1e-30)))
  names(out) <- c(if (is.null(KS)) "w1" else "u1", "b1", if (is.null(KS)) "w2" else "u2", "b2",
                  "norm1", "norm2")
  out
}

test_that("least-squares pairs solve each pair's weighted systems as base R does", {
  cases <- expand.grid(kernel = c("linear", "rbf"), weighted = c(FALSE, TRUE),
                       layout = c("ovo", "ovr"), c2 = c(1, 3), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    linear <- cs$kernel == "linear"
    jobs <- if (cs$layout == "ovo") tp_ovo else tp_ovr
    s <- if (cs$weighted) tp_s else rep(1, length(tp_s))
    omega <- if (cs$weighted) tp_omega else rep(1, 4)
    basis <- if (linear) matrix(0, 0, 0) else tp_basis
    got <- pairs_call(tp_parts, s, omega, basis, jobs, kernel = cs$kernel, c2 = cs$c2)
    feats <- if (linear) tp_parts else lapply(tp_parts, rbf, Y = tp_basis, gamma = 0.5)
    KS <- if (!linear) rbf(tp_basis, tp_basis, 0.5)
    d <- Map(function(w, o) w * o, split(s, rep(1:4, vapply(tp_parts, nrow, 0L))), omega)
    expect_length(got, length(jobs))
    for (j in seq_along(jobs)) {
      want <- pair_reference(jobs[[j]], feats, d, KS, 1, cs$c2, 1e-3)
      H <- cbind(do.call(rbind, feats[jobs[[j]]$first]), 1)
      G <- cbind(do.call(rbind, feats[jobs[[j]]$second]), 1)
      tol <- solve_tolerance(crossprod(H) + crossprod(G) + diag(1e-3, ncol(H)), factor = 100)
      expect_planes_equal(got[[j]], want, tol, label = paste(c(cs, j), collapse = " "))
    }
  }
})

test_that("unit weights give the unweighted fit of the least-squares routines", {
  A <- tp_parts[[2]]
  B <- tp_parts[[4]]
  one <- pairs_call(list(A, B), jobs = list(list(first = 1, second = 2)), c1 = 0.5, c2 = 2)[[1]]
  direct <- call_routine("lstsvm_linear_cpp", list(A = A, B = B, c1 = 0.5, c2 = 2, eps = 1e-3))
  expect_planes_equal(one, direct, 1e-12)
  kern <- pairs_call(list(A, B), basis = tp_basis, jobs = list(list(first = 1, second = 2)),
                     kernel = "rbf")[[1]]
  direct <- call_routine("lstsvm_kernel_cpp", list(A = A, B = B, basis = tp_basis,
                                                   kernel = "rbf", gamma = 0.5, degree = 2L,
                                                   coef0 = 1, c1 = 1, c2 = 1, eps = 1e-3))
  expect_planes_equal(kern, direct, 1e-10)
})

test_that("QP pairs solve the linear programmes on each class's kernel features", {
  for (weighted in c(FALSE, TRUE)) {
    s <- if (weighted) tp_s else rep(1, length(tp_s))
    omega <- if (weighted) tp_omega else rep(1, 4)
    jobs <- c(tp_ovo[1:2], tp_ovr[3])
    got <- pairs_call(tp_parts, s, omega, tp_basis, jobs, kernel = "rbf", method = "qp",
                      c1 = 0.5, c2 = 2)
    feats <- lapply(tp_parts, rbf, Y = tp_basis, gamma = 0.5)
    KS <- rbf(tp_basis, tp_basis, 0.5)
    d <- Map(function(w, o) w * o, split(s, rep(1:4, vapply(tp_parts, nrow, 0L))), omega)
    for (j in seq_along(jobs)) {
      job <- jobs[[j]]
      B <- do.call(rbind, feats[job$second])
      # the pair's dual QPs on its sides' features alone
      ref <- twin_model("qp", "linear", feats[[job$first]], B, c1 = 0.5, c2 = 2, eps = 1e-3,
                        max_iter = 1000L, tol = 1e-8, sA = if (weighted) d[[job$first]],
                        sB = if (weighted) unlist(d[job$second]))
      want <- list(u1 = ref$w1, b1 = ref$b1, u2 = ref$w2, b2 = ref$b2,
                   norm1 = sqrt(max(drop(crossprod(ref$w1, KS %*% ref$w1)), 1e-30)),
                   norm2 = sqrt(max(drop(crossprod(ref$w2, KS %*% ref$w2)), 1e-30)),
                   dual1 = ref$dual1, dual2 = ref$dual2)
      expect_planes_equal(got[[j]], want, 1e-10, label = paste(weighted, j))
      expect_length(got[[j]]$dual1, nrow(B))
    }
  }
})

test_that("the twin training routine refuses pairs that do not fit together, with its messages", {
  layout <- "the classes' rows, weights and pairs do not match."
  bad <- list(
    list(list(s = rep(1, 3)), layout),
    list(list(omega = c(1, 1)), layout),
    list(list(jobs = list(list(first = 5, second = 1))), layout),
    list(list(jobs = list(list(first = 1, second = 1))), layout),
    list(list(jobs = list(list(first = 1.5, second = 2))), layout),
    list(list(jobs = list(list(first = 1, second = integer()))), layout),
    list(list(parts = tp_parts[1]), layout),
    list(list(parts = c(tp_parts[1:3], list(tp_parts[[4]][, 1:2]))), layout),
    list(list(kernel = "rbf", basis = tp_basis[, 1:2]), layout),
    list(list(method = "smo"), "method must be \"ls\" or \"qp\"."),
    list(list(kernel = "sigmoid", basis = tp_basis), "Unknown kernel."),
    list(list(parts = tp_parts[[1]]),
         "internal error: the job's field `classes` must be a list of double matrices."),
    list(list(parts = list(tp_parts[[1]], 1:3)),
         "internal error: the job's field `classes` must be a list of double matrices.")
  )
  for (case in bad) {
    args <- list(parts = tp_parts, jobs = tp_ovo)
    args[names(case[[1]])] <- case[[1]]
    if (is.null(args$s)) args$s <- rep(1, if (is.list(args$parts)) sum(sapply(args$parts, NROW)) else 1)
    expect_cpp_error(do.call(pairs_call, args), case[[2]])
  }
})

test_that("k-class fits over per-class work fail as a pair's routine does", {
  set.seed(3)
  X <- matrix(rnorm(90 * 3), 90)
  y <- factor(rep(c("a", "b", "c"), each = 30))
  for (args in list(list(method = "ls", basis = 0.5), list(method = "ls", multiclass = "ovr"),
                    list(method = "qp", basis = 0.5))) {
    e <- catch_error(suppressWarnings(do.call(twin_svm, c(list(X * 1e160, y, scale = FALSE,
                                                              kernel = "poly", gamma = 1), args))))
    expect_identical(conditionMessage(e), "training failed: solve(): solution not found")
    expect_null(conditionCall(e))
  }
})

# The fold routine's "planes": the least-squares fold models of a binary problem
# from its rows, each against the model of its training part solved in base R.
fold_planes <- function(X, first, folds, r = double(), wanted, basis = matrix(0, 0, 0),
                        kernel = "linear", c1 = 1, c2 = 1, eps = 1e-3)
  .Call(routine("fold_scores_cpp"),
        list(form = "planes", first = as.double(first), folds = as.double(folds), c1 = c1,
             c2 = c2, eps = eps, x = X, r = r, wanted = as.double(wanted), basis = basis,
             kernel = kernel, gamma = 0.5, degree = 2L, coef0 = 1))

test_that("least-squares fold models equal base R's solve on each fold's training rows", {
  X <- do.call(rbind, tp_parts[1:2])
  first <- rep(c(1, 0), c(14, 9))
  folds <- rep_len(c(1, 2, 3), nrow(X))
  r <- tp_s[seq_len(nrow(X))]
  cases <- expand.grid(kernel = c("linear", "rbf"), weighted = c(FALSE, TRUE), c2 = c(1, 0.25),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    linear <- cs$kernel == "linear"
    basis <- if (linear) matrix(0, 0, 0) else tp_basis
    w <- if (cs$weighted) r else rep(1, nrow(X))
    got <- fold_planes(X, first, folds, if (cs$weighted) r else double(), c(3, 1), basis,
                       cs$kernel, c2 = cs$c2)
    expect_length(got, 2)
    F <- if (linear) X else rbf(X, tp_basis, 0.5)
    KS <- if (!linear) rbf(tp_basis, tp_basis, 0.5)
    for (j in 1:2) {
      train <- folds != c(3, 1)[j]
      parts <- list(F[train & first == 1, , drop = FALSE], F[train & first == 0, , drop = FALSE])
      d <- list(w[train & first == 1], w[train & first == 0])
      want <- pair_reference(list(first = 1, second = 2), parts, d, KS, 1, cs$c2, 1e-3)
      H <- cbind(parts[[1]], 1)
      G <- cbind(parts[[2]], 1)
      tol <- solve_tolerance(crossprod(H) + crossprod(G) + diag(1e-3, ncol(H)), factor = 100)
      expect_planes_equal(got[[j]], want, tol, label = paste(c(cs, j), collapse = " "))
    }
  }
})

test_that("the fold routine's planes refuse rows, folds and weights that do not fit together", {
  X <- tp_parts[[1]]
  first <- rep(c(1, 0), 7)
  folds <- rep(1:2, 7)
  cases <- list(
    list(list(first = first[-1]), "the rows, their classes, folds and weights differ in length."),
    list(list(r = rep(1, 3)), "the rows, their classes, folds and weights differ in length."),
    list(list(folds = replace(folds, 2, 0)), "folds must be numbered from 1 to the number of rows."),
    list(list(wanted = 3), "folds must be numbered from 1 to the number of rows."),
    list(list(kernel = "rbf", basis = tp_basis[, 1:2]), "the basis Gram does not match the features."),
    list(list(kernel = "sigmoid", basis = tp_basis), "Unknown kernel."))
  for (case in cases) {
    args <- list(X = X, first = first, folds = folds, wanted = 1)
    args[names(case[[1]])] <- case[[1]]
    expect_cpp_error(do.call(fold_planes, args), case[[2]])
  }
})

test_that("the pairs' values at the training rows come along where training forms the features", {
  jobs <- c(tp_ovo[1:2], tp_ovr[3])
  first <- as.double(vapply(jobs, `[[`, 0, "first"))
  second <- as.double(unlist(lapply(jobs, `[[`, "second")))
  counts <- as.double(lengths(lapply(jobs, `[[`, "second")))
  cases <- expand.grid(method = c("ls", "qp"), kernel = c("linear", "rbf"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    linear <- cs$kernel == "linear"
    out <- twin_train_job(tp_parts, tp_s, tp_omega, if (linear) matrix(0, 0, 0) else tp_basis,
                          first, second, counts, cs$kernel, cs$method, 0.5, 2L, 1, 0.5, 2, 1e-3,
                          1000L, 1e-8, values = TRUE)
    label <- paste(cs, collapse = " ")
    # least squares over a basis keeps no kernel of the rows: R forms the values
    if (!linear && cs$method == "ls") {
      expect_null(out$values, label = label)
      next
    }
    W <- do.call(cbind, lapply(out$pairs, function(p) cbind(p[[1L]], p[[3L]])))
    b <- unlist(lapply(out$pairs, function(p) c(p$b1, p$b2)))
    expect_length(out$values, length(tp_parts))
    for (l in seq_along(tp_parts)) {
      F <- if (linear) tp_parts[[l]] else rbf(tp_parts[[l]], tp_basis, 0.5)
      expect_equal(out$values[[l]], sweep(F %*% W, 2L, b, "+"), tolerance = 1e-10,
                   label = paste(label, l))
    }
  }
  # without the flag, none
  expect_null(twin_train_job(tp_parts, tp_s, tp_omega, tp_basis, first, second, counts, "rbf",
                             "qp", 0.5, 2L, 1, 0.5, 2, 1e-3, 1000L, 1e-8)$values)
})
