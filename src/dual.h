// The dual QPs of the twin models: min 0.5 a'Qa - q'a over a box
// 0 <= a <= upper, with Q = S P^-1 S' for a ridged Gram P, solved by cyclic
// projected coordinate descent (solve_box_qp), or over a factor W of Q
// (solve_box_qp_factored), and the solves with P and its Cholesky factor
// that form Q and the planes. Shared by the twin classifier and the twin
// regressor; everything here has internal linkage.
#ifndef KOVRANE_DUAL_H
#define KOVRANE_DUAL_H

#include "common.h"
#include "interrupt.h"
#include "solve.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Q <- 0.5 (Q + Q') in place; a + b == b + a, so each pair is formed once.
void symmetrise(arma::mat& Q) {
  const arma::uword m = Q.n_rows;
  for (arma::uword j = 0; j < m; ++j) {
    double* qj = Q.colptr(j);
    for (arma::uword i = 0; i < j; ++i) {
      double& qij = qj[i];
      double& qji = Q.at(j, i);
      const double v = 0.5 * (qij + qji);
      qij = v;
      qji = v;
    }
    qj[j] = 0.5 * (qj[j] + qj[j]);
  }
}

// L^-1 S' for a lower triangular L, as solve(trimatl(L), S.t(), fast) gives
// it (LAPACK's dtrtrs), a panel of right-hand sides at a time with an
// interrupt check between panels; the columns are independent, so the bits
// are the same.
arma::mat lower_solve(const arma::mat& L, const arma::mat& S) {
  const arma::uword N = L.n_rows, m = S.n_rows;
  if (N >= blocked_order && S.n_cols == N && fits_blas(N) && fits_blas(m)) {
    // large: S' a block of columns at a time, then the blocked solve
    arma::mat W(N, m, arma::fill::none);
    double work = 0.0;
    const arma::uword step = std::max<arma::uword>(1, 4194304 / N);
    for (arma::uword r0 = 0; r0 < m; r0 += step) {
      const arma::uword r1 = std::min(m, r0 + step) - 1;
      W.cols(r0, r1) = S.rows(r0, r1).t();
      tick(work, 4.0 * double(N) * double(r1 - r0 + 1));
    }
    tri_solve(L.memptr(), N, 'L', 'N', 'N', W.memptr(), m, work);
    return W;
  }
  if (!(double(N) * double(N) * double(m) > panel_work) || !fits_blas(N) || !fits_blas(m) ||
      S.n_cols != N)
    return arma::solve(arma::trimatl(L), S.t(), arma::solve_opts::fast);
  arma::mat W = S.t();
  const arma::uword width = panel_cols(N, N, 64);
  char uplo = 'L', trans = 'N', diag = 'N';
  arma::blas_int n = arma::blas_int(N), info = 0;
  double work = 0.0;
  for (arma::uword c0 = 0; c0 < m; c0 += width) {
    arma::blas_int w = arma::blas_int(std::min(width, m - c0));
    arma::lapack::trtrs(&uplo, &trans, &diag, &n, &w, const_cast<double*>(L.memptr()), &n,
                        W.colptr(c0), &n, &info);
    // a zero on the diagonal: the whole solve reports it as before
    if (info != 0) return arma::solve(arma::trimatl(L), S.t(), arma::solve_opts::fast);
    tick(work, double(N) * double(N) * double(w));
  }
  return W;
}

// Lower Cholesky factor of P, accepted only when solve(P, ., likely_sympd)
// would go through its Cholesky branch and succeed: not taken for a band
// matrix, factorisation exists, and the same rcond estimate (1-norm of the
// lower triangle, then pocon) is at least machine epsilon. Anything else goes
// the literal way, which prints the solver's warnings.
bool safe_cholesky(arma::mat& L, const arma::mat& P) {
  if (P.n_rows == 0 || P.n_rows != P.n_cols) return false;
  arma::uword kl = 0, ku = 0;
  if (arma::arma_config::optimise_band && arma::band_helper::is_band(kl, ku, P, arma::uword(32)))
    return false;
  double checked = 0.0;
  if (P.n_rows >= blocked_order && blocked_system(P, P, checked)) {
    // by panels; the upper triangle is left as it is (the blocked solves
    // read the lower one only)
    double rc = 0.0;
    return cholesky_rcond_blocked(L, rc, P, checked) &&
           rc >= std::numeric_limits<double>::epsilon();
  }
  L = P;
  char norm_id = '1', uplo = 'L';
  arma::blas_int n = arma::blas_int(P.n_rows), info = 0;
  arma::podarray<double> work(P.n_rows);
  double anorm = arma::lapack::lansy(&norm_id, &uplo, &n, L.memptr(), &n, work.memptr());
  arma::lapack::potrf(&uplo, &n, L.memptr(), &n, &info);
  if (info != 0) return false;
  const double rc = arma::auxlib::lu_rcond_sympd<double>(L, anorm);
  if (!(rc >= std::numeric_limits<double>::epsilon())) return false;
  L = arma::trimatl(L);
  return true;
}

