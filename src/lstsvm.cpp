// Least-squares twin SVM: two regularised linear systems.
#include "kernel.h"

Rcpp::List lstsvm_linear_cpp(const arma::mat& A, const arma::mat& B, double c1, double c2,
                             double eps) {
  Rcpp::stop("lstsvm_linear_cpp: not built yet");
}

Rcpp::List lstsvm_kernel_cpp(const arma::mat& A, const arma::mat& B, const arma::mat& basis,
                             const std::string& kernel, double gamma, int degree, double coef0,
                             double c1, double c2, double eps) {
  Rcpp::stop("lstsvm_kernel_cpp: not built yet");
}
