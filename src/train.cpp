// Twin classification. A job reaches one of three forms:
// the wide linear form (more columns than rows) in the coordinates of an
// orthonormal basis of the rows' span; pairs over per-pair bases (each pair
// reads its classes' basis rows only); and the pairs over the columns or a
// shared basis, trained from per-class work (twin_pairs). A binary fit is
// the one pair of two classes, and unit weights are no weights, so every
// twin model goes through the same code.
#include "common.h"
#include "core.h"
#include "interrupt.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// A view of m's memory (m outlives it), for a job that reads m unchanged.
arma::mat view_of(const arma::mat& m) {
  return arma::mat(const_cast<double*>(m.memptr()), m.n_rows, m.n_cols, false, true);
}

// A job's rows of class l among its case weights (held class after class).
std::vector<arma::uword> class_starts(const kovrane::twin_job& job) {
  std::vector<arma::uword> r0(job.classes.size() + 1, 0);
  for (arma::uword l = 0; l < job.classes.size(); ++l)
    r0[l + 1] = r0[l] + job.classes[l].n_rows;
  return r0;
}

kovrane::twin_trained classify(const kovrane::twin_job& job);

// More columns than rows: the normals that the penalties and the ridge
// choose lie in the span of the training rows (a component orthogonal to
// every row changes no term but the ridge, which it only increases). So the
// job is solved in the coordinates of an orthonormal basis V of that span,
// n columns instead of p, and its normals are V v: the same planes from
// n x n systems, in memory independent of p^2. Their norms and values at the
// rows are those of v.
kovrane::twin_trained wide(const kovrane::twin_job& job) {
  arma::uword n = 0;
  for (const arma::mat& c : job.classes) n += c.n_rows;
  const arma::uword p = job.classes[0].n_cols;
  arma::mat Xt(p, n);
  arma::uword at = 0;
  for (const arma::mat& c : job.classes) {
    if (c.n_rows) Xt.cols(at, at + c.n_rows - 1) = c.t();
    at += c.n_rows;
  }
  arma::mat V, R;
  if (!arma::qr_econ(V, R, Xt)) throw std::runtime_error("qr(): decomposition failed");
  Xt.reset();
  R.reset();
  kovrane::twin_job sub;
  sub.params = job.params;
  sub.classes.reserve(job.classes.size());
  for (const arma::mat& c : job.classes) sub.classes.push_back(c * V);
  sub.s = job.s;
  sub.omega = job.omega;
  sub.first = job.first;
  sub.second = job.second;
  sub.counts = job.counts;
  sub.values = job.values;
  // its probability folds, if any, are left to the caller's own path
  kovrane::twin_trained out = classify(sub);
  for (kovrane::twin_fit& f : out.pairs) {
    f.v1 = V * f.v1;
    f.v2 = V * f.v2;
  }
  return out;
}

