// The Grams of the least-squares models, formed in row blocks without the
// augmented matrix: [X 1]'S[X 1] over the columns (augmented_gram) and
// [K 1]'S[K 1] over the kernel against a basis (kernel_gram), with the
// targets' cross products [F 1]'Sy for a regression; and the augmented
// kernel matrix [K(X, basis) 1] of the dual QPs. Shared by the twin
// classifiers and the twin regressors; everything here has internal linkage.
#ifndef KOVRANE_GRAM_H
#define KOVRANE_GRAM_H

#include "common.h"
#include "interrupt.h"
#include "kernel.h"
#include "solve.h"

#include <algorithm>
#include <limits>
#include <string>

namespace {

// Rows per rank-k update of a d-column block: small enough that the block is
// reused from cache for its column sums.
inline arma::uword gram_rows(arma::uword d) { return std::max<arma::uword>(256, 32768 / d); }

// C(0:d-1, 0:d-1) += X'X (upper triangle) and C(0:d-1, d) += X'1 for the k
// rows of a d-column block at x, leading dimension lda. With case weights the
// block comes with its rows already scaled by r = sqrt(s), and r is given:
// the sums are then r'(r X) = X's.
void gram_update(arma::mat& C, const double* x, arma::blas_int k, arma::blas_int lda,
                 arma::uword d, const double* r = nullptr) {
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
    if (r)
      for (arma::blas_int i = 0; i < k; ++i) s += r[i] * col[i];
    else
      for (arma::blas_int i = 0; i < k; ++i) s += col[i];
    sums[j] += s;
  }
}

// The ones column's own entry (the row count, or the sum of the weights) and
// the lower triangle from the upper.
void gram_finish(arma::mat& C, double total) {
  const arma::uword N = C.n_rows, d = N - 1;
  C(d, d) = total;
  double work = 0.0;
  for (arma::uword j = 0; j < N; ++j) {
    for (arma::uword i = j + 1; i < N; ++i) C(i, j) = C(j, i);
    tick(work, 4.0 * double(N - j));
  }
}

// Sum of the case weights, in index order: n exactly when all are 1.
double weight_total(const arma::vec& s) {
  double t = 0.0;
  for (arma::uword i = 0; i < s.n_elem; ++i) t += s[i];
  return t;
}

// The targets' side of a Gram, for a regression on the same features:
// t(0:d-1) += X'v for the k rows of a d-column block at x (leading dimension
// lda) and the block's k values v (its targets, times r = sqrt(s) when the
// block's rows come scaled by r: then X'Sy).
void target_update(arma::vec& t, const double* x, arma::uword k, arma::uword lda, arma::uword d,
                   const double* v) {
  for (arma::uword j = 0; j < d; ++j) {
    const double* col = x + j * lda;
    double acc = 0.0;
    for (arma::uword i = 0; i < k; ++i) acc += col[i] * v[i];
    t[j] += acc;
  }
}

// The targets' block values: y's rows r0 .. r0 + k - 1, times r when weighted.
const double* target_block(arma::vec& buf, const arma::vec& y, const arma::vec& r,
                           arma::uword r0, arma::uword k) {
  if (r.is_empty()) return y.memptr() + r0;
  buf.set_size(k);
  for (arma::uword i = 0; i < k; ++i) buf[i] = r[r0 + i] * y[r0 + i];
  return buf.memptr();
}

// The last entry of [F 1]'Sy: sum s_i y_i (sum y_i without weights), in index order.
double target_total(const arma::vec& y, const arma::vec* s) {
  double t = 0.0;
  for (arma::uword i = 0; i < y.n_elem; ++i) t += s ? (*s)[i] * y[i] : y[i];
  return t;
}

