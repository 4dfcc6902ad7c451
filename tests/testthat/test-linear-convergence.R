# The dual QPs of the linear twin where a class's rows span fewer directions
# than the columns: dummy-coded factors with levels that one class never
# takes. H'H + eps I then has eigenvalues eps, and at eps = 1e-4 the duals'
# Hessian holds entries near 1e4 beside entries near 1: a coordinate with a
# large diagonal moves by tiny steps however far it is from optimal. The
# sweeps used to stop at the first sweep whose largest change was below tol,
# far from the optimum; the fits now stop only once the KKT residual is
# small too, and the linear default eps = 1 keeps the duals well conditioned.

# Class "up" takes only the three lowest of the eight levels of each ordered
# factor; class "down" takes them all.
dummy_fixture <- function() {
  set.seed(2)
  n <- 100
  cls <- factor(rep(c("up", "down"), each = n), levels = c("up", "down"))
  d <- data.frame(cls, x1 = rnorm(2 * n, ifelse(cls == "up", 1, -1)))
  for (j in 1:8)
    d[[paste0("f", j)]] <- ordered(c(sample(1:3, n, TRUE), sample(1:8, n, TRUE)), levels = 1:8)
  d
}

# The fit's warning message, or NULL.
warning_of <- function(expr) {
  tryCatch({ expr; NULL }, warning = function(w) conditionMessage(w))
}

conv_pattern <- paste0("^the dual QPs are not solved to optimality \\(largest KKT residual ",
                       "[0-9.e-]+, above 0\\.1\\): refit with eps = ([0-9.e+-]+) and max_iter = ",
                       "([0-9]+) \\(now ([0-9.e+-]+) and ([0-9]+)\\)\\.$")

# The projected-gradient residual of both duals of a linear twin on
# augmented sides H and G, formed in base R.
dual_residual <- function(res, H, G, c1, c2, eps) {
  proj <- function(a, g, u) ifelse(a <= 0, pmin(g, 0), ifelse(a >= u, pmax(g, 0), g))
  I <- diag(ncol(H))
  a1 <- drop(res$dual1)
  a2 <- drop(res$dual2)
  g1 <- drop(G %*% solve(crossprod(H) + eps * I, crossprod(G, a1))) - 1
  g2 <- drop(H %*% solve(crossprod(G) + eps * I, crossprod(H, a2))) - 1
  max(abs(proj(a1, g1, c1)), abs(proj(a2, g2, c2)))
}

test_that("dummy-coded factors one class leaves out: the fits converge", {
  d <- dummy_fixture()
  X <- scale(model.matrix(cls ~ ., d)[, -1])
  H <- cbind(X[d$cls == "up", ], 1)
  G <- cbind(X[d$cls == "down", ], 1)
  # the step rule alone (the unchanged routine) stops far from the optimum
  old <- call_routine("qptsvm_linear_cpp", list(A = H[, -ncol(H)], B = G[, -ncol(G)], c1 = 1,
                                                c2 = 1, eps = 1e-4, max_iter = 1000L,
                                                tol = 1e-6))
  expect_gt(dual_residual(old, H, G, 1, 1, 1e-4), 0.1)
  # the fits at that eps and at the defaults do not
  for (args in list(list(eps = 1e-4), list())) {
    expect_null(warning_of(fit <- do.call(twin_svm, c(list(X, d$cls, scale = FALSE), args))))
    expect_lt(max(fit$convergence), 0.01)
    expect_lt(dual_residual(pair_model(fit), H, G, 1, 1, fit$params$eps), 0.01)
  }
  expect_identical(fit$params$eps, 1)
  # the kernels keep eps = 1e-4
  for (k in c("rbf", "poly"))
    expect_identical(twin_svm(cls ~ ., data = d, method = "ls", kernel = k)$params$eps, 1e-4)
})