// Pairs over per-pair bases: each pair is a job of its own classes and
// their basis rows. Unweighted least squares one-vs-one shares each class's
// kernel work across its pairs (lstsvm_ovo).
kovrane::twin_trained per_pair_bases(const kovrane::twin_job& job) {
  const arma::uword k = job.classes.size();
  if (job.basis_counts.n_elem != k) pair_layout_error();
  std::vector<arma::uword> b0(k + 1, 0);
  for (arma::uword l = 0; l < k; ++l) {
    const double c = job.basis_counts[l];
    if (!(c >= 0 && c == std::floor(c))) pair_layout_error();
    b0[l + 1] = b0[l] + arma::uword(c);
  }
  if (b0[k] != job.basis.n_rows) pair_layout_error();
  const std::vector<arma::uword> r0 = class_starts(job);
  if (job.s.n_elem != r0[k] || job.omega.n_elem != k) pair_layout_error();
  bool unweighted = true;
  for (const double v : job.s) unweighted = unweighted && v == 1.0;
  for (const double v : job.omega) unweighted = unweighted && v == 1.0;
  // one-vs-one: every pair of classes once, in the order of combn(k, 2)
  bool ovo = k > 2 && job.counts.n_elem == k * (k - 1) / 2 &&
             job.first.n_elem == job.counts.n_elem && job.second.n_elem == job.counts.n_elem;
  for (arma::uword a = 0, i = 0; ovo && a + 1 < k; ++a)
    for (arma::uword b = a + 1; ovo && b < k; ++b, ++i)
      ovo = job.counts[i] == 1.0 && job.first[i] == double(a + 1) &&
            job.second[i] == double(b + 1);
  kovrane::twin_trained out;
  if (ovo && unweighted && job.params.method == "ls") {
    out.pairs = kovrane::lstsvm_ovo(job.classes, job.basis, job.basis_counts, job.params);
    return out;
  }
  if (job.first.n_elem != job.counts.n_elem) pair_layout_error();
  // each pair's probability folds, handed to its own job (twin_pairs checks them)
  const bool folded =
      !job.fold_counts.is_empty() || !job.fold_at.is_empty() || !job.fold_ids.is_empty();
  std::vector<arma::uword> f0(job.first.n_elem + 1, 0);
  if (folded) {
    if (job.fold_counts.n_elem != job.first.n_elem) fold_layout_error();
    for (arma::uword i = 0; i < job.first.n_elem; ++i) {
      const double c = job.fold_counts[i];
      if (!(c >= 0 && c == std::floor(c) && c <= double(job.fold_at.n_elem))) fold_layout_error();
      f0[i + 1] = f0[i] + arma::uword(c);
    }
    if (f0.back() != job.fold_at.n_elem || f0.back() != job.fold_ids.n_elem) fold_layout_error();
    out.scores.resize(job.first.n_elem);
  }
  arma::uword at = 0;
  for (arma::uword i = 0; i < job.first.n_elem; ++i) {
    const double m = job.counts[i];
    if (!(m >= 1 && m == std::floor(m) && m <= double(job.second.n_elem - at)))
      pair_layout_error();
    const auto number = [k](double v) {
      if (!(v >= 1 && v <= double(k) && v == std::floor(v))) pair_layout_error();
      return arma::uword(v) - 1;
    };
    std::vector<arma::uword> cls(1, number(job.first[i]));
    for (arma::uword j = 0; j < arma::uword(m); ++j) cls.push_back(number(job.second[at++]));
    kovrane::twin_job pair;
    pair.params = job.params;
    arma::uword nb = 0;
    for (const arma::uword c : cls) nb += b0[c + 1] - b0[c];
    pair.basis.set_size(nb, job.basis.n_cols);
    pair.omega.set_size(cls.size());
    std::vector<double> s;
    arma::uword row = 0;
    for (arma::uword j = 0; j < cls.size(); ++j) {
      const arma::uword c = cls[j];
      pair.classes.push_back(view_of(job.classes[c]));
      pair.omega[j] = job.omega[c];
      for (arma::uword r = r0[c]; r < r0[c + 1]; ++r) s.push_back(job.s[r]);
      if (b0[c + 1] > b0[c]) pair.basis.rows(row, row + b0[c + 1] - b0[c] - 1) =
          job.basis.rows(b0[c], b0[c + 1] - 1);
      row += b0[c + 1] - b0[c];
    }
    pair.s = arma::vec(s);
    pair.first = arma::vec{1.0};
    pair.second = arma::regspace<arma::vec>(2.0, double(cls.size()));
    pair.counts = arma::vec{double(cls.size() - 1)};
    std::vector<arma::vec> held;
    if (folded) {
      pair.fold_counts = arma::vec{job.fold_counts[i]};
      pair.fold_at = f0[i + 1] > f0[i] ? arma::vec(job.fold_at.subvec(f0[i], f0[i + 1] - 1))
                                       : arma::vec();
      pair.fold_ids = f0[i + 1] > f0[i] ? arma::vec(job.fold_ids.subvec(f0[i], f0[i + 1] - 1))
                                        : arma::vec();
    }
    out.pairs.push_back(std::move(kovrane::twin_pairs(pair, nullptr, &held)[0]));
    if (folded) out.scores[i] = std::move(held[0]);
  }
  if (at != job.second.n_elem) pair_layout_error();
  return out;
}

kovrane::twin_trained classify(const kovrane::twin_job& job) {
  if (job.classes.empty()) pair_layout_error();
  const bool linear = job.params.kernel == "linear";
  if (linear) {
    arma::uword n = 0;
    for (const arma::mat& c : job.classes) n += c.n_rows;
    if (job.classes[0].n_cols > n) return wide(job);
  }
  if (!linear && !job.basis_counts.is_empty()) return per_pair_bases(job);
  kovrane::twin_trained out;
  out.pairs = kovrane::twin_pairs(job, job.values ? &out.values : nullptr, &out.scores);
  return out;
}

}  // namespace

kovrane::twin_trained kovrane::twin_classify(const twin_job& job) { return classify(job); }
