// The kernel matrix for R. Like the SMO trainer's, this file's kernel_matrix
// sizes its result before it looks at the kernel name.
#define KOVRANE_KERNEL_SIZE_FIRST
#include "kernel.h"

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
