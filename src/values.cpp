// Values of fitted surfaces at many rows: K(X, Y) W + 1 b', the kernel of
// every row of X against the rows Y (a basis, or support vectors) times the
// weights of every surface. Formed a block of rows at a time: each block of
// X is copied into, and its kernel written into, the same two buffers, and
// the product goes straight into the result, so memory beyond the result is
// one block whatever n, and none of it is fresh after the first block.
#include "core.h"
#include "kernel.h"
#include "pages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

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

// The spans that read one run of Y, with their weights side by side: a
// class's run of the kernel serves each pair of that class, so one product
// K_run [W_1 ... W_s] replaces s products of c columns each, which the BLAS
// would run at the speed of memory rather than of arithmetic.
struct span_group {
  arma::uword y0, len;
  arma::mat W;                    // len x (c * number of spans)
  std::vector<arma::uword> out0;  // each span's first result column
};

// spans: checked rows (y0, len, w0, out0); empty spans are dropped.
std::vector<span_group> group_spans(const arma::mat& W, const arma::mat& spans) {
  const arma::uword c = W.n_cols;
  std::map<std::pair<arma::uword, arma::uword>, std::vector<arma::uword> > runs;
  for (arma::uword s = 0; s < spans.n_rows; ++s)
    if (spans(s, 1) > 0)
      runs[std::make_pair(arma::uword(spans(s, 0)), arma::uword(spans(s, 1)))].push_back(s);
  std::vector<span_group> groups;
  groups.reserve(runs.size());
  for (const auto& run : runs) {
    span_group g;
    g.y0 = run.first.first;
    g.len = run.first.second;
    g.W.set_size(g.len, c * run.second.size());
    for (arma::uword j = 0; j < run.second.size(); ++j) {
      const arma::uword s = run.second[j], w0 = arma::uword(spans(s, 2));
      g.W.cols(j * c, j * c + c - 1) = W.rows(w0, w0 + g.len - 1);
      g.out0.push_back(arma::uword(spans(s, 3)));
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

arma::uword widest_group(const std::vector<span_group>& groups) {
  arma::uword w = 0;
  for (const auto& g : groups) w = std::max(w, arma::uword(g.W.n_cols));
  return w;
}

// Adds every span's product for one block of rows, Kb (rows x m), into out
// (leading dimension ldo), through tbuf (rows x widest group).
void add_span_products(const double* Kb, arma::uword rows, const std::vector<span_group>& groups,
                       arma::uword c, double* tbuf, double* out, arma::uword ldo, double& work) {
  const arma::blas_int br = arma::blas_int(rows);
  const double one = 1.0, zero = 0.0;
  for (const auto& g : groups) {
    const arma::blas_int len = arma::blas_int(g.len), cols = arma::blas_int(g.W.n_cols);
    arma::blas::gemm<double>("N", "N", &br, &cols, &len, &one, Kb + g.y0 * rows, &br,
                             g.W.memptr(), &len, &zero, tbuf, &br);
    for (arma::uword s = 0; s < g.out0.size(); ++s)
      for (arma::uword j = 0; j < c; ++j) {
        double* o = out + (g.out0[s] + j) * ldo;
        const double* t = tbuf + (s * c + j) * rows;
        for (arma::uword r = 0; r < rows; ++r) o[r] += t[r];
      }
    tick(work, double(rows) * double(g.len) * double(cols));
  }
}

void check_spans(const arma::mat& spans, arma::uword m, const arma::mat& W, arma::uword q) {
  if (spans.n_rows > 0 && spans.n_cols != 4) throw std::logic_error("spans need 4 columns");
  for (arma::uword s = 0; s < spans.n_rows; ++s) {
    const double y0 = spans(s, 0), len = spans(s, 1), w0 = spans(s, 2), o0 = spans(s, 3);
    if (!(y0 >= 0 && len >= 0 && w0 >= 0 && o0 >= 0) || y0 + len > double(m) ||
        w0 + len > double(W.n_rows) || o0 + double(W.n_cols) > double(q) ||
        y0 != std::floor(y0) || len != std::floor(len) || w0 != std::floor(w0) ||
        o0 != std::floor(o0))
      throw std::logic_error("a span lies outside its matrices");
  }
}

// The kernel of a span form's values, once its rows, spans and values are
// known to fit together.
kernel_type span_kernel(const arma::mat& X, const arma::mat& Y, const arma::mat& W,
                        const arma::vec& b, const arma::mat& spans, const std::string& kernel) {
  const kernel_type type = kernel_from_name(kernel);
  if (Y.n_cols != X.n_cols)
    throw std::logic_error(
        incompatible_sizes("matrix multiplication", X.n_rows, X.n_cols, Y.n_cols, Y.n_rows));
  check_spans(spans, Y.n_rows, W, b.n_elem);
  return type;
}

}  // namespace

void kovrane::kernel_values(const arma::mat& X, const arma::mat& Y, const arma::mat& W,
                            const arma::vec& b, const std::string& kernel, double gamma,
                            int degree, double coef0, const double_storage& out) {
  const arma::uword n = X.n_rows, m = Y.n_rows, p = X.n_cols, q = W.n_cols;
  const kernel_type type = kernel_from_name(kernel);
  if (Y.n_cols != p)
    throw std::logic_error(incompatible_sizes("matrix multiplication", n, p, Y.n_cols, m));
  if (W.n_rows != m)
    throw std::logic_error(incompatible_sizes("matrix multiplication", n, m, W.n_rows, q));
  if (b.n_elem != q)
    throw std::logic_error(incompatible_sizes("addition", n, q, b.n_elem, 1));
  check_result_size(n, q);
  double* o = out(n, q);
  advise_huge(o, std::size_t(n) * q * sizeof(double));
  if (n == 0 || q == 0) return;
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
}

// The same for surfaces over parts of Y: span s adds K(X, Y[y0 + 0:len-1, ])
// W[w0 + 0:len-1, ] to the result's columns out0 + 0:c-1 (c = W's columns).
// One-vs-one models over per-pair bases share one kernel block against all
// the bases' rows, and each pair multiplies only its own columns of it.
// spans: one row per span, (y0, len, w0, out0), zero-based, checked in R.
void kovrane::kernel_span_values(const arma::mat& X, const arma::mat& Y, const arma::mat& W,
                                 const arma::vec& b, const arma::mat& spans,
                                 const std::string& kernel, double gamma, int degree,
                                 double coef0, const double_storage& out) {
  const arma::uword n = X.n_rows, m = Y.n_rows, p = X.n_cols, c = W.n_cols, q = b.n_elem;
  const kernel_type type = span_kernel(X, Y, W, b, spans, kernel);
  check_result_size(n, q);
  double* o = out(n, q);
  advise_huge(o, std::size_t(n) * q * sizeof(double));
  for (arma::uword j = 0; j < q; ++j) std::fill(o + j * n, o + (j + 1) * n, b[j]);
  if (n == 0 || q == 0 || m == 0 || c == 0) return;
  if (!fits_blas(n) || !fits_blas(m) || !fits_blas(W.n_rows))
    throw std::logic_error(
        "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
  const std::vector<span_group> groups = group_spans(W, spans);
  const arma::uword block = std::min(n, value_block_rows);
  check_result_size(block, m);
  scratch xbuf = scratch_doubles(std::size_t(block) * p);
  scratch kbuf = scratch_doubles(std::size_t(block) * m);
  scratch tbuf = scratch_doubles(std::size_t(block) * widest_group(groups));
  double work = 0.0;
  for (arma::uword r0 = 0; r0 < n; r0 += block) {
    const arma::uword rows = std::min(block, n - r0);
    kernel_block(xbuf.get(), kbuf.get(), X, r0, rows, Y, type, gamma, degree, coef0);
    tick(work, double(rows) * double(m) * double(p + 8));
    add_span_products(kbuf.get(), rows, groups, c, tbuf.get(), o + r0, n, work);
  }
}

// The one-vs-one votes of every row of X for k classes, from the values
// above without keeping them: a block of rows at a time, the values go into
// one buffer, each pair scores them and votes for a class. pairs: one row
// per pair, its two classes (1-based). Twin models (c = 2, scales their
// planes' norms) score |f2| / norm2 - |f1| / norm1, one surface a pair
// (c = 1, no scales) scores f. A score below 0 votes for the second class,
// any other (NaN too) for the first. The result counts each row's votes for
// each class.
void kovrane::kernel_span_votes(const arma::mat& X, const arma::mat& Y, const arma::mat& W,
                                const arma::vec& b, const arma::mat& spans,
                                const arma::vec& scales, const arma::mat& pairs, int k,
                                const std::string& kernel, double gamma, int degree,
                                double coef0, const int_storage& out) {
  const arma::uword n = X.n_rows, m = Y.n_rows, p = X.n_cols, c = W.n_cols, q = b.n_elem;
  const kernel_type type = span_kernel(X, Y, W, b, spans, kernel);
  const arma::uword np = pairs.n_rows;
  if (k < 2 || (c != 1 && c != 2) || (pairs.n_cols != 2 && np > 0) || q != c * np ||
      scales.n_elem != (c == 2 ? q : 0))
    throw std::logic_error("the pairs do not match their values");
  for (arma::uword i = 0; i < np; ++i)
    for (arma::uword j = 0; j < 2; ++j)
      if (!(pairs(i, j) >= 1 && pairs(i, j) <= double(k)))
        throw std::logic_error("a pair's class lies outside 1:k");
  check_result_size(n, arma::uword(k));
  int* votes = out(n, arma::uword(k));
  std::fill(votes, votes + std::size_t(n) * std::size_t(k), 0);
  if (n == 0 || np == 0) return;
  if (!fits_blas(n) || !fits_blas(m) || !fits_blas(W.n_rows))
    throw std::logic_error(
        "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
  const std::vector<span_group> groups = group_spans(W, spans);
  const arma::uword block = std::min(n, value_block_rows);
  check_result_size(block, std::max(m, q));
  scratch xbuf = scratch_doubles(std::size_t(block) * p);
  scratch kbuf = scratch_doubles(std::size_t(block) * m);
  scratch vbuf = scratch_doubles(std::size_t(block) * q);
  scratch tbuf = scratch_doubles(std::size_t(block) * widest_group(groups));
  std::vector<int> first(np), second(np);
  for (arma::uword i = 0; i < np; ++i) {
    first[i] = int(pairs(i, 0)) - 1;
    second[i] = int(pairs(i, 1)) - 1;
  }
  double work = 0.0;
  for (arma::uword r0 = 0; r0 < n; r0 += block) {
    const arma::uword rows = std::min(block, n - r0);
    double* v = vbuf.get();
    for (arma::uword j = 0; j < q; ++j) std::fill(v + j * rows, v + (j + 1) * rows, b[j]);
    if (m > 0 && c > 0) {
      kernel_block(xbuf.get(), kbuf.get(), X, r0, rows, Y, type, gamma, degree, coef0);
      tick(work, double(rows) * double(m) * double(p + 8));
      add_span_products(kbuf.get(), rows, groups, c, tbuf.get(), v, rows, work);
    }
    for (arma::uword i = 0; i < np; ++i) {
      int* win1 = votes + std::size_t(first[i]) * n + r0;
      int* win2 = votes + std::size_t(second[i]) * n + r0;
      if (c == 2) {
        const double* f1 = v + 2 * i * rows;
        const double* f2 = f1 + rows;
        const double n1 = scales[2 * i], n2 = scales[2 * i + 1];
        for (arma::uword r = 0; r < rows; ++r) {
          const double s = std::fabs(f2[r]) / n2 - std::fabs(f1[r]) / n1;
          if (s < 0) ++win2[r]; else ++win1[r];
        }
      } else {
        const double* f = v + i * rows;
        for (arma::uword r = 0; r < rows; ++r)
          if (f[r] < 0) ++win2[r]; else ++win1[r];
      }
    }
    tick(work, double(rows) * double(q));
  }
}
