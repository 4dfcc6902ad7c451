// The steps of simplified SMO shared by its trainers (the classifier and the
// epsilon-SVR): over multipliers 0 <= a_k <= C_k with signs y_k = +-1, the
// constraint sum_k y_k a_k = const, and errors E_k = f_k - t_k (t_k the
// label, or the tube's edge for a regression). Each examined sample that
// breaks its KKT condition draws one partner uniformly from the host's
// random stream and moves the pair along the constraint. Everything here has
// internal linkage.
#ifndef KOVRANE_SMO_H
#define KOVRANE_SMO_H

#include "common.h"
#include "host.h"

#include <algorithm>
#include <cmath>

namespace {

// Sample k breaks its KKT condition, r = y_k E_k.
inline bool violates(double r, double a, double C, double tol) {
  return (r < -tol && a < C) || (r > tol && a > 0.0);
}

// One draw per examined sample i of m: the partner, uniform over the indices
// other than i (i itself when m is 1).
inline arma::uword draw_partner(arma::uword i, arma::uword m) {
  arma::uword j = i;
  if (m > 1) {
    const double u = kovrane::host::uniform(0.0, static_cast<double>(m) - 1.0);
    // R's generators stay below the upper bound; the clamp only guards the index.
    j = std::min(static_cast<arma::uword>(std::floor(u)), m - 2);
    if (j >= i) ++j;
  }
  return j;
}

// The pair (i, j) moves along a_j - a_i = const (signs differ) or
// a_i + a_j = const (signs agree), so a_j is clipped to
// [max(0, a_j - a_i), min(C_j, (a_j + C_i) - a_i)] or
// [max(0, (a_i + a_j) - C_i), min(C_j, a_i + a_j)]. False when that
// interval is empty or a point.
inline bool pair_bounds(double yi, double yj, double ai, double aj, double Ci, double Cj,
                        double& L, double& H) {
  if (yi != yj) {
    L = std::max(0.0, aj - ai);
    H = std::min(Cj, (aj + Ci) - ai);
  } else {
    L = std::max(0.0, (ai + aj) - Ci);
    H = std::min(Cj, ai + aj);
  }
  return !(std::abs(L - H) < 1e-12);
}

inline double clipped_step(double aj, double Ei, double Ej, double yj, double eta, double L,
                           double H) {
  return std::max(L, std::min(H, aj - ((Ei - Ej) * yj) / eta));
}

inline bool step_too_small(double new_aj, double aj) { return std::abs(new_aj - aj) < 1e-5; }

// The offset after the pair moved from (ai, aj) to (ni, nj): the one that
// puts a free multiplier's sample on its margin (E = 0), i's first, else the
// mean of the two.
inline double pair_bias(double b, double Ei, double Ej, double ai, double ni, double aj,
                        double nj, double yi, double yj, double Ci, double Cj, double Kii,
                        double Kij, double Kjj) {
  const double di = (ni - ai) * yi;
  const double dj = (nj - aj) * yj;
  const double b1 = ((b - Ei) - Kii * di) - dj * Kij;
  const double b2 = ((b - Ej) - di * Kij) - dj * Kjj;
  if (0.0 < ni && ni < Ci) return b1;
  if (0.0 < nj && nj < Cj) return b2;
  return (b1 + b2) * 0.5;
}

// A sweep over the samples ends: passes counts the sweeps in a row that
// changed nothing (the trainers stop at max_passes of them, or at max_iter
// sweeps).
inline void end_sweep(int changed, int& passes, int& sweeps) {
  if (changed == 0)
    ++passes;
  else
    passes = 0;
  ++sweeps;
}

}  // namespace

#endif