test_that("the convergence warning's advice, followed, makes the fit converge", {
  d <- dummy_fixture()
  X <- data.frame(a = c(seq(-2, 2, length.out = 40), seq(-1, 3, length.out = 40)),
                  b = c(sin(1:40), cos(1:40) + 1.5))
  y <- factor(rep(c("p", "q"), each = 40))
  cases <- list(
    list(args = list(cls ~ ., data = d, eps = 1e-4, max_iter = 3L), eps = "1",
         max_iter = "1000", now = c("0.0001", "3")),
    list(args = list(cls ~ ., data = d, c1 = 10, max_iter = 2L), eps = "10",
         max_iter = "1000", now = c("1", "2")),
    list(args = list(X, y, max_iter = 2L, tol = 1e-12), eps = "10", max_iter = "1000",
         now = c("1", "2")),
    list(args = list(cls ~ ., data = d, kernel = "poly", max_iter = 3L), eps = "0.0001",
         max_iter = "1000", now = c("0.0001", "3")))
  for (cs in cases) {
    set.seed(3)  # the poly fit's basis
    msg <- warning_of(fit <- do.call(twin_svm, cs$args))
    expect_match(msg, conv_pattern)
    got <- regmatches(msg, regexec(conv_pattern, msg))[[1L]][-1L]
    expect_identical(got, c(cs$eps, cs$max_iter, cs$now))
    advised <- utils::modifyList(cs$args, list(eps = as.numeric(got[1L]),
                                               max_iter = as.integer(got[2L])))
    set.seed(3)
    expect_null(warning_of(refit <- do.call(twin_svm, advised)))
    expect_lt(max(refit$convergence), 0.1)
  }
})

test_that("the defaults' duals are the optimum that quadprog finds", {
  skip_if_not_installed("quadprog")
  d <- dummy_fixture()
  X <- scale(model.matrix(cls ~ ., d)[, -1])
  fit <- twin_svm(X, d$cls, scale = FALSE)
  H <- cbind(X[d$cls == "up", ], 1)
  G <- cbind(X[d$cls == "down", ], 1)
  I <- diag(ncol(H))
  # Q has rank below its order, so the duals need not be unique; the planes are
  box_qp <- function(Q) {
    m <- nrow(Q)
    Q <- (Q + t(Q)) / 2 + 1e-9 * diag(m)
    quadprog::solve.QP(Q, rep(1, m), cbind(diag(m), -diag(m)), c(rep(0, m), rep(-1, m)))$solution
  }
  P1 <- crossprod(H) + I
  P2 <- crossprod(G) + I
  z1 <- -solve(P1, crossprod(G, box_qp(G %*% solve(P1, t(G)))))
  z2 <- solve(P2, crossprod(H, box_qp(H %*% solve(P2, t(H)))))
  # the planes' values at the training rows, in the margin's units
  expect_equal(drop(cbind(X, 1) %*% c(pair_model(fit)$w1, pair_model(fit)$b1)), drop(cbind(X, 1) %*% z1),
               tolerance = 1e-4)
  expect_equal(drop(cbind(X, 1) %*% c(pair_model(fit)$w2, pair_model(fit)$b2)), drop(cbind(X, 1) %*% z2),
               tolerance = 1e-4)
})

test_that("BreastCancer's dummy-coded factors: both methods converge at the defaults", {
  skip_if_not_installed("mlbench")
  e <- new.env()
  utils::data("BreastCancer", package = "mlbench", envir = e)
  bc <- stats::na.omit(e$BreastCancer[-1])
  expect_null(warning_of(fit <- twin_svm(Class ~ ., data = bc)))
  expect_lt(max(fit$convergence), 0.1)
  expect_gt(mean(fitted(fit) == bc$Class), 0.95)
  expect_gt(mean(fitted(twin_svm(Class ~ ., data = bc, method = "ls")) == bc$Class), 0.95)
  # the old default eps: a KKT residual of about 2.5 that more sweeps barely
  # lower; and the poly kernel on Glass, for this basis draw, short of
  # sweeps. The advice cures both.
  utils::data("Glass", package = "mlbench", envir = e)
  cases <- list(
    list(args = list(Class ~ ., data = bc, eps = 1e-4),
         advice = c("1", "10000", "0.0001", "1000")),
    list(args = list(Type ~ ., data = e$Glass, kernel = "poly"),
         advice = c("0.0001", "10000", "0.0001", "1000")))
  for (cs in cases) {
    set.seed(1)
    msg <- warning_of(do.call(twin_svm, cs$args))
    expect_match(msg, conv_pattern)
    got <- regmatches(msg, regexec(conv_pattern, msg))[[1L]][-1L]
    expect_identical(got, cs$advice)
    set.seed(1)
    expect_null(warning_of(do.call(twin_svm, c(cs$args[names(cs$args) != "eps"],
                                               list(eps = as.numeric(got[1L]),
                                                    max_iter = as.integer(got[2L]))))))
  }
})
