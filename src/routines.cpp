// The .Call boundary, the one file of the library that speaks to R (besides
// host.cpp, the core's interrupts, draws and console): registration, one
// routine per trainer (the six, then their weighted forms), the conversion
// of the core's results to R's lists and matrices, and the mapping of the
// core's errors to R's.
//
// Written by hand rather than generated, so that the order in which arguments
// are converted (and hence which error R reports when several are bad) is
// fixed here and not by the compiler's order of evaluating call arguments:
// matrices, vectors and strings in parameter order, then the scalars from the
// last parameter to the first.
//
// Each routine opens R's random-number scope before converting anything; the
// scope and the argument views are locals of the try block, so they are
// released before END_RCPP turns an exception into an R error.

// Armadillo configured as the core has it (arma_config.h), then Rcpp's
// conversions to and from it.
#include "arma_config.h"

#include <RcppArmadillo.h>
#include <R_ext/Rdynload.h>

#include "blas_threads.h"
#include "core.h"
#include "regress.h"

#include <exception>
#include <string>
#include <vector>

namespace {
typedef Rcpp::traits::input_parameter<const arma::mat&>::type mat_arg;
typedef Rcpp::traits::input_parameter<const arma::colvec&>::type vec_arg;
typedef Rcpp::traits::input_parameter<const std::string&>::type string_arg;

// R may leave a coercion by its own jump rather than by returning: a coercion
// warning that options(warn = 2) turns into an error, or a handler that exits
// on the warning. The jump would pass over the frame's views and its
// random-number scope. Under R's unwind protection it becomes
// Rcpp::LongjumpException instead: the C++ frames unwind and END_RCPP resumes
// the jump. The protected function keeps no C++ locals across a call into R,
// and hands its C++ exceptions out through an exception_ptr, because neither
// may cross the C frames of R_UnwindProtect.
template <typename T, typename F>
struct protected_call {
  F f;
  T value;
  std::exception_ptr failure;
};

template <typename T, typename F>
SEXP run_protected(void* data) {
  protected_call<T, F>* call = static_cast<protected_call<T, F>*>(data);
  try {
    call->value = call->f();
  } catch (...) {
    call->failure = std::current_exception();
  }
  return R_NilValue;
}

template <typename T, typename F>
T unwind_protected(F f) {
  protected_call<T, F> call = {f, T(), std::exception_ptr()};
  Rcpp::unwindProtect(&run_protected<T, F>, &call);
  if (call.failure) std::rethrow_exception(call.failure);
  return call.value;
}

// A matrix or vector argument coerced to double (the type test of its
// conversion), held until the view built over it has taken its own hold.
inline Rcpp::RObject double_sexp(SEXP x) {
  return unwind_protected<Rcpp::RObject>([x] { return Rcpp::RObject(Rcpp::r_cast<REALSXP>(x)); });
}

// Scalars are converted eagerly, at the point of declaration; Rcpp's own
// input_parameter<double> would defer conversion to the call expression.
inline double double_arg(SEXP x) {
  return unwind_protected<double>([x] { return Rcpp::as<double>(x); });
}
inline int int_arg(SEXP x) {
  return unwind_protected<int>([x] { return Rcpp::as<int>(x); });
}

// The core's errors as R's: each kind of kovrane::error becomes the R error
// the routine raises for it, an Rcpp::exception (class "Rcpp::exception",
// with the call) with the core's message. Armadillo's own exceptions are not
// seen here: they reach END_RCPP as they are.
[[noreturn]] void raise_core_error(const kovrane::error& e) {
  switch (e.kind()) {
    case kovrane::error_kind::unknown_kernel:
    case kovrane::error_kind::weight_count:
    case kovrane::error_kind::fold_layout:
    case kovrane::error_kind::basis_gram:
    case kovrane::error_kind::fold_numbers:
    case kovrane::error_kind::start_duals:
    case kovrane::error_kind::platt_lengths:
    case kovrane::error_kind::pair_layout:
    case kovrane::error_kind::regress_job:
      throw Rcpp::exception(e.what());
  }
  throw Rcpp::exception(e.what());
}

// Runs a call into the core. Its errors become R's (raise_core_error); an
// interrupt becomes Rcpp's InterruptedException, on which END_RCPP raises
// R's interrupt once the frame's locals (the argument views, the
// random-number scope) are released.
template <class F>
auto core_call(F f) -> decltype(f()) {
  try {
    return f();
  } catch (const kovrane::interrupted&) {
    throw Rcpp::internal::InterruptedException();
  } catch (const kovrane::error& e) {
    raise_core_error(e);
  }
}

// Storage for a result matrix the core writes into: an R matrix, held by
// `result` from the moment it is made.
inline kovrane::double_storage numeric_matrix_in(Rcpp::RObject& result) {
  return [&result](arma::uword rows, arma::uword cols) {
    Rcpp::NumericMatrix out = Rcpp::no_init(rows, cols);
    result = out;
    return out.begin();
  };
}
inline kovrane::int_storage integer_matrix_in(Rcpp::RObject& result) {
  return [&result](arma::uword rows, arma::uword cols) {
    Rcpp::IntegerMatrix out = Rcpp::no_init(rows, cols);
    result = out;
    return out.begin();
  };
}

// A twin model as R reads it: w1, b1, w2, b2 (u1, u2 over a basis), norm1,
// norm2, and for the QP twin dual1, dual2.
Rcpp::List twin_list(const kovrane::twin_fit& f, bool duals) {
  const char* name1 = f.over_basis ? "u1" : "w1";
  const char* name2 = f.over_basis ? "u2" : "w2";
  if (!duals)
    return Rcpp::List::create(Rcpp::Named(name1) = f.v1, Rcpp::Named("b1") = f.b1,
                              Rcpp::Named(name2) = f.v2, Rcpp::Named("b2") = f.b2,
                              Rcpp::Named("norm1") = f.norm1, Rcpp::Named("norm2") = f.norm2);
  return Rcpp::List::create(Rcpp::Named(name1) = f.v1, Rcpp::Named("b1") = f.b1,
                            Rcpp::Named(name2) = f.v2, Rcpp::Named("b2") = f.b2,
                            Rcpp::Named("norm1") = f.norm1, Rcpp::Named("norm2") = f.norm2,
                            Rcpp::Named("dual1") = f.dual1, Rcpp::Named("dual2") = f.dual2);
}

// The SMO fit, and with `values` the decision values at its rows.
Rcpp::List smo_list(const kovrane::smo_fit& f, bool values) {
  Rcpp::List out = Rcpp::List::create(
      Rcpp::Named("alpha") = f.alpha, Rcpp::Named("b") = f.b,
      Rcpp::Named("support_indices") = f.support_indices,
      Rcpp::Named("support_vectors") = f.support_vectors,
      Rcpp::Named("support_alpha") = f.support_alpha, Rcpp::Named("support_y") = f.support_y,
      Rcpp::Named("iterations") = f.iterations);
  if (values) out.push_back(Rcpp::wrap(f.values), "values");
  return out;
}

inline Rcpp::NumericVector numeric_vector(const arma::vec& v) {
  return Rcpp::NumericVector(v.begin(), v.end());
}
}  // namespace

