// Symmetric solves. Small systems go to Armadillo's solve() as they always
// have; from blocked_order up, the Cholesky and LU factorisations, the
// triangular solves and the condition estimates are cut into BLAS and LAPACK
// calls of bounded work, with an interrupt check (tick) between calls, so
// that no single call runs for seconds. The blocked results equal the
// single calls' to rounding, not bit for bit.
#ifndef KOVRANE_SOLVE_H
#define KOVRANE_SOLVE_H

#include "common.h"
#include "interrupt.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

// The three routines used here that Armadillo does not declare (R's own
// headers would clash with its declarations of the others): the triangular
// solve, LU's row interchanges, and Hager's 1-norm estimator by reverse
// communication, as dpocon and dgecon use it. Fortran's hidden lengths of
// the character arguments are passed as 1. The names as Armadillo spells
// its own (a trailing underscore, as R's F77_NAME has them on this platform).
#if defined(ARMA_BLAS_UNDERSCORE)
#define KOVRANE_F77(x) x##_
#else
#define KOVRANE_F77(x) x
#endif

extern "C" {
void KOVRANE_F77(dtrsm)(const char* side, const char* uplo, const char* transa, const char* diag,
                     const int* m, const int* n, const double* alpha, const double* a,
                     const int* lda, double* b, const int* ldb, std::size_t, std::size_t,
                     std::size_t, std::size_t);
void KOVRANE_F77(dlaswp)(const int* n, double* a, const int* lda, const int* k1, const int* k2,
                      const int* ipiv, const int* incx);
void KOVRANE_F77(dlacn2)(const int* n, double* v, double* x, int* isgn, double* est, int* kase,
                      int* isave);
}

