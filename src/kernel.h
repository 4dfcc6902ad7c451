// The three kernels and the kernel matrix, shared by the trainers.
// Everything here has internal linkage: each source file carries its own copy.
#ifndef KOVRANE_KERNEL_H
#define KOVRANE_KERNEL_H

#include "common.h"
#include "interrupt.h"
#include "pages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

// exp over an array. On x86-64 with glibc (2.22 or later) and a CPU with
// AVX2 and FMA, four entries at a time through glibc's vector exp (libmvec,
// within a few ulp of exp, special values and under/overflow included);
// elsewhere, or built with KOVRANE_SCALAR_EXP, the C library's exp. The
// tail goes through the vector routine too, so an entry's value does not
// depend on its position.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 22)) && !defined(KOVRANE_SCALAR_EXP)
#define KOVRANE_VECTOR_EXP 1
#include <immintrin.h>
extern "C" __attribute__((target("avx2,fma"))) __m256d _ZGVdN4v_exp(__m256d);
#endif

namespace {

enum kernel_type { KERNEL_LINEAR, KERNEL_RBF, KERNEL_POLY };

// Exact, case-sensitive match; anything else is an error.
inline kernel_type kernel_from_name(const std::string& kernel) {
  if (kernel == "linear") return KERNEL_LINEAR;
  if (kernel == "rbf") return KERNEL_RBF;
  if (kernel == "poly") return KERNEL_POLY;
  throw kovrane::error(kovrane::error_kind::unknown_kernel, "Unknown kernel.");
}

// The 32-bit index word caps a matrix at 2^32 - 1 elements; Armadillo's rule.
inline bool too_large(arma::uword n, arma::uword m) {
  return (n > 0xFFFFu || m > 0xFFFFu) && double(n) * double(m) > double(0xFFFFFFFFu);
}

inline void check_result_size(arma::uword n, arma::uword m) {
  if (too_large(n, m))
    throw std::logic_error(
        "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
}

// One object passed twice, or two views of the same storage.
inline bool same_matrix(const arma::mat& X, const arma::mat& Y) {
  return &X == &Y || (X.memptr() == Y.memptr() && X.n_rows == Y.n_rows && X.n_cols == Y.n_cols);
}

// X * Y' into K (already n x m, left at that size and memory). The same
// matrix twice goes through the symmetric rank-k product, so K is exactly
// symmetric.
inline void cross_product(arma::mat& K, const arma::mat& X, const arma::mat& Y) {
  if (X.n_cols != Y.n_cols)
    throw std::logic_error(incompatible_sizes("matrix multiplication", X.n_rows, X.n_cols,
                                              Y.n_cols, Y.n_rows));
  if (X.n_elem == 0 || Y.n_elem == 0) {
    K.zeros();
    return;
  }
  const arma::uword n = X.n_rows, m = Y.n_rows, p = X.n_cols;
  if (same_matrix(X, Y)) {
    K = X * X.t();
  } else if (n > 1 && m > 1 && double(n) * double(m) * double(p) > panel_work &&
             fits_blas(n) && fits_blas(m) && fits_blas(p) && X.is_finite() && Y.is_finite()) {
    // dgemm, as Armadillo calls it for X * Y.t(), a panel of K's columns at a
    // time, and of rows too when a panel is long and deep
    const arma::uword step = panel_cols(n, p, 64), rows = panel_rows(n, step, p);
    const arma::blas_int bn = arma::blas_int(n), bm = arma::blas_int(m),
                         bp = arma::blas_int(p);
    const double one = 1.0, zero = 0.0;
    double work = 0.0;
    for (arma::uword j0 = 0; j0 < m; j0 += step) {
      const arma::blas_int w = arma::blas_int(std::min(step, m - j0));
      for (arma::uword i0 = 0; i0 < n; i0 += rows) {
        const arma::blas_int r = arma::blas_int(std::min(rows, n - i0));
        arma::blas::gemm<double>("N", "T", &r, &w, &bp, &one, X.memptr() + i0, &bn,
                                 Y.memptr() + j0, &bm, &zero, K.colptr(j0) + i0, &bn);
        tick(work, double(r) * double(w) * double(p));
      }
    }
  } else {
    K = X * Y.t();
  }
}

// Row sums of squares, accumulated column by column (cache friendly, and
// each sum still adds its terms in column order).
inline arma::vec row_sumsq(const arma::mat& X) {
  arma::vec s(X.n_rows, arma::fill::zeros);
  double* ps = s.memptr();
  if (X.n_rows == 0) return s;
  for (arma::uword c = 0; c < X.n_cols; ++c) {
    const double* x = X.colptr(c);
    for (arma::uword i = 0; i < X.n_rows; ++i) ps[i] += x[i] * x[i];
  }
  return s;
}

// Checks the result size and looks up the kernel name. With size_first the
// size is checked before the name (so the size limit wins over an unknown
// name); otherwise the name is checked first. The exported kernel matrix and
// the SMO trainer check the size first, the twin trainers the name.
const bool size_first = true, name_first = false;

template <bool check_size_first>
kernel_type kernel_prepare(arma::uword n, arma::uword m, const std::string& kernel) {
  if (check_size_first) check_result_size(n, m);
  const kernel_type type = kernel_from_name(kernel);
  if (!check_size_first) check_result_size(n, m);
  return type;
}

#ifdef KOVRANE_VECTOR_EXP
__attribute__((target("avx2,fma"))) void exp_avx2(double* x, arma::uword n) {
  arma::uword i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(x + i, _ZGVdN4v_exp(_mm256_loadu_pd(x + i)));
  if (i < n) {
    double t[4] = {0.0, 0.0, 0.0, 0.0};
    for (arma::uword k = 0; k < n - i; ++k) t[k] = x[i + k];
    _mm256_storeu_pd(t, _ZGVdN4v_exp(_mm256_loadu_pd(t)));
    for (arma::uword k = 0; k < n - i; ++k) x[i + k] = t[k];
  }
}
#endif

inline void exp_inplace(double* x, arma::uword n) {
#ifdef KOVRANE_VECTOR_EXP
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    exp_avx2(x, n);
    return;
  }
#endif
  for (arma::uword i = 0; i < n; ++i) x[i] = std::exp(x[i]);
}

// The element-wise pass of a kernel: f(col, i0, i1, j) transforms entries
// i0 to i1 - 1 of column j, which start at col[i0]. `unit` is its work per
// entry.

// Every entry of K.
template <class F>
inline void transform_all(arma::mat& K, F f, double unit) {
  const arma::uword n = K.n_rows, m = K.n_cols;
  double* k = K.memptr();  // null for an empty K, whose columns colptr() must not be asked for
  double work = 0.0;
  for (arma::uword j = 0; j < m; ++j) {
    f(k + j * n, 0, n, j);
    tick(work, unit * double(n));
  }
}

// K = f(X X') for one matrix: the rank-k product fills the upper triangle,
// f runs on it, and each tile is mirrored while it is still in cache. The
// transform (exp for rbf) runs on half the entries and no separate pass
// copies the triangle; the values are those of X * X.t() followed by f.
template <class F>
inline void symmetric_fill(arma::mat& K, const arma::mat& X, F f, double unit) {
  const arma::uword N = X.n_rows, p = X.n_cols, tile = 64;
  const arma::blas_int n = arma::blas_int(N), k = arma::blas_int(p);
  const double one = 1.0, zero = 0.0;
  // The upper triangle a panel of columns at a time (the block above the
  // panel's diagonal block by dgemm, that block by dsyrk) when the product is
  // large and finite; otherwise in one dsyrk.
  const bool panels = double(N) * double(N) * double(p) / 2.0 > panel_work && X.is_finite();
  const arma::uword width = panels ? panel_cols(N, p, tile) : N;
  double work = 0.0;
  for (arma::uword c0 = 0; c0 < N; c0 += width) {
    const arma::uword c1 = std::min(N, c0 + width);
    const arma::blas_int w = arma::blas_int(c1 - c0);
    const arma::uword rows = panel_rows(c0, c1 - c0, p);
    for (arma::uword i0 = 0; i0 < c0; i0 += rows) {
      const arma::blas_int r = arma::blas_int(std::min(rows, c0 - i0));
      arma::blas::gemm<double>("N", "T", &r, &w, &k, &one, X.memptr() + i0, &n, X.memptr() + c0,
                               &n, &zero, K.colptr(c0) + i0, &n);
      tick(work, double(r) * double(c1 - c0) * double(p));
    }
    arma::blas::syrk<double>("U", "N", &w, &k, &one, X.memptr() + c0, &n, &zero,
                             K.colptr(c0) + c0, &n);
    tick(work, double(c1 - c0) * double(c1 - c0) * double(p) / 2.0);
    for (arma::uword j0 = c0; j0 < c1; j0 += tile) {
      const arma::uword j1 = std::min(N, j0 + tile);
      for (arma::uword i0 = 0; i0 <= j0; i0 += tile) {
        const arma::uword i1 = std::min(N, i0 + tile);
        for (arma::uword j = j0; j < j1; ++j) f(K.colptr(j), i0, std::min(i1, j + 1), j);
        for (arma::uword i = i0; i < i1; ++i) {
          double* col = K.colptr(i);
          for (arma::uword j = std::max(j0, i + 1); j < j1; ++j) col[j] = K.at(i, j);
        }
        tick(work, (unit + 2.0) * double(tile * tile));
      }
    }
  }
}

// Whether kernel_fill forms K(X, Y) by symmetric_fill, which leaves it
// exactly symmetric: one matrix twice, and not small or empty (those keep
// Armadillo's own paths).
inline bool mirrored_fill(const arma::mat& X, const arma::mat& Y) {
  return same_matrix(X, Y) && X.n_rows >= 64 && X.n_cols > 0 &&
         X.n_cols <= arma::uword(std::numeric_limits<arma::blas_int>::max());
}

// K(i,j) = k(x_i, y_j) for the rows of X and Y, written into K (n x m, which
// may be memory owned by R).
inline void kernel_fill(arma::mat& K, const arma::mat& X, const arma::mat& Y, kernel_type type,
                        double gamma, int degree, double coef0) {
  const bool same = same_matrix(X, Y);
  const bool halved = mirrored_fill(X, Y);
  if (!halved) cross_product(K, X, Y);
  const auto fill = [&](auto f, double unit) {
    if (halved)
      symmetric_fill(K, X, f, unit);
    else
      transform_all(K, f, unit);
  };
  switch (type) {
    case KERNEL_LINEAR:
      if (halved) fill([](double*, arma::uword, arma::uword, arma::uword) {}, 0.0);
      break;
    case KERNEL_RBF: {
      // ||x - y||^2 = (||x||^2 + ||y||^2) - 2 x.y, in the same pass.
      const arma::vec sx = row_sumsq(X);
      const arma::vec sy = same ? sx : row_sumsq(Y);
      const double* px = sx.memptr();
      const double* py = sy.memptr();
      const double ng = -gamma;
      fill([=](double* col, arma::uword i0, arma::uword i1, arma::uword j) {
        const double syj = py[j];
        for (arma::uword i = i0; i < i1; ++i) col[i] = ((px[i] + syj) - col[i] * 2.0) * ng;
        exp_inplace(col + i0, i1 - i0);
      }, 8.0);
      break;
    }
    case KERNEL_POLY:
      if (degree == 2) {
        fill([=](double* col, arma::uword i0, arma::uword i1, arma::uword) {
          for (arma::uword i = i0; i < i1; ++i) {
            const double t = col[i] * gamma + coef0;
            col[i] = t * t;
          }
        }, 3.0);
      } else {
        const double e = static_cast<double>(degree);
        fill([=](double* col, arma::uword i0, arma::uword i1, arma::uword) {
          for (arma::uword i = i0; i < i1; ++i) col[i] = std::pow(col[i] * gamma + coef0, e);
        }, 40.0);
      }
      break;
  }
}

// kernel_matrix<size_first> or kernel_matrix<name_first>: see kernel_prepare.
template <bool check_size_first>
arma::mat kernel_matrix(const arma::mat& X, const arma::mat& Y, const std::string& kernel,
                        double gamma, int degree, double coef0) {
  const kernel_type type = kernel_prepare<check_size_first>(X.n_rows, Y.n_rows, kernel);
  arma::mat K(X.n_rows, Y.n_rows, arma::fill::none);
  advise_huge(K.memptr(), sizeof(double) * K.n_elem);
  kernel_fill(K, X, Y, type, gamma, degree, coef0);
  return K;
}

}  // namespace

#endif
