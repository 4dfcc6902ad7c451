# Least-squares twin SVM, linear and kernel forms, against the closed form
# written in base R on the augmented matrices.

lst_linear <- function(A, B, c1 = 1, c2 = 1, eps = 1e-4) {
  call_routine("lstsvm_linear_cpp", list(A = A, B = B, c1 = c1, c2 = c2, eps = eps))
}

lst_kernel <- function(A, B, basis, kernel = "rbf", gamma = 0.5, degree = 3L, coef0 = 1,
                       c1 = 1, c2 = 1, eps = 1e-4) {
  call_routine("lstsvm_kernel_cpp", list(A = A, B = B, basis = basis, kernel = kernel,
                                         gamma = gamma, degree = degree, coef0 = coef0,
                                         c1 = c1, c2 = c2, eps = eps))
}

augment <- function(X) cbind(X, rep(1, nrow(X)))

# The two systems of the closed form, on augmented matrices H and G.
ref_systems <- function(H, G, c1, c2, eps) {
  HH <- crossprod(H); GG <- crossprod(G); I <- diag(ncol(H))
  list(M1 = HH + c1 * GG + eps * I, r1 = -c1 * crossprod(G, rep(1, nrow(G))),
       M2 = GG + c2 * HH + eps * I, r2 = c2 * crossprod(H, rep(1, nrow(H))))
}

floor_norm <- function(q) sqrt(if (!is.nan(q) && q < 1e-30) 1e-30 else q)

ref_linear <- function(A, B, c1 = 1, c2 = 1, eps = 1e-4) {
  s <- ref_systems(augment(A), augment(B), c1, c2, eps)
  z1 <- solve(s$M1, s$r1); z2 <- solve(s$M2, s$r2)
  p <- ncol(A); w <- seq_len(p)
  list(w1 = z1[w, , drop = FALSE], b1 = z1[p + 1], w2 = z2[w, , drop = FALSE], b2 = z2[p + 1],
       norm1 = floor_norm(sum(z1[w]^2)), norm2 = floor_norm(sum(z2[w]^2)))
}

# Kernel values straight from their definitions.
kern <- function(X, Y, kernel, gamma, degree, coef0) {
  XY <- X %*% t(Y)
  if (kernel == "linear") return(XY)
  if (kernel == "poly") return((gamma * XY + coef0)^degree)
  d2 <- outer(rowSums(X^2), rowSums(Y^2), "+") - 2 * XY
  exp(-gamma * d2)
}

ref_kernel <- function(A, B, basis, kernel = "rbf", gamma = 0.5, degree = 3L, coef0 = 1,
                       c1 = 1, c2 = 1, eps = 1e-4) {
  k <- function(X) kern(X, basis, kernel, gamma, degree, coef0)
  s <- ref_systems(augment(k(A)), augment(k(B)), c1, c2, eps)
  z1 <- solve(s$M1, s$r1); z2 <- solve(s$M2, s$r2)
  p <- nrow(basis); u <- seq_len(p)
  KS <- k(basis)
  u1 <- z1[u, , drop = FALSE]; u2 <- z2[u, , drop = FALSE]
  list(u1 = u1, b1 = z1[p + 1], u2 = u2, b2 = z2[p + 1],
       norm1 = floor_norm(drop(t(u1) %*% KS %*% u1)),
       norm2 = floor_norm(drop(t(u2) %*% KS %*% u2)))
}

# Six elements in order, one-column matrices for the vectors, bare length-1
# numerics for the scalars, and no attribute but the names.
expect_plane_list <- function(res, vec_names, len) {
  expect_identical(names(attributes(res)), "names")
  expect_identical(names(res), c(vec_names[1], "b1", vec_names[2], "b2", "norm1", "norm2"))
  for (v in vec_names) {
    expect_true(is.double(res[[v]]) && is.matrix(res[[v]]))
    expect_identical(dim(res[[v]]), c(as.integer(len), 1L))
  }
  for (s in c("b1", "b2", "norm1", "norm2")) {
    expect_true(is.double(res[[s]]))
    expect_identical(attributes(res[[s]]), NULL)
    expect_length(res[[s]], 1L)
  }
}

