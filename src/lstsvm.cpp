// Least-squares twin SVM: two regularised linear systems.
#include "core.h"
#include "kernel.h"
#include "weights.h"
#include "solve.h"
#include "folds.h"
#include "gram.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace {

// P + c Q + eps I, the matrix of a plane's system. eps enters through eye()
// so a non-finite ridge reaches the off-diagonal just as eps * I would.
arma::mat plane_matrix(const arma::mat& P, const arma::mat& Q, double c, double eps) {
  const arma::uword N = P.n_rows;
  if (N < blocked_order || Q.n_rows != N || Q.n_cols != N)
    return (P + c * Q) + eps * arma::eye<arma::mat>(N, N);
  // a column at a time, each entry evaluated as the expression above
  // evaluates it, with a check between columns
  arma::mat M(N, N, arma::fill::none);
  double work = 0.0;
  for (arma::uword j = 0; j < N; ++j) {
    const double* p = P.colptr(j);
    const double* q = Q.colptr(j);
    double* m = M.colptr(j);
    for (arma::uword i = 0; i < N; ++i) m[i] = (p[i] + q[i] * c) + (i == j ? 1.0 : 0.0) * eps;
    tick(work, 3.0 * double(N));
  }
  return M;
}

// z = solve(P + c Q + eps I, sign c Q(:, last)): Q's last column is the
// augmented class's column sums, i.e. [X 1]' e.
arma::vec solve_plane(const arma::mat& P, const arma::mat& Q, double c, double sign,
                      double eps) {
  const arma::uword N = P.n_rows;
  const arma::vec r = (sign * c) * Q.col(N - 1);
  return solve_sympd(plane_matrix(P, Q, c, eps), r);
}

// A kernel model's planes from the solutions [u; b] of its two systems, with
// the norms |u|_K over the basis Gram KS that prediction divides by.
kovrane::twin_fit kernel_planes(const arma::vec& z1, const arma::vec& z2, const arma::mat& KS) {
  const arma::uword p = z1.n_elem - 1;
  kovrane::twin_fit fit;
  fit.over_basis = true;
  fit.v1 = z1.head(p);
  fit.v2 = z2.head(p);
  const arma::vec &u1 = fit.v1, &u2 = fit.v2;
  fit.norm1 = floored_norm(arma::as_scalar(u1.t() * KS * u1));
  fit.norm2 = floored_norm(arma::as_scalar(u2.t() * KS * u2));
  fit.b1 = z1(p);
  fit.b2 = z2(p);
  return fit;
}

// A linear model's planes from the solutions [w; b] of its two systems.
kovrane::twin_fit linear_planes(const arma::vec& z1, const arma::vec& z2) {
  const arma::uword p = z1.n_elem - 1;
  kovrane::twin_fit fit;
  fit.v1 = z1.head(p);
  fit.v2 = z2.head(p);
  const arma::vec &w1 = fit.v1, &w2 = fit.v2;
  fit.b1 = z1(p);
  fit.b2 = z2(p);
  fit.norm1 = floored_norm(arma::dot(w1, w1));
  fit.norm2 = floored_norm(arma::dot(w2, w2));
  return fit;
}

// Plane 1 minimises
//   1/2 |H z|^2 + c1/2 |G z + e|^2 + eps/2 |z|^2,
// whose normal equations are (H'H + c1 G'G + eps I) z = -c1 G'e; plane 2
// likewise with the classes swapped and the target +1. G'e is the last
// column of G'G. (Case and class weights enter the Grams of the k-class
// pairs, twin_pairs, which every fit of twin_svm() goes through.)
kovrane::twin_fit lstsvm_linear_fit(const arma::mat& A, const arma::mat& B, double c1,
                                    double c2, double eps) {
  const arma::uword N = A.n_cols + 1, NB = B.n_cols + 1;
  // H'H + c1 G'G is the first sum to meet a column mismatch; report it before
  // any product is paid for.
  if (N != NB) throw std::logic_error(incompatible_sizes("addition", N, N, NB, NB));
  const arma::mat HtH = augmented_gram(A);
  const arma::mat GtG = augmented_gram(B);
  const arma::vec z1 = solve_plane(HtH, GtG, c1, -1.0, eps);
  const arma::vec z2 = solve_plane(GtG, HtH, c2, 1.0, eps);
  return linear_planes(z1, z2);
}

kovrane::twin_fit lstsvm_kernel_fit(const arma::mat& A, const arma::mat& B,
                                    const arma::mat& basis, const std::string& kernel,
                                    double gamma, int degree, double coef0, double c1, double c2,
                                    double eps) {
  const arma::mat HtH = kernel_gram(A, basis, kernel, gamma, degree, coef0);
  const arma::mat GtG = kernel_gram(B, basis, kernel, gamma, degree, coef0);
  const arma::vec z1 = solve_plane(HtH, GtG, c1, -1.0, eps);
  const arma::vec z2 = solve_plane(GtG, HtH, c2, 1.0, eps);
  // Formed last: only the norms need it.
  return kernel_planes(z1, z2,
                       kernel_matrix<name_first>(basis, basis, kernel, gamma, degree, coef0));
}

