// Regression: twin support vector regression through its two dual QPs, its
// least-squares form, and epsilon-SVR by simplified SMO.
#include "regress.h"
#include "core.h"
#include "kernel.h"
#include "weights.h"
#include "solve.h"
#include "dual.h"
#include "gram.h"
#include "smo.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

using kovrane::regress_job;

[[noreturn]] void job_error(const std::string& message) {
  throw kovrane::error(kovrane::error_kind::regress_job, message);
}

// The job's rows, targets, weights and basis, checked against each other.
void check_job(const regress_job& job, bool twin) {
  if (!job.x || !job.y || !job.s) job_error("the job has no rows, targets or weights.");
  const arma::uword n = job.x->n_rows;
  if (job.y->n_elem != n) {
    std::ostringstream msg;
    msg << "y holds " << unsigned(job.y->n_elem) << " values for the " << unsigned(n)
        << " rows of x.";
    job_error(msg.str());
  }
  check_weights(*job.s, n, "s", "x");
  // a NaN row would silently drop out of the SMO's sums, and a negative
  // weight has no square root for the Grams
  if (!job.x->is_finite() || !job.y->is_finite())
    job_error("x and y must hold finite values.");
  for (arma::uword i = 0; i < n; ++i)
    if (!((*job.s)[i] >= 0.0) || !std::isfinite((*job.s)[i]))
      job_error("s must hold finite, non-negative weights.");
  kernel_from_name(job.kernel);
  if (twin && job.kernel != "linear") {
    if (!job.basis || job.basis->n_rows == 0) job_error("a kernel twin needs basis rows.");
    if (job.basis->n_cols != job.x->n_cols) {
      std::ostringstream msg;
      msg << "the basis has " << unsigned(job.basis->n_cols) << " columns for the "
          << unsigned(job.x->n_cols) << " of x.";
      job_error(msg.str());
    }
  }
}

// z = [v; b] split into the normal (or weights over the basis) and the offset.
void split_plane(const arma::vec& z, arma::vec& v, double& b) {
  const arma::uword N = z.n_elem;
  v = z.head(N - 1);
  b = z[N - 1];
}

// The two bound functions from their solutions z1, z2.
void set_bounds(kovrane::twin_regression& fit, const regress_job& job, const arma::vec& z1,
                const arma::vec& z2) {
  fit.over_basis = job.kernel != "linear";
  split_plane(z1, fit.v1, fit.b1);
  split_plane(z2, fit.v2, fit.b2);
}

// The bounds' values at the rows, from the rows in blocks (the features are
// not at hand).
void rows_values(kovrane::twin_regression& fit, const regress_job& job) {
  const arma::mat W = arma::join_rows(fit.v1, fit.v2);
  const arma::vec b = {fit.b1, fit.b2};
  if (!fit.over_basis) {
    fit.values = *job.x * W;
    // (no rows: nothing to add to, and no column to view)
    if (fit.values.n_rows > 0) fit.values.each_row() += b.t();
    return;
  }
  kovrane::kernel_values(*job.x, *job.basis, W, b, job.kernel, job.gamma, job.degree, job.coef0,
                         [&fit](arma::uword rows, arma::uword cols) {
                           fit.values.set_size(rows, cols);
                           return fit.values.memptr();
                         });
}

