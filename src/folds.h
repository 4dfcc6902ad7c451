// Held-out scores of a twin binary problem for its probability sigmoid.
// Both twins need of their rows the Gram matrices of each side, which add
// over rows: each fold's Grams are formed once, and the model without fold f
// starts from the whole Grams less fold f's. The features F = [K 1] (or
// [X 1]) of every row come from R; the family's trainer gives the planes.
#ifndef KOVRANE_FOLDS_H
#define KOVRANE_FOLDS_H

#include "interrupt.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Rows by fold and side: in training order, as R's which() lists them.
struct fold_rows {
  arma::uvec a, b;
};

// first: 1 for the first class's rows, 0 for the other's; folds: 1..k;
// r: row weights (empty: all 1). KS: the basis Gram for kernel norms, empty
// for the linear form. planes(Pa, Pb, a, b) returns the two augmented planes
// (N x 2) of the model trained on rows a (first class) and b, whose
// weighted Grams without the ridge are Pa and Pb. Returns, for every row,
// d2 - d1 from the model without its fold; a fold whose training part lacks
// a class of positive weight scores its rows as the other class (+1 or -1),
// and a non-finite score is 0.
template <class Planes>
arma::vec twin_fold_scores(const arma::mat& F, const arma::vec& first, const arma::vec& folds,
                           const arma::vec& r, const arma::mat& KS, Planes planes) {
  const arma::uword n = F.n_rows, N = F.n_cols;
  if (first.n_elem != n || folds.n_elem != n || (!r.is_empty() && r.n_elem != n))
    Rcpp::stop("the rows, their classes, folds and weights differ in length.");
  if (N == 0 || (!KS.is_empty() && (KS.n_rows != N - 1 || KS.n_cols != N - 1)))
    Rcpp::stop("the basis Gram does not match the features.");
  arma::uword k = 0;
  for (arma::uword i = 0; i < n; ++i) {
    if (!(folds[i] >= 1 && folds[i] <= double(n)))
      Rcpp::stop("folds must be numbered from 1 to the number of rows.");
    k = std::max(k, arma::uword(folds[i]));
  }
  std::vector<fold_rows> rows(k);
  {
    std::vector<std::vector<arma::uword>> a(k), b(k);
    for (arma::uword i = 0; i < n; ++i)
      (first[i] != 0 ? a : b)[arma::uword(folds[i]) - 1].push_back(i);
    for (arma::uword f = 0; f < k; ++f) {
      rows[f].a = arma::conv_to<arma::uvec>::from(a[f]);
      rows[f].b = arma::conv_to<arma::uvec>::from(b[f]);
    }
  }
  const arma::vec root = r.is_empty() ? arma::vec() : arma::vec(arma::sqrt(r));
  double work = 0.0;
  // the Gram of rows `at`, each scaled by the root of its weight
  const auto gram_of = [&](const arma::uvec& at) {
    arma::mat W = F.rows(at);
    if (!root.is_empty()) W.each_col() %= root.elem(at);
    tick(work, double(at.n_elem) * double(N) * double(N));
    return arma::mat(W.t() * W);
  };
  std::vector<arma::mat> Ga(k), Gb(k);
  arma::mat Ta(N, N, arma::fill::zeros), Tb(N, N, arma::fill::zeros);
  for (arma::uword f = 0; f < k; ++f) {
    Ga[f] = gram_of(rows[f].a);
    Gb[f] = gram_of(rows[f].b);
    Ta += Ga[f];
    Tb += Gb[f];
  }
  const auto weighed = [&](const arma::uvec& at) {
    if (r.is_empty()) return at.n_elem > 0;
    for (const arma::uword i : at)
      if (r[i] > 0) return true;
    return false;
  };
  const auto norm = [&](const arma::vec& z) {
    const arma::vec w = z.head(N - 1);
    const double q = KS.is_empty() ? arma::dot(w, w) : arma::as_scalar(w.t() * KS * w);
    return std::sqrt(std::max(q, 1e-30));
  };
  arma::vec scores(n, arma::fill::zeros);
  for (arma::uword f = 0; f < k; ++f) {
    const arma::uvec test = arma::join_cols(rows[f].a, rows[f].b);
    if (test.is_empty()) continue;
    std::vector<arma::uword> ta, tb;
    for (arma::uword g = 0; g < k; ++g) {
      if (g == f) continue;
      ta.insert(ta.end(), rows[g].a.begin(), rows[g].a.end());
      tb.insert(tb.end(), rows[g].b.begin(), rows[g].b.end());
    }
    std::sort(ta.begin(), ta.end());
    std::sort(tb.begin(), tb.end());
    const arma::uvec a = arma::conv_to<arma::uvec>::from(ta);
    const arma::uvec b = arma::conv_to<arma::uvec>::from(tb);
    const bool has_a = weighed(a), has_b = weighed(b);
    if (!has_a || !has_b) {
      scores.elem(test).fill(has_a ? 1.0 : -1.0);
      continue;
    }
    const arma::mat Z = planes(arma::mat(Ta - Ga[f]), arma::mat(Tb - Gb[f]), a, b);
    const double n1 = norm(Z.col(0)), n2 = norm(Z.col(1));
    const arma::mat v = F.rows(test) * Z;
    for (arma::uword t = 0; t < test.n_elem; ++t)
      scores[test[t]] = std::abs(v(t, 1)) / n2 - std::abs(v(t, 0)) / n1;
    tick(work, double(test.n_elem) * double(N) * 2.0);
  }
  for (arma::uword i = 0; i < n; ++i)
    if (!std::isfinite(scores[i])) scores[i] = 0.0;
  return scores;
}

}  // namespace

#endif