// Sym(C(r0 + 0:rows-1, c0 + 0:cols-1)) = X'Y for X (n x rows), Y (n x cols),
// or X'X on the diagonal (upper triangle; Y null), and the sums X'1 into
// C(r0 + i, last) when wanted. Zero sizes skip the BLAS.
void gram_block(arma::mat& C, arma::uword r0, arma::uword c0, const arma::mat& X,
                const arma::mat* Y) {
  const arma::blas_int n = arma::blas_int(X.n_rows), rows = arma::blas_int(X.n_cols),
                       ldc = arma::blas_int(C.n_rows);
  const double one = 1.0, zero = 0.0;
  if (n == 0 || rows == 0) return;
  if (Y == nullptr) {
    arma::blas::syrk<double>("U", "T", &rows, &n, &one, X.memptr(), &n, &zero,
                             C.colptr(c0) + r0, &ldc);
  } else if (Y->n_cols > 0) {
    const arma::blas_int cols = arma::blas_int(Y->n_cols);
    arma::blas::gemm<double>("T", "N", &rows, &cols, &n, &one, X.memptr(), &n, Y->memptr(), &n,
                             &zero, C.colptr(c0) + r0, &ldc);
  }
}

// C's column sums of the features into C(r0 + j, last).
void gram_sums(arma::mat& C, arma::uword r0, const arma::mat& X) {
  if (X.n_cols == 0) return;  // then C may have no memory to point into
  double* sums = C.colptr(C.n_cols - 1) + r0;
  for (arma::uword j = 0; j < X.n_cols; ++j) {
    const double* col = X.colptr(j);
    double s = 0.0;
    for (arma::uword i = 0; i < X.n_rows; ++i) s += col[i];
    sums[j] = s;
  }
}

}  // namespace

// Every one-vs-one pair of k classes by least squares, each pair over the
// basis rows of its two classes. X holds the classes' rows one class after
// another (counts in xn), basis the classes' basis rows likewise (counts in
// bn). Pair (a, b) solves the least-squares twin of A against B over the
// basis [Ba Bb]: side a's features are [K(A, Ba) K(A, Bb) 1], whose Gram has
// the block K(A, Ba)'K(A, Ba) whatever b is. So the kernel of each class's
// rows against its own basis rows, that Gram block, its sums and K(Ba, Ba)
// are formed once per class, and each pair forms only the cross kernels
// K(A, Bb), K(B, Ba) and K(Ba, Bb): half the kernel work and a quarter of
// the Gram work of forming each pair whole. The pairs come in the order of
// combn(k, 2), each as lstsvm_kernel returns it.
std::vector<kovrane::twin_fit> kovrane::lstsvm_ovo(const std::vector<arma::mat>& classes,
                                                   const arma::mat& basis, const arma::vec& bn,
                                                   const twin_params& p) {
  const arma::uword k = classes.size();
  const kernel_type type = kernel_from_name(p.kernel);
  const double gamma = p.gamma, coef0 = p.coef0, c1 = p.c1, c2 = p.c2, eps = p.eps;
  const int degree = p.degree;
  if (bn.n_elem != k || k < 2 || classes[0].n_cols != basis.n_cols)
    throw std::logic_error("the classes' rows and basis rows do not match");
  std::vector<arma::uword> b0(k + 1, 0);
  for (arma::uword a = 0; a < k; ++a) {
    if (!(bn[a] >= 0 && bn[a] == std::floor(bn[a])) || classes[a].n_cols != basis.n_cols)
      throw std::logic_error("the classes' rows and basis rows do not match");
    b0[a + 1] = b0[a] + arma::uword(bn[a]);
  }
  if (b0[k] != basis.n_rows) throw std::logic_error("the classes' rows and basis rows do not match");
  const arma::uword p_cols = basis.n_cols;
  const auto basis_of = [&](arma::uword a) {
    return b0[a + 1] > b0[a] ? arma::mat(basis.rows(b0[a], b0[a + 1] - 1))
                             : arma::mat(0, basis.n_cols);
  };
  const auto kern = [&](const arma::mat& P, const arma::mat& Q) {
    arma::mat K(P.n_rows, Q.n_rows);
    if (K.n_elem) kernel_fill(K, P, Q, type, gamma, degree, coef0);
    return K;
  };
  // per class: its rows, its basis rows, K(A, Ba), and the Gram block over
  // Ba with its sums in the last column
  const std::vector<arma::mat>& rows = classes;
  std::vector<arma::mat> bas(k), own(k), own_gram(k), own_ks(k);
  double work = 0.0;
  for (arma::uword a = 0; a < k; ++a) {
    bas[a] = basis_of(a);
    own[a] = kern(rows[a], bas[a]);
    own_gram[a].zeros(bas[a].n_rows, bas[a].n_rows + 1);
    gram_block(own_gram[a], 0, 0, own[a], nullptr);
    gram_sums(own_gram[a], 0, own[a]);
    own_ks[a] = kern(bas[a], bas[a]);
    tick(work, double(rows[a].n_rows) * double(bas[a].n_rows) * double(bas[a].n_rows + p_cols));
  }
  std::vector<twin_fit> out(k * (k - 1) / 2);
  arma::uword at = 0;
  for (arma::uword a = 0; a + 1 < k; ++a)
    for (arma::uword b = a + 1; b < k; ++b) {
      const arma::uword La = bas[a].n_rows, Lb = bas[b].n_rows, N = La + Lb + 1;
      const arma::mat Kab = kern(rows[a], bas[b]), Kba = kern(rows[b], bas[a]);
      // side a: [K(A, Ba) K(A, Bb) 1]; side b: [K(B, Ba) K(B, Bb) 1]
      arma::mat Sa(N, N, arma::fill::zeros), Sb(N, N, arma::fill::zeros);
      // the upper triangles, block by block
      if (La) Sa.submat(0, 0, La - 1, La - 1) = own_gram[a].cols(0, La - 1);
      gram_block(Sa, 0, La, own[a], &Kab);
      gram_block(Sa, La, La, Kab, nullptr);
      if (La) Sa.col(N - 1).head(La) = own_gram[a].col(La);
      gram_sums(Sa, La, Kab);
      gram_block(Sb, 0, 0, Kba, nullptr);
      gram_block(Sb, 0, La, Kba, &own[b]);
      if (Lb) Sb.submat(La, La, N - 2, N - 2) = own_gram[b].cols(0, Lb - 1);
      gram_sums(Sb, 0, Kba);
      if (Lb) Sb.col(N - 1).subvec(La, N - 2) = own_gram[b].col(Lb);
      gram_finish(Sa, double(rows[a].n_rows));
      gram_finish(Sb, double(rows[b].n_rows));
      const arma::vec z1 = solve_plane(Sa, Sb, c1, -1.0, eps);
      const arma::vec z2 = solve_plane(Sb, Sa, c2, 1.0, eps);
      // the pair's basis Gram from the classes' blocks and the cross block
      arma::mat KS(N - 1, N - 1);
      if (La) KS.submat(0, 0, La - 1, La - 1) = own_ks[a];
      if (Lb) KS.submat(La, La, N - 2, N - 2) = own_ks[b];
      if (La && Lb) {
        const arma::mat cross = kern(bas[a], bas[b]);
        KS.submat(0, La, La - 1, N - 2) = cross;
        KS.submat(La, 0, N - 2, La - 1) = cross.t();
      }
      out[at++] = kernel_planes(z1, z2, KS);
      tick(work, double(rows[a].n_rows + rows[b].n_rows) * double(N) * double(N + p_cols));
    }
  return out;
}

