// Least-squares twin SVM: two regularised linear systems.
#include "kernel.h"

#include <algorithm>
#include <limits>

namespace {

// [X 1]'[X 1] = [X'X, X'1; 1'X, n], without forming [X 1]: a rank-k update
// straight over X's storage (R's memory in the linear form), fed in row
// blocks so each block is reused from cache, with the column sums taken
// from the same block while it is there.
arma::mat augmented_gram(const arma::mat& X) {
  const arma::uword n = X.n_rows, d = X.n_cols, N = d + 1;
  arma::mat C(N, N, arma::fill::zeros);
  double* sums = C.colptr(d);
  if (d > 0 && n > 0) {
    if (n > arma::uword(std::numeric_limits<arma::blas_int>::max())) {
      // Too tall for one BLAS leading dimension: Armadillo's product reports it.
      C.submat(0, 0, d - 1, d - 1) = X.t() * X;
    } else {
      const arma::uword block = std::max<arma::uword>(256, 32768 / d);
      const arma::blas_int nd = arma::blas_int(d), lda = arma::blas_int(n),
                           ldc = arma::blas_int(N);
      const double one = 1.0;
      for (arma::uword r0 = 0; r0 < n; r0 += block) {
        const arma::blas_int k = arma::blas_int(std::min(block, n - r0));
        const double* x = X.memptr() + r0;
        arma::blas::syrk<double>("U", "T", &nd, &k, &one, x, &lda, &one, C.memptr(), &ldc);
        for (arma::uword j = 0; j < d; ++j) {
          const double* col = x + j * n;
          double s = 0.0;
          for (arma::blas_int i = 0; i < k; ++i) s += col[i];
          sums[j] += s;
        }
      }
    }
  }
  C(d, d) = double(n);
  for (arma::uword j = 0; j < N; ++j)
    for (arma::uword i = j + 1; i < N; ++i) C(i, j) = C(j, i);
  return C;
}

// z = solve(P + c Q + eps I, sign c Q(:, last)): Q's last column is the
// augmented class's column sums, i.e. [X 1]' e. eps enters through eye() so a
// non-finite ridge reaches the off-diagonal just as eps * I would.
arma::vec solve_plane(const arma::mat& P, const arma::mat& Q, double c, double sign,
                      double eps) {
  const arma::uword N = P.n_rows;
  const arma::mat M = (P + c * Q) + eps * arma::eye<arma::mat>(N, N);
  const arma::vec r = (sign * c) * Q.col(N - 1);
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
  // Each class's kernel matrix lives only until its Gram matrix is taken.
  arma::mat HtH, GtG;
  {
    const arma::mat KA = kernel_matrix(A, basis, kernel, gamma, degree, coef0);
    HtH = augmented_gram(KA);
  }
  {
    const arma::mat KB = kernel_matrix(B, basis, kernel, gamma, degree, coef0);
    GtG = augmented_gram(KB);
  }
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