RcppExport SEXP _kovrane_kernel_matrix_cpp(SEXP XSEXP, SEXP YSEXP, SEXP kernelSEXP,
                                           SEXP gammaSEXP, SEXP degreeSEXP, SEXP coef0SEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg X(double_sexp(XSEXP));
  mat_arg Y(double_sexp(YSEXP));
  string_arg kernel(kernelSEXP);
  const double coef0 = double_arg(coef0SEXP);
  const int degree = int_arg(degreeSEXP);
  const double gamma = double_arg(gammaSEXP);
  // One R object given twice (even one R had to coerce) is one matrix here.
  const arma::mat& Xm = X;
  const arma::mat& Ym = (YSEXP == XSEXP) ? Xm : static_cast<const arma::mat&>(Y);
  core_call([&] {
    kovrane::kernel_matrix(Xm, Ym, kernel, gamma, degree, coef0, numeric_matrix_in(result));
  });
  return result;
  END_RCPP
}

RcppExport SEXP _kovrane_smo_cpp(SEXP XSEXP, SEXP ySEXP, SEXP CSEXP, SEXP kernelSEXP,
                                 SEXP gammaSEXP, SEXP degreeSEXP, SEXP coef0SEXP, SEXP tolSEXP,
                                 SEXP max_passesSEXP, SEXP max_iterSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg X(double_sexp(XSEXP));
  vec_arg y(double_sexp(ySEXP));
  string_arg kernel(kernelSEXP);
  const int max_iter = int_arg(max_iterSEXP);
  const int max_passes = int_arg(max_passesSEXP);
  const double tol = double_arg(tolSEXP);
  const double coef0 = double_arg(coef0SEXP);
  const int degree = int_arg(degreeSEXP);
  const double gamma = double_arg(gammaSEXP);
  const double C = double_arg(CSEXP);
  result = smo_list(core_call([&] {
    return kovrane::smo(X, y, C, kernel, gamma, degree, coef0, tol, max_passes, max_iter);
  }), false);
  return result;
  END_RCPP
}

RcppExport SEXP _kovrane_qptsvm_linear_cpp(SEXP ASEXP, SEXP BSEXP, SEXP c1SEXP, SEXP c2SEXP,
                                           SEXP epsSEXP, SEXP max_iterSEXP, SEXP tolSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg A(double_sexp(ASEXP));
  mat_arg B(double_sexp(BSEXP));
  const double tol = double_arg(tolSEXP);
  const int max_iter = int_arg(max_iterSEXP);
  const double eps = double_arg(epsSEXP);
  const double c2 = double_arg(c2SEXP);
  const double c1 = double_arg(c1SEXP);
  result = twin_list(
      core_call([&] { return kovrane::qptsvm_linear(A, B, c1, c2, eps, max_iter, tol); }), true);
  return result;
  END_RCPP
}

RcppExport SEXP _kovrane_qptsvm_kernel_cpp(SEXP ASEXP, SEXP BSEXP, SEXP basisSEXP,
                                           SEXP kernelSEXP, SEXP gammaSEXP, SEXP degreeSEXP,
                                           SEXP coef0SEXP, SEXP c1SEXP, SEXP c2SEXP,
                                           SEXP epsSEXP, SEXP max_iterSEXP, SEXP tolSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg A(double_sexp(ASEXP));
  mat_arg B(double_sexp(BSEXP));
  mat_arg basis(double_sexp(basisSEXP));
  string_arg kernel(kernelSEXP);
  const double tol = double_arg(tolSEXP);
  const int max_iter = int_arg(max_iterSEXP);
  const double eps = double_arg(epsSEXP);
  const double c2 = double_arg(c2SEXP);
  const double c1 = double_arg(c1SEXP);
  const double coef0 = double_arg(coef0SEXP);
  const int degree = int_arg(degreeSEXP);
  const double gamma = double_arg(gammaSEXP);
  result = twin_list(core_call([&] {
    return kovrane::qptsvm_kernel(A, B, basis, kernel, gamma, degree, coef0, c1, c2, eps,
                                  max_iter, tol);
  }), true);
  return result;
  END_RCPP
}

