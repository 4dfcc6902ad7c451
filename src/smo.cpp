// The soft-margin SVM trained by simplified SMO. Like the exported kernel
// matrix, it sizes its kernel matrix before it looks at the kernel name.
#include "core.h"
#include "kernel.h"
#include "weights.h"
#include "smo.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// sum_j (alpha_j * y_j) * K(j, k), added in index order from +0, then + b.
// With `nonzero` (ascending indices of the alpha_j != 0) only those terms are
// added. That is bit-identical to the full sum when K and y are finite: every
// skipped term is then +0 or -0, and a sum that starts at +0 can never become
// -0, so adding a zero never changes it. Without it (a non-finite K or y) all
// n terms are added, so 0 * Inf and NaN labels propagate.
double decision_value(const arma::vec& alpha, const arma::vec& y, const arma::mat& K, double b,
                      arma::uword k, const std::vector<arma::uword>* nonzero) {
  const arma::uword n = alpha.n_elem;
  if (y.n_elem != n)
    throw std::logic_error(incompatible_sizes("element-wise multiplication", n, 1, y.n_elem, 1));
  const double* a = alpha.memptr();
  const double* yv = y.memptr();
  const double* col = K.colptr(k);
  double s = 0.0;
  if (nonzero) {
    for (const arma::uword j : *nonzero) s += (a[j] * yv[j]) * col[j];
  } else {
    for (arma::uword j = 0; j < n; ++j) s += (a[j] * yv[j]) * col[j];
  }
  return s + b;
}

// The decision values of k and l, each summed exactly as decision_value sums
// it; one pass keeps the two dependent chains of additions in flight together.
void decision_values(const arma::vec& alpha, const arma::vec& y, const arma::mat& K, double b,
                     arma::uword k, arma::uword l, const std::vector<arma::uword>* nonzero,
                     double& fk, double& fl) {
  if (!nonzero || y.n_elem != alpha.n_elem) {
    fk = decision_value(alpha, y, K, b, k, nonzero);
    fl = decision_value(alpha, y, K, b, l, nonzero);
    return;
  }
  const double* a = alpha.memptr();
  const double* yv = y.memptr();
  const double* ck = K.colptr(k);
  const double* cl = K.colptr(l);
  double sk = 0.0, sl = 0.0;
  for (const arma::uword j : *nonzero) {
    const double c = a[j] * yv[j];
    sk += c * ck[j];
    sl += c * cl[j];
  }
  fk = sk + b;
  fl = sl + b;
}

// Keeps the ascending list of nonzero multipliers in step with alpha_k.
void track_nonzero(std::vector<arma::uword>& nonzero, const arma::vec& alpha, arma::uword k) {
  const std::vector<arma::uword>::iterator at =
      std::lower_bound(nonzero.begin(), nonzero.end(), k);
  const bool listed = at != nonzero.end() && *at == k;
  if (alpha[k] != 0.0) {
    if (!listed) nonzero.insert(at, k);
  } else if (listed) {
    nonzero.erase(at);
  }
}

// Screening. Most of a sweep's decision values only decide that a sample is
// no violator, or feed a step that is then skipped. A running approximation
// F = K * (alpha % y), updated in O(n) per changed pair, with a rigorous bound
// on its distance from the exact index-order sum, settles those decisions
// without the sum whenever the answer is the same over the whole bound; every
// value that enters alpha or b is still the exact sum. The decisions are the
// same because each test is a chain of rounded operations that is monotone in
// the sum (or in E_i - E_j), and the set it accepts is an interval.

const double unit_roundoff = std::numeric_limits<double>::epsilon() / 2;

// Extra absolute width of the screening bound; raised in test builds so that
// the exact fallbacks run often.
#ifndef KOVRANE_SMO_SCREEN_WIDEN
#define KOVRANE_SMO_SCREEN_WIDEN 0.0
#endif