// Twin SVR by its dual QPs. Over G = [X 1] or [K(X, basis) 1], case weights
// S, r1 = y - epsilon1 e and r2 = y + epsilon2 e, the down bound f1 = G z1
// solves
//   min 1/2 (r1 - G z)'S(r1 - G z) + eps/2 |z|^2 + c1 s'xi
//   s.t. G z <= r1 + xi, xi >= 0.
// With P = G'SG + eps I, stationarity gives z1 = P^-1 G'(S r1 - alpha) and
// 0 <= alpha <= c1 s; putting z1 back, the dual is
//   min 1/2 alpha'Q alpha - q1'alpha,  Q = G P^-1 G',  q1 = G z01 - r1,
// z01 = P^-1 G'S r1 the ridge fit of r1. The up bound f2 = G z2,
//   min 1/2 (r2 - G z)'S(r2 - G z) + eps/2 |z|^2 + c2 s'eta
//   s.t. G z >= r2 - eta, eta >= 0,
// gives z2 = P^-1 G'(S r2 + gamma), 0 <= gamma <= c2 s and
//   min 1/2 gamma'Q gamma - q2'gamma,  q2 = r2 - G z02.
// Both duals have the classifier's form with a linear term q in place of the
// ones, and the same Hessian: it is formed once. Without weights these are
// z1 = P^-1 G'(y - epsilon1 e - alpha), z2 = P^-1 G'(y + epsilon2 e + gamma).
// An integer weight is a repeated row: its copies' multipliers add up to one
// in [0, c s_i]. The sweeps stop as the classifier's do, a change below tol
// with a KKT residual at most kkt_target times the largest |q_j| (the ridge
// fit's largest residual, in the units of y).
kovrane::twin_regression twin_qp(const regress_job& job) {
  const arma::vec& y = *job.y;
  const arma::vec& s = *job.s;
  const arma::mat G = job.kernel == "linear"
                          ? arma::mat(arma::join_rows(*job.x, arma::ones(job.x->n_rows, 1)))
                          : augmented_kernel(*job.x, *job.basis, job.kernel, job.gamma,
                                             job.degree, job.coef0);
  const arma::uword n = G.n_rows;
  const arma::mat P = n == 0 ? ridged_gram(G, job.eps)
                             : ridged_gram(arma::mat(G.each_col() % arma::sqrt(s)), job.eps);
  dual_hessian hessian(P, G);
  const arma::vec r1 = y - job.epsilon1, r2 = y + job.epsilon2;
  const arma::mat z0 = hessian.solve(G.t() * arma::join_rows(s % r1, s % r2));
  const arma::vec q1 = G * z0.col(0) - r1, q2 = r2 - G * z0.col(1);
  const arma::vec box1 = job.c1 * s, box2 = job.c2 * s;
  kovrane::twin_regression fit;
  const auto dual = [&](const arma::vec& q, const arma::vec& box, int k) {
    const double goal = n == 0 ? 0.0 : kkt_target * arma::abs(q).max();
    arma::vec a = hessian.minimise(row_bounds{box.memptr()}, job.max_iter, job.tol, goal,
                                   row_linear{q.memptr()}, &fit.iterations[k]);
    const arma::vec g = hessian.times(a) - q;
    fit.kkt[k] = kkt_residual(a, [&](arma::uword j) { return g[j]; }, row_bounds{box.memptr()});
    return a;
  };
  fit.dual1 = dual(q1, box1, 0);
  fit.dual2 = dual(q2, box2, 1);
  hessian.release();
  const arma::mat dz = hessian.solve(G.t() * arma::join_rows(fit.dual1, fit.dual2));
  const arma::vec z1 = z0.col(0) - dz.col(0), z2 = z0.col(1) + dz.col(1);
  set_bounds(fit, job, z1, z2);
  if (job.fitted) fit.values = G * arma::join_rows(z1, z2);
  return fit;
}

// The least-squares form. With squared slacks and equalities the down bound
// is
//   min 1/2 (r1 - G z)'S(r1 - G z) + c1/2 xi'S xi + eps/2 |z|^2
//   s.t. G z = r1 + xi,
// i.e. (1 + c1)/2 (r1 - G z)'S(r1 - G z) + eps/2 |z|^2, solved by
// (G'SG + eps/(1 + c1) I) z1 = G'S r1, and the up bound likewise with c2 and
// r2. So f1 = R1 y - epsilon1 R1 e and f2 = R2 y + epsilon2 R2 e for the
// ridge smoothers R_k = G (G'SG + eps/(1 + c_k) I)^-1 G'S: one regularised
// least-squares fit of y shifted down and up by the tube widths (R e is e
// itself but for the ridge, G holding the constant column), and the slack
// penalties only scale the ridge eps, which is tiny; with c1 = c2 the
// regressor (f1 + f2)/2 is that fit plus (epsilon2 - epsilon1)/2. What is
// built is therefore that function itself, the regularised least-squares
// regressor over the same Gram blocks with c1 as its penalty on the squared
// errors:
//   min c1/2 (y - G z)'S(y - G z) + 1/2 |v|^2 + c1 eps/2 |z|^2,  z = [v; b],
// whose normal equations are (G'SG + D/c1 + eps I) z = G'S y (D the identity
// with 0 for the offset, which only the ridge eps holds). Its bounds are
// f - epsilon1 and f + epsilon2; c2 is not read. G'SG and G'Sy come from the
// rows in blocks, G never formed.
// G'SG and G'Sy, from the rows in blocks.
kovrane::regress_blocks ls_blocks(const regress_job& job) {
  kovrane::regress_blocks out;
  out.gram = job.kernel == "linear"
                 ? augmented_gram(*job.x, job.s, job.y, &out.cross)
                 : kernel_gram(*job.x, *job.basis, job.kernel, job.gamma, job.degree,
                               job.coef0, job.s, job.y, &out.cross);
  return out;
}