kovrane::twin_fit kovrane::lstsvm_linear(const arma::mat& A, const arma::mat& B, double c1,
                                         double c2, double eps) {
  return lstsvm_linear_fit(A, B, c1, c2, eps);
}

kovrane::twin_fit kovrane::lstsvm_kernel(const arma::mat& A, const arma::mat& B,
                                         const arma::mat& basis, const std::string& kernel,
                                         double gamma, int degree, double coef0, double c1,
                                         double c2, double eps) {
  return lstsvm_kernel_fit(A, B, basis, kernel, gamma, degree, coef0, c1, c2, eps);
}

namespace {

// solve_sympd(M, rhs) for a fold model's system M = Gram + eps I, without
// its condition estimate where the ridge already bounds the condition number
// well inside what that estimate accepts (the largest eigenvalue is at most
// the trace, the least at least eps): the Cholesky branch it would take.
// M is the caller's scratch: it is factorised in place and solved through
// its factor, with no copy of it; should the factorisation fail, M is formed
// again by form() for the general solve.
template <class Form>
arma::mat ridged_solve(arma::mat& M, const arma::mat& rhs, double eps, Form form) {
  const double bound = double(M.n_rows) * M.diag().max() / eps;
  if (eps > 0 && bound < 1e12 && !M.is_empty() && fits_blas(M.n_rows) &&
      fits_blas(rhs.n_cols)) {
    arma::blas_int n = arma::blas_int(M.n_rows), nrhs = arma::blas_int(rhs.n_cols);
    char uplo = 'L';
    arma::blas_int info = 0;
    arma::lapack::potrf<double>(&uplo, &n, M.memptr(), &n, &info);
    if (info == 0 && !KOVRANE_TEST_FALLBACKS) {
      arma::mat x = rhs;
      arma::lapack::potrs<double>(&uplo, &n, &nrhs, M.memptr(), &n, x.memptr(), &n, &info);
      if (info == 0) return x;
    }
    M = form();
  }
  return solve_sympd(M, rhs);
}

// Held-out scores for the probability folds (see folds.h): each fold model's
// two systems from the whole Grams less its fold's, solved as R's
// least-squares pairs solve them (one factorisation when c1 = c2 = 1, as
// both systems then have the same matrix).
arma::vec ls_fold_scores(const arma::mat& F, const arma::vec& first, const arma::vec& folds,
                         const arma::vec& r, const arma::mat& KS, double c1, double c2,
                         double eps, arma::mat* whole_a = nullptr,
                         arma::mat* whole_b = nullptr) {
  const auto planes = [&](const arma::mat& Pa, const arma::mat& Pb, const arma::uvec&,
                          const arma::uvec&, const arma::mat&, const arma::uvec&,
                          const arma::uvec&) {
    const arma::uword N = Pa.n_rows;
    const auto system = [&](const arma::mat& P, const arma::mat& Q, double c) {
      arma::mat M = P + c * Q;
      M.diag() += eps;
      return M;
    };
    arma::mat M1 = system(Pa, Pb, c1);
    arma::mat Z(N, 2);
    if (c1 == 1 && c2 == 1) {
      Z = ridged_solve(M1, arma::join_rows(-Pb.col(N - 1), Pa.col(N - 1)), eps,
                       [&] { return system(Pa, Pb, c1); });
    } else {
      arma::mat M2 = system(Pb, Pa, c2);
      Z.col(0) = ridged_solve(M1, arma::vec(-c1 * Pb.col(N - 1)), eps,
                              [&] { return system(Pa, Pb, c1); });
      Z.col(1) = ridged_solve(M2, arma::vec(c2 * Pa.col(N - 1)), eps,
                              [&] { return system(Pb, Pa, c2); });
    }
    return Z;
  };
  // From the rows' side: with D the rows' weights in a plane's objective (1
  // for its own class, c for the other), (F'DF + eps I)^-1 F'D =
  // F'D^1/2 (D^1/2 FF' D^1/2 + eps I)^-1 D^1/2, a system of the fold's rows.
  const auto dual = [&](const arma::mat& Fp, const arma::mat& K, const arma::uvec& ia,
                        const arma::uvec& ib, const arma::uvec&, const arma::uvec&) {
    const arma::uword ma = ia.n_elem, m = ma + ib.n_elem;
    const arma::uvec idx = arma::join_cols(ia, ib);
    const arma::mat Kf = K.submat(idx, idx);
    // the plane's rows' weights d and targets t; sign -1 for the first plane
    const auto plane = [&](double ca, double cb, double ta, double tb, arma::vec& w) {
      arma::vec sd(m), rhs(m);
      for (arma::uword t = 0; t < m; ++t) {
        sd[t] = std::sqrt(t < ma ? ca : cb);
        rhs[t] = sd[t] * (t < ma ? ta : tb);
      }
      const auto form = [&] {
        arma::mat E = Kf % (sd * sd.t());
        E.diag() += eps;
        return E;
      };
      arma::mat E = form();
      const arma::vec y = ridged_solve(E, rhs, eps, form);
      w.zeros(Fp.n_rows);
      for (arma::uword t = 0; t < m; ++t) w[idx[t]] = sd[t] * y[t];
    };
    arma::vec w1, w2;
    plane(1.0, c1, 0.0, 1.0, w1);
    plane(c2, 1.0, 1.0, 0.0, w2);
    arma::mat Z = Fp.t() * arma::join_rows(w1, w2);
    Z.col(0) *= -1.0;
    return Z;
  };
  // a system of the rows where they are fewer than the features
  const auto prefer = [&](arma::uword ma, arma::uword mb, arma::uword N) {
    return eps > 0 && ma + mb < N;
  };
  return twin_fold_scores(F, first, folds, r, KS, planes, dual, prefer, whole_a, whole_b);
}

}  // namespace