# Exactly what a call wrote to R's error console.
console_of <- function(expr) {
  out <- capture.output(invisible(expr), type = "message")
  if (!length(out)) return("")
  paste0(paste(out, collapse = "\n"), "\n")
}
warning_re <- c(
  singular = "\nwarning: solve\\(\\): system is singular; attempting approx solution\n",
  close = paste0("\nwarning: solve\\(\\): system is close to singular; rcond: ([-+0-9.e]+); ",
                 "attempting approx solution\n"))
warning_re[["either"]] <- paste0("(?:", warning_re[["singular"]], "|", warning_re[["close"]], ")")
# The console holds exactly these warning lines, in this order.
expect_warning_lines <- function(out, kinds) {
  if (!length(kinds)) return(expect_identical(out, ""))
  expect_match(out, paste0("^", paste(warning_re[kinds], collapse = ""), "\\z"), perl = TRUE)
  rc <- as.numeric(regmatches(out, gregexpr("(?<=rcond: )[^;]+", out, perl = TRUE))[[1]])
  expect_true(all(rc > 0 & rc < 1e-12))
}

set.seed(42)
A <- matrix(rnorm(40 * 3), 40)
B <- matrix(rnorm(25 * 3, mean = 1), 25)
basis <- rbind(A[1:4, ], B[1:3, ])

test_that("the linear planes solve the two regularised systems", {
  cases <- list(
    list(A, B, 1, 1, 1e-4), list(A, B, 0.3, 2.5, 1e-2), list(A, B, 10, 0.1, 0),
    list(A, B, 1, 1, -0.5), list(B, A, 2, 0.5, 1e-6),
    list(A[, 1, drop = FALSE], B[, 1, drop = FALSE], 1, 3, 1e-3),
    list(A[1, , drop = FALSE], B[1, , drop = FALSE], 1, 1, 0.1),
    list(A * 1e3, B * 1e-3, 1, 1, 1e-4)
  )
  for (cs in cases) {
    res <- do.call(lst_linear, cs)
    expect_plane_list(res, c("w1", "w2"), ncol(cs[[1]]))
    expect_equal(res, do.call(ref_linear, cs), tolerance = 1e-9)
  }
})

test_that("the kernel planes solve the same systems on kernel features", {
  cases <- list(
    list(kernel = "rbf", gamma = 0.5), list(kernel = "rbf", gamma = 2, c1 = 0.2, c2 = 4),
    list(kernel = "poly", gamma = 0.3, degree = 2L, coef0 = 1),
    list(kernel = "poly", gamma = 0.2, degree = 3L, coef0 = 0.5, eps = 1e-2),
    list(kernel = "linear", eps = 1e-3)
  )
  for (cs in cases) {
    args <- c(list(A = A, B = B, basis = basis), cs)
    res <- do.call(lst_kernel, args)
    expect_plane_list(res, c("u1", "u2"), nrow(basis))
    expect_equal(res, do.call(ref_kernel, args), tolerance = 1e-7, label = cs$kernel)
  }
  one <- basis[2, , drop = FALSE]
  res <- lst_kernel(A, B, one, "rbf", gamma = 0.7)
  expect_plane_list(res, c("u1", "u2"), 1)
  expect_equal(res, ref_kernel(A, B, one, "rbf", gamma = 0.7), tolerance = 1e-7)
})

test_that("with the linear kernel the norm is the length of the implied normal", {
  res <- lst_kernel(A, B, basis, "linear", eps = 1e-3)
  expect_equal(res$norm1, sqrt(sum(crossprod(basis, res$u1)^2)), tolerance = 1e-10)
  expect_equal(res$norm2, sqrt(sum(crossprod(basis, res$u2)^2)), tolerance = 1e-10)
})

