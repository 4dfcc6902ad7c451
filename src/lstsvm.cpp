// Least-squares twin SVM: two regularised linear systems.
#include "kernel.h"
#include "solve.h"

#include <algorithm>
#include <limits>

namespace {

// Rows per rank-k update of a d-column block: small enough that the block is
// reused from cache for its column sums.
inline arma::uword gram_rows(arma::uword d) { return std::max<arma::uword>(256, 32768 / d); }

// C(0:d-1, 0:d-1) += X'X (upper triangle) and C(0:d-1, d) += X'1 for the k
// rows of a d-column block at x, leading dimension lda.
void gram_update(arma::mat& C, const double* x, arma::blas_int k, arma::blas_int lda,
                 arma::uword d) {
  const arma::blas_int nd = arma::blas_int(d), ldc = arma::blas_int(C.n_rows);
  const double one = 1.0;
  if (double(d) * double(d) * double(k) / 2.0 <= call_work) {
    arma::blas::syrk<double>("U", "T", &nd, &k, &one, x, &lda, &one, C.memptr(), &ldc);
  } else {
    // a tile of columns at a time (dgemm above the diagonal tile, dsyrk on
    // it), with a check between calls: each entry is still one dot product
    // over the block's rows, added to C as dsyrk adds it
    double work = 0.0;
    const arma::uword tile = syrk_tile(arma::uword(k));
    for (arma::uword j0 = 0; j0 < d; j0 += tile) {
      const arma::uword cw = std::min(tile, d - j0);
      const arma::blas_int w = arma::blas_int(cw);
      const double* xj = x + j0 * arma::uword(lda);
      gemm_rows('T', 'N', j0, cw, arma::uword(k), 1.0, x, arma::uword(lda), xj, arma::uword(lda),
                1.0, C.colptr(j0), C.n_rows, work);
      arma::blas::syrk<double>("U", "T", &w, &k, &one, xj, &lda, &one, C.colptr(j0) + j0, &ldc);
      tick(work, double(cw) * double(cw) * double(k) / 2.0);
    }
  }
  double* sums = C.colptr(d);
  for (arma::uword j = 0; j < d; ++j) {
    const double* col = x + j * arma::uword(lda);
    double s = 0.0;
    for (arma::blas_int i = 0; i < k; ++i) s += col[i];
    sums[j] += s;
  }
}

// The ones column's own entry, and the lower triangle from the upper.
void gram_finish(arma::mat& C, arma::uword n) {
  const arma::uword N = C.n_rows, d = N - 1;
  C(d, d) = double(n);
  double work = 0.0;
  for (arma::uword j = 0; j < N; ++j) {
    for (arma::uword i = j + 1; i < N; ++i) C(i, j) = C(j, i);
    tick(work, 4.0 * double(N - j));
  }
}

// [X 1]'[X 1] = [X'X, X'1; 1'X, n], without forming [X 1]: a rank-k update
// straight over X's storage (R's memory in the linear form), fed in row
// blocks so each block is reused from cache, with the column sums taken
// from the same block while it is there.
arma::mat augmented_gram(const arma::mat& X) {
  const arma::uword n = X.n_rows, d = X.n_cols, N = d + 1;
  arma::mat C(N, N, arma::fill::zeros);
  if (d > 0 && n > 0) {
    if (n > arma::uword(std::numeric_limits<arma::blas_int>::max())) {
      // Too tall for one BLAS leading dimension: Armadillo's product reports it.
      C.submat(0, 0, d - 1, d - 1) = X.t() * X;
    } else {
      const arma::uword block = gram_rows(d);
      double work = 0.0;
      for (arma::uword r0 = 0; r0 < n; r0 += block) {
        const arma::uword k = std::min(block, n - r0);
        gram_update(C, X.memptr() + r0, arma::blas_int(k), arma::blas_int(n), d);
        tick(work, double(k) * double(d) * double(d + 2));
      }
    }
  }
  gram_finish(C, n);
  return C;
}

// Rows of K(X, basis) formed at a time by kernel_gram, each block then one
// rank-k update (more rows when the basis is so narrow that a block of
// gram_rows is taller). One update per block measured faster than updates
// of gram_rows at a time.
const arma::uword kernel_block_rows = 4096;

// [K 1]'[K 1] for K = K(X, basis), from row blocks of K: the n x nb kernel
// matrix is never formed, so memory is O(block nb + nb^2) whatever n. The
// errors and their order are those of forming K whole: the name, the size
// limit, then the column counts (with the whole matrices' sizes).
arma::mat kernel_gram(const arma::mat& X, const arma::mat& basis, const std::string& kernel,
                      double gamma, int degree, double coef0) {
  const arma::uword n = X.n_rows, nb = basis.n_rows;
  const kernel_type type = kernel_prepare<kernel_size_first>(n, nb, kernel);
  if (X.n_cols != basis.n_cols)
    throw std::logic_error(
        incompatible_sizes("matrix multiplication", n, X.n_cols, basis.n_cols, nb));
  arma::mat C(nb + 1, nb + 1, arma::fill::zeros);
  if (n > 0 && nb > 0) {
    const arma::uword block = std::max(kernel_block_rows, gram_rows(nb));
    arma::mat Kb;
    double work = 0.0;
    for (arma::uword r0 = 0; r0 < n; r0 += block) {
      const arma::uword rows = std::min(block, n - r0);
      Kb.set_size(rows, nb);
      if (rows == n) {
        // one block: X itself, as K would have been formed
        kernel_fill(Kb, X, basis, type, gamma, degree, coef0);
      } else {
        const arma::mat Xb = X.rows(r0, r0 + rows - 1);
        kernel_fill(Kb, Xb, basis, type, gamma, degree, coef0);
      }
      gram_update(C, Kb.memptr(), arma::blas_int(rows), arma::blas_int(rows), nb);
      tick(work, double(rows) * double(nb) * double(nb + 2));
    }
  }
  gram_finish(C, n);
  return C;
}

// z = solve(P + c Q + eps I, sign c Q(:, last)): Q's last column is the
// augmented class's column sums, i.e. [X 1]' e. eps enters through eye() so a
// non-finite ridge reaches the off-diagonal just as eps * I would.
arma::vec solve_plane(const arma::mat& P, const arma::mat& Q, double c, double sign,
                      double eps) {
  const arma::uword N = P.n_rows;
  const arma::vec r = (sign * c) * Q.col(N - 1);
  if (N < blocked_order || Q.n_rows != N || Q.n_cols != N)
    return solve_sympd((P + c * Q) + eps * arma::eye<arma::mat>(N, N), r);
  // a column at a time, each entry evaluated as the expression above
  // evaluates it, with a check between columns
  arma::mat M(N, N, arma::fill::none);
  double work = 0.0;
  for (arma::uword j = 0; j < N; ++j) {
    const double* p = P.colptr(j);
    const double* q = Q.colptr(j);
    double* m = M.colptr(j);
    for (arma::uword i = 0; i < N; ++i) m[i] = (p[i] + q[i] * c) + (i == j ? 1.0 : 0.0) * eps;
    tick(work, 3.0 * double(N));
  }
  return solve_sympd(M, r);
}

inline double floored_norm(double q) {
  // A NaN compares false and stays NaN.
  return std::sqrt(q < 1e-30 ? 1e-30 : q);
}

}  // namespace