RcppExport SEXP _kovrane_lstsvm_linear_cpp(SEXP ASEXP, SEXP BSEXP, SEXP c1SEXP, SEXP c2SEXP,
                                           SEXP epsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg A(double_sexp(ASEXP));
  mat_arg B(double_sexp(BSEXP));
  const double eps = double_arg(epsSEXP);
  const double c2 = double_arg(c2SEXP);
  const double c1 = double_arg(c1SEXP);
  result = twin_list(core_call([&] { return kovrane::lstsvm_linear(A, B, c1, c2, eps); }), false);
  return result;
  END_RCPP
}

RcppExport SEXP _kovrane_lstsvm_kernel_cpp(SEXP ASEXP, SEXP BSEXP, SEXP basisSEXP,
                                           SEXP kernelSEXP, SEXP gammaSEXP, SEXP degreeSEXP,
                                           SEXP coef0SEXP, SEXP c1SEXP, SEXP c2SEXP,
                                           SEXP epsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg A(double_sexp(ASEXP));
  mat_arg B(double_sexp(BSEXP));
  mat_arg basis(double_sexp(basisSEXP));
  string_arg kernel(kernelSEXP);
  const double eps = double_arg(epsSEXP);
  const double c2 = double_arg(c2SEXP);
  const double c1 = double_arg(c1SEXP);
  const double coef0 = double_arg(coef0SEXP);
  const int degree = int_arg(degreeSEXP);
  const double gamma = double_arg(gammaSEXP);
  result = twin_list(core_call([&] {
    return kovrane::lstsvm_kernel(A, B, basis, kernel, gamma, degree, coef0, c1, c2, eps);
  }), false);
  return result;
  END_RCPP
}

namespace {

// The weighted SMO's arguments, converted in their order, passed to `train`
// (kovrane::smo_weighted, or kovrane::smo_values with `values`).
template <class Train>
SEXP smo_weighted_call(Train train, bool values, SEXP XSEXP, SEXP ySEXP, SEXP sSEXP, SEXP CSEXP,
                       SEXP kernelSEXP, SEXP gammaSEXP, SEXP degreeSEXP, SEXP coef0SEXP,
                       SEXP tolSEXP, SEXP max_passesSEXP, SEXP max_iterSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg X(double_sexp(XSEXP));
  vec_arg y(double_sexp(ySEXP));
  vec_arg s(double_sexp(sSEXP));
  string_arg kernel(kernelSEXP);
  const int max_iter = int_arg(max_iterSEXP);
  const int max_passes = int_arg(max_passesSEXP);
  const double tol = double_arg(tolSEXP);
  const double coef0 = double_arg(coef0SEXP);
  const int degree = int_arg(degreeSEXP);
  const double gamma = double_arg(gammaSEXP);
  const double C = double_arg(CSEXP);
  result = smo_list(core_call([&] {
    return train(X, y, s, C, kernel, gamma, degree, coef0, tol, max_passes, max_iter);
  }), values);
  return result;
  END_RCPP
}

}  // namespace

RcppExport SEXP _kovrane_smo_weighted_cpp(SEXP XSEXP, SEXP ySEXP, SEXP sSEXP, SEXP CSEXP,
                                          SEXP kernelSEXP, SEXP gammaSEXP, SEXP degreeSEXP,
                                          SEXP coef0SEXP, SEXP tolSEXP, SEXP max_passesSEXP,
                                          SEXP max_iterSEXP) {
  return smo_weighted_call(kovrane::smo_weighted, false, XSEXP, ySEXP, sSEXP, CSEXP, kernelSEXP, gammaSEXP,
                           degreeSEXP, coef0SEXP, tolSEXP, max_passesSEXP, max_iterSEXP);
}

RcppExport SEXP _kovrane_qptsvm_linear_weighted_cpp(SEXP ASEXP, SEXP BSEXP, SEXP sASEXP,
                                                    SEXP sBSEXP, SEXP c1SEXP, SEXP c2SEXP,
                                                    SEXP epsSEXP, SEXP max_iterSEXP,
                                                    SEXP tolSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg A(double_sexp(ASEXP));
  mat_arg B(double_sexp(BSEXP));
  vec_arg sA(double_sexp(sASEXP));
  vec_arg sB(double_sexp(sBSEXP));
  const double tol = double_arg(tolSEXP);
  const int max_iter = int_arg(max_iterSEXP);
  const double eps = double_arg(epsSEXP);
  const double c2 = double_arg(c2SEXP);
  const double c1 = double_arg(c1SEXP);
  result = twin_list(core_call([&] {
    return kovrane::qptsvm_linear_weighted(A, B, sA, sB, c1, c2, eps, max_iter, tol);
  }), true);
  return result;
  END_RCPP
}

namespace {

// The weighted kernel QP's arguments, converted in their order, passed to
// `train` (kovrane::qptsvm_kernel_weighted or kovrane::qptsvm_fit).
template <class Train>
SEXP qptsvm_weighted_call(Train train, SEXP ASEXP, SEXP BSEXP, SEXP sASEXP, SEXP sBSEXP,
                          SEXP basisSEXP, SEXP kernelSEXP, SEXP gammaSEXP, SEXP degreeSEXP,
                          SEXP coef0SEXP, SEXP c1SEXP, SEXP c2SEXP, SEXP epsSEXP,
                          SEXP max_iterSEXP, SEXP tolSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg A(double_sexp(ASEXP));
  mat_arg B(double_sexp(BSEXP));
  vec_arg sA(double_sexp(sASEXP));
  vec_arg sB(double_sexp(sBSEXP));
  mat_arg basis(double_sexp(basisSEXP));
  string_arg kernel(kernelSEXP);
  const double tol = double_arg(tolSEXP);
  const int max_iter = int_arg(max_iterSEXP);
  const double eps = double_arg(epsSEXP);
  const double c2 = double_arg(c2SEXP);
  const double c1 = double_arg(c1SEXP);
  const double coef0 = double_arg(coef0SEXP);
  const int degree = int_arg(degreeSEXP);
  const double gamma = double_arg(gammaSEXP);
  result = twin_list(core_call([&] {
    return train(A, B, sA, sB, basis, kernel, gamma, degree, coef0, c1, c2, eps, max_iter, tol);
  }), true);
  return result;
  END_RCPP
}

}  // namespace

