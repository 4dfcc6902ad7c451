// Values of fitted surfaces at many rows: K(X, Y) W + 1 b', the kernel of
// every row of X against the rows Y (a basis, or support vectors) times the
// weights of every surface. Formed a block of rows at a time: each block of
// X is copied into, and its kernel written into, the same two buffers, and
// the product goes straight into the result, so memory beyond the result is
// one block whatever n, and none of it is fresh after the first block.
#include "kernel.h"
#include "pages.h"

#include <algorithm>
#include <cstring>

namespace {

// Rows per block: the blocks the least-squares trainer uses for its Gram.
const arma::uword value_block_rows = 4096;

// K(X[r0 + 0:rows-1, ], Y) into kbuf, through a copy of the rows in xbuf.
void kernel_block(double* xbuf, double* kbuf, const arma::mat& X, arma::uword r0,
                  arma::uword rows, const arma::mat& Y, kernel_type type, double gamma,
                  int degree, double coef0) {
  arma::mat Xb(xbuf, rows, X.n_cols, false, true);
  for (arma::uword j = 0; j < X.n_cols; ++j)
    std::memcpy(Xb.colptr(j), X.colptr(j) + r0, rows * sizeof(double));
  arma::mat Kb(kbuf, rows, Y.n_rows, false, true);
  kernel_fill(Kb, Xb, Y, type, gamma, degree, coef0);
}

}  // namespace