arma::vec kovrane::lstsvm_fold_scores(const arma::mat& F, const arma::colvec& first,
                                      const arma::colvec& folds, const arma::colvec& r,
                                      const arma::mat& KS, double c1, double c2, double eps) {
  const one_blas_thread guard(fold_work(F) <= one_thread_work);
  return ls_fold_scores(F, first, folds, r, KS, c1, c2, eps);
}

// The unweighted kernel pair with probability folds in one pass: the
// held-out scores of ls_fold_scores and the model of all the rows, solved as
// lstsvm_kernel solves it from the Grams the folds sum to.
kovrane::fold_fit kovrane::lstsvm_fold_fit(const arma::mat& F, const arma::colvec& first,
                                           const arma::colvec& folds, const arma::mat& KS,
                                           double c1, double c2, double eps) {
  if (KS.is_empty())
    throw error(error_kind::basis_gram, "the basis Gram does not match the features.");
  const one_blas_thread guard(fold_work(F) <= one_thread_work);
  arma::mat Ta, Tb;
  fold_fit fit;
  fit.scores = ls_fold_scores(F, first, folds, arma::vec(), KS, c1, c2, eps, &Ta, &Tb);
  const arma::vec z1 = solve_plane(Ta, Tb, c1, -1.0, eps);
  const arma::vec z2 = solve_plane(Tb, Ta, c2, 1.0, eps);
  fit.planes = kernel_planes(z1, z2, KS);
  return fit;
}

