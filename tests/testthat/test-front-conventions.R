# R's modelling conventions: subset, na.action, terms, factors, fitted values,
# coefficients and the convergence report.

set.seed(42)
n <- 40L
X <- rbind(matrix(rnorm(2 * n, -1), n), matrix(rnorm(2 * n, 1), n))
colnames(X) <- c("a", "b")
y <- factor(rep(c("up", "down"), each = n), levels = c("up", "down"))
df <- data.frame(cls = y, a = X[, 1], b = X[, 2],
                 id = sprintf("r%02d", seq_len(2 * n)),      # text, unused
                 junk = replace(rnorm(2 * n), 5, NA))      # missing, unused

expect_r_error <- function(expr, message) {
  e <- catch_error(expr)
  expect_false(is.null(e), label = paste("an error for", message))
  expect_identical(conditionMessage(e), message)
  expect_null(conditionCall(e))
}

test_that("subset trains on the chosen rows only, as through the matrix interface", {
  rows <- c(1:15, 50:70)
  for (method in c("qp", "ls")) {
    fs <- twin_svm(cls ~ a + b, data = df, subset = rows, method = method, kernel = "rbf")
    fx <- twin_svm(X[rows, ], y[rows], method = method, kernel = "rbf")
    expect_identical(pair_model(fs), pair_model(fx))
    expect_identical(sum(fs$counts), length(rows))
  }
  # a logical subset evaluated in data, and SMO
  set.seed(3); ss <- smo_svm(cls ~ a + b, data = df, subset = a > 0)
  set.seed(3); sx <- smo_svm(X[X[, 1] > 0, ], y[X[, 1] > 0])
  expect_identical(pair_model(ss), pair_model(sx))
  expect_identical(deparse(ss$call), "smo_svm(formula = cls ~ a + b, data = df, subset = a > 0)")
})

test_that("variables dropped from the terms are neither checked nor used for missing values", {
  full <- twin_svm(cls ~ a + b, data = df)
  for (f in list(cls ~ . - id - junk, cls ~ a + b)) {
    fit <- twin_svm(f, data = df)
    expect_identical(pair_model(fit), pair_model(full))
    expect_null(fit$na.action)
    expect_identical(predict(fit, df), predict(full, df))
  }
  # newdata needs only the variables the terms use
  expect_identical(predict(full, df[c("a", "b")]), predict(full, df))
})

test_that("factor, ordered, character and logical predictors are coded with the contrasts", {
  d <- data.frame(cls = y, a = X[, 1],
                  g = factor(rep(c("k", "l", "m", "n"), 20)),
                  o = factor(rep(c("lo", "mid", "hi"), length.out = 80), levels = c("lo", "mid", "hi"),
                             ordered = TRUE),
                  s = rep(c("x", "y"), 40), flag = rep(c(TRUE, FALSE, FALSE, TRUE), 20),
                  stringsAsFactors = FALSE)
  fit <- twin_svm(cls ~ ., data = d, method = "ls")
  mm <- model.matrix(~ a + g + o + s + flag, d)[, -1]
  expect_identical(fit$n_features, ncol(mm))
  expect_equal(unname(pair_model(fit)$w1), unname(pair_model(twin_svm(mm, y, method = "ls"))$w1))
  expect_identical(fit$contrasts, list(g = "contr.treatment", o = "contr.poly",
                                       s = "contr.treatment", flag = "contr.treatment"))
  # newdata with a subset of the levels is coded the same way
  expect_identical(predict(fit, d[c(2, 7), ]), predict(fit, d)[c(2, 7)])
  expect_r_error(predict(fit, transform(d[1:3, ], g = c("k", "z", "q"))),
                 "newdata has a level of g unseen in training: z, q.")
  expect_r_error(predict(fit, transform(d[1:3, ], s = "w")),
                 "newdata has a level of s unseen in training: w.")
})

test_that("transformations, I() and interactions are recomputed from newdata", {
  pos <- data.frame(cls = y, a = X[, 1], e = exp(X[, 2]))
  fit <- twin_svm(cls ~ a * log(e) + I(a^2), data = pos, method = "ls")
  mm <- cbind(X, X[, 1]^2, X[, 1] * X[, 2])
  plain <- twin_svm(mm, y, method = "ls")
  # log(exp(x)) is x up to an ulp, which the fit's systems magnify
  expect_equal(unname(c(pair_model(fit)$w1, pair_model(fit)$b1)), unname(c(pair_model(plain)$w1, pair_model(plain)$b1)),
               tolerance = fit_tolerance(plain, mm, y))
  expect_identical(predict(fit, pos[1:5, ]), fitted(fit)[1:5])
})