RcppExport SEXP _kovrane_qptsvm_kernel_weighted_cpp(SEXP ASEXP, SEXP BSEXP, SEXP sASEXP,
                                                    SEXP sBSEXP, SEXP basisSEXP,
                                                    SEXP kernelSEXP, SEXP gammaSEXP,
                                                    SEXP degreeSEXP, SEXP coef0SEXP,
                                                    SEXP c1SEXP, SEXP c2SEXP, SEXP epsSEXP,
                                                    SEXP max_iterSEXP, SEXP tolSEXP) {
  return qptsvm_weighted_call(kovrane::qptsvm_kernel_weighted, ASEXP, BSEXP, sASEXP, sBSEXP,
                              basisSEXP, kernelSEXP, gammaSEXP, degreeSEXP, coef0SEXP, c1SEXP,
                              c2SEXP, epsSEXP, max_iterSEXP, tolSEXP);
}

RcppExport SEXP _kovrane_lstsvm_linear_weighted_cpp(SEXP ASEXP, SEXP BSEXP, SEXP sASEXP,
                                                    SEXP sBSEXP, SEXP c1SEXP, SEXP c2SEXP,
                                                    SEXP epsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg A(double_sexp(ASEXP));
  mat_arg B(double_sexp(BSEXP));
  vec_arg sA(double_sexp(sASEXP));
  vec_arg sB(double_sexp(sBSEXP));
  const double eps = double_arg(epsSEXP);
  const double c2 = double_arg(c2SEXP);
  const double c1 = double_arg(c1SEXP);
  result = twin_list(core_call([&] {
    return kovrane::lstsvm_linear_weighted(A, B, sA, sB, c1, c2, eps);
  }), false);
  return result;
  END_RCPP
}

RcppExport SEXP _kovrane_lstsvm_kernel_weighted_cpp(SEXP ASEXP, SEXP BSEXP, SEXP sASEXP,
                                                    SEXP sBSEXP, SEXP basisSEXP,
                                                    SEXP kernelSEXP, SEXP gammaSEXP,
                                                    SEXP degreeSEXP, SEXP coef0SEXP,
                                                    SEXP c1SEXP, SEXP c2SEXP, SEXP epsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg A(double_sexp(ASEXP));
  mat_arg B(double_sexp(BSEXP));
  vec_arg sA(double_sexp(sASEXP));
  vec_arg sB(double_sexp(sBSEXP));
  mat_arg basis(double_sexp(basisSEXP));
  string_arg kernel(kernelSEXP);
  const double eps = double_arg(epsSEXP);
  const double c2 = double_arg(c2SEXP);
  const double c1 = double_arg(c1SEXP);
  const double coef0 = double_arg(coef0SEXP);
  const int degree = int_arg(degreeSEXP);
  const double gamma = double_arg(gammaSEXP);
  result = twin_list(core_call([&] {
    return kovrane::lstsvm_kernel_weighted(A, B, sA, sB, basis, kernel, gamma, degree, coef0, c1,
                                           c2, eps);
  }), false);
  return result;
  END_RCPP
}

RcppExport SEXP _kovrane_kernel_values_cpp(SEXP XSEXP, SEXP YSEXP, SEXP WSEXP, SEXP bSEXP,
                                           SEXP kernelSEXP, SEXP gammaSEXP, SEXP degreeSEXP,
                                           SEXP coef0SEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg X(double_sexp(XSEXP));
  mat_arg Y(double_sexp(YSEXP));
  mat_arg W(double_sexp(WSEXP));
  vec_arg b(double_sexp(bSEXP));
  string_arg kernel(kernelSEXP);
  const double coef0 = double_arg(coef0SEXP);
  const int degree = int_arg(degreeSEXP);
  const double gamma = double_arg(gammaSEXP);
  core_call([&] {
    kovrane::kernel_values(X, Y, W, b, kernel, gamma, degree, coef0, numeric_matrix_in(result));
  });
  return result;
  END_RCPP
}

RcppExport SEXP _kovrane_kernel_span_values_cpp(SEXP XSEXP, SEXP YSEXP, SEXP WSEXP, SEXP bSEXP,
                                                SEXP spansSEXP, SEXP kernelSEXP, SEXP gammaSEXP,
                                                SEXP degreeSEXP, SEXP coef0SEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg X(double_sexp(XSEXP));
  mat_arg Y(double_sexp(YSEXP));
  mat_arg W(double_sexp(WSEXP));
  vec_arg b(double_sexp(bSEXP));
  mat_arg spans(double_sexp(spansSEXP));
  string_arg kernel(kernelSEXP);
  const double coef0 = double_arg(coef0SEXP);
  const int degree = int_arg(degreeSEXP);
  const double gamma = double_arg(gammaSEXP);
  core_call([&] {
    kovrane::kernel_span_values(X, Y, W, b, spans, kernel, gamma, degree, coef0,
                                numeric_matrix_in(result));
  });
  return result;
  END_RCPP
}