namespace {

// A pair of twin_pairs: its first class and its second classes (0-based).
struct class_pair {
  arma::uword first;
  std::vector<arma::uword> second;
};

// A class number of twin_pairs' pairs: a whole number in 1..k, 0-based.
arma::uword class_number(double v, arma::uword k) {
  if (!(v >= 1 && v <= double(k) && v == std::floor(v))) pair_layout_error();
  return arma::uword(v) - 1;
}

// The pairs from first (one class each), second (their second classes one
// pair after another) and counts (the second classes per pair).
std::vector<class_pair> read_pairs(const arma::vec& first, const arma::vec& second,
                                   const arma::vec& counts, arma::uword k) {
  if (counts.n_elem != first.n_elem) pair_layout_error();
  std::vector<class_pair> pairs(first.n_elem);
  arma::uword at = 0;
  for (arma::uword i = 0; i < first.n_elem; ++i) {
    pairs[i].first = class_number(first[i], k);
    const double m = counts[i];
    if (!(m >= 1 && m == std::floor(m) && m <= double(second.n_elem - at))) pair_layout_error();
    for (arma::uword j = 0; j < arma::uword(m); ++j) {
      const arma::uword c = class_number(second[at++], k);
      if (c == pairs[i].first) pair_layout_error();
      pairs[i].second.push_back(c);
    }
  }
  if (at != second.n_elem) pair_layout_error();
  return pairs;
}

// True when every weight is exactly 1.
bool unit_weights(const arma::vec& w) {
  for (arma::uword i = 0; i < w.n_elem; ++i)
    if (w[i] != 1.0) return false;
  return true;
}

// Both planes' solutions of a least-squares pair from its sides' Grams Sa,
// Sb: z1 = solve(Sa + c1 Sb + eps I, -c1 sb), z2 = solve(Sb + c2 Sa + eps I,
// c2 sa). With c1 = c2 = 1 both systems have the same matrix, and one
// factorisation serves both.
void ls_pair_planes(const arma::mat& Sa, const arma::mat& Sb, double c1, double c2, double eps,
                    arma::vec& z1, arma::vec& z2) {
  if (c1 == 1 && c2 == 1) {
    const arma::uword N = Sa.n_rows;
    const arma::mat z = solve_sympd(plane_matrix(Sa, Sb, c1, eps),
                                    arma::join_rows(-Sb.col(N - 1), Sa.col(N - 1)));
    z1 = z.col(0);
    z2 = z.col(1);
  } else {
    z1 = solve_plane(Sa, Sb, c1, -1.0, eps);
    z2 = solve_plane(Sb, Sa, c2, 1.0, eps);
  }
}

// Each class's values of every pair's two surfaces, side by side: its
// features (the columns, or the kernel against the basis) times the
// surfaces' weights, plus their offsets.
void pair_values(const std::vector<arma::mat>& feats, const std::vector<kovrane::twin_fit>& fits,
                 std::vector<arma::mat>& values) {
  if (feats.empty()) return;
  arma::mat W(feats[0].n_cols, 2 * fits.size());
  arma::rowvec b(2 * fits.size());
  for (arma::uword i = 0; i < fits.size(); ++i) {
    // features without columns: the surfaces are their offsets (a column of
    // no rows has no storage to view)
    if (W.n_rows) {
      W.col(2 * i) = fits[i].v1;
      W.col(2 * i + 1) = fits[i].v2;
    }
    b[2 * i] = fits[i].b1;
    b[2 * i + 1] = fits[i].b2;
  }
  values.resize(feats.size());
  for (arma::uword l = 0; l < feats.size(); ++l) {
    values[l] = feats[l] * W;
    if (values[l].n_rows) values[l].each_row() += b;
  }
}


// Where each pair's probability folds start in a job's fold fields, after
// checking them: none at all, or a count per pair that is 0 or the pair's
// rows, places that order each pair's rows and fold numbers beside them.
std::vector<arma::uword> fold_starts(const kovrane::twin_job& job,
                                     const std::vector<class_pair>& pairs,
                                     const std::vector<arma::uword>& r0) {
  const auto bad = [] { fold_layout_error(); };
  std::vector<arma::uword> at(pairs.size() + 1, 0);
  if (job.fold_counts.is_empty() && job.fold_at.is_empty() && job.fold_ids.is_empty())
    return at;
  if (job.fold_counts.n_elem != pairs.size()) bad();
  for (arma::uword i = 0; i < pairs.size(); ++i) {
    arma::uword n = r0[pairs[i].first + 1] - r0[pairs[i].first];
    for (const arma::uword c : pairs[i].second) n += r0[c + 1] - r0[c];
    const double m = job.fold_counts[i];
    if (!(m == 0 || m == double(n))) bad();
    at[i + 1] = at[i] + arma::uword(m);
  }
  if (job.fold_at.n_elem != at.back() || job.fold_ids.n_elem != at.back()) bad();
  for (arma::uword i = 0; i < pairs.size(); ++i) {
    const arma::uword n = at[i + 1] - at[i];
    std::vector<char> seen(n, 0);
    for (arma::uword t = at[i]; t < at[i + 1]; ++t) {
      const double p = job.fold_at[t];
      if (!(p >= 1 && p <= double(n) && p == std::floor(p)) || seen[arma::uword(p) - 1]) bad();
      seen[arma::uword(p) - 1] = 1;
    }
  }
  return at;
}

// A pair's held-out scores from the features its training formed (feats:
// each class's columns, or its kernel against the basis): the pair's rows
// [F 1] in the caller's order, their sides and weights (r: empty for none),
// the folds scored as the probability folds score them (folds.h). A dual
// QP pair's fold models start from its model's duals, in the same order.
arma::vec pair_held_out(const kovrane::twin_job& job, const class_pair& pr,
                        const std::vector<arma::mat>& feats, const std::vector<arma::uword>& r0,
                        bool weighted, const arma::mat& KS, const kovrane::twin_fit& model,
                        arma::uword from, arma::uword n) {
  std::vector<arma::uword> cls(1, pr.first);
  cls.insert(cls.end(), pr.second.begin(), pr.second.end());
  // each training place's class and row within it
  std::vector<arma::uword> place_class, place_row;
  for (const arma::uword c : cls)
    for (arma::uword i = 0; i < feats[c].n_rows; ++i) {
      place_class.push_back(c);
      place_row.push_back(i);
    }
  const arma::uword na = feats[pr.first].n_rows, N = feats[pr.first].n_cols + 1;
  arma::mat F(n, N);
  arma::vec first(n), r(weighted ? n : 0), start1, start2;
  std::vector<arma::uword> place(n);
  for (arma::uword t = 0; t < n; ++t) place[t] = arma::uword(job.fold_at[from + t]) - 1;
  for (arma::uword j = 0; j + 1 < N; ++j) {
    double* col = F.colptr(j);
    for (arma::uword t = 0; t < n; ++t)
      col[t] = feats[place_class[place[t]]](place_row[place[t]], j);
  }
  F.col(N - 1).ones();
  const bool qp = job.params.method == "qp";
  if (qp) {
    start1.set_size(n - na);
    start2.set_size(na);
  }
  for (arma::uword t = 0, i1 = 0, i2 = 0; t < n; ++t) {
    const arma::uword p = place[t], c = place_class[p];
    first[t] = p < na ? 1.0 : 0.0;
    if (weighted) r[t] = job.s[r0[c] + place_row[p]] * job.omega[c];
    if (qp && p < na) start2[i2++] = model.dual2[p];
    if (qp && p >= na) start1[i1++] = model.dual1[p - na];
  }
  const arma::vec folds = job.fold_ids.subvec(from, from + n - 1);
  const kovrane::twin_params& q = job.params;
  return qp ? kovrane::qptsvm_fold_scores(F, first, folds, r, KS, q.c1, q.c2, q.eps, q.max_iter,
                                          q.tol, start1, start2)
            : kovrane::lstsvm_fold_scores(F, first, folds, r, KS, q.c1, q.c2, q.eps);
}

// A class's least-squares Gram [F 1]'D[F 1]: F its rows' columns, or their
// kernel against the basis formed in row blocks; d its rows' weights (null
// for unit weights).
arma::mat class_gram(const arma::mat& X, const arma::mat& basis, const kovrane::twin_params& p,
                     const arma::vec* d) {
  return p.kernel == "linear"
             ? augmented_gram(X, d)
             : kernel_gram(X, basis, p.kernel, p.gamma, p.degree, p.coef0, d);
}

// Every least-squares pair from its classes' Grams (class weights applied):
// the second side's Gram is one class's own or the sum of the classes'.
// after(i) runs once pair i is solved.
void ls_pairs(const std::vector<arma::mat>& grams, const std::vector<class_pair>& pairs,
              const arma::mat& KS, const kovrane::twin_params& p,
              std::vector<kovrane::twin_fit>& out, const std::function<void(arma::uword)>& after) {
  const bool linear = p.kernel == "linear";
  double work = 0.0;
  for (arma::uword i = 0; i < pairs.size(); ++i) {
    const class_pair& pr = pairs[i];
    arma::mat sum;
    if (pr.second.size() > 1) {
      sum = grams[pr.second[0]];
      for (arma::uword j = 1; j < pr.second.size(); ++j) sum += grams[pr.second[j]];
    }
    const arma::mat& Sb = pr.second.size() > 1 ? sum : grams[pr.second[0]];
    arma::vec z1, z2;
    ls_pair_planes(grams[pr.first], Sb, p.c1, p.c2, p.eps, z1, z2);
    out[i] = linear ? linear_planes(z1, z2) : kernel_planes(z1, z2, KS);
    const double N = double(Sb.n_rows);
    tick(work, N * N * (N / 3.0 + double(pr.second.size())));
    after(i);
  }
}
}  // namespace

