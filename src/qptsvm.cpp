// Twin SVM trained through its two box-constrained dual QPs.
#include "core.h"
#include "kernel.h"
#include "weights.h"
#include "folds.h"
#include "solve.h"
#include "dual.h"
#include "gram.h"

#include <algorithm>
#include <limits>

namespace {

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
        const double delta = coordinate_step(a[j], 1.0, dot_product(w, pv, N), d[t], upper[j]);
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
        const double delta = coordinate_step(a[S[u]], 1.0, r[u], d[u], upper[S[u]]);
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
// kkt_stop: the classifiers' goal (see solve_box_qp).
// The two planes' solutions [w; b] and their duals.
struct dual_solution {
  arma::vec z1, z2, dual1, dual2;
};

dual_solution qptsvm_solve(const arma::mat& H, const arma::mat& G, double c1, double c2,
                        double eps, int max_iter, double tol, const arma::vec* sA = nullptr,
                        const arma::vec* sB = nullptr, bool kkt_stop = false) {
  const bool weighted = sA && sB;
  const arma::uword N = H.n_cols;
  const double goal = kkt_stop ? kkt_target : 0.0;
  // X'X + eps I (ridged_gram). With case weights, the Gram of the rows scaled by sqrt(s), by exactly 1
  // for a unit weight: (rX)'(rX) = X'SX.
  const auto normal = [&](const arma::mat& X, const arma::vec* s) {
    if (!s) return ridged_gram(X, eps);
    // a class of no rows has no columns to scale (and no memory to scale them in)
    if (X.n_rows == 0) return ridged_gram(X, eps);
    return ridged_gram(arma::mat(X.each_col() % arma::sqrt(*s)), eps);
  };
  const arma::mat P1 = normal(H, sA);
  if (G.n_cols != N)
    throw std::logic_error(incompatible_sizes("addition", G.n_cols, G.n_cols, N, N));
  const arma::mat P2 = normal(G, sB);

  arma::vec alpha, beta, z1, z2;
  if (weighted) {
    const arma::vec u1 = c1 * *sB, u2 = c2 * *sA;
    z1 = -dual_plane(P1, G, row_bounds{u1.memptr()}, max_iter, tol, alpha, goal);
    z2 = dual_plane(P2, H, row_bounds{u2.memptr()}, max_iter, tol, beta, goal);
  } else {
    z1 = -dual_plane(P1, G, same_bound{c1}, max_iter, tol, alpha, goal);
    z2 = dual_plane(P2, H, same_bound{c2}, max_iter, tol, beta, goal);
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
                                    double eps, int max_iter, double tol, const arma::vec* sA,
                                    const arma::vec* sB, bool kkt_stop = false) {
  arma::mat H = augmented_kernel(A, basis, kernel, gamma, degree, coef0);
  arma::mat G = augmented_kernel(B, basis, kernel, gamma, degree, coef0);
  dual_solution res = qptsvm_solve(H, G, c1, c2, eps, max_iter, tol, sA, sB, kkt_stop);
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
                           tol, nullptr, nullptr);
}

// Weighted forms: see qptsvm_solve. Unit weights give the unweighted bits.
kovrane::twin_fit kovrane::qptsvm_linear_weighted(const arma::mat& A, const arma::mat& B,
                                                  const arma::colvec& sA, const arma::colvec& sB,
                                                  double c1, double c2, double eps, int max_iter,
                                                  double tol) {
  check_weights(sA, A.n_rows, "sA", "A");
  check_weights(sB, B.n_rows, "sB", "B");
  return qptsvm_linear_fit(A, B, c1, c2, eps, max_iter, tol, &sA, &sB);
}

kovrane::twin_fit kovrane::qptsvm_kernel_weighted(const arma::mat& A, const arma::mat& B,
                                                  const arma::colvec& sA, const arma::colvec& sB,
                                                  const arma::mat& basis,
                                                  const std::string& kernel, double gamma,
                                                  int degree, double coef0, double c1, double c2,
                                                  double eps, int max_iter, double tol) {
  check_weights(sA, A.n_rows, "sA", "A");
  check_weights(sB, B.n_rows, "sB", "B");
  return qptsvm_kernel_fit(A, B, basis, kernel, gamma, degree, coef0, c1, c2, eps, max_iter,
                           tol, &sA, &sB);
}

// The twin QP as twin_svm() trains it: the sweeps stop at a change below
// tol only once the duals' KKT residual is small too (see solve_box_qp).
// kernel "linear" for planes in the input space (basis not read), else
// surfaces over the basis rows; sA and sB both empty for no weights, else
// one weight per row of A and of B.
kovrane::twin_fit kovrane::qptsvm_fit(const arma::mat& A, const arma::mat& B,
                                      const arma::colvec& sA, const arma::colvec& sB,
                                      const arma::mat& basis, const std::string& kernel,
                                      double gamma, int degree, double coef0, double c1,
                                      double c2, double eps, int max_iter, double tol) {
  const bool weighted = !sA.is_empty() || !sB.is_empty();
  if (weighted) {
    check_weights(sA, A.n_rows, "sA", "A");
    check_weights(sB, B.n_rows, "sB", "B");
  }
  const arma::vec* wA = weighted ? &sA : nullptr;
  const arma::vec* wB = weighted ? &sB : nullptr;
  if (kernel == "linear")
    return qptsvm_linear_fit(A, B, c1, c2, eps, max_iter, tol, wA, wB, true);
  return qptsvm_kernel_fit(A, B, basis, kernel, gamma, degree, coef0, c1, c2, eps, max_iter, tol,
                           wA, wB, true);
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