// x = P^-1 b from P = L L'.
arma::mat cholesky_solve(const arma::mat& L, const arma::mat& b) {
  if (L.n_rows >= blocked_order && fits_blas(L.n_elem)) {
    double work = 0.0;
    return cholesky_solve_blocked(L, b, work);
  }
  const arma::mat y = arma::solve(arma::trimatl(L), b, arma::solve_opts::fast);
  return arma::solve(arma::trimatu(L.t()), y, arma::solve_opts::fast);
}

// r += delta * q, the hot loop of the sweeps. -O2 does not vectorise it;
// four independent updates per step measured about 15% faster than one.
inline void add_scaled(double* __restrict__ r, const double* __restrict__ q, double delta,
                       arma::uword m) {
  arma::uword i = 0;
  for (; i + 4 <= m; i += 4) {
    r[i] += delta * q[i];
    r[i + 1] += delta * q[i + 1];
    r[i + 2] += delta * q[i + 2];
    r[i + 3] += delta * q[i + 3];
  }
  for (; i < m; ++i) r[i] += delta * q[i];
}

// One coordinate of min 0.5 a'Qa - q'a: a_j moves to its minimiser given
// r_j = (Qa)_j and q_j, clipped to [0, upper]; returns the accepted change,
// 0 for none (a NaN step included).
inline double coordinate_step(double& aj, double qj, double rj, double dj, double upper) {
  double t = aj + (qj - rj) / dj;
  t = std::max(t, 0.0);
  t = std::min(t, upper);
  const double delta = t - aj;
  if (!(std::abs(delta) > 0.0)) return 0.0;
  aj = t;
  return delta;
}

// The sweeps stop once the largest change of a sweep is below tol. Where the
// dual's Hessian is badly conditioned (a class whose rows span fewer
// directions than its columns, a kernel of nearly dependent columns), a
// coordinate whose diagonal is large moves by a tiny step however far it is
// from optimal, so that rule stops them early. With a `kkt_goal` above 0, a
// sweep below tol stops them only when the projected-gradient residual is
// also at most kkt_goal; otherwise the sweeps go on, up to max_iter. The
// classifiers' goal is kkt_target (in the units of the planes' margin of 1;
// the fits warn at 100 times it). Without a goal they run exactly as they
// always have.
const double kkt_target = 1e-3;

// The linear term q of the duals: all ones (the classifiers'), or one value
// per coordinate.
struct unit_linear {
  double operator[](arma::uword) const { return 1.0; }
};
struct row_linear {
  const double* q;
  double operator[](arma::uword i) const { return q[i]; }
};

// The largest projected gradient of the dual at a, for g = (Qa)_j - q_j read
// through grad(j); a coordinate whose box is [0, 0] has nothing to move.
template <class Bound, class Grad>
double kkt_residual(const arma::vec& a, Grad grad, Bound upper) {
  double res = 0.0;
  for (arma::uword j = 0; j < a.n_elem; ++j) {
    if (!(upper[j] > 0.0)) continue;
    double pg = grad(j);
    if (a[j] <= 0.0) pg = std::min(pg, 0.0);
    else if (a[j] >= upper[j]) pg = std::max(pg, 0.0);
    if (!(std::abs(pg) <= res)) res = std::abs(pg);
  }
  return res;
}

