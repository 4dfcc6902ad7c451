// The exported kernel matrix. It sizes its result before it looks at the
// kernel name, as the SMO trainer does.
#include "core.h"
#include "kernel.h"

// Computed straight into the caller's storage (the R matrix that is
// returned): no second n x m buffer and no copy on the way out.
void kovrane::kernel_matrix(const arma::mat& X, const arma::mat& Y, const std::string& kernel,
                            double gamma, int degree, double coef0, const double_storage& out) {
  const kernel_type type = kernel_prepare<size_first>(X.n_rows, Y.n_rows, kernel);
  double* o = out(X.n_rows, Y.n_rows);
  advise_huge(o, sizeof(double) * X.n_rows * Y.n_rows);
  arma::mat K(o, X.n_rows, Y.n_rows, false, true);
  kernel_fill(K, X, Y, type, gamma, degree, coef0);
}