Rcpp::NumericMatrix kernel_values_cpp(const arma::mat& X, const arma::mat& Y, const arma::mat& W,
                                      const arma::vec& b, const std::string& kernel,
                                      double gamma, int degree, double coef0) {
  const arma::uword n = X.n_rows, m = Y.n_rows, p = X.n_cols, q = W.n_cols;
  const kernel_type type = kernel_from_name(kernel);
  if (Y.n_cols != p)
    throw std::logic_error(incompatible_sizes("matrix multiplication", n, p, Y.n_cols, m));
  if (W.n_rows != m)
    throw std::logic_error(incompatible_sizes("matrix multiplication", n, m, W.n_rows, q));
  if (b.n_elem != q)
    throw std::logic_error(incompatible_sizes("addition", n, q, b.n_elem, 1));
  check_result_size(n, q);
  Rcpp::NumericMatrix out = Rcpp::no_init(n, q);
  double* o = out.begin();
  advise_huge(o, std::size_t(n) * q * sizeof(double));
  if (n == 0 || q == 0) return out;
  if (m == 0) {
    for (arma::uword j = 0; j < q; ++j) std::fill(o + j * n, o + (j + 1) * n, 0.0);
  } else {
    if (!fits_blas(n) || !fits_blas(m) || !fits_blas(q))
      throw std::logic_error(
          "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
    const arma::uword block = std::min(n, value_block_rows);
    check_result_size(block, m);
    scratch xbuf = scratch_doubles(std::size_t(block) * p);
    scratch kbuf = scratch_doubles(std::size_t(block) * m);
    const arma::blas_int bm = arma::blas_int(m), bq = arma::blas_int(q),
                         ldo = arma::blas_int(n);
    const double one = 1.0, zero = 0.0;
    const arma::blas_int inc = 1;
    double work = 0.0;
    for (arma::uword r0 = 0; r0 < n; r0 += block) {
      const arma::uword rows = std::min(block, n - r0);
      kernel_block(xbuf.get(), kbuf.get(), X, r0, rows, Y, type, gamma, degree, coef0);
      arma::mat Kb(kbuf.get(), rows, m, false, true);
      const arma::blas_int br = arma::blas_int(rows);
      // one surface: the matrix-vector product, as R's %*% takes it
      if (q == 1)
        arma::blas::gemv<double>("N", &br, &bm, &one, Kb.memptr(), &br, W.memptr(), &inc, &zero,
                                 o + r0, &inc);
      else
        arma::blas::gemm<double>("N", "N", &br, &bq, &bm, &one, Kb.memptr(), &br, W.memptr(),
                                 &bm, &zero, o + r0, &ldo);
      tick(work, double(rows) * double(m) * double(p + q + 8));
    }
  }
  for (arma::uword j = 0; j < q; ++j) {
    const double bj = b[j];
    double* col = o + j * n;
    for (arma::uword i = 0; i < n; ++i) col[i] += bj;
  }
  return out;
}

// The same for surfaces over parts of Y: span s adds K(X, Y[y0 + 0:len-1, ])
// W[w0 + 0:len-1, ] to the result's columns out0 + 0:c-1 (c = W's columns).
// One-vs-one models over per-pair bases share one kernel block against all
// the bases' rows, and each pair multiplies only its own columns of it.
// spans: one row per span, (y0, len, w0, out0), zero-based, checked in R.
Rcpp::NumericMatrix kernel_span_values_cpp(const arma::mat& X, const arma::mat& Y,
                                           const arma::mat& W, const arma::vec& b,
                                           const arma::mat& spans, const std::string& kernel,
                                           double gamma, int degree, double coef0) {
  const arma::uword n = X.n_rows, m = Y.n_rows, p = X.n_cols, c = W.n_cols, q = b.n_elem;
  const kernel_type type = kernel_from_name(kernel);
  if (Y.n_cols != p)
    throw std::logic_error(incompatible_sizes("matrix multiplication", n, p, Y.n_cols, m));
  if (spans.n_rows > 0 && spans.n_cols != 4) throw std::logic_error("spans need 4 columns");
  for (arma::uword s = 0; s < spans.n_rows; ++s) {
    const double y0 = spans(s, 0), len = spans(s, 1), w0 = spans(s, 2), o0 = spans(s, 3);
    if (y0 < 0 || len < 0 || w0 < 0 || o0 < 0 || y0 + len > double(m) ||
        w0 + len > double(W.n_rows) || o0 + double(c) > double(q))
      throw std::logic_error("a span lies outside its matrices");
  }
  check_result_size(n, q);
  Rcpp::NumericMatrix out = Rcpp::no_init(n, q);
  double* o = out.begin();
  advise_huge(o, std::size_t(n) * q * sizeof(double));
  for (arma::uword j = 0; j < q; ++j) std::fill(o + j * n, o + (j + 1) * n, b[j]);
  if (n == 0 || q == 0 || m == 0 || c == 0) return out;
  if (!fits_blas(n) || !fits_blas(m) || !fits_blas(W.n_rows))
    throw std::logic_error(
        "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
  const arma::uword block = std::min(n, value_block_rows);
  check_result_size(block, m);
  scratch xbuf = scratch_doubles(std::size_t(block) * p);
  scratch kbuf = scratch_doubles(std::size_t(block) * m);
  const arma::blas_int bc = arma::blas_int(c), ldw = arma::blas_int(W.n_rows),
                       ldo = arma::blas_int(n);
  const double one = 1.0;
  double work = 0.0;
  for (arma::uword r0 = 0; r0 < n; r0 += block) {
    const arma::uword rows = std::min(block, n - r0);
    kernel_block(xbuf.get(), kbuf.get(), X, r0, rows, Y, type, gamma, degree, coef0);
    arma::mat Kb(kbuf.get(), rows, m, false, true);
    tick(work, double(rows) * double(m) * double(p + 8));
    const arma::blas_int br = arma::blas_int(rows);
    for (arma::uword s = 0; s < spans.n_rows; ++s) {
      const arma::uword y0 = arma::uword(spans(s, 0)), w0 = arma::uword(spans(s, 2)),
                        o0 = arma::uword(spans(s, 3));
      const arma::blas_int len = arma::blas_int(spans(s, 1));
      if (len == 0) continue;
      arma::blas::gemm<double>("N", "N", &br, &bc, &len, &one, Kb.colptr(y0), &br,
                               W.memptr() + w0, &ldw, &one, o + o0 * n + r0, &ldo);
      tick(work, double(rows) * double(len) * double(c));
    }
  }
  return out;
}