// For r = y_k * E_k with E_k anywhere in [e_lo, e_hi]: 1 when every such r
// violates, 0 when none does, -1 when it depends (or the bounds are not finite).
inline int violation(double e_lo, double e_hi, double yk, double a, double C, double tol) {
  const double r1 = yk * e_lo, r2 = yk * e_hi;
  if (!std::isfinite(r1) || !std::isfinite(r2)) return -1;
  const double lo = std::min(r1, r2), hi = std::max(r1, r2);
  // the samples that do not violate form an interval of r
  if (!violates(lo, a, C, tol) && !violates(hi, a, C, tol)) return 0;
  if ((hi < -tol && a < C) || (lo > tol && a > 0.0)) return 1;
  return -1;
}

// Whether the step is too small whatever eta is, so that K(i, j), a read from
// anywhere in the kernel matrix, can wait. For E_i - E_j anywhere in
// [d_lo, d_hi]: eta >= 0 skips the pair, and with eta < 0 the unclipped
// alpha_j moves from a_j in the direction of (E_i - E_j) * y_j, so the clipped
// one lies between clip(a_j) and H' = max(L, H) (moving up) or L (moving
// down), clip being monotone. Too small at both ends is too small throughout.
bool small_for_any_eta(double aj, double d_lo, double d_hi, double yj, double L, double H) {
  if (!std::isfinite(d_lo) || !std::isfinite(d_hi) || !std::isfinite(yj)) return false;
  const bool up = yj == 0.0 || (yj > 0.0 ? d_lo >= 0.0 : d_hi <= 0.0);
  const bool down = yj == 0.0 || (yj > 0.0 ? d_hi <= 0.0 : d_lo >= 0.0);
  const double stay = std::max(L, std::min(H, aj));
  if (!step_too_small(stay, aj)) return false;
  if (up && down) return true;
  if (up) return step_too_small(std::max(L, H), aj);
  if (down) return step_too_small(L, aj);
  return false;
}

// std::nextafter(x, up ? +Inf : -Inf), without the call: the neighbouring
// double of the same sign is one step of the bit pattern away.
inline double next_toward(double x, bool up) {
  if (std::isnan(x) || x == (up ? HUGE_VAL : -HUGE_VAL)) return x;
  if (x == 0.0) return up ? std::numeric_limits<double>::denorm_min()
                          : -std::numeric_limits<double>::denorm_min();
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof x);
  if ((x > 0.0) == up) ++bits; else --bits;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Bounds on E_k = (s_k + b) - y_k for every double s_k within `bound` of f_k.
inline void error_bounds(double f, double bound, double b, double yk, double& lo, double& hi) {
  lo = (next_toward(f - bound, false) + b) - yk;
  hi = (next_toward(f + bound, true) + b) - yk;
}

bool exactly_symmetric(const arma::mat& K) {
  const arma::uword n = K.n_rows, tile = 64;
  for (arma::uword j0 = 0; j0 < n; j0 += tile)
    for (arma::uword i0 = 0; i0 <= j0; i0 += tile)
      for (arma::uword j = j0; j < std::min(n, j0 + tile); ++j)
        for (arma::uword i = i0; i < std::min(j, i0 + tile); ++i)
          if (K(i, j) != K(j, i)) return false;
  return true;
}

// The largest |K(i, j)| and whether every entry is finite, in one pass; over
// the upper triangle (the diagonal too) when K is exactly symmetric. Four
// running maxima keep the loads off one chain of dependent comparisons; a
// maximum is the same in any order.
struct kernel_scan {
  double max_abs;
  bool finite;
};

kernel_scan scan_kernel(const arma::mat& K, bool symmetric) {
  const arma::uword n = K.n_rows;
  const double big = std::numeric_limits<double>::max();
  double m[4] = {0.0, 0.0, 0.0, 0.0};
  bool finite = true;
  for (arma::uword j = 0; j < K.n_cols; ++j) {
    const double* c = K.colptr(j);
    const arma::uword len = symmetric ? std::min(n, j + 1) : n;
    arma::uword i = 0;
    for (; i + 4 <= len; i += 4) {
      bool ok = true;
      for (int l = 0; l < 4; ++l) {
        const double a = std::abs(c[i + l]);
        ok &= a <= big;  // false for Inf and NaN
        m[l] = std::max(m[l], a);
      }
      finite &= ok;
    }
    for (; i < len; ++i) {
      const double a = std::abs(c[i]);
      finite &= a <= big;
      m[0] = std::max(m[0], a);
    }
  }
  return {std::max(std::max(m[0], m[1]), std::max(m[2], m[3])), finite};
}