// min 0.5 a'Qa - q'a over 0 <= a <= upper by cyclic projected coordinate
// descent (q all ones unless given); r = Qa is kept current one accepted
// column at a time. `sweeps`, when given, receives the number of sweeps run.
template <class Bound, class Linear = unit_linear>
arma::vec solve_box_qp(const arma::mat& Q, Bound upper, int max_iter, double tol,
                       double kkt_goal = 0.0, Linear q = Linear(), int* sweeps = nullptr) {
  const arma::uword m = Q.n_rows;
  arma::vec a(m, arma::fill::zeros);
  arma::vec r(m, arma::fill::zeros);
  if (sweeps) *sweeps = 0;
  if (max_iter <= 0) return a;
  // The floored diagonal, contiguous, so an unchanged coordinate never touches
  // Q. std::max/min with the value first: a NaN stays NaN, and so does the
  // step, which then fails |delta| > 0 and is skipped.
  arma::vec dvec(m);
  double* pd = dvec.memptr();
  for (arma::uword j = 0; j < m; ++j) pd[j] = std::max(Q.at(j, j), 1e-12);
  double* pa = a.memptr();
  double* pr = r.memptr();
  // work since the host was last asked about an interrupt (see tick)
  double work = 0.0;
  const double column = 2.0 * double(m);
  for (int sweep = 0; sweep < max_iter; ++sweep) {
    if (sweeps) *sweeps = sweep + 1;
    double g = 0.0;
    for (arma::uword j = 0; j < m; ++j) {
      const double delta = coordinate_step(pa[j], q[j], pr[j], pd[j], upper[j]);
      if (delta != 0.0) {
        add_scaled(pr, Q.colptr(j), delta, m);
        g = std::max(g, std::abs(delta));
        tick(work, column);
      }
    }
    tick(work, 4.0 * double(m));
    if (tol > g &&
        (!(kkt_goal > 0.0) ||
         kkt_residual(a, [&](arma::uword j) { return pr[j] - q[j]; }, upper) <= kkt_goal))
      break;
  }
  return a;
}

inline double dot_product(const double* x, const double* y, arma::uword n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  arma::uword i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += x[i] * y[i];
    s1 += x[i + 1] * y[i + 1];
    s2 += x[i + 2] * y[i + 2];
    s3 += x[i + 3] * y[i + 3];
  }
  for (; i < n; ++i) s0 += x[i] * y[i];
  return (s0 + s1) + (s2 + s3);
}

// The same descent for Q = W'W without forming Q (m x m from W, N x m, at
// m^2 N flops): r_j = W_j'v with v = W a, kept current one accepted
// coordinate at a time. A visit costs O(N) instead of O(1), so this pays
// when N is well below m, as with a basis smaller than the class.
template <class Bound, class Linear = unit_linear>
arma::vec solve_box_qp_factored(const arma::mat& W, Bound upper, int max_iter, double tol,
                                double kkt_goal = 0.0, Linear q = Linear(),
                                int* sweeps = nullptr) {
  const arma::uword N = W.n_rows, m = W.n_cols;
  arma::vec a(m, arma::fill::zeros);
  if (sweeps) *sweeps = 0;
  if (max_iter <= 0) return a;
  arma::vec v(N, arma::fill::zeros);
  arma::vec dvec(m);
  double* pd = dvec.memptr();
  for (arma::uword j = 0; j < m; ++j) {
    const double* w = W.colptr(j);
    pd[j] = std::max(dot_product(w, w, N), 1e-12);
  }
  double* pa = a.memptr();
  double* pv = v.memptr();
  double work = 0.0;
  const double column = 2.0 * double(N);
  for (int sweep = 0; sweep < max_iter; ++sweep) {
    if (sweeps) *sweeps = sweep + 1;
    double g = 0.0;
    for (arma::uword j = 0; j < m; ++j) {
      const double* w = W.colptr(j);
      const double delta =
          coordinate_step(pa[j], q[j], dot_product(w, pv, N), pd[j], upper[j]);
      if (delta != 0.0) {
        add_scaled(pv, w, delta, N);
        g = std::max(g, std::abs(delta));
        work += column;
      }
      tick(work, column);
    }
    if (tol > g && (!(kkt_goal > 0.0) || kkt_residual(a, [&](arma::uword j) {
                      tick(work, column);
                      return dot_product(W.colptr(j), pv, N) - q[j];
                    }, upper) <= kkt_goal))
      break;
  }
  return a;
}

