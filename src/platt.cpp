// Platt's sigmoid P(positive | f) = 1 / (1 + exp(A f + B)) by Newton's
// method with a backtracking line search; R's platt_fit() checks the
// arguments and documents the method. Each sum runs over the rows in order
// in a long double, as R's sum() does, so the steps are those R would take.
#include "core.h"

#include <cmath>

namespace {

// 1 / (1 + exp(-x)), operation for operation as R's plogis(x) gives it: a
// NaN comes back as R returns it (x + location + scale), and the infinities
// give 1 / (1 + 0) = 1 and 1 / (1 + Inf) = 0, R's bounds.
inline double logistic(double x) {
  if (std::isnan(x)) return x + 0.0 + 1.0;
  return 1 / (1 + std::exp(-x));
}

}  // namespace

// positive: 1 for the first class; v: row weights, empty for all 1.
// Returns c(A, B, converged).
kovrane::platt_fit kovrane::platt(const arma::vec& f, const arma::vec& positive,
                                  const arma::vec& v, int max_iter) {
  const arma::uword n = f.n_elem;
  if (positive.n_elem != n || (!v.is_empty() && v.n_elem != n))
    throw error(error_kind::platt_lengths,
                "the decision values, labels and weights differ in length.");
  const bool weighed = !v.is_empty();
  const auto weight = [&](arma::uword i) { return weighed ? v[i] : 1.0; };
  long double pos_sum = 0.0L, neg_sum = 0.0L;
  arma::uword pos_count = 0;
  for (arma::uword i = 0; i < n; ++i) {
    if (positive[i] != 0) {
      ++pos_count;
      if (weighed) pos_sum += v[i];
    } else if (weighed) {
      neg_sum += v[i];
    }
  }
  const double n_pos = weighed ? double(pos_sum) : double(pos_count);
  const double n_neg = weighed ? double(neg_sum) : double(n - pos_count);
  const double hi = (n_pos + 1) / (n_pos + 2), lo = 1 / (n_neg + 2);
  const auto target = [&](arma::uword i) { return positive[i] != 0 ? hi : lo; };
  // cross-entropy against the targets, split on the sign of z so that exp
  // never overflows
  const auto objective = [&](double a, double b) {
    long double s = 0.0L;
    for (arma::uword i = 0; i < n; ++i) {
      const double z = a * f[i] + b;
      const double term = (target(i) - (z < 0 ? 1.0 : 0.0)) * z + std::log1p(std::exp(-std::abs(z)));
      s += weighed ? v[i] * term : term;
    }
    return double(s);
  };
  const double ridge = 1e-12;  // keeps the Hessian invertible when all f are equal
  double a = 0.0, b = std::log((n_neg + 1) / (n_pos + 1));
  double value = objective(a, b);
  bool converged = false;
  for (int iter = 0; iter <= max_iter; ++iter) {
    long double s11 = 0.0L, s22 = 0.0L, s21 = 0.0L, s1 = 0.0L, s2 = 0.0L;
    for (arma::uword i = 0; i < n; ++i) {
      const double z = a * f[i] + b;
      const double p = logistic(-z);
      const double w = weight(i) * p * logistic(z);
      s11 += f[i] * (f[i] * w);
      s22 += w;
      s21 += f[i] * w;
      const double d = weight(i) * (target(i) - p);
      s1 += f[i] * d;
      s2 += d;
    }
    const double h11 = double(s11) + ridge, h22 = double(s22) + ridge, h21 = double(s21);
    const double g1 = double(s1), g2 = double(s2);
    if (std::abs(g1) < 1e-5 && std::abs(g2) < 1e-5) {
      converged = true;
      break;
    }
    if (iter == max_iter) break;
    const double det = h11 * h22 - h21 * h21;
    const double da = -(h22 * g1 - h21 * g2) / det;
    const double db = -(h11 * g2 - h21 * g1) / det;
    // decision values near the root of the largest double overflow the
    // Hessian: keep what we have
    if (!std::isfinite(da) || !std::isfinite(db)) break;
    const double slope = g1 * da + g2 * db;
    double step = 1.0, new_a = a, new_b = b, new_value = value;
    while (step >= 1e-10) {
      new_a = a + step * da;
      new_b = b + step * db;
      new_value = objective(new_a, new_b);
      if (new_value < value + 1e-4 * step * slope) break;
      step /= 2;
    }
    if (step < 1e-10) break;  // no step lowers the objective
    a = new_a;
    b = new_b;
    value = new_value;
  }
  platt_fit fit;
  fit.a = a;
  fit.b = b;
  fit.converged = converged;
  return fit;
}