namespace {

// Order from which systems are factorised and solved by panels: a single LU
// of this order takes about 0.2 s under the reference BLAS, a Cholesky less.
const arma::uword blocked_order = 512;
// Columns factorised per step: Cholesky, and LU (whose panel factorisation
// runs over every row below, so its panel is narrower).
const arma::uword chol_panel = 256;
const arma::uword lu_panel = 64;
// Columns per tile of a trailing update, and per diagonal block of a
// triangular solve; right-hand sides per panel of a solve.
const arma::uword update_tile = 512;
const arma::uword rhs_panel = 256;
// Multiply-adds per BLAS call: about 0.1 s of the reference BLAS's dgemm
// here, a few ms of OpenBLAS's.
const double call_work = 134217728.0;  // 2^27

typedef arma::blas_int lapack_int;

inline lapack_int li(arma::uword n) { return lapack_int(n); }

inline double* at(double* a, arma::uword ld, arma::uword i, arma::uword j) {
  return a + j * ld + i;
}
inline const double* at(const double* a, arma::uword ld, arma::uword i, arma::uword j) {
  return a + j * ld + i;
}

// Rows per call of a product whose rows each cost n * k multiply-adds.
inline arma::uword rows_per_call(arma::uword n, arma::uword k) {
  const double per_row = std::max(1.0, double(n) * double(k));
  return std::max<arma::uword>(64, arma::uword(call_work / per_row));
}

// C = alpha op(A) op(B) + beta C for an m x n C, in chunks of rows (and of
// columns, when even 64 rows of all n would be too much) of bounded work,
// with a check after each.
void gemm_rows(char ta, char tb, arma::uword m, arma::uword n, arma::uword k, double alpha,
               const double* A, arma::uword lda, const double* B, arma::uword ldb, double beta,
               double* C, arma::uword ldc, double& work) {
  if (m == 0 || n == 0) return;
  const arma::uword col_step =
      64.0 * double(n) * double(k) > call_work
          ? std::max<arma::uword>(1, arma::uword(call_work / (64.0 * std::max<arma::uword>(k, 1))))
          : n;
  const lapack_int K = li(k), LDA = li(lda), LDB = li(ldb), LDC = li(ldc);
  for (arma::uword c0 = 0; c0 < n; c0 += col_step) {
    const arma::uword nc = std::min(col_step, n - c0);
    const lapack_int N = li(nc);
    const double* b = tb == 'N' ? B + c0 * ldb : B + c0;
    const arma::uword step = rows_per_call(nc, k);
    for (arma::uword r0 = 0; r0 < m; r0 += step) {
      const lapack_int R = li(std::min(step, m - r0));
      const double* a = ta == 'N' ? A + r0 : A + r0 * lda;
      arma::blas::gemm<double>(&ta, &tb, &R, &N, &K, &alpha, a, &LDA, b, &LDB, &beta,
                               C + c0 * ldc + r0, &LDC);
      tick(work, double(R) * double(nc) * double(k));
    }
  }
}

// Columns per diagonal tile of a rank-k update: its dsyrk stays within a
// call's work (a multiple of 64, from 64 to 512).
inline arma::uword syrk_tile(arma::uword k) {
  const double t = std::sqrt(2.0 * call_work / std::max(1.0, double(k)));
  return std::min<arma::uword>(512, std::max<arma::uword>(64, arma::uword(t) / 64 * 64));
}

// dst = src, n x m, a block of columns at a time: first touch of fresh
// memory is slow enough to matter at these sizes.
void copy_cols(double* dst, const double* src, arma::uword n, arma::uword m, double& work) {
  const arma::uword step = std::max<arma::uword>(1, arma::uword(4194304.0 / std::max<arma::uword>(n, 1)));
  for (arma::uword j0 = 0; j0 < m; j0 += step) {
    const arma::uword w = std::min(step, m - j0);
    std::memcpy(dst + j0 * n, src + j0 * n, sizeof(double) * n * w);
    tick(work, 4.0 * double(n) * double(w));
  }
}

arma::mat copy_blocked(const arma::mat& X, double& work) {
  arma::mat Y(X.n_rows, X.n_cols, arma::fill::none);
  copy_cols(Y.memptr(), X.memptr(), X.n_rows, X.n_cols, work);
  return Y;
}

bool finite_blocked(const arma::mat& X, double& work) {
  for (arma::uword j = 0; j < X.n_cols; ++j) {
    const double* c = X.colptr(j);
    for (arma::uword i = 0; i < X.n_rows; ++i)
      if (!std::isfinite(c[i])) return false;
    tick(work, double(X.n_rows));
  }
  return true;
}

// 1-norm of the symmetric matrix held in A's lower triangle, summed as
// LAPACK's dlansy sums it.
double norm1_sym_lower(const arma::mat& A, double& work) {
  const arma::uword n = A.n_rows;
  std::vector<double> acc(n, 0.0);
  double value = 0.0;
  for (arma::uword j = 0; j < n; ++j) {
    const double* c = A.colptr(j);
    double sum = acc[j] + std::abs(c[j]);
    for (arma::uword i = j + 1; i < n; ++i) {
      const double a = std::abs(c[i]);
      sum += a;
      acc[i] += a;
    }
    if (value < sum || std::isnan(sum)) value = sum;
    tick(work, double(n - j));
  }
  return value;
}

// 1-norm of a general square matrix, as dlange sums it.
double norm1_general(const arma::mat& A, double& work) {
  double value = 0.0;
  for (arma::uword j = 0; j < A.n_cols; ++j) {
    const double* c = A.colptr(j);
    double sum = 0.0;
    for (arma::uword i = 0; i < A.n_rows; ++i) sum += std::abs(c[i]);
    if (value < sum || std::isnan(sum)) value = sum;
    tick(work, double(A.n_rows));
  }
  return value;
}

// op(T) X = B for the triangular T (N x N, leading dimension N), X written
// over B (N x nrhs): by panels of right-hand sides, and within a panel by
// diagonal blocks (dtrsm) and the products that carry each solved block to
// the rest (dgemm in row chunks).
void tri_solve(const double* T, arma::uword N, char uplo, char trans, char diag, double* B,
               arma::uword nrhs, double& work) {
  const bool forward = (uplo == 'L') == (trans == 'N');
  const double one = 1.0, minus = -1.0;
  const lapack_int ld = li(N);
  for (arma::uword c0 = 0; c0 < nrhs; c0 += rhs_panel) {
    const arma::uword nc = std::min(rhs_panel, nrhs - c0);
    const lapack_int NC = li(nc);
    double* b = B + c0 * N;
    const arma::uword blocks = (N + update_tile - 1) / update_tile;
    for (arma::uword s = 0; s < blocks; ++s) {
      const arma::uword q = forward ? s : blocks - 1 - s;
      const arma::uword j0 = q * update_tile, j1 = std::min(N, j0 + update_tile);
      const lapack_int W = li(j1 - j0);
      KOVRANE_F77(dtrsm)("L", &uplo, &trans, &diag, &W, &NC, &one, at(T, N, j0, j0), &ld, b + j0,
                      &ld, 1, 1, 1, 1);
      tick(work, double(W) * double(W) * double(nc) / 2.0);
      // op(T)(I, j0:j1) for the rows I still to solve
      if (forward) {
        const double* a = trans == 'N' ? at(T, N, j1, j0) : at(T, N, j0, j1);
        gemm_rows(trans, 'N', N - j1, nc, j1 - j0, minus, a, N, b + j0, N, one, b + j1, N, work);
      } else {
        const double* a = trans == 'N' ? at(T, N, 0, j0) : at(T, N, j0, 0);
        gemm_rows(trans, 'N', j0, nc, j1 - j0, minus, a, N, b + j0, N, one, b, N, work);
      }
    }
  }
}

// Lower Cholesky factor over A's lower triangle (A is N x N), right-looking:
// dpotrf on the diagonal block, dtrsm for the panel below it, then the
// trailing lower triangle updated tile by tile (dsyrk on the diagonal tiles,
// dgemm below them). False when A is not positive definite.
bool cholesky_blocked(double* A, arma::uword N, double& work) {
  const double one = 1.0, minus = -1.0;
  const lapack_int ld = li(N);
  for (arma::uword k = 0; k < N; k += chol_panel) {
    const arma::uword w = std::min(chol_panel, N - k), below = N - k - w;
    lapack_int W = li(w), ldw = ld, info = 0;
    char lower = 'L';
    arma::lapack::potrf<double>(&lower, &W, at(A, N, k, k), &ldw, &info);
    tick(work, double(w) * double(w) * double(w) / 3.0);
    if (info != 0) return false;
    if (below == 0) break;
    const arma::uword step = rows_per_call(w, w);
    for (arma::uword r0 = k + w; r0 < N; r0 += step) {
      const lapack_int R = li(std::min(step, N - r0));
      KOVRANE_F77(dtrsm)("R", "L", "T", "N", &R, &W, &one, at(A, N, k, k), &ld, at(A, N, r0, k),
                      &ld, 1, 1, 1, 1);
      tick(work, double(R) * double(w) * double(w));
    }
    for (arma::uword j0 = k + w; j0 < N; j0 += update_tile) {
      const arma::uword cw = std::min(update_tile, N - j0);
      const lapack_int CW = li(cw);
      arma::blas::syrk<double>("L", "N", &CW, &W, &minus, at(A, N, j0, k), &ld, &one,
                               at(A, N, j0, j0), &ld);
      tick(work, double(cw) * double(cw) * double(w) / 2.0);
      gemm_rows('N', 'T', N - j0 - cw, cw, w, minus, at(A, N, j0 + cw, k), N, at(A, N, j0, k),
                N, one, at(A, N, j0 + cw, j0), N, work);
    }
  }
  return true;
}

// Row interchanges ipiv[k1-1 .. k2-1] (1-based, as LAPACK's) applied to
// columns c0 to c1 - 1 of the n-row A, a block of columns at a time.
void swap_rows(double* A, arma::uword n, arma::uword c0, arma::uword c1, lapack_int k1,
               lapack_int k2, const lapack_int* ipiv, double& work) {
  const lapack_int ld = li(n), inc = 1;
  const arma::uword step = 4096;
  for (arma::uword j0 = c0; j0 < c1; j0 += step) {
    const lapack_int w = li(std::min(step, c1 - j0));
    KOVRANE_F77(dlaswp)(&w, A + j0 * n, &ld, &k1, &k2, ipiv, &inc);
    tick(work, 4.0 * double(w) * double(k2 - k1 + 1));
  }
}

// LU with partial pivoting of the N x N A, right-looking: dgetrf on a panel
// of columns (every row below), its interchanges applied to the columns on
// either side, dtrsm for the block row right of the panel, dgemm tiles for
// the trailing matrix. ipiv as dgetrf's (1-based, global). False at an
// exactly zero pivot.
bool lu_blocked(double* A, arma::uword N, lapack_int* ipiv, double& work) {
  const double one = 1.0, minus = -1.0;
  const lapack_int ld = li(N);
  for (arma::uword k = 0; k < N; k += lu_panel) {
    const arma::uword w = std::min(lu_panel, N - k), m = N - k;
    lapack_int W = li(w), M = li(m), ldw = ld;
    lapack_int info = 0;
    arma::lapack::getrf<double>(&M, &W, at(A, N, k, k), &ldw, ipiv + k, &info);
    tick(work, double(m) * double(w) * double(w));
    if (info != 0) return false;
    for (arma::uword i = k; i < k + w; ++i) ipiv[i] += lapack_int(k);
    const lapack_int k1 = li(k + 1), k2 = li(k + w);
    swap_rows(A, N, 0, k, k1, k2, ipiv, work);
    swap_rows(A, N, k + w, N, k1, k2, ipiv, work);
    if (k + w == N) break;
    const arma::uword step = rows_per_call(w, w);
    for (arma::uword c0 = k + w; c0 < N; c0 += step) {
      const lapack_int C = li(std::min(step, N - c0));
      KOVRANE_F77(dtrsm)("L", "L", "N", "U", &W, &C, &one, at(A, N, k, k), &ld, at(A, N, k, c0),
                      &ld, 1, 1, 1, 1);
      tick(work, double(C) * double(w) * double(w));
    }
    for (arma::uword j0 = k + w; j0 < N; j0 += update_tile) {
      const arma::uword cw = std::min(update_tile, N - j0);
      gemm_rows('N', 'N', N - k - w, cw, w, minus, at(A, N, k + w, k), N, at(A, N, k, j0), N,
                one, at(A, N, k + w, j0), N, work);
    }
  }
  return true;
}

// Reciprocal condition number in the 1-norm from a factorisation, as dpocon
// (cholesky) or dgecon (LU) estimates it, with the blocked solves in place of
// their scaled ones.
double rcond_blocked(const arma::mat& F, bool cholesky, double anorm, double& work) {
  const arma::uword N = F.n_rows;
  if (N == 0) return 1.0;
  if (anorm == 0.0) return 0.0;
  if (std::isnan(anorm)) return anorm;
  const lapack_int n = li(N);
  std::vector<double> v(N), x(N);
  std::vector<lapack_int> isgn(N);
  lapack_int kase = 0, isave[3] = {0, 0, 0};
  double est = 0.0;
  const double* f = F.memptr();
  for (;;) {
    KOVRANE_F77(dlacn2)(&n, v.data(), x.data(), isgn.data(), &est, &kase, isave);
    if (kase == 0) break;
    if (cholesky) {
      tri_solve(f, N, 'L', 'N', 'N', x.data(), 1, work);
      tri_solve(f, N, 'L', 'T', 'N', x.data(), 1, work);
    } else if (kase == 1) {
      tri_solve(f, N, 'L', 'N', 'U', x.data(), 1, work);
      tri_solve(f, N, 'U', 'N', 'N', x.data(), 1, work);
    } else {
      tri_solve(f, N, 'U', 'T', 'N', x.data(), 1, work);
      tri_solve(f, N, 'L', 'T', 'U', x.data(), 1, work);
    }
    for (arma::uword i = 0; i < N; ++i)
      if (!std::isfinite(x[i])) return 0.0;  // the scaled solves would give up here too
  }
  return est != 0.0 ? (1.0 / est) / anorm : 0.0;
}

// Products above this many multiply-adds (about a second of the reference
// BLAS) are formed by tiles; smaller ones are single calls, as before.
const double blocked_product_work = 1073741824.0;  // 2^30

inline bool blocked_product(arma::uword m, arma::uword n, arma::uword k) {
  return double(m) * double(n) * double(k) > blocked_product_work && fits_blas(m) &&
         fits_blas(n) && fits_blas(k);
}

// op(A) op(B) (op: 'N' or 'T') by tiles of columns, each in row chunks.
arma::mat product_blocked(char ta, const arma::mat& A, char tb, const arma::mat& B,
                          double& work) {
  const arma::uword m = ta == 'N' ? A.n_rows : A.n_cols, k = ta == 'N' ? A.n_cols : A.n_rows,
                    n = tb == 'N' ? B.n_cols : B.n_rows;
  arma::mat C(m, n, arma::fill::none);
  for (arma::uword j0 = 0; j0 < n; j0 += update_tile) {
    const arma::uword cw = std::min(update_tile, n - j0);
    const double* b = tb == 'N' ? B.colptr(j0) : B.memptr() + j0;
    gemm_rows(ta, tb, m, cw, k, 1.0, A.memptr(), A.n_rows, b, B.n_rows, 0.0, C.colptr(j0), m,
              work);
  }
  return C;
}

// X'X by tiles of columns: the upper triangle (dgemm above each diagonal
// tile, dsyrk on it), then mirrored, so the result is exactly symmetric.
arma::mat crossprod_blocked(const arma::mat& X, double& work) {
  const arma::uword n = X.n_cols, k = X.n_rows, tile = syrk_tile(k);
  arma::mat C(n, n, arma::fill::none);
  const double one = 1.0, zero = 0.0;
  const lapack_int K = li(k), ldx = li(X.n_rows), ldc = li(n);
  for (arma::uword j0 = 0; j0 < n; j0 += tile) {
    const arma::uword cw = std::min(tile, n - j0);
    const lapack_int CW = li(cw);
    gemm_rows('T', 'N', j0, cw, k, 1.0, X.memptr(), X.n_rows, X.colptr(j0), X.n_rows, 0.0,
              C.colptr(j0), n, work);
    arma::blas::syrk<double>("U", "T", &CW, &K, &one, X.colptr(j0), &ldx, &zero,
                             C.colptr(j0) + j0, &ldc);
    tick(work, double(cw) * double(cw) * double(k) / 2.0);
  }
  for (arma::uword j = 0; j < n; ++j) {
    for (arma::uword i = j + 1; i < n; ++i) C.at(i, j) = C.at(j, i);
    tick(work, 4.0 * double(n - j));
  }
  return C;
}

// A large finite square system, which the blocked path takes.
inline bool blocked_system(const arma::mat& M, const arma::mat& rhs, double& work) {
  return M.n_rows == M.n_cols && M.n_rows >= blocked_order && rhs.n_rows == M.n_rows &&
         fits_blas(M.n_elem) && fits_blas(rhs.n_elem) && finite_blocked(M, work);
}

// Lower Cholesky factor of M by panels with its rcond (0 when M is not
// positive definite).
bool cholesky_rcond_blocked(arma::mat& L, double& rc, const arma::mat& M, double& work) {
  const double anorm = norm1_sym_lower(M, work);
  L = copy_blocked(M, work);
  rc = 0.0;
  if (!cholesky_blocked(L.memptr(), L.n_rows, work)) return false;
  rc = rcond_blocked(L, true, anorm, work);
  return true;
}

// x = M^-1 rhs from the lower Cholesky factor L.
arma::mat cholesky_solve_blocked(const arma::mat& L, const arma::mat& rhs, double& work) {
  arma::mat x = copy_blocked(rhs, work);
  tri_solve(L.memptr(), L.n_rows, 'L', 'N', 'N', x.memptr(), x.n_cols, work);
  tri_solve(L.memptr(), L.n_rows, 'L', 'T', 'N', x.memptr(), x.n_cols, work);
  return x;
}

// solve(M, rhs, likely_sympd + no_approx) by panels: Cholesky over M's lower
// triangle; if M is not positive definite, LU of the whole M. False (with
// rc, 0 for an exact zero pivot) where solve() would fail: no factorisation,
// or a reciprocal condition number below machine epsilon (or NaN).
bool solve_blocked(arma::mat& x, double& rc, const arma::mat& M, const arma::mat& rhs,
                   double& work) {
  const double eps = std::numeric_limits<double>::epsilon();
  arma::mat F;
  if (cholesky_rcond_blocked(F, rc, M, work)) {
    if (!(rc >= eps)) return false;
    x = cholesky_solve_blocked(F, rhs, work);
    return true;
  }
  const arma::uword N = M.n_rows;
  const double anorm = norm1_general(M, work);
  copy_cols(F.memptr(), M.memptr(), N, N, work);
  std::vector<lapack_int> ipiv(N);
  rc = 0.0;
  if (!lu_blocked(F.memptr(), N, ipiv.data(), work)) return false;
  rc = rcond_blocked(F, false, anorm, work);
  if (!(rc >= eps)) return false;
  x = copy_blocked(rhs, work);
  swap_rows(x.memptr(), N, 0, x.n_cols, 1, li(N), ipiv.data(), work);
  tri_solve(F.memptr(), N, 'L', 'N', 'U', x.memptr(), x.n_cols, work);
  tri_solve(F.memptr(), N, 'U', 'N', 'N', x.memptr(), x.n_cols, work);
  return true;
}

// solve(M, rhs, likely_sympd), with the rank-deficient warning written in one
// fixed wording whatever Armadillo version is installed: one line on R's
// error console, then a least-squares solution; no solution at all is an
// error.
inline arma::mat solve_sympd(const arma::mat& M, const arma::mat& rhs) {
  arma::mat x;
  // Armadillo reports failure for an empty right-hand side even when M is
  // regular; there is nothing to solve, and nothing to warn about.
  if (rhs.n_cols == 0) return arma::mat(M.n_cols, 0);
  double work = 0.0, rc = 0.0;
  if (blocked_system(M, rhs, work)) {
    if (solve_blocked(x, rc, M, rhs, work)) return x;
  } else {
    if (arma::solve(x, M, rhs, arma::solve_opts::likely_sympd + arma::solve_opts::no_approx))
      return x;
    if (M.n_rows == M.n_cols) rc = arma::rcond(M);
  }
  if (M.n_rows == M.n_cols) {
    std::ostringstream line;
    line << "\nwarning: ";
    if (rc == 0.0)
      line << "solve(): system is singular; attempting approx solution";
    else
      line << "solve(): system is close to singular; rcond: " << rc
           << "; attempting approx solution";
    line << '\n';
    kovrane::host::warning_line(line.str().c_str());
  }
  if (!arma::solve(x, M, rhs, arma::solve_opts::force_approx))
    throw std::runtime_error("solve(): solution not found");
  return x;
}

}  // namespace

#endif
