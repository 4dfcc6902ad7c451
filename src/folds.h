// Held-out scores of a twin binary problem for its probability sigmoid.
// Both twins need of their rows the Gram matrices of each side, which add
// over rows: each fold's Grams are formed once, and the model without fold f
// starts from the whole Grams less fold f's. The features F = [K 1] (or
// [X 1]) of every row come from R; the family's trainer gives the planes.
#ifndef KOVRANE_FOLDS_H
#define KOVRANE_FOLDS_H

#include "blas_threads.h"
#include "interrupt.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// the size of a fold problem's largest products: rows x features^2
inline double fold_work(const arma::mat& F) {
  return double(F.n_rows) * double(F.n_cols) * double(F.n_cols);
}

// first: 1 for the first class's rows, 0 for the other's; folds: 1..k;
// r: row weights (empty: all 1). KS: the basis Gram for kernel norms, empty
// for the linear form. Unweighted kernel features may come as K alone (as
// many columns as KS): the ones column is then added here, which spares
// the caller a copy of K. planes(Pa, Pb, a, b, Fp, ia, ib) returns the two
// augmented planes (N x 2) of the model trained on rows a (first class) and
// b, whose weighted Grams without the ridge are Pa and Pb; the rows' features
// (with the ones column) are rows ia and ib of Fp, scaled by the roots of
// their weights when there are weights. Returns, for every row,
// d2 - d1 from the model without its fold; a fold whose training part lacks
// a class of positive weight scores its rows as the other class (+1 or -1),
// and a non-finite score is 0.
//
// When every fold model has fewer rows than features (a basis of all or most
// of the pair's rows), the planes come cheaper from the rows' side: dual(Fp,
// K, ia, ib, a, b), given the rows Fp in fold order, their Gram K = Fp Fp',
// the positions ia, ib of the fold model's rows in Fp and the rows a, b
// themselves (training order),
// returns the same two planes from systems of the rows' order, or an empty
// matrix when it cannot (planes() then solves the fold). It is taken,
// unweighted, where prefer_rows(ma, mb, N) holds of the most rows of each
// side in a fold model and the N features.
//
// whole_a, whole_b, when given, receive the Grams of all the rows of each
// side (as the fold Grams sum to them), from which the model of all the rows
// is solved without forming them again.
template <class Planes, class Dual, class Prefer>
arma::vec twin_fold_scores(const arma::mat& F, const arma::vec& first, const arma::vec& folds,
                           const arma::vec& r, const arma::mat& KS, Planes planes, Dual dual,
                           Prefer prefer_rows, arma::mat* whole_a = nullptr,
                           arma::mat* whole_b = nullptr) {
  const bool add_ones = !KS.is_empty() && r.is_empty() && KS.n_rows == KS.n_cols &&
                        F.n_cols == KS.n_cols;
  const arma::uword n = F.n_rows, N = F.n_cols + (add_ones ? 1 : 0);
  if (first.n_elem != n || folds.n_elem != n || (!r.is_empty() && r.n_elem != n))
    throw kovrane::error(kovrane::error_kind::fold_layout,
                         "the rows, their classes, folds and weights differ in length.");
  if (N == 0 || (!KS.is_empty() && (KS.n_rows != N - 1 || KS.n_cols != N - 1)))
    throw kovrane::error(kovrane::error_kind::basis_gram,
                         "the basis Gram does not match the features.");
  arma::uword k = 0;
  for (arma::uword i = 0; i < n; ++i) {
    if (!(folds[i] >= 1 && folds[i] <= double(n)))
      throw kovrane::error(kovrane::error_kind::fold_numbers,
                           "folds must be numbered from 1 to the number of rows.");
    k = std::max(k, arma::uword(folds[i]));
  }
  // The rows once in the order first class fold by fold, then second class
  // fold by fold (training order within a block), each scaled by the root of
  // its weight: every fold side is then a block of rows that the Grams and
  // the scores read in place.
  std::vector<arma::uword> count_a(k, 0), count_b(k, 0);
  for (arma::uword i = 0; i < n; ++i)
    ++(first[i] != 0 ? count_a : count_b)[arma::uword(folds[i]) - 1];
  std::vector<arma::uword> start_a(k), start_b(k);
  arma::uword at = 0;
  for (arma::uword f = 0; f < k; ++f) start_a[f] = at, at += count_a[f];
  for (arma::uword f = 0; f < k; ++f) start_b[f] = at, at += count_b[f];
  arma::uvec order(n);
  {
    std::vector<arma::uword> next_a(start_a), next_b(start_b);
    for (arma::uword i = 0; i < n; ++i) {
      const arma::uword f = arma::uword(folds[i]) - 1;
      order[first[i] != 0 ? next_a[f]++ : next_b[f]++] = i;
    }
  }
  arma::mat Fp;
  if (add_ones) {
    Fp.set_size(n, N);
    for (arma::uword j = 0; j + 1 < N; ++j) {
      const double* src = F.colptr(j);
      double* dst = Fp.colptr(j);
      for (arma::uword t = 0; t < n; ++t) dst[t] = src[order[t]];
    }
    Fp.col(N - 1).ones();
  } else {
    Fp = F.rows(order);
  }
  if (!r.is_empty()) Fp.each_col() %= arma::sqrt(r.elem(order));
  double work = 0.0;
  // the Gram of rows [s, s + len) of Fp: one rank-k update read in place
  const auto gram_of = [&](arma::uword s, arma::uword len) {
    arma::mat C(N, N, arma::fill::zeros);
    if (len > 0) {
      const arma::blas_int bN = arma::blas_int(N), bk = arma::blas_int(len),
                           ld = arma::blas_int(n);
      const double one = 1.0, zero = 0.0;
      arma::blas::syrk<double>("U", "T", &bN, &bk, &one, Fp.memptr() + s, &ld, &zero,
                               C.memptr(), &bN);
      C = arma::symmatu(C);
    }
    tick(work, double(len) * double(N) * double(N));
    return C;
  };
  // the most rows of either side in a fold model
  arma::uword total_a = 0, least_a = n, least_b = n;
  for (arma::uword f = 0; f < k; ++f) {
    total_a += count_a[f];
    least_a = std::min(least_a, count_a[f]);
    least_b = std::min(least_b, count_b[f]);
  }
  const bool by_rows = r.is_empty() && prefer_rows(total_a - least_a, n - total_a - least_b, N);
  std::vector<arma::mat> Ga(k), Gb(k);
  arma::mat Ta, Tb, K;  // the sides' whole Grams, or the rows' Gram
  // each row's place in Fp
  std::vector<arma::uword> pos(n);
  for (arma::uword t = 0; t < n; ++t) pos[order[t]] = t;
  if (by_rows) {
    // the rows' Gram, whole: each fold model reads its block of it
    K.set_size(n, n);
    const arma::blas_int bn = arma::blas_int(n), bN = arma::blas_int(N);
    const double one = 1.0, zero = 0.0;
    arma::blas::syrk<double>("U", "N", &bn, &bN, &one, Fp.memptr(), &bn, &zero, K.memptr(),
                             &bn);
    K = arma::symmatu(K);
    tick(work, double(n) * double(n) * double(N));
  } else {
    Ta.zeros(N, N);
    Tb.zeros(N, N);
    for (arma::uword f = 0; f < k; ++f) {
      Ga[f] = gram_of(start_a[f], count_a[f]);
      Gb[f] = gram_of(start_b[f], count_b[f]);
      Ta += Ga[f];
      Tb += Gb[f];
    }
  }
  // a fold model's Grams from the rows outside fold f (the fallback of the
  // rows' form)
  const auto side_without = [&](const std::vector<arma::uword>& start,
                                const std::vector<arma::uword>& count, arma::uword f) {
    arma::mat S(N, N, arma::fill::zeros);
    for (arma::uword g = 0; g < k; ++g)
      if (g != f) S += gram_of(start[g], count[g]);
    return S;
  };
  const auto weighed = [&](const arma::uvec& rows) {
    if (r.is_empty()) return rows.n_elem > 0;
    for (const arma::uword i : rows)
      if (r[i] > 0) return true;
    return false;
  };
  const auto norm = [&](const arma::vec& z) {
    const arma::vec w = z.head(N - 1);
    const double q = KS.is_empty() ? arma::dot(w, w) : arma::as_scalar(w.t() * KS * w);
    return floored_norm(q);
  };
  arma::vec scores(n, arma::fill::zeros);
  // d2 - d1 of the unscaled rows [s, s + len) of Fp
  const auto score_block = [&](arma::uword s, arma::uword len, const arma::mat& Z, double n1,
                               double n2) {
    if (len == 0) return;
    const arma::mat v = r.is_empty() ? arma::mat(Fp.rows(s, s + len - 1) * Z)
                                     : arma::mat(F.rows(order.subvec(s, s + len - 1)) * Z);
    for (arma::uword t = 0; t < len; ++t)
      scores[order[s + t]] = std::abs(v(t, 1)) / n2 - std::abs(v(t, 0)) / n1;
    tick(work, double(len) * double(N) * 2.0);
  };
  std::vector<arma::uword> ta, tb;
  arma::mat Pa, Pb;
  for (arma::uword f = 0; f < k; ++f) {
    if (count_a[f] + count_b[f] == 0) continue;
    // the fold model's rows, in training order
    ta.clear();
    tb.clear();
    for (arma::uword i = 0; i < n; ++i)
      if (arma::uword(folds[i]) - 1 != f) (first[i] != 0 ? ta : tb).push_back(i);
    const arma::uvec a = arma::conv_to<arma::uvec>::from(ta);
    const arma::uvec b = arma::conv_to<arma::uvec>::from(tb);
    const bool has_a = weighed(a), has_b = weighed(b);
    if (!has_a || !has_b) {
      const double side = has_a ? 1.0 : -1.0;
      for (arma::uword t = 0; t < count_a[f]; ++t) scores[order[start_a[f] + t]] = side;
      for (arma::uword t = 0; t < count_b[f]; ++t) scores[order[start_b[f] + t]] = side;
      continue;
    }
    arma::uvec ia(a.n_elem), ib(b.n_elem);
    for (arma::uword t = 0; t < a.n_elem; ++t) ia[t] = pos[a[t]];
    for (arma::uword t = 0; t < b.n_elem; ++t) ib[t] = pos[b[t]];
    arma::mat Z;
    if (by_rows) {
      Z = dual(Fp, K, ia, ib, a, b);
      if (Z.is_empty())
        Z = planes(side_without(start_a, count_a, f), side_without(start_b, count_b, f), a, b,
                   Fp, ia, ib);
    } else {
      // the fold model's Grams, in the same two buffers for every fold
      Pa = Ta;
      Pa -= Ga[f];
      Pb = Tb;
      Pb -= Gb[f];
      Z = planes(Pa, Pb, a, b, Fp, ia, ib);
    }
    const double n1 = norm(Z.col(0)), n2 = norm(Z.col(1));
    score_block(start_a[f], count_a[f], Z, n1, n2);
    score_block(start_b[f], count_b[f], Z, n1, n2);
  }
  for (arma::uword i = 0; i < n; ++i)
    if (!std::isfinite(scores[i])) scores[i] = 0.0;
  if (whole_a && whole_b) {
    if (by_rows) {
      // the rows of each side are one block of Fp
      *whole_a = gram_of(0, total_a);
      *whole_b = gram_of(total_a, n - total_a);
    } else {
      *whole_a = Ta;
      *whole_b = Tb;
    }
  }
  return scores;
}

}  // namespace

#endif