// k-class twin models from quantities formed once per class rather than
// once per pair. classes: each class's rows (scaled); s: the rows' case
// weights, class after class; omega: the classes' weights; basis: the
// kernel forms' basis rows (not read for kernel "linear"). A pair's first
// side is one class, its second one or more (one-vs-rest: the rest), in the
// order given. Least squares needs of each side only its Gram [F 1]'D[F 1]
// (F the columns, or the kernel against the basis; D the rows' case weights
// times their class's weight), which adds over classes: each class's Gram is
// formed once, in row blocks, and each pair solves its two systems as
// lstsvm_linear and lstsvm_kernel do. The dual QPs form each class's
// features once (the columns themselves, or the kernel against the basis)
// and each pair solves the linear programmes on them (qptsvm_fit), its rows
// weighted by case weight times class weight; over a basis the norms are
// then |u|_K over the basis Gram. Unit weights throughout give the
// unweighted fit.
std::vector<kovrane::twin_fit> kovrane::twin_pairs(const twin_job& job,
                                                   std::vector<arma::mat>* values,
                                                   std::vector<arma::vec>* scores) {
  const std::vector<arma::mat>& classes = job.classes;
  const arma::vec &s = job.s, &omega = job.omega;
  const arma::mat& basis = job.basis;
  const std::string &kernel = job.params.kernel, &method = job.params.method;
  const double gamma = job.params.gamma, coef0 = job.params.coef0, c1 = job.params.c1,
               c2 = job.params.c2, eps = job.params.eps, tol = job.params.tol;
  const int degree = job.params.degree, max_iter = job.params.max_iter;
  const bool ls = method == "ls";
  if (!ls && method != "qp")
    throw error(error_kind::pair_layout, "method must be \"ls\" or \"qp\".");
  const bool linear = kernel == "linear";
  if (!linear) kernel_from_name(kernel);
  const arma::uword k = classes.size();
  if (k < 2 || omega.n_elem != k) pair_layout_error();
  std::vector<arma::uword> r0(k + 1, 0);
  for (arma::uword l = 0; l < k; ++l) {
    if (classes[l].n_cols != classes[0].n_cols) pair_layout_error();
    r0[l + 1] = r0[l] + classes[l].n_rows;
  }
  if (s.n_elem != r0[k]) pair_layout_error();
  if (!linear && basis.n_cols != classes[0].n_cols) pair_layout_error();
  const std::vector<class_pair> pairs = read_pairs(job.first, job.second, job.counts, k);
  const auto weights_of = [&](arma::uword l) {
    return r0[l + 1] > r0[l] ? arma::vec(s.subvec(r0[l], r0[l + 1] - 1)) : arma::vec();
  };
  const arma::mat KS =
      linear ? arma::mat()
             : ::kernel_matrix<name_first>(basis, basis, kernel, gamma, degree, coef0);
  std::vector<twin_fit> out(pairs.size());
  double work = 0.0;
  const std::vector<arma::uword> fold_at = fold_starts(job, pairs, r0);
  const bool folded = fold_at.back() > 0;
  if (scores) scores->assign(pairs.size(), arma::vec());
  const bool weighted = !unit_weights(s) || !unit_weights(omega);
  // the features of each class: its rows themselves, or its kernel (the
  // least-squares Grams otherwise form it in row blocks, unkept)
  std::vector<arma::mat> kernels(linear || (ls && !folded) ? 0 : k);
  for (arma::uword l = 0; l < kernels.size(); ++l)
    kernels[l] = ::kernel_matrix<name_first>(classes[l], basis, kernel, gamma, degree, coef0);
  const std::vector<arma::mat>& feats = linear ? classes : kernels;
  // pair i's held-out scores, where the job has its folds
  const auto held_out = [&](arma::uword i) {
    if (scores && fold_at[i + 1] > fold_at[i])
      (*scores)[i] = pair_held_out(job, pairs[i], feats, r0, weighted, KS, out[i], fold_at[i],
                                   fold_at[i + 1] - fold_at[i]);
  };
  if (ls) {
    std::vector<arma::mat> grams(k);
    for (arma::uword l = 0; l < k; ++l) {
      const arma::vec sl = weights_of(l);
      const arma::vec* d = unit_weights(sl) ? nullptr : &sl;
      grams[l] = folded ? augmented_gram(feats[l], d) : class_gram(classes[l], basis, job.params, d);
      // a class's rows all carry its weight: its Gram scales by it
      if (omega[l] != 1.0) grams[l] *= omega[l];
    }
    ls_pairs(grams, pairs, KS, job.params, out, held_out);
    // the linear form's values are one product a class; the kernel form
    // kept no kernel to take them from
    if (values && linear) pair_values(classes, out, *values);
    return out;
  }
  const auto row_weights = [&](arma::uword l) { return arma::vec(weights_of(l) * omega[l]); };
  for (arma::uword i = 0; i < pairs.size(); ++i) {
    const class_pair& pr = pairs[i];
    arma::mat joined;
    if (pr.second.size() > 1) {
      std::vector<arma::uword> at(1, 0);
      for (const arma::uword c : pr.second) at.push_back(at.back() + feats[c].n_rows);
      joined.set_size(at.back(), feats[pr.first].n_cols);
      for (arma::uword j = 0; j < pr.second.size(); ++j)
        if (at[j + 1] > at[j]) joined.rows(at[j], at[j + 1] - 1) = feats[pr.second[j]];
    }
    const arma::mat& B = pr.second.size() > 1 ? joined : feats[pr.second[0]];
    arma::vec sA, sB;
    if (weighted) {
      sA = row_weights(pr.first);
      for (const arma::uword c : pr.second) sB = arma::join_cols(sB, row_weights(c));
    }
    out[i] = qptsvm_fit(feats[pr.first], B, sA, sB, c1, c2, eps, max_iter, tol);
    if (!linear) {
      twin_fit& f = out[i];
      f.over_basis = true;
      f.norm1 = floored_norm(arma::as_scalar(f.v1.t() * KS * f.v1));
      f.norm2 = floored_norm(arma::as_scalar(f.v2.t() * KS * f.v2));
    }
    held_out(i);
    check_interrupt();
  }
  if (values) pair_values(feats, out, *values);
  return out;
}

