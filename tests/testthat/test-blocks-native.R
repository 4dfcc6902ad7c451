# The routine of fits from row chunks: a chunk's least-squares sums (each
# class's [F 1]'S[F 1]; a regression's G'SG and G'Sy) and the models solved
# from their totals, against the closed forms in base R.

native_blocks <- asNamespace("kovrane")$native_blocks

# What the routine reads of a fit.
block_fit <- function(kernel = "linear", basis = NULL, k = 2L, multiclass = "ovo",
                      class_weights = NULL, regress = FALSE, c1 = 0.7, c2 = 1.3, eps = 0.05,
                      epsilon = c(0.1, 0.2)) {
  structure(list(kernel = kernel, basis = basis, levels = letters[seq_len(k)],
                 multiclass = multiclass, class_weights = class_weights,
                 params = list(c1 = c1, c2 = c2, eps = eps, gamma = 0.4, degree = 2L, coef0 = 1,
                               epsilon = epsilon)),
            class = c(if (regress) "kovrane_regression", "twin_svm", "kovrane_fit"))
}

features <- function(fit, X) {
  if (fit$kernel == "linear") X else
    kernel_matrix(X, fit$basis, kernel = fit$kernel, gamma = 0.4, degree = 2L, coef0 = 1)
}

gram_ref <- function(fit, X, s) {
  G <- cbind(features(fit, X), 1)
  crossprod(G * sqrt(s))
}

set.seed(7)
X <- lapply(c(30, 45, 25), function(n) matrix(rnorm(n * 3), n) + rnorm(3))
s <- lapply(X, function(x) runif(nrow(x), 0.2, 2))
basis <- matrix(rnorm(8 * 3), 8)

test_that("a chunk's class Grams are the weighted cross products of [F 1]", {
  for (kernel in c("linear", "rbf", "poly")) {
    fit <- block_fit(kernel, if (kernel != "linear") basis, k = 3L)
    grams <- native_blocks(fit, "grams", classes = X, s = unlist(s))
    expect_length(grams, 3L)
    for (l in 1:3)
      expect_equal(grams[[l]], gram_ref(fit, X[[l]], s[[l]]), tolerance = 1e-12,
                   label = paste(kernel, "class", l))
  }
  # a class without rows in a chunk adds nothing
  fit <- block_fit("linear", k = 3L)
  grams <- native_blocks(fit, "grams", classes = list(X[[1]], X[[2]][0, ], X[[3]]),
                         s = c(s[[1]], s[[3]]))
  expect_equal(grams[[2]], matrix(0, 4, 4))
})

test_that("the pairs solved from the Grams' totals are the least-squares planes", {
  for (kernel in c("linear", "rbf")) for (mc in c("ovo", "ovr")) {
    omega <- c(a = 1, b = 2, c = 0.5)
    fit <- block_fit(kernel, if (kernel != "linear") basis, k = 3L, multiclass = mc,
                     class_weights = omega)
    # the totals of two chunks
    half <- lapply(X, function(x) seq_len(nrow(x)) <= nrow(x) / 2)
    one <- native_blocks(fit, "grams", classes = Map(function(x, h) x[h, ], X, half),
                         s = unlist(Map(function(w, h) w[h], s, half)))
    two <- native_blocks(fit, "grams", classes = Map(function(x, h) x[!h, ], X, half),
                         s = unlist(Map(function(w, h) w[!h], s, half)))
    pairs <- native_blocks(fit, "solve", blocks = list(grams = Map(`+`, one, two)))
    jobs <- if (mc == "ovo") list(c(1, 2), c(1, 3), c(2, 3)) else list(1, 2, 3)
    expect_length(pairs, 3L)
    S <- Map(function(x, w, o) o * gram_ref(fit, x, w), X, s, omega)
    N <- ncol(S[[1]])
    for (i in seq_along(jobs)) {
      a <- jobs[[i]][1]
      b <- if (mc == "ovo") jobs[[i]][2] else setdiff(1:3, a)
      Sa <- S[[a]]
      Sb <- Reduce(`+`, S[b])
      z1 <- solve(Sa + 0.7 * Sb + 0.05 * diag(N), -0.7 * Sb[, N])
      z2 <- solve(Sb + 1.3 * Sa + 0.05 * diag(N), 1.3 * Sa[, N])
      p <- pairs[[i]]
      v1 <- if (kernel == "linear") p$w1 else p$u1
      v2 <- if (kernel == "linear") p$w2 else p$u2
      expect_equal(c(v1, p$b1), z1, tolerance = 1e-9, label = paste(kernel, mc, i, "plane 1"))
      expect_equal(c(v2, p$b2), z2, tolerance = 1e-9, label = paste(kernel, mc, i, "plane 2"))
    }
  }
})

test_that("a regression's sums and its regressor are the ridge fit's", {
  y <- rnorm(nrow(X[[1]]))
  for (kernel in c("linear", "rbf")) {
    fit <- block_fit(kernel, if (kernel != "linear") basis, regress = TRUE)
    b <- native_blocks(fit, "grams", x = X[[1]], y = y, s = s[[1]])
    G <- cbind(features(fit, X[[1]]), 1)
    expect_equal(b$gram, crossprod(G * sqrt(s[[1]])), tolerance = 1e-12)
    expect_equal(b$cross, drop(crossprod(G, s[[1]] * y)), tolerance = 1e-12)
    r <- native_blocks(fit, "solve", blocks = b)
    N <- ncol(G)
    D <- diag(c(rep(1 / 0.7, N - 1), 0) + 0.05)
    z <- solve(b$gram + D, b$cross)
    v <- if (kernel == "linear") r$w1 else r$u1
    expect_equal(c(v, r$b1), c(z[-N], z[N] - 0.1), tolerance = 1e-9, label = kernel)
    expect_equal(r$b2, z[N] + 0.2, tolerance = 1e-9)
  }
})

test_that("blocks that do not fit together are errors, not reads past their ends", {
  fit <- block_fit("linear", k = 3L)
  g <- native_blocks(fit, "grams", classes = X, s = unlist(s))
  expect_error(native_blocks(fit, "solve", blocks = list(grams = g[1:2])),
               "the classes' rows, weights and pairs do not match.", fixed = TRUE)
  g[[2]] <- g[[2]][-1, -1]
  expect_error(native_blocks(fit, "solve", blocks = list(grams = g)),
               "the classes' rows, weights and pairs do not match.", fixed = TRUE)
  expect_error(native_blocks(fit, "grams", classes = X, s = unlist(s)[-1]),
               "the classes' rows, weights and pairs do not match.", fixed = TRUE)
  reg <- block_fit("linear", regress = TRUE)
  expect_error(native_blocks(reg, "solve", blocks = list(gram = diag(3), cross = 1:2)),
               "the blocks must be a square G'SG and a G'Sy of its order.", fixed = TRUE)
})