// The regressor and its bounds from G'SG (M, consumed) and G'Sy.
kovrane::twin_regression ls_solve(const regress_job& job, arma::mat M, const arma::vec& cross) {
  const arma::uword N = M.n_rows;
  const double penalty = 1.0 / job.c1;
  for (arma::uword j = 0; j < N; ++j) M(j, j) += (j + 1 < N ? penalty : 0.0) + job.eps;
  const arma::vec z = solve_sympd(M, cross);
  arma::vec z1 = z, z2 = z;
  z1[N - 1] -= job.epsilon1;
  z2[N - 1] += job.epsilon2;
  kovrane::twin_regression fit;
  set_bounds(fit, job, z1, z2);
  return fit;
}

kovrane::twin_regression twin_ls(const regress_job& job) {
  kovrane::regress_blocks blocks = ls_blocks(job);
  kovrane::twin_regression fit = ls_solve(job, std::move(blocks.gram), blocks.cross);
  if (job.fitted) rows_values(fit, job);
  return fit;
}

// Sweeps between the exact sums of the SMO's values.
const int refresh_sweeps = 16;

// F += c k for a column k of n entries (nothing for c = 0).
void add_column(arma::vec& F, double c, const double* k) {
  if (c == 0.0) return;
  double* f = F.memptr();
  for (arma::uword l = 0; l < F.n_elem; ++l) f[l] += c * k[l];
}

