// Twin SVM trained through its two box-constrained dual QPs.
#include "core.h"
#include "kernel.h"
#include "weights.h"
#include "folds.h"
#include "solve.h"

#include <algorithm>
#include <limits>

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

// One coordinate: a_j moves to its minimiser given r_j = (Qa)_j, clipped to
// [0, upper]; returns the accepted change, 0 for none (a NaN step included).
inline double coordinate_step(double& aj, double rj, double dj, double upper) {
  double t = aj + (1.0 - rj) / dj;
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
// from optimal, so that rule stops them early. With `kkt_stop` set, a sweep
// below tol stops them only when the projected-gradient residual is also at
// most kkt_target (in the units of the planes' margin of 1; the fits warn
// at 100 times it); otherwise the sweeps go on, up to max_iter. Without it
// they run exactly as they always have.
const double kkt_target = 1e-3;

// The largest projected gradient of the dual at a, for g = (Qa)_j - 1 read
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

// min 0.5 a'Qa - sum(a) over 0 <= a <= upper by cyclic projected coordinate
// descent; r = Qa is kept current one accepted column at a time.
template <class Bound>
arma::vec solve_box_qp(const arma::mat& Q, Bound upper, int max_iter, double tol,
                       bool kkt_stop = false) {
  const arma::uword m = Q.n_rows;
  arma::vec a(m, arma::fill::zeros);
  arma::vec r(m, arma::fill::zeros);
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
    double g = 0.0;
    for (arma::uword j = 0; j < m; ++j) {
      const double delta = coordinate_step(pa[j], pr[j], pd[j], upper[j]);
      if (delta != 0.0) {
        add_scaled(pr, Q.colptr(j), delta, m);
        g = std::max(g, std::abs(delta));
        tick(work, column);
      }
    }
    tick(work, 4.0 * double(m));
    if (tol > g &&
        (!kkt_stop ||
         kkt_residual(a, [&](arma::uword j) { return pr[j] - 1.0; }, upper) <= kkt_target))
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
template <class Bound>
arma::vec solve_box_qp_factored(const arma::mat& W, Bound upper, int max_iter, double tol,
                                bool kkt_stop = false) {
  const arma::uword N = W.n_rows, m = W.n_cols;
  arma::vec a(m, arma::fill::zeros);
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
    double g = 0.0;
    for (arma::uword j = 0; j < m; ++j) {
      const double* w = W.colptr(j);
      const double delta = coordinate_step(pa[j], dot_product(w, pv, N), pd[j], upper[j]);
      if (delta != 0.0) {
        add_scaled(pv, w, delta, N);
        g = std::max(g, std::abs(delta));
        work += column;
      }
      tick(work, column);
    }
    if (tol > g && (!kkt_stop || kkt_residual(a, [&](arma::uword j) {
                      tick(work, column);
                      return dot_product(W.colptr(j), pv, N) - 1.0;
                    }, upper) <= kkt_target))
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

// One dual: Hessian Q = S P^-1 S', multipliers, and the plane P^-1 S' mult
// (sign left to the caller). S is the other class's augmented matrix.
template <class Bound>
arma::vec dual_plane(const arma::mat& P, const arma::mat& S, Bound upper, int max_iter,
                     double tol, arma::vec& mult, bool kkt_stop = false) {
  arma::mat L;
  arma::mat Q;
  const bool fast = safe_cholesky(L, P);
  bool factored = false;
  if (fast) {
    // S P^-1 S' = W'W with W = L^-1 S'. With fewer rows than columns W is
    // the smaller of the two and the descent runs on it; otherwise W'W is
    // formed (half the flops of S * X, symmetric).
    const arma::mat W = lower_solve(L, S);
    factored = W.n_rows < W.n_cols && W.is_finite();
    if (factored)
      mult = solve_box_qp_factored(W, upper, max_iter, tol, kkt_stop);
    else
      Q = gram(W);
  } else {
    const arma::mat X = solve_sympd(P, S.t());
    Q = product(S, X);
  }
  if (!factored) {
    symmetrise(Q);
    mult = solve_box_qp(Q, upper, max_iter, tol, kkt_stop);
    Q.reset();
  }
  const arma::vec rhs = S.t() * mult;
  return fast ? arma::vec(cholesky_solve(L, rhs)) : arma::vec(solve_sympd(P, rhs));
}

// The first m of a0 clipped to [0, upper]; a NaN start is 0.
template <class Bound>
arma::vec in_box(const arma::vec& a0, Bound upper, arma::uword m) {
  arma::vec a(m);
  for (arma::uword j = 0; j < m; ++j) {
    double v = a0[j];
    if (!(v > 0.0)) v = 0.0;
    if (v > upper[j]) v = upper[j];
    a[j] = v;
  }
  return a;
}

// dual_plane's dual from a warm start a0 (clipped to the box), P = LL'
// already factored. A coordinate at a bound whose gradient points out of the
// box does not move in a sweep, so the sweeps run over a working set (the
// free coordinates and those whose gradient points into the box), and only
// its columns L^-1 s_j are formed; the gradient of every coordinate comes
// from u = P^-1 S'a at N flops a row. The set grows until no coordinate
// outside it would move; the sweeps stop as solve_box_qp_factored's do, within
// the same budget of max_iter. Returns P^-1 S' mult.
template <class Bound>
arma::vec warm_dual(const arma::mat& L, const arma::mat& S, Bound upper, const arma::vec& a0,
                    int max_iter, double tol, arma::vec& mult) {
  const arma::uword m = S.n_rows, N = S.n_cols;
  arma::vec a = in_box(a0, upper, m);
  // v = L^-1 S'a, kept current through the sweeps
  arma::vec v = arma::solve(arma::trimatl(L), arma::vec(S.t() * a), arma::solve_opts::fast);
  std::vector<char> in(m, 0);
  std::vector<arma::uword> set;
  arma::mat W(N, 0);
  std::vector<double> d;
  double work = 0.0;
  int sweeps = 0;
  while (sweeps < max_iter) {
    const arma::vec u = arma::solve(arma::trimatu(L.t()), v, arma::solve_opts::fast);
    const arma::vec g = S * u - 1.0;
    std::vector<arma::uword> add;
    for (arma::uword j = 0; j < m; ++j)
      if (!in[j] && ((a[j] > 0.0 && a[j] < upper[j]) || (a[j] <= 0.0 && g[j] < 0.0) ||
                     (a[j] >= upper[j] && g[j] > 0.0)))
        add.push_back(j);
    tick(work, 2.0 * double(m) * double(N));
    if (add.empty()) break;
    const arma::uvec rows = arma::conv_to<arma::uvec>::from(add);
    const arma::mat Wn = lower_solve(L, arma::mat(S.rows(rows)));
    for (arma::uword t = 0; t < add.size(); ++t) {
      const double* w = Wn.colptr(t);
      d.push_back(std::max(dot_product(w, w, N), 1e-12));
      in[add[t]] = 1;
      set.push_back(add[t]);
    }
    W = arma::join_rows(W, Wn);
    double* pv = v.memptr();
    for (; sweeps < max_iter;) {
      ++sweeps;
      double step = 0.0;
      for (arma::uword t = 0; t < set.size(); ++t) {
        const arma::uword j = set[t];
        const double* w = W.colptr(t);
        const double delta = coordinate_step(a[j], dot_product(w, pv, N), d[t], upper[j]);
        if (delta != 0.0) {
          add_scaled(pv, w, delta, N);
          step = std::max(step, std::abs(delta));
        }
        tick(work, 2.0 * double(N));
      }
      if (tol > step) break;
    }
  }
  mult = a;
  return cholesky_solve(L, S.t() * a);
}

// solve_box_qp's problem for Q = (C - B'A^-1 B) / eps, A = LL' (the dual QPs'
// Hessian from the rows' Gram, see qptsvm_fold_scores), from a warm start
// a0, over a working set as warm_dual sweeps it: only the set's columns of Q
// are formed, and the gradient of every coordinate comes from
// Qa = (Ca - B'A^-1 Ba) / eps.
template <class Bound>
arma::vec warm_rows_qp(const arma::mat& L, const arma::mat& B, const arma::mat& C, double eps,
                       Bound upper, const arma::vec& a0, int max_iter, double tol) {
  const arma::uword m = C.n_rows;
  arma::vec a = in_box(a0, upper, m);
  std::vector<char> in(m, 0);
  std::vector<arma::uword> set;
  double work = 0.0;
  int sweeps = 0;
  while (sweeps < max_iter) {
    const arma::vec t = arma::solve(arma::trimatl(L), arma::vec(B * a), arma::solve_opts::fast);
    const arma::vec Qa =
        (C * a - B.t() * arma::solve(arma::trimatu(L.t()), t, arma::solve_opts::fast)) / eps;
    std::vector<arma::uword> add;
    for (arma::uword j = 0; j < m; ++j) {
      const double g = Qa[j] - 1.0;
      if (!in[j] && ((a[j] > 0.0 && a[j] < upper[j]) || (a[j] <= 0.0 && g < 0.0) ||
                     (a[j] >= upper[j] && g > 0.0)))
        add.push_back(j);
    }
    tick(work, 2.0 * double(m) * double(B.n_rows + m));
    if (add.empty()) break;
    for (const arma::uword j : add) in[j] = 1, set.push_back(j);
    const arma::uvec S = arma::conv_to<arma::uvec>::from(set);
    const arma::mat T =
        arma::solve(arma::trimatl(L), arma::mat(B.cols(S)), arma::solve_opts::fast);
    arma::mat Q = (arma::mat(C.submat(S, S)) - T.t() * T) / eps;
    symmetrise(Q);
    const arma::uword s = S.n_elem;
    arma::vec r = Qa.elem(S);
    std::vector<double> d(s);
    for (arma::uword u = 0; u < s; ++u) d[u] = std::max(Q.at(u, u), 1e-12);
    for (; sweeps < max_iter;) {
      ++sweeps;
      double step = 0.0;
      for (arma::uword u = 0; u < s; ++u) {
        const double delta = coordinate_step(a[S[u]], r[u], d[u], upper[S[u]]);
        if (delta != 0.0) {
          add_scaled(r.memptr(), Q.colptr(u), delta, s);
          step = std::max(step, std::abs(delta));
          tick(work, 2.0 * double(s));
        }
      }
      if (tol > step) break;
    }
  }
  return a;
}

// Case weights sA (rows of H) and sB (rows of G), both or neither. Plane 1
// solves
//   min 1/2 sum_i sA_i (H_i z)^2 + eps/2 |z|^2 + c1 sum_j sB_j xi_j
//   s.t. -G z + xi >= 1, xi >= 0.
// Stationarity gives z1 = -P1^-1 G' alpha with P1 = H' S_A H + eps I, and
// c1 sB_j - alpha_j = mu_j >= 0: the unweighted dual with that Gram and the
// box 0 <= alpha_j <= c1 sB_j. Plane 2 swaps the classes: P2 = G' S_B G +
// eps I and 0 <= beta_i <= c2 sA_i. A class's weights thus enter its own
// plane's proximal term and the other plane's box; a row of weight 0 drops
// out of both. A class weight, which should weigh only slacks, is not a case
// weight: the caller folds class B's into c1 and class A's into c2.
// kkt_stop: see solve_box_qp.
// The two planes' solutions [w; b] and their duals.
struct dual_solution {
  arma::vec z1, z2, dual1, dual2;
};

dual_solution qptsvm_solve(const arma::mat& H, const arma::mat& G, double c1, double c2,
                        double eps, int max_iter, double tol, const arma::vec* sA = nullptr,
                        const arma::vec* sB = nullptr, bool kkt_stop = false) {
  const bool weighted = sA && sB;
  const arma::uword N = H.n_cols;
  // X'X + eps I, the ridge added in place a column at a time (each entry
  // gets eps times its entry of I, as the sum with eps * I would add it).
  // R is asked about an interrupt after each.
  const auto ridged = [&](const arma::mat& X) {
    arma::mat P = gram(X);
    double work = 0.0;
    for (arma::uword j = 0; j < N; ++j) {
      double* p = P.colptr(j);
      for (arma::uword i = 0; i < N; ++i) p[i] += (i == j ? 1.0 : 0.0) * eps;
      tick(work, 2.0 * double(N));
    }
    check_interrupt();
    return P;
  };
  // With case weights, the Gram of the rows scaled by sqrt(s), by exactly 1
  // for a unit weight: (rX)'(rX) = X'SX.
  const auto normal = [&](const arma::mat& X, const arma::vec* s) {
    if (!s) return ridged(X);
    // a class of no rows has no columns to scale (and no memory to scale them in)
    if (X.n_rows == 0) return ridged(X);
    return ridged(arma::mat(X.each_col() % arma::sqrt(*s)));
  };
  const arma::mat P1 = normal(H, sA);
  if (G.n_cols != N)
    throw std::logic_error(incompatible_sizes("addition", G.n_cols, G.n_cols, N, N));
  const arma::mat P2 = normal(G, sB);

  arma::vec alpha, beta, z1, z2;
  if (weighted) {
    const arma::vec u1 = c1 * *sB, u2 = c2 * *sA;
    z1 = -dual_plane(P1, G, row_bounds{u1.memptr()}, max_iter, tol, alpha, kkt_stop);
    z2 = dual_plane(P2, H, row_bounds{u2.memptr()}, max_iter, tol, beta, kkt_stop);
  } else {
    z1 = -dual_plane(P1, G, same_bound{c1}, max_iter, tol, alpha, kkt_stop);
    z2 = dual_plane(P2, H, same_bound{c2}, max_iter, tol, beta, kkt_stop);
  }
  return dual_solution{std::move(z1), std::move(z2), std::move(alpha), std::move(beta)};
}

// The trainers' eight elements; the duals are moved from res, not copied.
kovrane::twin_fit twin_result(bool over_basis, const arma::vec& v1, double b1,
                              const arma::vec& v2, double b2, double q1, double q2,
                              dual_solution& res) {
  kovrane::twin_fit fit;
  fit.over_basis = over_basis;
  fit.v1 = v1;
  fit.b1 = b1;
  fit.v2 = v2;
  fit.b2 = b2;
  fit.norm1 = floored_norm(q1);
  fit.norm2 = floored_norm(q2);
  fit.dual1 = std::move(res.dual1);
  fit.dual2 = std::move(res.dual2);
  return fit;
}

// [K(X, basis), 1] with the kernel written straight into the augmented
// matrix's first columns: no second n x nb buffer and no copy. Where the
// extra column would pass the size limit that K alone stays within, K is
// formed first and joined, so the errors come in the same order; so is an
// empty class, whose augmented matrix has no memory to view.
arma::mat augmented_kernel(const arma::mat& X, const arma::mat& basis, const std::string& kernel,
                           double gamma, int degree, double coef0) {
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

kovrane::twin_fit qptsvm_linear_fit(const arma::mat& A, const arma::mat& B, double c1,
                                    double c2, double eps, int max_iter, double tol,
                                    const arma::vec* sA, const arma::vec* sB,
                                    bool kkt_stop = false) {
  const arma::mat H = arma::join_rows(A, arma::ones(A.n_rows, 1));
  const arma::mat G = arma::join_rows(B, arma::ones(B.n_rows, 1));
  dual_solution res = qptsvm_solve(H, G, c1, c2, eps, max_iter, tol, sA, sB, kkt_stop);
  const arma::vec& z1 = res.z1;
  const arma::vec& z2 = res.z2;
  const arma::uword d = z1.n_elem - 1;
  const arma::vec w1 = z1.head(d);
  const arma::vec w2 = z2.head(d);
  const double b1 = z1(d);
  const double b2 = z2(d);
  return twin_result(false, w1, b1, w2, b2, arma::dot(w1, w1), arma::dot(w2, w2), res);
}

kovrane::twin_fit qptsvm_kernel_fit(const arma::mat& A, const arma::mat& B,
                                    const arma::mat& basis, const std::string& kernel,
                                    double gamma, int degree, double coef0, double c1, double c2,
                                    double eps, int max_iter, double tol) {
  arma::mat H = augmented_kernel(A, basis, kernel, gamma, degree, coef0);
  arma::mat G = augmented_kernel(B, basis, kernel, gamma, degree, coef0);
  dual_solution res = qptsvm_solve(H, G, c1, c2, eps, max_iter, tol, nullptr, nullptr, false);
  H.reset();
  G.reset();
  const arma::vec& z1 = res.z1;
  const arma::vec& z2 = res.z2;
  const arma::uword d = z1.n_elem - 1;
  const arma::vec u1 = z1.head(d);
  const arma::vec u2 = z2.head(d);
  // Built afresh after training: the norms are the only use of it.
  const arma::mat K = kernel_matrix<name_first>(basis, basis, kernel, gamma, degree, coef0);
  const double q1 = arma::as_scalar(u1.t() * K * u1);
  const double q2 = arma::as_scalar(u2.t() * K * u2);
  return twin_result(true, u1, z1(d), u2, z2(d), q1, q2, res);
}

}  // namespace

kovrane::twin_fit kovrane::qptsvm_linear(const arma::mat& A, const arma::mat& B, double c1,
                                         double c2, double eps, int max_iter, double tol) {
  return qptsvm_linear_fit(A, B, c1, c2, eps, max_iter, tol, nullptr, nullptr);
}

kovrane::twin_fit kovrane::qptsvm_kernel(const arma::mat& A, const arma::mat& B,
                                         const arma::mat& basis, const std::string& kernel,
                                         double gamma, int degree, double coef0, double c1,
                                         double c2, double eps, int max_iter, double tol) {
  return qptsvm_kernel_fit(A, B, basis, kernel, gamma, degree, coef0, c1, c2, eps, max_iter,
                           tol);
}

// The twin QP as twin_svm() trains it: the sweeps stop at a change below
// tol only once the duals' KKT residual is small too (see solve_box_qp).
// Planes over the features A and B (the columns, or the kernel against a
// basis, whose norms the caller takes over the basis Gram); sA and sB both
// empty for no weights, else one weight per row of A and of B.
kovrane::twin_fit kovrane::qptsvm_fit(const arma::mat& A, const arma::mat& B,
                                      const arma::colvec& sA, const arma::colvec& sB, double c1,
                                      double c2, double eps, int max_iter, double tol) {
  const bool weighted = !sA.is_empty() || !sB.is_empty();
  if (weighted) {
    check_weights(sA, A.n_rows, "sA", "A");
    check_weights(sB, B.n_rows, "sB", "B");
  }
  return qptsvm_linear_fit(A, B, c1, c2, eps, max_iter, tol, weighted ? &sA : nullptr,
                           weighted ? &sB : nullptr, true);
}

// Held-out scores for the probability folds (see folds.h): each fold model's
// duals from the whole Grams less its fold's, with the bounds qptsvm_solve
// gives them (c1 times the weight of each row of the second class, c2 of
// the first).
// start1, start2: the duals of the model of all the rows (over the second
// class's rows and the first's, in training order), or empty: each fold
// model's duals then start from them (see warm_dual).
arma::vec kovrane::qptsvm_fold_scores(const arma::mat& F, const arma::colvec& first,
                                      const arma::colvec& folds, const arma::colvec& r,
                                      const arma::mat& KS, double c1, double c2, double eps,
                                      int max_iter, double tol, const arma::colvec& start1,
                                      const arma::colvec& start2) {
  const one_blas_thread guard(fold_work(F) <= one_thread_work);
  // each row's place among its class's rows
  std::vector<arma::uword> place(first.n_elem);
  arma::uword n_first = 0;
  for (arma::uword i = 0, j = 0; i < first.n_elem; ++i)
    place[i] = first[i] != 0 ? n_first++ : j++;
  const bool warm = !start1.is_empty() || !start2.is_empty();
  if (warm && (start1.n_elem != first.n_elem - n_first || start2.n_elem != n_first))
    throw error(error_kind::start_duals, "the starting duals do not match the classes' rows.");
  const auto planes = [&](arma::mat Pa, arma::mat Pb, const arma::uvec& a, const arma::uvec& b,
                          const arma::mat& Fp, const arma::uvec& ia, const arma::uvec& ib) {
    Pa.diag() += eps;
    Pb.diag() += eps;
    // the duals read the rows unweighted: Fp's rows, unless weights scaled them
    const arma::mat H = r.is_empty() ? arma::mat(Fp.rows(ia)) : arma::mat(F.rows(a));
    const arma::mat G = r.is_empty() ? arma::mat(Fp.rows(ib)) : arma::mat(F.rows(b));
    const arma::vec u1 = r.is_empty() ? arma::vec(b.n_elem).fill(c1) : arma::vec(c1 * r.elem(b));
    const arma::vec u2 = r.is_empty() ? arma::vec(a.n_elem).fill(c2) : arma::vec(c2 * r.elem(a));
    arma::vec alpha, beta;
    arma::mat Z(Fp.n_cols, 2);
    arma::mat La, Lb;
    if (warm && safe_cholesky(La, Pa) && safe_cholesky(Lb, Pb)) {
      arma::vec s1(b.n_elem), s2(a.n_elem);
      for (arma::uword t = 0; t < b.n_elem; ++t) s1[t] = start1[place[b[t]]];
      for (arma::uword t = 0; t < a.n_elem; ++t) s2[t] = start2[place[a[t]]];
      Z.col(0) = -warm_dual(La, G, row_bounds{u1.memptr()}, s1, max_iter, tol, alpha);
      Z.col(1) = warm_dual(Lb, H, row_bounds{u2.memptr()}, s2, max_iter, tol, beta);
      return Z;
    }
    Z.col(0) = -dual_plane(Pa, G, row_bounds{u1.memptr()}, max_iter, tol, alpha);
    Z.col(1) = dual_plane(Pb, H, row_bounds{u2.memptr()}, max_iter, tol, beta);
    return Z;
  };
  // From the rows' side: with P = H'H + eps I, P^-1 = (I - H'(HH' + eps I)^-1 H) / eps,
  // so the dual's Hessian S P^-1 S' is (SS' - T'T) / eps with T = L^-1 HS' and
  // HH' + eps I = LL', and its plane P^-1 S' mult is (S'mult - H'L^-T T mult) /
  // eps: all from the rows' Gram, in systems of the rows' order.
  const auto dual = [&](const arma::mat& Fp, const arma::mat& K, const arma::uvec& ia,
                        const arma::uvec& ib, const arma::uvec& a, const arma::uvec& b) {
    // start: the other side's starting duals, or empty
    const auto side = [&](const arma::uvec& own, const arma::uvec& other, double c,
                          const arma::vec& start, arma::vec& w) {
      arma::mat A = K.submat(own, own);
      A.diag() += eps;
      arma::mat L;
      if (!arma::chol(L, A, "lower") || KOVRANE_TEST_FALLBACKS) return false;
      const arma::mat B = K.submat(own, other);
      arma::vec mult;
      if (start.is_empty()) {
        const arma::mat T = arma::solve(arma::trimatl(L), B, arma::solve_opts::fast);
        arma::mat Q = (arma::mat(K.submat(other, other)) - T.t() * T) / eps;
        symmetrise(Q);
        mult = solve_box_qp(Q, same_bound{c}, max_iter, tol);
      } else {
        mult = warm_rows_qp(L, B, arma::mat(K.submat(other, other)), eps, same_bound{c}, start,
                            max_iter, tol);
      }
      const arma::vec y = arma::solve(
          arma::trimatu(L.t()),
          arma::vec(arma::solve(arma::trimatl(L), arma::vec(B * mult), arma::solve_opts::fast)),
          arma::solve_opts::fast);
      w.zeros(Fp.n_rows);
      for (arma::uword t = 0; t < other.n_elem; ++t) w[other[t]] = mult[t] / eps;
      for (arma::uword t = 0; t < own.n_elem; ++t) w[own[t]] = -y[t] / eps;
      return w.is_finite();
    };
    arma::vec s1, s2, w1, w2;
    if (warm) {
      s1.set_size(b.n_elem);
      s2.set_size(a.n_elem);
      for (arma::uword t = 0; t < b.n_elem; ++t) s1[t] = start1[place[b[t]]];
      for (arma::uword t = 0; t < a.n_elem; ++t) s2[t] = start2[place[a[t]]];
    }
    if (!side(ia, ib, c1, s1, w1) || !side(ib, ia, c2, s2, w2)) return arma::mat();
    arma::mat Z = Fp.t() * arma::join_rows(w1, w2);
    Z.col(0) *= -1.0;
    return Z;
  };
  // each dual's factorisation is of its own side's rows: the rows' form
  // pays where each side has fewer rows than features
  const auto prefer = [&](arma::uword ma, arma::uword mb, arma::uword N) {
    return eps > 0 && std::max(ma, mb) < N;
  };
  return twin_fold_scores(F, first, folds, r, KS, planes, dual, prefer);
}