// The least-squares fold models of a binary problem too large for its
// features to be kept (see lstsvm_fold_scores for the kept form): the rows
// X, their sides (first: 1 for the first class), fold numbers and weights r
// (empty for none). Each fold's Grams of either side are formed once, from
// its rows' features (the columns, or the kernel against the basis) in row
// blocks; the model without fold f solves from the whole Grams less fold
// f's, as the k-class pairs solve theirs. Only the folds in `wanted` are
// solved: a fold whose training part lacks a side is scored without a model.
std::vector<kovrane::twin_fit> kovrane::lstsvm_fold_planes(
    const arma::mat& X, const arma::vec& first, const arma::vec& folds, const arma::vec& r,
    const arma::vec& wanted, const arma::mat& basis, const std::string& kernel, double gamma,
    int degree, double coef0, double c1, double c2, double eps) {
  const arma::uword n = X.n_rows;
  const bool linear = kernel == "linear";
  if (!linear) kernel_from_name(kernel);
  if (first.n_elem != n || folds.n_elem != n || (!r.is_empty() && r.n_elem != n))
    throw error(error_kind::fold_layout,
                "the rows, their classes, folds and weights differ in length.");
  if (!linear && basis.n_cols != X.n_cols)
    throw error(error_kind::basis_gram, "the basis Gram does not match the features.");
  arma::uword k = 0;
  for (arma::uword i = 0; i < n; ++i) {
    if (!(folds[i] >= 1 && folds[i] <= double(n) && folds[i] == std::floor(folds[i])))
      throw error(error_kind::fold_numbers, "folds must be numbered from 1 to the number of rows.");
    k = std::max(k, arma::uword(folds[i]));
  }
  for (arma::uword j = 0; j < wanted.n_elem; ++j)
    if (!(wanted[j] >= 1 && wanted[j] <= double(k) && wanted[j] == std::floor(wanted[j])))
      throw error(error_kind::fold_numbers, "folds must be numbered from 1 to the number of rows.");
  const arma::uword N = (linear ? X.n_cols : basis.n_rows) + 1;
  // each fold's Gram of either side (0: the first class, 1: the second)
  std::vector<arma::mat> grams(2 * k);
  for (arma::uword f = 0; f < k; ++f)
    for (arma::uword side = 0; side < 2; ++side) {
      std::vector<arma::uword> at;
      for (arma::uword i = 0; i < n; ++i)
        if (arma::uword(folds[i]) == f + 1 && (first[i] != 0) == (side == 0)) at.push_back(i);
      arma::mat& G = grams[2 * f + side];
      if (at.empty()) {
        G.zeros(N, N);
        continue;
      }
      const arma::uvec idx(at);
      const arma::mat rows = X.rows(idx);
      const arma::vec w = r.is_empty() ? arma::vec() : arma::vec(r.elem(idx));
      const arma::vec* d = r.is_empty() || unit_weights(w) ? nullptr : &w;
      G = linear ? augmented_gram(rows, d)
                 : kernel_gram(rows, basis, kernel, gamma, degree, coef0, d);
    }
  arma::mat Ta(N, N, arma::fill::zeros), Tb(N, N, arma::fill::zeros);
  for (arma::uword f = 0; f < k; ++f) {
    Ta += grams[2 * f];
    Tb += grams[2 * f + 1];
  }
  const arma::mat KS =
      linear ? arma::mat()
             : ::kernel_matrix<name_first>(basis, basis, kernel, gamma, degree, coef0);
  std::vector<twin_fit> out(wanted.n_elem);
  for (arma::uword j = 0; j < wanted.n_elem; ++j) {
    const arma::uword f = arma::uword(wanted[j]) - 1;
    arma::vec z1, z2;
    ls_pair_planes(Ta - grams[2 * f], Tb - grams[2 * f + 1], c1, c2, eps, z1, z2);
    out[j] = linear ? linear_planes(z1, z2) : kernel_planes(z1, z2, KS);
    check_interrupt();
  }
  return out;
}