test_that("without features the offsets carry the whole solution", {
  res <- lst_linear(A[, 0], B[, 0], c1 = 2, c2 = 0.5, eps = 0.1)
  expect_plane_list(res, c("w1", "w2"), 0)
  nA <- nrow(A); nB <- nrow(B)
  expect_equal(res$b1, -2 * nB / (nA + 2 * nB + 0.1), tolerance = 1e-14)
  expect_equal(res$b2, 0.5 * nA / (nB + 0.5 * nA + 0.1), tolerance = 1e-14)
  expect_identical(c(res$norm1, res$norm2), c(1e-15, 1e-15))
  # an empty basis is the same problem in the kernel form
  expect_equal(unname(lst_kernel(A, B, basis[0, ], c1 = 2, c2 = 0.5, eps = 0.1)),
               unname(res))
})

test_that("a zero penalty or an empty class zeroes the plane its class feeds", {
  zero_plane <- function(res, i, v) {
    expect_true(all(res[[paste0(v, i)]] == 0))
    expect_identical(res[[paste0("b", i)]], 0)
    expect_identical(res[[paste0("norm", i)]], 1e-15)
  }
  other <- function(res, ref, i, v) {
    for (nm in paste0(c(v, "b", "norm"), i)) expect_equal(res[[nm]], ref[[nm]], tolerance = 1e-9)
  }
  lin_cases <- list(
    list(args = list(A, B, c1 = 0, c2 = 1.5), zero = 1),
    list(args = list(A, B, c1 = 1.5, c2 = 0), zero = 2),
    list(args = list(A[0, ], B), zero = 2),
    list(args = list(A, B[0, ]), zero = 1)
  )
  for (cs in lin_cases) {
    res <- do.call(lst_linear, cs$args)
    expect_plane_list(res, c("w1", "w2"), 3)
    zero_plane(res, cs$zero, "w")
    other(res, do.call(ref_linear, cs$args), 3 - cs$zero, "w")
  }
  ker_cases <- list(
    list(args = list(A, B, basis, c1 = 0), zero = 1),
    list(args = list(A, B, basis, c2 = 0), zero = 2),
    list(args = list(A[0, ], B, basis), zero = 2),
    list(args = list(A, B[0, ], basis), zero = 1)
  )
  for (cs in ker_cases) {
    res <- do.call(lst_kernel, cs$args)
    expect_plane_list(res, c("u1", "u2"), nrow(basis))
    zero_plane(res, cs$zero, "u")
    other(res, do.call(ref_kernel, cs$args), 3 - cs$zero, "u")
  }
})

test_that("an indefinite basis kernel floors the norm at exactly 1e-15", {
  # gamma < 0 makes the kernel -x.y: every quadratic form is negative
  args <- list(A, B, basis, "poly", gamma = -1, degree = 1L, coef0 = 0)
  ref <- do.call(ref_kernel, args)
  KS <- -tcrossprod(basis)
  expect_lt(drop(t(ref$u1) %*% KS %*% ref$u1), 0)
  expect_lt(drop(t(ref$u2) %*% KS %*% ref$u2), 0)
  res <- do.call(lst_kernel, args)
  expect_identical(c(res$norm1, res$norm2), c(1e-15, 1e-15))
  expect_equal(res, ref, tolerance = 1e-7)
})

test_that("a NaN quadratic form is not floored", {
  # 1 / (x.y): the first basis row is orthogonal to the others, so the basis
  # kernel holds Inf while both class kernels stay finite; with c1 = 0 the
  # zero weights meet those Inf entries.
  bas <- rbind(c(1, 0, 0), c(0, 1, 0), c(0, 2, 0))
  Ap <- abs(A) + 0.5; Bp <- abs(B) + 0.5
  args <- list(Ap, Bp, bas, "poly", gamma = 1, degree = -1L, coef0 = 0, c1 = 0)
  res <- do.call(lst_kernel, args)
  expect_true(all(res$u1 == 0))
  expect_true(is.nan(res$norm1))
  expect_equal(res, do.call(ref_kernel, args), tolerance = 1e-7)
})