// X'X and S X as Armadillo forms them; the large ones by tiles (equal to
// rounding) with interrupt checks between tiles.
arma::mat gram(const arma::mat& X) {
  double work = 0.0;
  if (blocked_product(X.n_cols, X.n_cols / 2, X.n_rows) && finite_blocked(X, work))
    return crossprod_blocked(X, work);
  return X.t() * X;
}

arma::mat product(const arma::mat& S, const arma::mat& X) {
  double work = 0.0;
  if (S.n_cols == X.n_rows && blocked_product(S.n_rows, X.n_cols, S.n_cols) &&
      finite_blocked(S, work) && finite_blocked(X, work))
    return product_blocked('N', S, 'N', X, work);
  return S * X;
}

// The Hessian S P^-1 S' of the duals over the rows of S, for P = X'X + eps I
// of some X: formed once, it serves any number of duals that share it. With
// P's Cholesky factor L (when solve() would take that branch), W = L^-1 S'
// gives S P^-1 S' = W'W; with fewer rows than columns W is the smaller of the
// two and the descent runs on it, otherwise W'W is formed (half the flops of
// S * X, symmetric). Without the factor, Q = S solve(P, S').
class dual_hessian {
 public:
  dual_hessian(const arma::mat& P, const arma::mat& S) : P_(P) {
    fast_ = safe_cholesky(L_, P);
    if (fast_) {
      arma::mat W = lower_solve(L_, S);
      factored_ = W.n_rows < W.n_cols && W.is_finite();
      if (factored_)
        W_ = std::move(W);
      else
        Q_ = gram(W);
    } else {
      const arma::mat X = solve_sympd(P, S.t());
      Q_ = product(S, X);
    }
    if (!factored_) symmetrise(Q_);
  }

  // min 0.5 a'(S P^-1 S')a - q'a over 0 <= a <= upper (see solve_box_qp).
  template <class Bound, class Linear = unit_linear>
  arma::vec minimise(Bound upper, int max_iter, double tol, double kkt_goal = 0.0,
                     Linear q = Linear(), int* sweeps = nullptr) const {
    if (factored_) return solve_box_qp_factored(W_, upper, max_iter, tol, kkt_goal, q, sweeps);
    return solve_box_qp(Q_, upper, max_iter, tol, kkt_goal, q, sweeps);
  }

  // (S P^-1 S') a
  arma::vec times(const arma::vec& a) const {
    return factored_ ? arma::vec(W_.t() * (W_ * a)) : arma::vec(Q_ * a);
  }

  // P^-1 b
  arma::mat solve(const arma::mat& b) const {
    return fast_ ? cholesky_solve(L_, b) : solve_sympd(P_, b);
  }

  // The Hessian's memory, given back once no dual needs it (solve still works).
  void release() {
    Q_.reset();
    W_.reset();
  }

 private:
  const arma::mat& P_;
  arma::mat L_, Q_, W_;
  bool fast_ = false, factored_ = false;
};

// One dual: Hessian Q = S P^-1 S', multipliers, and the plane P^-1 S' mult
// (sign left to the caller). S is the other class's augmented matrix.
template <class Bound>
arma::vec dual_plane(const arma::mat& P, const arma::mat& S, Bound upper, int max_iter,
                     double tol, arma::vec& mult, double kkt_goal = 0.0) {
  dual_hessian hessian(P, S);
  mult = hessian.minimise(upper, max_iter, tol, kkt_goal);
  hessian.release();
  const arma::vec rhs = S.t() * mult;
  return hessian.solve(rhs);
}

// X'X + eps I, the ridge added in place a column at a time (each entry gets
// eps times its entry of I, as the sum with eps * I would add it). The host
// is asked about an interrupt after each.
arma::mat ridged_gram(const arma::mat& X, double eps) {
  arma::mat P = gram(X);
  const arma::uword N = P.n_rows;
  double work = 0.0;
  for (arma::uword j = 0; j < N; ++j) {
    double* p = P.colptr(j);
    for (arma::uword i = 0; i < N; ++i) p[i] += (i == j ? 1.0 : 0.0) * eps;
    tick(work, 2.0 * double(N));
  }
  check_interrupt();
  return P;
}

}  // namespace

#endif