// The least-squares Grams of a job's classes, unweighted by their classes'
// weights: sums over rows, which add over row chunks.
std::vector<arma::mat> kovrane::lstsvm_class_grams(const twin_job& job) {
  const arma::uword k = job.classes.size();
  const bool linear = job.params.kernel == "linear";
  if (!linear) kernel_from_name(job.params.kernel);
  std::vector<arma::uword> r0(k + 1, 0);
  for (arma::uword l = 0; l < k; ++l) {
    if (job.classes[l].n_cols != job.classes[0].n_cols) pair_layout_error();
    r0[l + 1] = r0[l] + job.classes[l].n_rows;
  }
  if (job.s.n_elem != r0[k]) pair_layout_error();
  if (k > 0 && !linear && job.basis.n_cols != job.classes[0].n_cols) pair_layout_error();
  std::vector<arma::mat> grams(k);
  for (arma::uword l = 0; l < k; ++l) {
    const arma::vec sl = r0[l + 1] > r0[l] ? arma::vec(job.s.subvec(r0[l], r0[l + 1] - 1))
                                           : arma::vec();
    grams[l] = class_gram(job.classes[l], job.basis, job.params, unit_weights(sl) ? nullptr : &sl);
  }
  return grams;
}

// Every pair of a least-squares job from the totals of its classes' Grams
// (lstsvm_class_grams over all rows), as twin_pairs solves them: the job
// gives the classes' weights, the pairs, the basis and the settings.
std::vector<kovrane::twin_fit> kovrane::lstsvm_from_grams(std::vector<arma::mat> grams,
                                                          const twin_job& job) {
  const arma::uword k = grams.size();
  if (k < 2 || job.omega.n_elem != k) pair_layout_error();
  const bool linear = job.params.kernel == "linear";
  if (!linear) kernel_from_name(job.params.kernel);
  const arma::uword N = grams[0].n_rows;
  if (N < 1 || (!linear && N != job.basis.n_rows + 1)) pair_layout_error();
  for (arma::uword l = 0; l < k; ++l) {
    if (grams[l].n_rows != N || grams[l].n_cols != N) pair_layout_error();
    if (job.omega[l] != 1.0) grams[l] *= job.omega[l];
  }
  const std::vector<class_pair> pairs = read_pairs(job.first, job.second, job.counts, k);
  const arma::mat KS = linear ? arma::mat()
                              : ::kernel_matrix<name_first>(job.basis, job.basis,
                                                            job.params.kernel, job.params.gamma,
                                                            job.params.degree, job.params.coef0);
  std::vector<twin_fit> out(pairs.size());
  ls_pairs(grams, pairs, KS, job.params, out, [](arma::uword) {});
  return out;
}
