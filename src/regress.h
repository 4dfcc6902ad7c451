// The regressors of the numerical core: twin support vector regression by
// its two dual QPs ("qp"), its least-squares form ("ls"), and epsilon-SVR by
// simplified SMO ("smo"), on Armadillo values and plain structs. Nothing
// here knows of R; routines.cpp converts the job and the result.
#ifndef KOVRANE_REGRESS_H
#define KOVRANE_REGRESS_H

#include "arma_config.h"

#include <armadillo>

#include "errors.h"

#include <string>

namespace kovrane {

// One regression: the rows x (scaled by the caller), their targets y and
// case weights s (ones for none), the kernel, and the settings of the
// method. The matrices are only read, for the length of the call.
struct regress_job {
  std::string method;  // "qp", "ls" or "smo"
  const arma::mat* x = nullptr;
  const arma::vec* y = nullptr;
  const arma::vec* s = nullptr;
  std::string kernel;
  double gamma = 1.0;
  int degree = 1;
  double coef0 = 0.0;
  // the twin forms: basis rows (not read for the linear kernel), penalties,
  // the tubes' widths below and above, and the ridge of every system
  const arma::mat* basis = nullptr;
  double c1 = 1.0, c2 = 1.0, epsilon1 = 0.0, epsilon2 = 0.0, eps = 0.0;
  // SMO: the box and the tube's half width
  double C = 1.0, epsilon = 0.0;
  double tol = 1e-3;
  int max_passes = 1, max_iter = 1;
  bool fitted = false;  // also the values at the training rows
};

// The two bound functions f1 = G z1 (below the data) and f2 = G z2 (above),
// G = [X 1] (v1, v2 the normals w1, w2) or [K(X, basis) 1] (v1, v2 the
// weights u1, u2 over the basis rows); the regressor is (f1 + f2) / 2.
struct twin_regression {
  bool over_basis = false;
  arma::vec v1, v2;
  double b1 = 0.0, b2 = 0.0;
  arma::vec dual1, dual2;      // "qp": the duals of f1 and of f2, one per row
  int iterations[2] = {0, 0};  // "qp": the sweeps of each dual
  double kkt[2] = {0.0, 0.0};  // "qp": each dual's largest projected gradient
  arma::mat values;            // n x 2, f1 and f2 at the rows, when fitted
};

// f(x) = sum_j support_coef_j k(support_vector_j, x) + b.
struct svr_fit {
  arma::vec coef;  // alpha_i - alpha*_i, one per row
  double b = 0.0;
  arma::vec support_indices;  // 1-based, the rows with coef != 0
  arma::mat support_vectors;
  arma::vec support_coef;
  int iterations = 0;
  arma::vec values;  // f at the rows, when fitted
};

struct regress_fit {
  bool twin = false;  // twin (method "qp" or "ls"), else svr
  twin_regression twin_model;
  svr_fit svr;
};

regress_fit regress(const regress_job& job);

// The least-squares form's sums over rows, G'SG and G'Sy (G = [X 1] or
// [K(X, basis) 1]), which add over row chunks; and the regressor from their
// totals (the job's kernel and settings; its rows are not read).
struct regress_blocks {
  arma::mat gram;
  arma::vec cross;
};
regress_blocks regress_blocks_of(const regress_job& job);
twin_regression regress_from_blocks(const regress_job& job, const regress_blocks& blocks);

}  // namespace kovrane

#endif