Rcpp::List lstsvm_linear_cpp(const arma::mat& A, const arma::mat& B, double c1, double c2,
                             double eps) {
  const arma::uword N = A.n_cols + 1, NB = B.n_cols + 1;
  // H'H + c1 G'G is the first sum to meet a column mismatch; report it before
  // any product is paid for.
  if (N != NB) throw std::logic_error(incompatible_sizes("addition", N, N, NB, NB));
  const arma::mat HtH = augmented_gram(A);
  const arma::mat GtG = augmented_gram(B);
  const arma::vec z1 = solve_plane(HtH, GtG, c1, -1.0, eps);
  const arma::vec z2 = solve_plane(GtG, HtH, c2, 1.0, eps);
  const arma::uword p = N - 1;
  const arma::vec w1 = z1.head(p), w2 = z2.head(p);
  const double b1 = z1(p), b2 = z2(p);
  const double norm1 = floored_norm(arma::dot(w1, w1));
  const double norm2 = floored_norm(arma::dot(w2, w2));
  return Rcpp::List::create(Rcpp::Named("w1") = w1, Rcpp::Named("b1") = b1,
                            Rcpp::Named("w2") = w2, Rcpp::Named("b2") = b2,
                            Rcpp::Named("norm1") = norm1, Rcpp::Named("norm2") = norm2);
}

Rcpp::List lstsvm_kernel_cpp(const arma::mat& A, const arma::mat& B, const arma::mat& basis,
                             const std::string& kernel, double gamma, int degree, double coef0,
                             double c1, double c2, double eps) {
  const arma::mat HtH = kernel_gram(A, basis, kernel, gamma, degree, coef0);
  const arma::mat GtG = kernel_gram(B, basis, kernel, gamma, degree, coef0);
  const arma::vec z1 = solve_plane(HtH, GtG, c1, -1.0, eps);
  const arma::vec z2 = solve_plane(GtG, HtH, c2, 1.0, eps);
  const arma::uword p = HtH.n_cols - 1;
  const arma::vec u1 = z1.head(p), u2 = z2.head(p);
  const double b1 = z1(p), b2 = z2(p);
  // Formed last: only the norms need it.
  const arma::mat KS = kernel_matrix(basis, basis, kernel, gamma, degree, coef0);
  const double norm1 = floored_norm(arma::as_scalar(u1.t() * KS * u1));
  const double norm2 = floored_norm(arma::as_scalar(u2.t() * KS * u2));
  return Rcpp::List::create(Rcpp::Named("u1") = u1, Rcpp::Named("b1") = b1,
                            Rcpp::Named("u2") = u2, Rcpp::Named("b2") = b2,
                            Rcpp::Named("norm1") = norm1, Rcpp::Named("norm2") = norm2);
}

// solve(M, rhs, likely_sympd) for R's k-class least-squares systems, which
// share one Gram matrix between classes: the solve, warnings and fall-back of
// the two systems above, interruptible when large.
Rcpp::NumericMatrix spd_solve_cpp(const arma::mat& M, const arma::mat& rhs) {
  const arma::mat x = solve_sympd(M, rhs);
  return Rcpp::wrap(x);
}