RcppExport SEXP _kovrane_lstsvm_fold_scores_cpp(SEXP FSEXP, SEXP firstSEXP, SEXP foldsSEXP,
                                                SEXP rSEXP, SEXP KSSEXP, SEXP c1SEXP,
                                                SEXP c2SEXP, SEXP epsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg F(double_sexp(FSEXP));
  vec_arg first(double_sexp(firstSEXP));
  vec_arg folds(double_sexp(foldsSEXP));
  vec_arg r(double_sexp(rSEXP));
  mat_arg KS(double_sexp(KSSEXP));
  const double c1 = double_arg(c1SEXP);
  const double c2 = double_arg(c2SEXP);
  const double eps = double_arg(epsSEXP);
  result = numeric_vector(
      core_call([&] { return kovrane::lstsvm_fold_scores(F, first, folds, r, KS, c1, c2, eps); }));
  return result;
  END_RCPP
}

RcppExport SEXP _kovrane_qptsvm_fold_scores_cpp(SEXP FSEXP, SEXP firstSEXP, SEXP foldsSEXP,
                                                SEXP rSEXP, SEXP KSSEXP, SEXP c1SEXP,
                                                SEXP c2SEXP, SEXP epsSEXP, SEXP max_iterSEXP,
                                                SEXP tolSEXP, SEXP start1SEXP,
                                                SEXP start2SEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg F(double_sexp(FSEXP));
  vec_arg first(double_sexp(firstSEXP));
  vec_arg folds(double_sexp(foldsSEXP));
  vec_arg r(double_sexp(rSEXP));
  mat_arg KS(double_sexp(KSSEXP));
  const double c1 = double_arg(c1SEXP);
  const double c2 = double_arg(c2SEXP);
  const double eps = double_arg(epsSEXP);
  const int max_iter = int_arg(max_iterSEXP);
  const double tol = double_arg(tolSEXP);
  vec_arg start1(double_sexp(start1SEXP));
  vec_arg start2(double_sexp(start2SEXP));
  result = numeric_vector(core_call([&] {
    return kovrane::qptsvm_fold_scores(F, first, folds, r, KS, c1, c2, eps, max_iter, tol, start1,
                                       start2);
  }));
  return result;
  END_RCPP
}

RcppExport SEXP _kovrane_kernel_span_votes_cpp(SEXP XSEXP, SEXP YSEXP, SEXP WSEXP, SEXP bSEXP,
                                               SEXP spansSEXP, SEXP scalesSEXP, SEXP pairsSEXP,
                                               SEXP kSEXP, SEXP kernelSEXP, SEXP gammaSEXP,
                                               SEXP degreeSEXP, SEXP coef0SEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg X(double_sexp(XSEXP));
  mat_arg Y(double_sexp(YSEXP));
  mat_arg W(double_sexp(WSEXP));
  vec_arg b(double_sexp(bSEXP));
  mat_arg spans(double_sexp(spansSEXP));
  vec_arg scales(double_sexp(scalesSEXP));
  mat_arg pairs(double_sexp(pairsSEXP));
  const int k = int_arg(kSEXP);
  string_arg kernel(kernelSEXP);
  const double coef0 = double_arg(coef0SEXP);
  const int degree = int_arg(degreeSEXP);
  const double gamma = double_arg(gammaSEXP);
  core_call([&] {
    kovrane::kernel_span_votes(X, Y, W, b, spans, scales, pairs, k, kernel, gamma, degree, coef0,
                               integer_matrix_in(result));
  });
  return result;
  END_RCPP
}

RcppExport SEXP _kovrane_lstsvm_ovo_cpp(SEXP XSEXP, SEXP xnSEXP, SEXP basisSEXP, SEXP bnSEXP,
                                        SEXP kernelSEXP, SEXP gammaSEXP, SEXP degreeSEXP,
                                        SEXP coef0SEXP, SEXP c1SEXP, SEXP c2SEXP, SEXP epsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg X(double_sexp(XSEXP));
  vec_arg xn(double_sexp(xnSEXP));
  mat_arg basis(double_sexp(basisSEXP));
  vec_arg bn(double_sexp(bnSEXP));
  string_arg kernel(kernelSEXP);
  const double eps = double_arg(epsSEXP);
  const double c2 = double_arg(c2SEXP);
  const double c1 = double_arg(c1SEXP);
  const double coef0 = double_arg(coef0SEXP);
  const int degree = int_arg(degreeSEXP);
  const double gamma = double_arg(gammaSEXP);
  const std::vector<kovrane::twin_fit> pairs = core_call([&] {
    return kovrane::lstsvm_ovo(X, xn, basis, bn, kernel, gamma, degree, coef0, c1, c2, eps);
  });
  Rcpp::List out(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) out[i] = twin_list(pairs[i], false);
  result = out;
  return result;
  END_RCPP
}

RcppExport SEXP _kovrane_lstsvm_fold_fit_cpp(SEXP FSEXP, SEXP firstSEXP, SEXP foldsSEXP,
                                             SEXP KSSEXP, SEXP c1SEXP, SEXP c2SEXP,
                                             SEXP epsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg F(double_sexp(FSEXP));
  vec_arg first(double_sexp(firstSEXP));
  vec_arg folds(double_sexp(foldsSEXP));
  mat_arg KS(double_sexp(KSSEXP));
  const double c1 = double_arg(c1SEXP);
  const double c2 = double_arg(c2SEXP);
  const double eps = double_arg(epsSEXP);
  const kovrane::fold_fit fit =
      core_call([&] { return kovrane::lstsvm_fold_fit(F, first, folds, KS, c1, c2, eps); });
  result = Rcpp::List::create(Rcpp::Named("scores") = numeric_vector(fit.scores),
                              Rcpp::Named("planes") = twin_list(fit.planes, false));
  return result;
  END_RCPP
}