double max_abs(const arma::mat& K) {
  double m = 0.0;
  const double* p = K.memptr();
  for (arma::uword k = 0; k < K.n_elem; ++k) m = std::max(m, std::abs(p[k]));
  return m;
}

// sum of |alpha_j * y_j| over the nonzero multipliers, rounded up.
double sum_abs_coef(const arma::vec& alpha, const arma::vec& y,
                    const std::vector<arma::uword>& nonzero, double gam) {
  double s = 0.0;
  for (const arma::uword j : nonzero) s += std::abs(alpha[j] * y[j]);
  return s * (1.0 + 2.0 * gam);
}

// f += ci * Ki + cj * Kj, entry by entry as (f + ci Ki) + cj Kj, and the
// largest |f| after it (NaN entries left out of the maximum). Two entries at a
// time where SSE2 is there (all of x86-64); the same operations either way.
inline double add_two_columns(double* f, const double* Ki, const double* Kj, double ci,
                              double cj, arma::uword n) {
  double top = 0.0;
  arma::uword l = 0;
#if defined(__SSE2__)
  const __m128d vi = _mm_set1_pd(ci), vj = _mm_set1_pd(cj);
  const __m128d sign = _mm_set1_pd(-0.0);
  __m128d vtop = _mm_setzero_pd();
  for (; l + 2 <= n; l += 2) {
    __m128d v = _mm_add_pd(_mm_loadu_pd(f + l), _mm_mul_pd(vi, _mm_loadu_pd(Ki + l)));
    v = _mm_add_pd(v, _mm_mul_pd(vj, _mm_loadu_pd(Kj + l)));
    _mm_storeu_pd(f + l, v);
    // maxpd returns its second operand when either is NaN
    vtop = _mm_max_pd(_mm_andnot_pd(sign, v), vtop);
  }
  double lanes[2];
  _mm_storeu_pd(lanes, vtop);
  top = std::max(lanes[0], lanes[1]);
#endif
  for (; l < n; ++l) {
    f[l] = (f[l] + ci * Ki[l]) + cj * Kj[l];
    top = std::max(top, std::abs(f[l]));
  }
  return top;
}

// An upper bound on how much |alpha_k * y_k| grew in one step, rounding of
// the products included; a NaN stays NaN.
inline double mass_growth(double a_old, double a_new, double yk) {
  const double p_old = std::abs(a_old * yk), p_new = std::abs(a_new * yk);
  const double g = (p_new - p_old) + 3.0 * unit_roundoff * (p_new + p_old);
  return g < 0.0 ? 0.0 : g;
}

// A cheaper first screen, for long runs of samples in one tight loop. For any
// s_k within `bound` of F_k, r_k = y_k * ((s_k + b) - y_k) as the trainer
// rounds it lies within m of t = y_k * ((F_k + b) - y_k) as rounded here:
// each takes three rounded operations, so |r_k - t| <= |y_k| (bound +
// 6.02 u (|F_k| + bound + |b| + |y_k|)); m doubles that slack and adds room
// for its own rounding and for the two tests. Sample k violates for no such
// s_k when [t - m, t + m] lies in [lo_k, hi_k], where lo_k = -tol if
// alpha_k < C_k (else -Inf) and hi_k = tol if alpha_k > 0 (else +Inf), the
// conditions of `violates` on r. NaN anywhere fails the test: those samples,
// and the ones near a limit, go to the full screen. Returns the first such
// sample at or after `from`, or n.
inline arma::uword next_suspect(const double* F, const double* y, const double* lo,
                                const double* hi, arma::uword from, arma::uword n, double b,
                                double bound) {
  const double c = 32.0 * unit_roundoff, ab = std::abs(b), wide = bound * (1.0 + c);
  for (arma::uword k = from; k < n; ++k) {
    const double yk = y[k], ay = std::abs(yk), f = F[k];
    const double t = yk * ((f + b) - yk);
    const double m = ay * (wide + c * (((std::abs(f) + bound) + ab) + ay)) + c * std::abs(t) +
                     1e-300;
    if (!(t - m >= lo[k] && t + m <= hi[k])) return k;
  }
  return n;
}