test_that("missing values: na.omit by default on both interfaces, na.exclude pads", {
  Xm <- X; Xm[c(3, 50), 1] <- NA
  ym <- y; ym[10] <- NA
  fit <- twin_svm(Xm, ym)
  expect_identical(sum(fit$counts), 2L * n - 3L)
  expect_identical(as.integer(fit$na.action), c(3L, 10L, 50L))
  expect_s3_class(fit$na.action, "omit")
  expect_identical(pair_model(fit), pair_model(twin_svm(X[-c(3, 10, 50), ], y[-c(3, 10, 50)])))
  expect_length(fitted(fit), 2L * n - 3L)
  ex <- twin_svm(Xm, ym, na.action = na.exclude)
  expect_length(fitted(ex), 2L * n)
  expect_true(all(is.na(fitted(ex)[c(3, 10, 50)])))
  expect_output(print(fit), "3 rows with missing values left out")

  dm <- transform(df, a = replace(a, 3, NA))
  ff <- twin_svm(cls ~ a + b, data = dm)
  expect_identical(as.integer(ff$na.action), 3L)
  expect_identical(pair_model(ff), pair_model(twin_svm(X[-3, ], y[-3])))
  set.seed(4); s1 <- smo_svm(Xm, ym)
  set.seed(4); s2 <- smo_svm(X[-c(3, 10, 50), ], y[-c(3, 10, 50)])
  expect_identical(pair_model(s1), pair_model(s2))
})

test_that("prediction keeps rows aligned: NA for an incomplete row", {
  fit <- twin_svm(X, y, kernel = "rbf")
  new <- X[1:6, ]
  new[c(2, 5), 2] <- NA
  ref <- predict(fit, X[1:6, ])
  got <- predict(fit, new)
  expect_identical(got[-c(2, 5)], ref[-c(2, 5)])
  expect_true(all(is.na(got[c(2, 5)])))
  dec <- predict(fit, new, type = "decision")
  expect_identical(dim(dec), c(6L, 2L))
  expect_true(all(is.na(dec[c(2, 5), ])))
  fm <- twin_svm(cls ~ a + b, data = df)
  expect_identical(is.na(predict(fm, transform(df[1:4, ], b = c(1, NA, 2, 3)))),
                   c(`1` = FALSE, `2` = TRUE, `3` = FALSE, `4` = FALSE))
})

test_that("fitted, predict without newdata, coef, residuals and model.frame", {
  fit <- twin_svm(cls ~ a + b, data = df, scale = FALSE)
  expect_identical(fitted(fit), predict(fit, df))
  expect_identical(predict(fit), fitted(fit))
  cf <- coef(fit)
  expect_identical(dimnames(cf), list(c("a", "b", "(offset)"), c("up", "down")))
  expect_identical(unname(cf[, "up"]), c(drop(pair_model(fit)$w1), pair_model(fit)$b1))
  expect_identical(unname(cf[, "down"]), c(drop(pair_model(fit)$w2), pair_model(fit)$b2))
  kf <- twin_svm(X, y, kernel = "rbf", basis = X[1:4, ])
  expect_identical(dim(coef(kf)), c(5L, 2L))
  set.seed(1)
  sm <- smo_svm(X, y)
  expect_identical(unname(coef(sm)), drop(pair_model(sm)$support_alpha * pair_model(sm)$support_y))
  expect_identical(names(coef(sm)), as.character(drop(pair_model(sm)$support_indices)))
  expect_identical(fitted(sm), predict(sm, X))
  expect_r_error(residuals(fit), "a classifier has no residuals; compare fitted(fit) with the training classes.")
  mf <- model.frame(fit)
  expect_identical(names(mf), c("cls", "a", "b"))
  expect_identical(nrow(mf), 2L * n)
  set.seed(2); sf <- smo_svm(cls ~ a, data = df, subset = 1:50)
  expect_identical(dim(model.frame(sf)), c(50L, 2L))
  expect_r_error(model.frame(sm), "model.frame needs a fit made through the formula interface.")
})

test_that("fitted = FALSE skips the training rows' classes of a least-squares fit", {
  lean <- twin_svm(X, y, method = "ls", kernel = "rbf", fitted = FALSE)
  full <- twin_svm(X, y, method = "ls", kernel = "rbf")
  expect_identical(pair_model(lean), pair_model(full))
  expect_null(lean$fitted)
  expect_identical(predict(lean, X), fitted(full))
  expect_r_error(fitted(lean), "the model was fitted with fitted = FALSE; predict(fit, x) gives the classes of x.")
  expect_r_error(predict(lean), "the model was fitted with fitted = FALSE; predict(fit, x) gives the classes of x.")
  # QP fits evaluate the training rows for their convergence check anyway
  expect_identical(twin_svm(X, y, fitted = FALSE)$fitted, twin_svm(X, y)$fitted)
  set.seed(1); s <- smo_svm(X, y, fitted = FALSE)
  expect_null(s$fitted)
  expect_r_error(twin_svm(X, y, fitted = NA), "fitted must be TRUE or FALSE.")
})

test_that("a two-class SMO fit's fitted classes are those predict gives its rows", {
  # fitted = TRUE reads them off the training kernel, fitted = FALSE trains alone
  set.seed(11)
  Xr <- matrix(rnorm(300 * 3), 300)
  yr <- factor(ifelse(Xr[, 1] * Xr[, 2] + 0.3 * rnorm(300) > 0, "p", "q"))
  w <- runif(300, 0.5, 2)
  for (args in list(list(), list(weights = w, class.weights = c(p = 2, q = 1)),
                    list(kernel = "linear", scale = FALSE, C = 4))) {
    set.seed(5); full <- do.call(smo_svm, c(list(Xr, yr), args))
    set.seed(5); lean <- do.call(smo_svm, c(list(Xr, yr, fitted = FALSE), args))
    expect_identical(pair_model(full), pair_model(lean))
    expect_identical(full$pairs, lean$pairs)
    expect_identical(fitted(full), predict(lean, Xr))
  }
})

