// Twin SVM trained through its two box-constrained dual QPs.
#include "kernel.h"

Rcpp::List qptsvm_linear_cpp(const arma::mat& A, const arma::mat& B, double c1, double c2,
                             double eps, int max_iter, double tol) {
  Rcpp::stop("qptsvm_linear_cpp: not built yet");
}

Rcpp::List qptsvm_kernel_cpp(const arma::mat& A, const arma::mat& B, const arma::mat& basis,
                             const std::string& kernel, double gamma, int degree, double coef0,
                             double c1, double c2, double eps, int max_iter, double tol) {
  Rcpp::stop("qptsvm_kernel_cpp: not built yet");
}