// Steps between full sums of |alpha_k * y_k|; in between the sum's bound
// only grows, by each step's mass_growth.
const int mass_refresh = 64;

// Simplified SMO over 0 <= alpha_i <= C[i]. With a per-row box the pair
// (i, j) moves along alpha_j - alpha_i = const (labels differ) or
// alpha_i + alpha_j = const (labels agree), so alpha_j is clipped to
// [max(0, a_j - a_i), min(C_j, (a_j + C_i) - a_i)] or
// [max(0, (a_i + a_j) - C_i), min(C_j, a_i + a_j)]; with every C_i = C these
// are the usual bounds, operation for operation.
// With `values`, also the decision value at every training row, read off the
// kernel matrix already in hand.
template <class Bound>
kovrane::smo_fit smo_train(const arma::mat& X, const arma::colvec& y, Bound C,
                     const std::string& kernel, double gamma, int degree, double coef0,
                     double tol, int max_passes, int max_iter, arma::vec* values = nullptr) {
  const arma::uword n = X.n_rows;
  const arma::mat K = kernel_matrix<size_first>(X, X, kernel, gamma, degree, coef0);
  // the diagonal apart: each examined pair reads two of its entries
  const arma::vec Kd = K.diag();
  arma::vec alpha(n, arma::fill::zeros);
  double b = 0.0;
  int passes = 0, sweeps = 0;

  std::vector<arma::uword> nonzero;
  const bool mirrored = mirrored_fill(X, X);
  const kernel_scan scan = scan_kernel(K, mirrored);
  const bool sparse_sums = scan.finite && y.is_finite();
  const std::vector<arma::uword>* terms = sparse_sums ? &nonzero : nullptr;

  // Screening needs finite sums, labels of the right length (a wrong length
  // must fail at the first exact sum) and a symmetric K, whose columns are
  // then also its rows.
  bool screen = sparse_sums && y.n_elem == n && n > 0 && max_passes > 0 && max_iter > 0 &&
                (mirrored || exactly_symmetric(K));
  arma::vec F;
  double max_k = 0.0, gam = 0.0, sum_c = 0.0, drift = 0.0, max_f = 0.0, bound = 0.0;
  double mass_exact = 0.0, mass_extra = 0.0;
  int mass_steps = 0;
  // the limits of r_k that next_suspect tests, kept in step with alpha
  std::vector<double> r_lo, r_hi;
  const auto set_limits = [&](arma::uword k) {
    r_lo[k] = alpha[k] < C[k] ? -tol : -HUGE_VAL;
    r_hi[k] = alpha[k] > 0.0 ? tol : HUGE_VAL;
  };
  if (screen) {
    r_lo.resize(n);
    r_hi.resize(n);
    for (arma::uword k = 0; k < n; ++k) set_limits(k);
    F.zeros(n);
    max_k = scan.max_abs;
    const double nu = static_cast<double>(n) * unit_roundoff;
    gam = nu / (1.0 - nu);  // the usual bound for a sum of n products
  }
  // |exact sum - F| <= drift + gam * sum_c * max_k; the slack covers the
  // rounding of the bound itself
  const auto update_bound = [&]() {
    bound = (drift + gam * sum_c * max_k) * (1.0 + 1e-6) + 1e-300 + KOVRANE_SMO_SCREEN_WIDEN;
  };
  update_bound();

  // Work since R was last asked about an interrupt: an exact decision value
  // costs its number of terms, an update of F two passes over n.
  double work = 0.0;
  const double dn = static_cast<double>(n);
  const auto sum_cost = [&]() { return sparse_sums ? double(nonzero.size()) : dn; };

  while (passes < max_passes && sweeps < max_iter) {
    int changed = 0;
    for (arma::uword i = 0; i < n; ++i) {
      if (screen) {
        // skip the samples that surely do not violate
        const arma::uword k = next_suspect(F.memptr(), y.memptr(), r_lo.data(), r_hi.data(), i,
                                           n, b, bound);
        tick(work, double(k - i));
        if (k == n) break;
        i = k;
      }
      tick(work, 1.0);
      const double yi = y[i];
      double Ei_lo = 0.0, Ei_hi = 0.0;
      int v = -1;
      if (screen) {
        error_bounds(F[i], bound, b, yi, Ei_lo, Ei_hi);
        v = violation(Ei_lo, Ei_hi, yi, alpha[i], C[i], tol);
      }
      bool Ei_exact = false;
      if (v < 0) {
        Ei_lo = Ei_hi = decision_value(alpha, y, K, b, i, terms) - yi;
        Ei_exact = true;
        work += sum_cost();
        v = violates(yi * Ei_lo, alpha[i], C[i], tol);
      }
      if (v == 0) continue;

      const arma::uword j = draw_partner(i, n);
      const double ai = alpha[i], aj = alpha[j];
      const double yj = y[j];

      const double Ci = C[i], Cj = C[j];
      double L, H;
      if (!pair_bounds(yi, yj, ai, aj, Ci, Cj, L, H)) continue;

      double Ej_lo = 0.0, Ej_hi = 0.0;
      if (screen) {
        error_bounds(F[j], bound, b, yj, Ej_lo, Ej_hi);
        if (small_for_any_eta(aj, Ei_lo - Ej_hi, Ei_hi - Ej_lo, yj, L, H)) continue;
      }

      const double Kij = K(i, j), Kii = Kd[i], Kjj = Kd[j];
      const double eta = (2.0 * Kij - Kii) - Kjj;
      if (eta >= 0.0) continue;

      if (screen) {
        // the step is monotone in E_i - E_j: its extremes come from the ends
        if (std::isfinite(Ei_lo - Ej_hi) && std::isfinite(Ei_hi - Ej_lo) &&
            step_too_small(clipped_step(aj, Ei_lo, Ej_hi, yj, eta, L, H), aj) &&
            step_too_small(clipped_step(aj, Ei_hi, Ej_lo, yj, eta, L, H), aj))
          continue;
      }
      double fi = 0.0, fj = 0.0;
      if (Ei_exact) {
        fj = decision_value(alpha, y, K, b, j, terms);
      } else {
        decision_values(alpha, y, K, b, i, j, terms, fi, fj);
        Ei_lo = fi - yi;
      }
      const double Ei = Ei_lo;
      const double Ej = fj - yj;
      work += 2.0 * sum_cost();

      const double new_aj = clipped_step(aj, Ei, Ej, yj, eta, L, H);
      if (step_too_small(new_aj, aj)) continue;
      alpha[j] = new_aj;
      alpha[i] = (yi * yj) * (aj - new_aj) + ai;

      b = pair_bias(b, Ei, Ej, ai, alpha[i], aj, new_aj, yi, yj, Ci, Cj, Kii, Kij, Kjj);

      if (sparse_sums) {
        track_nonzero(nonzero, alpha, i);
        track_nonzero(nonzero, alpha, j);
      }
      if (screen) {
        set_limits(i);
        set_limits(j);
        // F += K(:, i) * change of alpha_i * y_i + K(:, j) * change of alpha_j * y_j
        const double ci = alpha[i] * yi - ai * yi;
        const double cj = i == j ? 0.0 : new_aj * yj - aj * yj;
        const double* Ki = K.colptr(i);
        const double* Kj = K.colptr(j);
        double* f = F.memptr();
        work += 6.0 * dn;
        const double top = add_two_columns(f, Ki, Kj, ci, cj, n);
        // each entry: two rounded products and two rounded additions, through
        // partial sums no larger than the old and new maxima plus the changes
        const double moved = (std::abs(ci) + std::abs(cj)) * max_k;
        const double through = std::max(max_f, top) + moved * (1.0 + 4.0 * unit_roundoff);
        drift += unit_roundoff * ((2.0 + unit_roundoff) * moved +
                                  2.0 * (1.0 + 2.0 * unit_roundoff) * through) +
                 1e-300;
        max_f = top;
        if (++mass_steps >= mass_refresh || i == j) {
          mass_exact = sum_abs_coef(alpha, y, nonzero, gam);
          mass_extra = 0.0;
          mass_steps = 0;
        } else {
          mass_extra += mass_growth(ai, alpha[i], yi) + mass_growth(aj, new_aj, yj);
        }
        // the slack covers the rounding of the running sum of growths
        sum_c = (mass_exact + mass_extra) * (1.0 + 1e-9);
        // once the running error dominates, start again from a fresh product
        if (!(drift <= 8.0 * gam * sum_c * max_k + 1e-290)) {
          F.zeros();
          for (const arma::uword k : nonzero) {
            const double c = alpha[k] * y[k];
            const double* Kk = K.colptr(k);
            for (arma::uword l = 0; l < n; ++l) f[l] += c * Kk[l];
          }
          max_f = max_abs(F);
          drift = gam * sum_c * max_k;
          work += 2.0 * dn * double(nonzero.size());
        }
        update_bound();
        // overflowing multipliers: the exact sums alone from here on
        if (!std::isfinite(bound)) screen = false;
      }
      ++changed;
    }
    end_sweep(changed, passes, sweeps);
  }

  kovrane::smo_fit fit;
  const arma::uvec sv = arma::find(alpha > 1e-7);
  fit.support_indices = arma::conv_to<arma::vec>::from(sv) + 1.0;
  fit.support_vectors = X.rows(sv);
  fit.support_alpha = alpha.elem(sv);
  fit.support_y = y.elem(sv);
  const arma::vec& sv_alpha = fit.support_alpha;
  const arma::vec& sv_y = fit.support_y;
  if (values) {
    // the support vectors' columns added in index order: K(:, k) holds
    // k(x_i, x_k) for every row i
    values->zeros(n);
    double* v = values->memptr();
    for (arma::uword t = 0; t < sv.n_elem; ++t) {
      const double c = sv_alpha[t] * sv_y[t];
      const double* Kk = K.colptr(sv[t]);
      for (arma::uword l = 0; l < n; ++l) v[l] += c * Kk[l];
    }
    *values += b;
  }
  fit.alpha = std::move(alpha);
  fit.b = b;
  fit.iterations = sweeps;
  return fit;
}

}  // namespace