test_that("size and kernel errors carry the exact messages and come before any solve", {
  A0 <- A; A0[, 2] <- 0
  out <- console_of(e <- catch_error(lst_linear(A0, cbind(B, 1), c1 = 0, c2 = 0, eps = 0)))
  expect_identical(conditionMessage(e), "addition: incompatible matrix dimensions: 4x4 and 5x5")
  expect_identical(class(e), c("std::logic_error", "C++Error", "error", "condition"))
  expect_identical(out, "")
  expect_cpp_error(lst_linear(cbind(A, 1), B), size_error("addition", 5, 5, 4, 4),
                   "std::logic_error")
  expect_cpp_error(lst_linear(A[, 0], B), size_error("addition", 1, 1, 4, 4),
                   "std::logic_error")

  for (name in c("", "RBF", "Linear", "polynomial", "sigmoid", "rbf "))
    expect_cpp_error(lst_kernel(A, B, basis, name), "Unknown kernel.", "Rcpp::exception")
  # the name is looked at before the columns ...
  expect_cpp_error(lst_kernel(cbind(A, 1), B, basis, "nope"), "Unknown kernel.")
  # ... and before the size of a kernel matrix too large to form
  tall <- matrix(0, 70000, 0)
  expect_cpp_error(lst_kernel(tall, B[, 0], tall, "nope"), "Unknown kernel.")
  expect_cpp_error(lst_kernel(tall, B[, 0], tall, "rbf"),
                   "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD",
                   "std::logic_error")
  expect_cpp_error(lst_kernel(cbind(A, 1), B, basis, "rbf"),
                   size_error("matrix multiplication", 40, 4, 3, 7), "std::logic_error")
  expect_cpp_error(lst_kernel(A, B[, 1:2], basis, "poly"),
                   size_error("matrix multiplication", 25, 2, 3, 7), "std::logic_error")
})

test_that("singular systems warn once each, in plane order, and go on", {
  # One sample per class in one feature: each system is [[b^2, b], [b, 2]]
  # (nearly singular for b = 2^-30, all arithmetic exact) or has a zero row
  # (exactly singular) when its class's feature is 0.
  tiny <- matrix(2^-30); zero <- matrix(0)
  cases <- list(
    list(tiny, zero, 1, 1, c("close", "close")),
    list(zero, tiny, 0, 1, c("singular", "close")),
    list(tiny, zero, 1, 0, c("close", "singular")),
    list(zero, zero, 1, 1, c("singular", "singular")),
    list(A, B[0, ], 1, 0, "singular"),
    list(A, B, 1, 1, character(0))
  )
  for (cs in cases) {
    out <- console_of(res <- lst_linear(cs[[1]], cs[[2]], cs[[3]], cs[[4]], eps = 0))
    expect_warning_lines(out, cs[[5]])
    expect_plane_list(res, c("w1", "w2"), ncol(cs[[1]]))
  }
  expect_warning_lines(console_of(lst_linear(tiny, zero, eps = 1e-8)), character(0))

  # eps = 0 with fewer samples than columns: rank 2 of 4 in both systems,
  # which are consistent, so the approximate solutions still satisfy them
  A1 <- A[1, , drop = FALSE]; B1 <- B[1, , drop = FALSE]
  out <- console_of(res <- lst_linear(A1, B1, 1, 2, eps = 0))
  expect_warning_lines(out, c("either", "either"))
  s <- ref_systems(augment(A1), augment(B1), 1, 2, 0)
  expect_equal(s$M1 %*% c(res$w1, res$b1), s$r1, tolerance = 1e-9)
  expect_equal(s$M2 %*% c(res$w2, res$b2), s$r2, tolerance = 1e-9)

  # repeated basis rows make both kernel systems rank-deficient
  out <- console_of(lst_kernel(A, B, basis[c(1, 1, 2), ], "rbf", eps = 0))
  expect_warning_lines(out, c("either", "either"))
})

test_that("a system without any solution is an error after its own warning only", {
  An <- A; An[1, 1] <- NaN
  out <- console_of(e <- catch_error(lst_linear(An, B)))
  expect_identical(conditionMessage(e), "solve(): solution not found")
  expect_identical(class(e), c("std::runtime_error", "C++Error", "error", "condition"))
  expect_warning_lines(out, "either")
})