// epsilon-SVR by simplified SMO. The dual of
//   min 1/2 |w|^2 + C sum_i s_i (xi_i + xi*_i)
//   s.t. y_i - f(x_i) <= epsilon + xi_i, f(x_i) - y_i <= epsilon + xi*_i
// has 2n multipliers beta = (alpha, alpha*) in [0, C s_i], with
// sum_i (alpha_i - alpha*_i) = 0 and f(x) = sum_i (alpha_i - alpha*_i)
// k(x_i, x) + b; it is min 1/2 beta'Q beta + p'beta with Q_kl = z_k z_l
// k(x_k, x_l), signs z = (+1, -1) and p = (epsilon - y, epsilon + y). With
// the errors E_k = f(x_k) - t_k against the tube's edges t = (y - epsilon,
// y + epsilon), its gradient is z_k E_k less z_k b, so the classifier's SMO
// runs on it as it stands: the same KKT test on z_k E_k, one draw of a
// partner among the 2n multipliers per violator, the same clipped step and
// offset (smo.h). The two multipliers of one row have eta = 0 and are never
// moved as a pair. The values f(x_p) - b come from F = K coef, kept current
// by each step (n multiply-adds) and summed afresh in index order every
// refresh_sweeps sweeps and after a sweep that changed nothing, so that the
// passes that end the training are judged on exact sums. A coefficient
// below 1e-7 in size (the classifier's threshold for a support vector) is
// the rounding residue of a multiplier that went back to 0, and is reported
// as 0.
kovrane::svr_fit svr_smo(const regress_job& job) {
  const arma::mat& X = *job.x;
  const arma::vec& y = *job.y;
  const arma::uword n = X.n_rows, m = 2 * n;
  const arma::mat K = kernel_matrix<size_first>(X, X, job.kernel, job.gamma, job.degree,
                                                job.coef0);
  const arma::vec box = job.C * *job.s;
  arma::vec beta(m, arma::fill::zeros), coef(n, arma::fill::zeros);
  arma::vec F(n, arma::fill::zeros);
  double b = 0.0;
  double work = 0.0;
  const auto refresh = [&]() {
    F.zeros();
    for (arma::uword l = 0; l < n; ++l) {
      if (coef[l] == 0.0) continue;
      add_column(F, coef[l], K.colptr(l));
      tick(work, 2.0 * double(n));
    }
  };
  const auto value = [&](arma::uword p) { return F[p] + b; };
  const auto sign = [n](arma::uword k) { return k < n ? 1.0 : -1.0; };
  const auto edge = [&](arma::uword k) {
    return k < n ? y[k] - job.epsilon : y[k - n] + job.epsilon;
  };
  int passes = 0, sweeps = 0;
  while (passes < job.max_passes && sweeps < job.max_iter) {
    if (passes > 0 || sweeps % refresh_sweeps == 0) refresh();
    int changed = 0;
    for (arma::uword i = 0; i < m; ++i) {
      tick(work, 1.0);
      const arma::uword pi = i % n;
      const double zi = sign(i), Ci = box[pi];
      const double Ei = value(pi) - edge(i);
      if (!violates(zi * Ei, beta[i], Ci, job.tol)) continue;
      const arma::uword j = draw_partner(i, m);
      const arma::uword pj = j % n;
      const double zj = sign(j), Cj = box[pj];
      const double bi = beta[i], bj = beta[j];
      double L, H;
      if (!pair_bounds(zi, zj, bi, bj, Ci, Cj, L, H)) continue;
      const double Kij = K(pi, pj), Kii = K(pi, pi), Kjj = K(pj, pj);
      const double eta = (2.0 * Kij - Kii) - Kjj;
      if (eta >= 0.0) continue;
      const double Ej = value(pj) - edge(j);
      const double new_bj = clipped_step(bj, Ei, Ej, zj, eta, L, H);
      if (step_too_small(new_bj, bj)) continue;
      beta[j] = new_bj;
      beta[i] = (zi * zj) * (bj - new_bj) + bi;
      const double ci = coef[pi], cj = coef[pj];
      coef[pi] = beta[pi] - beta[pi + n];
      coef[pj] = beta[pj] - beta[pj + n];
      add_column(F, coef[pi] - ci, K.colptr(pi));
      add_column(F, coef[pj] - cj, K.colptr(pj));
      tick(work, 4.0 * double(n));
      b = pair_bias(b, Ei, Ej, bi, beta[i], bj, new_bj, zi, zj, Ci, Cj, Kii, Kij, Kjj);
      ++changed;
    }
    end_sweep(changed, passes, sweeps);
  }
  kovrane::svr_fit fit;
  coef.elem(arma::find(arma::abs(coef) <= 1e-7)).zeros();
  const arma::uvec sv = arma::find(coef != 0.0);
  fit.support_indices = arma::conv_to<arma::vec>::from(sv) + 1.0;
  fit.support_vectors = X.rows(sv);
  fit.support_coef = coef.elem(sv);
  if (job.fitted) {
    // the support vectors' columns in index order, as prediction adds them
    fit.values.zeros(n);
    for (arma::uword t = 0; t < sv.n_elem; ++t) fit.values += fit.support_coef[t] * K.col(sv[t]);
    fit.values += b;
  }
  fit.coef = std::move(coef);
  fit.b = b;
  fit.iterations = sweeps;
  return fit;
}

}  // namespace

kovrane::regress_fit kovrane::regress(const regress_job& job) {
  regress_fit fit;
  if (job.method == "qp" || job.method == "ls") {
    check_job(job, true);
    fit.twin = true;
    fit.twin_model = job.method == "qp" ? twin_qp(job) : twin_ls(job);
  } else if (job.method == "smo") {
    check_job(job, false);
    fit.svr = svr_smo(job);
  } else {
    job_error("method must be \"qp\", \"ls\" or \"smo\".");
  }
  return fit;
}

// The least-squares form's sums over a job's rows, which add over row
// chunks: its rows' G'SG and G'Sy.
kovrane::regress_blocks kovrane::regress_blocks_of(const regress_job& job) {
  check_job(job, true);
  return ls_blocks(job);
}

// The least-squares regressor from the sums of regress_blocks_of over all
// rows: the job gives the kernel and the settings, not the rows.
kovrane::twin_regression kovrane::regress_from_blocks(const regress_job& job,
                                                      const regress_blocks& blocks) {
  const arma::uword N = blocks.gram.n_rows;
  if (N == 0 || blocks.gram.n_cols != N || blocks.cross.n_elem != N)
    job_error("the blocks must be a square G'SG and a G'Sy of its order.");
  if (job.kernel != "linear") kernel_from_name(job.kernel);
  return ls_solve(job, blocks.gram, blocks.cross);
}