kovrane::smo_fit kovrane::smo(const arma::mat& X, const arma::colvec& y, double C,
                              const std::string& kernel, double gamma, int degree, double coef0,
                              double tol, int max_passes, int max_iter) {
  return smo_train(X, y, same_bound{C}, kernel, gamma, degree, coef0, tol, max_passes, max_iter);
}

// Case weights: the dual of min 1/2 |w|^2 + C sum_i s_i xi_i is the usual one
// with the box 0 <= alpha_i <= C s_i. s = 1 gives C * 1 = C, hence smo's
// bits and draws.
kovrane::smo_fit kovrane::smo_weighted(const arma::mat& X, const arma::colvec& y,
                                       const arma::colvec& s, double C,
                                       const std::string& kernel, double gamma, int degree,
                                       double coef0, double tol, int max_passes, int max_iter) {
  check_weights(s, X.n_rows, "s", "X");
  const arma::vec box = C * s;
  return smo_train(X, y, row_bounds{box.memptr()}, kernel, gamma, degree, coef0, tol, max_passes,
                   max_iter);
}

// As smo (s empty) or smo_weighted, and the values: the decision value of
// every training row. A two-class fit's fitted classes then need no second
// kernel of its rows against the support vectors.
kovrane::smo_fit kovrane::smo_values(const arma::mat& X, const arma::colvec& y,
                                     const arma::colvec& s, double C, const std::string& kernel,
                                     double gamma, int degree, double coef0, double tol,
                                     int max_passes, int max_iter) {
  arma::vec values;
  smo_fit fit;
  if (s.n_elem == 0) {
    fit = smo_train(X, y, same_bound{C}, kernel, gamma, degree, coef0, tol, max_passes, max_iter,
                    &values);
  } else {
    check_weights(s, X.n_rows, "s", "X");
    const arma::vec box = C * s;
    fit = smo_train(X, y, row_bounds{box.memptr()}, kernel, gamma, degree, coef0, tol,
                    max_passes, max_iter, &values);
  }
  fit.values = std::move(values);
  return fit;
}