// [X 1]'[X 1] = [X'X, X'1; 1'X, n], without forming [X 1]: a rank-k update
// straight over X's storage (R's memory in the linear form), fed in row
// blocks so each block is reused from cache, with the column sums taken
// from the same block while it is there. With case weights s it is
// [X 1]'S[X 1] = [X'SX, X's; s'X, sum s]: each block is first copied with
// its rows scaled by sqrt(s), by exactly 1 for a unit weight.
// With targets y (one per row), cross receives [X 1]'S y from the same
// blocks.
arma::mat augmented_gram(const arma::mat& X, const arma::vec* s = nullptr,
                         const arma::vec* y = nullptr, arma::vec* cross = nullptr) {
  const arma::uword n = X.n_rows, d = X.n_cols, N = d + 1;
  arma::mat C(N, N, arma::fill::zeros);
  const arma::vec r = s ? arma::vec(arma::sqrt(*s)) : arma::vec();
  if (y) cross->zeros(N);
  if (d > 0 && n > 0) {
    if (n > arma::uword(std::numeric_limits<arma::blas_int>::max())) {
      // Too tall for one BLAS leading dimension: Armadillo's product reports it.
      C.submat(0, 0, d - 1, d - 1) = s ? arma::mat(X.t() * arma::diagmat(*s) * X) : X.t() * X;
      if (y) cross->head(d) = X.t() * (s ? arma::vec(*s % *y) : *y);
    } else {
      const arma::uword block = gram_rows(d);
      arma::mat scaled;
      arma::vec vb;
      double work = 0.0;
      for (arma::uword r0 = 0; r0 < n; r0 += block) {
        const arma::uword k = std::min(block, n - r0);
        if (s) {
          // the block's rows times r, in one pass
          scaled.set_size(k, d);
          const double* rb = r.memptr() + r0;
          for (arma::uword j = 0; j < d; ++j) {
            const double* x = X.colptr(j) + r0;
            double* o = scaled.colptr(j);
            for (arma::uword i = 0; i < k; ++i) o[i] = rb[i] * x[i];
          }
          gram_update(C, scaled.memptr(), arma::blas_int(k), arma::blas_int(k), d, rb);
          if (y) target_update(*cross, scaled.memptr(), k, k, d, target_block(vb, *y, r, r0, k));
        } else {
          gram_update(C, X.memptr() + r0, arma::blas_int(k), arma::blas_int(n), d);
          if (y) target_update(*cross, X.memptr() + r0, k, n, d, target_block(vb, *y, r, r0, k));
        }
        tick(work, double(k) * double(d) * double(d + 2));
      }
    }
  }
  gram_finish(C, s ? weight_total(*s) : double(n));
  if (y) (*cross)[d] = target_total(*y, s);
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
// With case weights s the rows of each block are scaled by sqrt(s), as in
// augmented_gram, and so are targets y and their cross products.
arma::mat kernel_gram(const arma::mat& X, const arma::mat& basis, const std::string& kernel,
                      double gamma, int degree, double coef0, const arma::vec* s = nullptr,
                      const arma::vec* y = nullptr, arma::vec* cross = nullptr) {
  const arma::uword n = X.n_rows, nb = basis.n_rows;
  const kernel_type type = kernel_prepare<name_first>(n, nb, kernel);
  if (X.n_cols != basis.n_cols)
    throw std::logic_error(
        incompatible_sizes("matrix multiplication", n, X.n_cols, basis.n_cols, nb));
  arma::mat C(nb + 1, nb + 1, arma::fill::zeros);
  const arma::vec r = s ? arma::vec(arma::sqrt(*s)) : arma::vec();
  if (y) cross->zeros(nb + 1);
  if (n > 0 && nb > 0) {
    const arma::uword block = std::max(kernel_block_rows, gram_rows(nb));
    arma::mat Kb;
    arma::vec vb;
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
      const double* rb = nullptr;
      if (s) {
        rb = r.memptr() + r0;
        Kb.each_col() %= r.subvec(r0, r0 + rows - 1);
      }
      gram_update(C, Kb.memptr(), arma::blas_int(rows), arma::blas_int(rows), nb, rb);
      if (y)
        target_update(*cross, Kb.memptr(), rows, rows, nb, target_block(vb, *y, r, r0, rows));
      tick(work, double(rows) * double(nb) * double(nb + 2));
    }
  }
  gram_finish(C, s ? weight_total(*s) : double(n));
  if (y) (*cross)[nb] = target_total(*y, s);
  return C;
}

// [K(X, basis), 1] with the kernel written straight into the augmented
// matrix's first columns: no second n x nb buffer and no copy. Where the
// extra column would pass the size limit that K alone stays within, K is
// formed first and joined, so the errors come in the same order; so is an
// empty class, whose augmented matrix has no memory to view.
inline arma::mat augmented_kernel(const arma::mat& X, const arma::mat& basis,
                                  const std::string& kernel, double gamma, int degree,
                                  double coef0) {
  const arma::uword n = X.n_rows, nb = basis.n_rows;
  const kernel_type type = kernel_prepare<name_first>(n, nb, kernel);
  if (n == 0 || too_large(n, nb + 1)) {
    const arma::mat K = kernel_matrix<name_first>(X, basis, kernel, gamma, degree, coef0);
    return arma::join_rows(K, arma::ones(n, 1));
  }
  arma::mat H(n, nb + 1, arma::fill::none);
  arma::mat K(H.memptr(), n, nb, false, true);
  kernel_fill(K, X, basis, type, gamma, degree, coef0);
  H.col(nb).ones();
  return H;
}

}  // namespace

#endif