RcppExport SEXP _kovrane_platt_fit_cpp(SEXP fSEXP, SEXP positiveSEXP, SEXP vSEXP,
                                       SEXP max_iterSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  vec_arg f(double_sexp(fSEXP));
  vec_arg positive(double_sexp(positiveSEXP));
  vec_arg v(double_sexp(vSEXP));
  const int max_iter = int_arg(max_iterSEXP);
  const kovrane::platt_fit fit =
      core_call([&] { return kovrane::platt(f, positive, v, max_iter); });
  result = Rcpp::NumericVector::create(fit.a, fit.b, fit.converged ? 1.0 : 0.0);
  return result;
  END_RCPP
}

// The SMO fit with the decision values at its training rows; s empty for
// no weights.
RcppExport SEXP _kovrane_smo_values_cpp(SEXP XSEXP, SEXP ySEXP, SEXP sSEXP, SEXP CSEXP,
                                        SEXP kernelSEXP, SEXP gammaSEXP, SEXP degreeSEXP,
                                        SEXP coef0SEXP, SEXP tolSEXP, SEXP max_passesSEXP,
                                        SEXP max_iterSEXP) {
  return smo_weighted_call(kovrane::smo_values, true, XSEXP, ySEXP, sSEXP, CSEXP, kernelSEXP, gammaSEXP,
                           degreeSEXP, coef0SEXP, tolSEXP, max_passesSEXP, max_iterSEXP);
}

// OpenBLAS's thread count (0 under another BLAS): the folds give it back.
RcppExport SEXP _kovrane_blas_threads_cpp() {
  BEGIN_RCPP
  return Rcpp::wrap(openblas_threads());
  END_RCPP
}

// The twin QP as twin_svm() trains it (see kovrane::qptsvm_fit): sA and sB empty
// for no weights, basis not read for kernel "linear".
RcppExport SEXP _kovrane_qptsvm_fit_cpp(SEXP ASEXP, SEXP BSEXP, SEXP sASEXP, SEXP sBSEXP,
                                        SEXP basisSEXP, SEXP kernelSEXP, SEXP gammaSEXP,
                                        SEXP degreeSEXP, SEXP coef0SEXP, SEXP c1SEXP,
                                        SEXP c2SEXP, SEXP epsSEXP, SEXP max_iterSEXP,
                                        SEXP tolSEXP) {
  return qptsvm_weighted_call(kovrane::qptsvm_fit, ASEXP, BSEXP, sASEXP, sBSEXP, basisSEXP,
                              kernelSEXP, gammaSEXP, degreeSEXP, coef0SEXP, c1SEXP, c2SEXP,
                              epsSEXP, max_iterSEXP, tolSEXP);
}

namespace {

// A list of numeric matrices, each coerced to double and viewed in place:
// the objects are held here for as long as the views are used.
class matrix_list_arg {
 public:
  explicit matrix_list_arg(SEXP x) {
    if (TYPEOF(x) != VECSXP) throw Rcpp::exception("classes must be a list of matrices.");
    const R_xlen_t n = Rf_xlength(x);
    held_.reserve(n);
    views_.reserve(n);  // no reallocation: a moved view could copy its memory
    for (R_xlen_t i = 0; i < n; ++i) {
      held_.push_back(double_sexp(VECTOR_ELT(x, i)));
      SEXP m = held_.back();
      if (!Rf_isMatrix(m)) throw Rcpp::exception("classes must be a list of matrices.");
      views_.emplace_back(REAL(m), arma::uword(Rf_nrows(m)), arma::uword(Rf_ncols(m)), false,
                          true);
    }
  }
  operator const std::vector<arma::mat>&() const { return views_; }

 private:
  std::vector<Rcpp::RObject> held_;
  std::vector<arma::mat> views_;
};

}  // namespace

// Every pair of a k-class twin fit from per-class work (see
// kovrane::twin_pairs): a list of the pairs' models, as the QP twin's
// routines return them for "qp", as the least-squares ones for "ls".
RcppExport SEXP _kovrane_twin_pairs_cpp(SEXP classesSEXP, SEXP sSEXP, SEXP omegaSEXP,
                                        SEXP basisSEXP, SEXP firstSEXP, SEXP secondSEXP,
                                        SEXP countsSEXP, SEXP kernelSEXP, SEXP methodSEXP,
                                        SEXP gammaSEXP, SEXP degreeSEXP, SEXP coef0SEXP,
                                        SEXP c1SEXP, SEXP c2SEXP, SEXP epsSEXP,
                                        SEXP max_iterSEXP, SEXP tolSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const matrix_list_arg classes(classesSEXP);
  vec_arg s(double_sexp(sSEXP));
  vec_arg omega(double_sexp(omegaSEXP));
  mat_arg basis(double_sexp(basisSEXP));
  vec_arg first(double_sexp(firstSEXP));
  vec_arg second(double_sexp(secondSEXP));
  vec_arg counts(double_sexp(countsSEXP));
  string_arg kernel(kernelSEXP);
  string_arg method(methodSEXP);
  const double tol = double_arg(tolSEXP);
  const int max_iter = int_arg(max_iterSEXP);
  const double eps = double_arg(epsSEXP);
  const double c2 = double_arg(c2SEXP);
  const double c1 = double_arg(c1SEXP);
  const double coef0 = double_arg(coef0SEXP);
  const int degree = int_arg(degreeSEXP);
  const double gamma = double_arg(gammaSEXP);
  const std::vector<kovrane::twin_fit> pairs = core_call([&] {
    return kovrane::twin_pairs(classes, s, omega, basis, first, second, counts, kernel, method,
                               gamma, degree, coef0, c1, c2, eps, max_iter, tol);
  });
  const bool duals = std::string(method) == "qp";
  Rcpp::List out(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) out[i] = twin_list(pairs[i], duals);
  result = out;
  return result;
  END_RCPP
}