test_that("one row as a named vector, classes as a one-column data frame", {
  fit <- twin_svm(X, y, method = "ls")
  expect_identical(unname(predict(fit, c(b = X[[7, 2]], a = X[[7, 1]]))), unname(predict(fit, X[7, , drop = FALSE])))
  expect_identical(unname(predict(fit, X[7, ])), unname(predict(fit, X[7, , drop = FALSE])))
  fm <- twin_svm(cls ~ a + b, data = df, method = "ls")
  expect_identical(unname(predict(fm, c(a = X[[7, 1]], b = X[[7, 2]]))), unname(predict(fm, df[7, ])))
  expect_identical(pair_model(twin_svm(X, data.frame(cls = y), method = "ls")), pair_model(fit))
})

test_that("the KKT residual matches the duals' projected gradient formed in base R", {
  fit <- suppressWarnings(twin_svm(X, y, scale = FALSE, c1 = 0.5, c2 = 2, eps = 1e-4,
                                   max_iter = 3L, tol = 1e-9))
  H <- cbind(X[y == "up", ], 1)
  G <- cbind(X[y == "down", ], 1)
  eps <- 1e-4
  proj <- function(a, g, upper) ifelse(a <= 0, pmin(g, 0), ifelse(a >= upper, pmax(g, 0), g))
  a1 <- drop(pair_model(fit)$dual1)
  g1 <- drop(G %*% solve(crossprod(H) + eps * diag(3), t(G)) %*% a1) - 1
  a2 <- drop(pair_model(fit)$dual2)
  g2 <- drop(H %*% solve(crossprod(G) + eps * diag(3), t(H)) %*% a2) - 1
  expect_equal(unname(fit$convergence), c(max(abs(proj(a1, g1, 0.5))), max(abs(proj(a2, g2, 2)))),
               tolerance = 1e-8)
  expect_gt(max(fit$convergence), 0.1)
})

test_that("a fit that stops short or separates nothing says so", {
  expect_warning(twin_svm(X, y, max_iter = 2L, tol = 1e-12),
                 paste0("the dual QPs are not solved to optimality \\(largest KKT residual ",
                        "[0-9.e-]+, above 0.1\\): refit with eps = 10 and max_iter = 1000 ",
                        "\\(now 1 and 2\\)."))
  conv <- twin_svm(X, y)
  expect_lt(max(conv$convergence), 0.1)
  expect_output(print(conv),
                "max_iter = 1000, tol = 1e-06\n.*  converged: yes \\(largest KKT residual [0-9.e-]+\\)")
  short <- suppressWarnings(twin_svm(X, y, max_iter = 2L, tol = 1e-12))
  expect_output(print(short), "max_iter = 2, tol = 1e-12\n", fixed = TRUE)
  expect_output(print(short), sprintf("\n  converged: no (largest KKT residual %.2g)\n",
                                      max(short$convergence)), fixed = TRUE)
  set.seed(1)
  expect_warning(smo_svm(X, y, max_iter = 1L),
                 "SMO stopped at max_iter = 1 sweeps before converging; raise max_iter.")
  lopsided <- c(rep("p", 78), "q", "q")
  expect_warning(twin_svm(X, lopsided, method = "ls"),
                 paste0("the model puts every training row in class p; other parameters ",
                        "\\(the penalties, gamma\\) may separate the classes."))
  # planes that come out non-finite are refused when the pair's record is made
  side <- list(levels = c("p", "q"), counts = c(1L, 1L), classes = 1:2, rows = function() 1:2,
               label = "")
  fake <- structure(list(kernel = "linear", method = "ls", levels = c("p", "q")),
                    class = c("twin_svm", "kovrane_fit"))
  planes <- list(w1 = matrix(NaN), b1 = 0, w2 = matrix(1), b2 = 0, norm1 = NaN, norm2 = 1)
  expect_r_error(kovrane:::set_pairs(fake, list(planes), list(side)),
                 paste0("the fit gave non-finite values; scaling the data, a larger eps or ",
                        "smaller penalties may help."))
  # SMO has no eps: its advice is its own
  fake_smo <- structure(list(kernel = "rbf", levels = c("p", "q")),
                        class = c("smo_svm", "kovrane_fit"))
  side$label <- " of p/q"
  expect_r_error(kovrane:::set_pairs(fake_smo, list(list(b = NaN, alpha = c(0, 1))), list(side)),
                 "the fit of p/q gave non-finite values; scaling the data or a smaller C may help.")
})

test_that("a routine's failure names the training step", {
  expect_r_error(suppressWarnings(twin_svm(X * 1e160, y, scale = FALSE, kernel = "poly",
                                           gamma = 1)),
                 "training failed: solve(): solution not found")
})
