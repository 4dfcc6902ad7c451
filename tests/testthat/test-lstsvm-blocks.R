# The kernel least-squares twin forms H'H and G'G from row blocks of the
# class-by-basis kernel matrix (4096 rows at a time for a basis of 8 rows or
# more). Class sizes on and around the block edges, against the closed form
# in base R with the whole kernel matrices.

block_rows <- 4096

ls_kernel_ref <- function(A, B, basis, gamma, c1, c2, eps) {
  k <- function(X) exp(-gamma * (outer(rowSums(X^2), rowSums(basis^2), "+") - 2 * X %*% t(basis)))
  H <- cbind(k(A), rep(1, nrow(A))); G <- cbind(k(B), rep(1, nrow(B)))
  HH <- crossprod(H); GG <- crossprod(G); I <- diag(ncol(H))
  z1 <- solve(HH + c1 * GG + eps * I, -c1 * colSums(G))
  z2 <- solve(GG + c2 * HH + eps * I, c2 * colSums(H))
  p <- nrow(basis); u <- seq_len(p); KS <- k(basis)
  list(u1 = matrix(z1[u]), b1 = z1[p + 1], u2 = matrix(z2[u]), b2 = z2[p + 1],
       norm1 = sqrt(max(drop(z1[u] %*% KS %*% z1[u]), 1e-30)),
       norm2 = sqrt(max(drop(z2[u] %*% KS %*% z2[u]), 1e-30)))
}

ls_kernel <- function(A, B, basis, gamma, c1, c2, eps) {
  .Call(routine("lstsvm_kernel_cpp"), A, B, basis, "rbf", gamma, 3L, 0, c1, c2, eps)
}

test_that("class sizes around the block edges give the unblocked planes", {
  set.seed(11)
  pool <- matrix(rnorm((3 * block_rows + 2) * 3), ncol = 3)
  basis <- matrix(rnorm(64 * 3), ncol = 3)
  B <- pool[1:300, ] + 1
  sizes <- c(1, block_rows - 1, block_rows, block_rows + 1, 2 * block_rows + 1)
  for (n in sizes) {
    A <- pool[seq_len(n), , drop = FALSE]
    expect_equal(ls_kernel(A, B, basis, 0.5, 1, 0.5, 1e-2),
                 ls_kernel_ref(A, B, basis, 0.5, 1, 0.5, 1e-2),
                 tolerance = 1e-8, label = paste("class of", n, "rows"))
  }
  # the second class across an edge too, and a narrow basis (blocks of more rows)
  A <- pool[1:500, ]
  B <- pool[seq_len(block_rows + 1), ] + 1
  expect_equal(ls_kernel(A, B, basis, 0.5, 2, 1, 1e-2), ls_kernel_ref(A, B, basis, 0.5, 2, 1, 1e-2),
               tolerance = 1e-8)
  narrow <- basis[1:5, ]
  A <- pool[seq_len(3 * block_rows + 2), ]
  expect_equal(ls_kernel(A, B, narrow, 0.5, 1, 1, 1e-3), ls_kernel_ref(A, B, narrow, 0.5, 1, 1, 1e-3),
               tolerance = 1e-8)
})

test_that("an empty class and a basis that is the class itself", {
  set.seed(12)
  A <- matrix(rnorm((block_rows + 1) * 4), ncol = 4)
  basis <- A[1:40, ]
  B0 <- A[0, , drop = FALSE]
  res <- ls_kernel(A, B0, basis, 0.3, 1, 1, 0.1)
  expect_equal(res, ls_kernel_ref(A, B0, basis, 0.3, 1, 1, 0.1), tolerance = 1e-8)
  # the empty class feeds plane 1's right-hand side: that plane is all zeros
  expect_identical(c(res$u1, res$b1), numeric(41))
  res <- ls_kernel(B0, A, basis, 0.3, 1, 1, 0.1)
  expect_identical(c(res$u2, res$b2), numeric(41))
  # one object as the class and the basis: the one-block path over it
  expect_equal(ls_kernel(basis, A, basis, 0.3, 1, 1, 0.1),
               ls_kernel_ref(basis, A, basis, 0.3, 1, 1, 0.1), tolerance = 1e-8)
})

test_that("a column mismatch beyond the first block names the whole matrices", {
  A <- matrix(0.5, block_rows + 3, 2)
  basis <- matrix(0.1, 40, 3)
  expect_cpp_error(ls_kernel(A, A[, 1:2], basis, 1, 1, 1, 1e-2),
                   "matrix multiplication: incompatible matrix dimensions: 4099x2 and 3x40",
                   "std::logic_error")
  expect_cpp_error(ls_kernel(cbind(A, 1), A[1:5, ], basis, 1, 1, 1, 1e-2),
                   "matrix multiplication: incompatible matrix dimensions: 5x2 and 3x40",
                   "std::logic_error")
})