// The least-squares fold models of a binary problem from its rows (see
// kovrane::lstsvm_fold_planes): one model a wanted fold, as the
// least-squares routines return them.
RcppExport SEXP _kovrane_lstsvm_fold_planes_cpp(SEXP XSEXP, SEXP firstSEXP, SEXP foldsSEXP,
                                                SEXP rSEXP, SEXP wantedSEXP, SEXP basisSEXP,
                                                SEXP kernelSEXP, SEXP gammaSEXP,
                                                SEXP degreeSEXP, SEXP coef0SEXP, SEXP c1SEXP,
                                                SEXP c2SEXP, SEXP epsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  mat_arg X(double_sexp(XSEXP));
  vec_arg first(double_sexp(firstSEXP));
  vec_arg folds(double_sexp(foldsSEXP));
  vec_arg r(double_sexp(rSEXP));
  vec_arg wanted(double_sexp(wantedSEXP));
  mat_arg basis(double_sexp(basisSEXP));
  string_arg kernel(kernelSEXP);
  const double eps = double_arg(epsSEXP);
  const double c2 = double_arg(c2SEXP);
  const double c1 = double_arg(c1SEXP);
  const double coef0 = double_arg(coef0SEXP);
  const int degree = int_arg(degreeSEXP);
  const double gamma = double_arg(gammaSEXP);
  const std::vector<kovrane::twin_fit> models = core_call([&] {
    return kovrane::lstsvm_fold_planes(X, first, folds, r, wanted, basis, kernel, gamma, degree,
                                       coef0, c1, c2, eps);
  });
  Rcpp::List out(models.size());
  for (std::size_t i = 0; i < models.size(); ++i) out[i] = twin_list(models[i], false);
  result = out;
  return result;
  END_RCPP
}

// ---------------------------------------------------------------------------
// Regression, for now one routine over a job list: the fields a method reads
// are converted in one fixed order (the matrices and vectors, the strings,
// then the scalars), each coerced as the other routines coerce theirs.
// ---------------------------------------------------------------------------

namespace {

// A named list's fields by name; a field it lacks is an R error.
class job_fields {
 public:
  explicit job_fields(SEXP job) : job_(job) {
    names_ = Rf_getAttrib(job, R_NamesSymbol);
    if (TYPEOF(job) != VECSXP || TYPEOF(names_) != STRSXP)
      throw Rcpp::exception("job must be a named list.");
  }
  bool has(const char* name) const { return find(name) != R_NilValue; }
  SEXP operator[](const char* name) const {
    const SEXP x = find(name);
    if (x == R_NilValue) throw Rcpp::exception(("job has no field \"" + std::string(name) + "\".").c_str());
    return x;
  }

 private:
  SEXP find(const char* name) const {
    for (R_xlen_t i = 0; i < Rf_xlength(job_); ++i)
      if (std::string(CHAR(STRING_ELT(names_, i))) == name) return VECTOR_ELT(job_, i);
    return R_NilValue;
  }
  SEXP job_;
  SEXP names_;
};

inline bool logical_arg(SEXP x) {
  return unwind_protected<bool>([x] { return Rcpp::as<bool>(x); });
}

// The twin regressor as R reads it: w1, b1, w2, b2 (u1, u2 over a basis),
// for "qp" dual1, dual2, iterations (the sweeps of each dual) and kkt (each
// dual's largest projected gradient), for "ls" iterations 0; values (n x 2:
// f1, f2 at the rows) when fitted.
Rcpp::List twin_regression_list(const kovrane::twin_regression& f, bool qp, bool fitted) {
  Rcpp::List out = Rcpp::List::create(
      Rcpp::Named(f.over_basis ? "u1" : "w1") = numeric_vector(f.v1), Rcpp::Named("b1") = f.b1,
      Rcpp::Named(f.over_basis ? "u2" : "w2") = numeric_vector(f.v2), Rcpp::Named("b2") = f.b2);
  if (qp) {
    out.push_back(numeric_vector(f.dual1), "dual1");
    out.push_back(numeric_vector(f.dual2), "dual2");
    out.push_back(Rcpp::IntegerVector::create(f.iterations[0], f.iterations[1]), "iterations");
    out.push_back(Rcpp::NumericVector::create(f.kkt[0], f.kkt[1]), "kkt");
  } else {
    out.push_back(Rcpp::IntegerVector::create(0), "iterations");
  }
  if (fitted) out.push_back(Rcpp::wrap(f.values), "values");
  return out;
}

// epsilon-SVR as R reads it: coef (alpha - alpha*, one per row), b,
// support_indices, support_vectors, support_coef, iterations, and values
// (f at the rows) when fitted.
Rcpp::List svr_list(const kovrane::svr_fit& f, bool fitted) {
  Rcpp::List out = Rcpp::List::create(
      Rcpp::Named("coef") = numeric_vector(f.coef), Rcpp::Named("b") = f.b,
      Rcpp::Named("support_indices") = numeric_vector(f.support_indices),
      Rcpp::Named("support_vectors") = f.support_vectors,
      Rcpp::Named("support_coef") = numeric_vector(f.support_coef),
      Rcpp::Named("iterations") = f.iterations);
  if (fitted) out.push_back(numeric_vector(f.values), "values");
  return out;
}

}  // namespace

