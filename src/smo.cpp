// Kernel matrices for R, and the soft-margin SVM trained by simplified SMO.
// This file's kernel_matrix sizes its result before it looks at the kernel name.
#define KOVRANE_KERNEL_SIZE_FIRST
#include "kernel.h"

#include <Rmath.h>

#include <algorithm>
#include <vector>

// Computed straight into the R matrix that is returned: no second n x m
// buffer and no copy on the way out.
Rcpp::NumericMatrix kernel_matrix_cpp(const arma::mat& X, const arma::mat& Y,
                                      const std::string& kernel, double gamma, int degree,
                                      double coef0) {
  const kernel_type type = kernel_prepare<true>(X.n_rows, Y.n_rows, kernel);
  Rcpp::NumericMatrix out = Rcpp::no_init(X.n_rows, Y.n_rows);
  arma::mat K(out.begin(), X.n_rows, Y.n_rows, false, true);
  kernel_fill(K, X, Y, type, gamma, degree, coef0);
  return out;
}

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

}  // namespace

Rcpp::List smo_cpp(const arma::mat& X, const arma::colvec& y, double C,
                   const std::string& kernel, double gamma, int degree, double coef0,
                   double tol, int max_passes, int max_iter) {
  const arma::uword n = X.n_rows;
  const arma::mat K = kernel_matrix(X, X, kernel, gamma, degree, coef0);
  arma::vec alpha(n, arma::fill::zeros);
  double b = 0.0;
  int passes = 0, sweeps = 0;

  std::vector<arma::uword> nonzero;
  const bool sparse_sums = K.is_finite() && y.is_finite();
  const std::vector<arma::uword>* terms = sparse_sums ? &nonzero : nullptr;

  while (passes < max_passes && sweeps < max_iter) {
    int changed = 0;
    for (arma::uword i = 0; i < n; ++i) {
      const double Ei = decision_value(alpha, y, K, b, i, terms) - y[i];
      const double ri = y[i] * Ei;
      if (!((ri < -tol && alpha[i] < C) || (ri > tol && alpha[i] > 0.0))) continue;

      // One draw per examined sample; j is uniform over the indices other than i.
      arma::uword j = i;
      if (n > 1) {
        const double u = Rf_runif(0.0, static_cast<double>(n) - 1.0);
        // R's generators stay below the upper bound; the clamp only guards the index.
        j = std::min(static_cast<arma::uword>(std::floor(u)), n - 2);
        if (j >= i) ++j;
      }
      const double Ej = decision_value(alpha, y, K, b, j, terms) - y[j];
      const double ai = alpha[i], aj = alpha[j];
      const double yi = y[i], yj = y[j];

      double L, H;
      if (yi != yj) {
        L = std::max(0.0, aj - ai);
        H = std::min(C, (aj + C) - ai);
      } else {
        L = std::max(0.0, (ai + aj) - C);
        H = std::min(C, ai + aj);
      }
      if (std::abs(L - H) < 1e-12) continue;

      const double Kij = K(i, j), Kii = K(i, i), Kjj = K(j, j);
      const double eta = (2.0 * Kij - Kii) - Kjj;
      if (eta >= 0.0) continue;

      const double new_aj = std::max(L, std::min(H, aj - ((Ei - Ej) * yj) / eta));
      if (std::abs(new_aj - aj) < 1e-5) continue;
      alpha[j] = new_aj;
      alpha[i] = (yi * yj) * (aj - new_aj) + ai;

      const double di = (alpha[i] - ai) * yi;
      const double dj = (new_aj - aj) * yj;
      const double b1 = ((b - Ei) - Kii * di) - dj * Kij;
      const double b2 = ((b - Ej) - di * Kij) - dj * Kjj;
      if (0.0 < alpha[i] && alpha[i] < C)
        b = b1;
      else if (0.0 < new_aj && new_aj < C)
        b = b2;
      else
        b = (b1 + b2) * 0.5;

      if (sparse_sums) {
        track_nonzero(nonzero, alpha, i);
        track_nonzero(nonzero, alpha, j);
      }
      ++changed;
    }
    if (changed == 0)
      ++passes;
    else
      passes = 0;
    ++sweeps;
  }

  const arma::uvec sv = arma::find(alpha > 1e-7);
  const arma::vec sv_index = arma::conv_to<arma::vec>::from(sv) + 1.0;
  const arma::mat sv_rows = X.rows(sv);
  const arma::vec sv_alpha = alpha.elem(sv);
  const arma::vec sv_y = y.elem(sv);
  return Rcpp::List::create(
      Rcpp::Named("alpha") = alpha, Rcpp::Named("b") = b,
      Rcpp::Named("support_indices") = sv_index, Rcpp::Named("support_vectors") = sv_rows,
      Rcpp::Named("support_alpha") = sv_alpha, Rcpp::Named("support_y") = sv_y,
      Rcpp::Named("iterations") = sweeps);
}