// A regression (see kovrane::regress): job holds method ("qp", "ls" or
// "smo"), x, y, s, kernel, gamma, degree, coef0 and fitted; the twin forms
// also basis (not read for kernel "linear"), c1, c2, epsilon1, epsilon2 and
// eps, "qp" also max_iter and tol; "smo" C, epsilon, tol, max_passes and
// max_iter.
RcppExport SEXP _kovrane_regress_cpp(SEXP jobSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const job_fields job(jobSEXP);
  string_arg method_arg(job["method"]);
  const std::string method = method_arg;
  const bool twin = method == "qp" || method == "ls", qp = method == "qp",
             smo = method == "smo";
  mat_arg x(double_sexp(job["x"]));
  vec_arg y(double_sexp(job["y"]));
  vec_arg s(double_sexp(job["s"]));
  string_arg kernel(job["kernel"]);
  const bool linear = std::string(kernel) == "linear";
  const Rcpp::NumericMatrix no_basis(0, 0);
  mat_arg basis(double_sexp(twin && !linear ? job["basis"] : SEXP(no_basis)));
  kovrane::regress_job j;
  j.method = method;
  j.kernel = kernel;
  j.x = &static_cast<const arma::mat&>(x);
  j.y = &static_cast<const arma::vec&>(y);
  j.s = &static_cast<const arma::vec&>(s);
  j.basis = &static_cast<const arma::mat&>(basis);
  j.gamma = double_arg(job["gamma"]);
  j.degree = int_arg(job["degree"]);
  j.coef0 = double_arg(job["coef0"]);
  if (twin) {
    j.c1 = double_arg(job["c1"]);
    j.c2 = double_arg(job["c2"]);
    j.epsilon1 = double_arg(job["epsilon1"]);
    j.epsilon2 = double_arg(job["epsilon2"]);
    j.eps = double_arg(job["eps"]);
  }
  if (smo) {
    j.C = double_arg(job["C"]);
    j.epsilon = double_arg(job["epsilon"]);
    j.max_passes = int_arg(job["max_passes"]);
  }
  if (qp || smo) {
    j.max_iter = int_arg(job["max_iter"]);
    j.tol = double_arg(job["tol"]);
  }
  j.fitted = logical_arg(job["fitted"]);
  const kovrane::regress_fit fit = core_call([&] { return kovrane::regress(j); });
  result = fit.twin ? twin_regression_list(fit.twin_model, qp, j.fitted)
                    : svr_list(fit.svr, j.fitted);
  return result;
  END_RCPP
}

static const R_CallMethodDef call_methods[] = {
    {"_kovrane_kernel_matrix_cpp", (DL_FUNC)&_kovrane_kernel_matrix_cpp, 6},
    {"_kovrane_smo_cpp", (DL_FUNC)&_kovrane_smo_cpp, 10},
    {"_kovrane_qptsvm_linear_cpp", (DL_FUNC)&_kovrane_qptsvm_linear_cpp, 7},
    {"_kovrane_qptsvm_kernel_cpp", (DL_FUNC)&_kovrane_qptsvm_kernel_cpp, 12},
    {"_kovrane_lstsvm_linear_cpp", (DL_FUNC)&_kovrane_lstsvm_linear_cpp, 5},
    {"_kovrane_lstsvm_kernel_cpp", (DL_FUNC)&_kovrane_lstsvm_kernel_cpp, 10},
    {"_kovrane_smo_weighted_cpp", (DL_FUNC)&_kovrane_smo_weighted_cpp, 11},
    {"_kovrane_qptsvm_linear_weighted_cpp", (DL_FUNC)&_kovrane_qptsvm_linear_weighted_cpp, 9},
    {"_kovrane_qptsvm_kernel_weighted_cpp", (DL_FUNC)&_kovrane_qptsvm_kernel_weighted_cpp, 14},
    {"_kovrane_lstsvm_linear_weighted_cpp", (DL_FUNC)&_kovrane_lstsvm_linear_weighted_cpp, 7},
    {"_kovrane_lstsvm_kernel_weighted_cpp", (DL_FUNC)&_kovrane_lstsvm_kernel_weighted_cpp, 12},
    {"_kovrane_kernel_values_cpp", (DL_FUNC)&_kovrane_kernel_values_cpp, 8},
    {"_kovrane_kernel_span_values_cpp", (DL_FUNC)&_kovrane_kernel_span_values_cpp, 9},
    {"_kovrane_lstsvm_fold_scores_cpp", (DL_FUNC)&_kovrane_lstsvm_fold_scores_cpp, 8},
    {"_kovrane_qptsvm_fold_scores_cpp", (DL_FUNC)&_kovrane_qptsvm_fold_scores_cpp, 12},
    {"_kovrane_kernel_span_votes_cpp", (DL_FUNC)&_kovrane_kernel_span_votes_cpp, 12},
    {"_kovrane_lstsvm_ovo_cpp", (DL_FUNC)&_kovrane_lstsvm_ovo_cpp, 11},
    {"_kovrane_lstsvm_fold_fit_cpp", (DL_FUNC)&_kovrane_lstsvm_fold_fit_cpp, 7},
    {"_kovrane_platt_fit_cpp", (DL_FUNC)&_kovrane_platt_fit_cpp, 4},
    {"_kovrane_blas_threads_cpp", (DL_FUNC)&_kovrane_blas_threads_cpp, 0},
    {"_kovrane_smo_values_cpp", (DL_FUNC)&_kovrane_smo_values_cpp, 11},
    {"_kovrane_qptsvm_fit_cpp", (DL_FUNC)&_kovrane_qptsvm_fit_cpp, 14},
    {"_kovrane_twin_pairs_cpp", (DL_FUNC)&_kovrane_twin_pairs_cpp, 17},
    {"_kovrane_lstsvm_fold_planes_cpp", (DL_FUNC)&_kovrane_lstsvm_fold_planes_cpp, 13},
    {"_kovrane_regress_cpp", (DL_FUNC)&_kovrane_regress_cpp, 1},
    {NULL, NULL, 0}};

RcppExport void R_init_kovrane(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
