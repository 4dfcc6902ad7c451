// The .Call boundary, the one file of the library that speaks to R (besides
// host.cpp, the core's interrupts, draws and console): registration; the six
// routines of fixed arguments; the routines of one argument, a job (a named
// list), whose fields one reader reads and whose results one writer writes;
// and the mapping of the core's errors to R's.
//
// The six share one frame (fixed_routine), which fixes the order in which
// their arguments are converted (and hence which error R reports when
// several are bad): matrices, vectors and strings in parameter order, then
// the scalars from the last parameter to the first. A job's fields arrive
// coerced (R/native.R) and are only type-checked here.

// Armadillo configured as the core has it (arma_config.h), then Rcpp's
// conversions to and from it.
#include "arma_config.h"

#include <RcppArmadillo.h>
#include <R_ext/Rdynload.h>

#include "blas_threads.h"
#include "core.h"
#include "regress.h"

#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {
// Wraps an R double matrix as an arma::mat over R's own memory, without copying the elements. The
// trainers therefore take it by const reference: a write through the view would change the
// caller's R object. An argument without a two-dimensional dim attribute makes the constructor
// throw, so a plain vector is not accepted where a matrix is expected.
typedef Rcpp::traits::input_parameter<const arma::mat&>::type mat_arg;
// The column-vector counterpart of mat_arg, likewise laid over R's memory.
typedef Rcpp::traits::input_parameter<const arma::colvec&>::type vec_arg;
// Converts when constructed and keeps its own std::string, so a bad string is reported at its
// declaration. The conversion accepts a single string and rejects numbers instead of coercing
// them, so it has no coercion warning to guard against and is not run through unwind_protected.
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
  // The conversion to run. The lambdas below capture only a SEXP, a plain pointer, so a jump out
  // of them has no captured object to destroy.
  F f;
  // Set only when f returns normally. Until then it holds T(), so T has to be
  // default-constructible and assignable.
  T value;
  // Null unless f threw; unwind_protected tests it to tell a C++ failure from a result.
  std::exception_ptr failure;
};

// The callback handed to R's unwind protection, whose fixed signature takes a void* and returns a
// SEXP. The typed result therefore travels through the protected_call behind the pointer and not
// through the return value.
template <typename T, typename F>
SEXP run_protected(void* data) {
  // The cast is valid only because unwind_protected instantiates this function with the same T and
  // F as the struct whose address it passes. Nothing checks this at run time.
  protected_call<T, F>* call = static_cast<protected_call<T, F>*>(data);
  try {
    // Three outcomes are possible: f returns and value is filled, f throws and the catch below
    // stores the exception, or R jumps. The jump is not a C++ exception at this point, so the
    // catch does not see it; the unwind protection further out does.
    call->value = call->f();
  } catch (...) {
    // current_exception keeps the exception object alive after the handler ends, so it can be
    // rethrown with its original type once R's C frames have been left.
    call->failure = std::current_exception();
  }
  // A placeholder to satisfy the signature; unwind_protected ignores it.
  return R_NilValue;
}

// Runs f so that both an R jump and a C++ exception reach the caller as C++ exceptions, and
// otherwise returns f's value. T is named at each call because it cannot be deduced from the
// argument, while F is the lambda's type and is deduced.
template <typename T, typename F>
T unwind_protected(F f) {
  // Aggregate initialisation follows the declaration order of the fields: f, value, failure.
  // Reordering the struct means reordering this list. The struct lives in this frame, which
  // outlasts the callback that receives its address.
  protected_call<T, F> call = {f, T(), std::exception_ptr()};
  // If R jumps inside f, this call throws and the two lines below do not run; call is then
  // destroyed by ordinary unwinding.
  Rcpp::unwindProtect(&run_protected<T, F>, &call);
  // Has to come before value is read. After a failed conversion value is still T(), so without
  // this test a bad scalar would reach the trainer as 0 instead of raising an error.
  if (call.failure) std::rethrow_exception(call.failure);
  return call.value;
}

// A matrix or vector argument coerced to double (the type test of its
// conversion), held until the view built over it has taken its own hold.
inline Rcpp::RObject double_sexp(SEXP x) {
  // An argument that is already double passes through as the same object, while an integer or
  // logical one becomes a new double vector that keeps its dim attribute, so an integer matrix is
  // still a matrix. A character vector or a list makes r_cast throw. Wrapping the result in an
  // RObject inside the lambda protects a newly coerced vector from the garbage collector before
  // control leaves the callback.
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

// The frame of the six routines of fixed arguments, written once. A routine
// names the kind of each parameter (as_matrix, as_vector, as_string,
// as_double, as_int) and hands over its SEXPs and a body; the frame opens
// R's random-number scope, converts the matrices, vectors and strings in
// parameter order, then the scalars from the last parameter to the first
// (so that, when several arguments are bad, the error R reports is fixed
// here and not by the compiler's order of evaluating call arguments), and
// calls the body once with the result holder and every converted value in
// parameter order. The scope and the converted values are locals of the try
// block, so they are released before END_RCPP turns an exception into an R
// error; the converted values go in reverse order of creation.

// The kinds of parameter, each the slot that holds one converted value. A
// matrix, vector or string is converted when its slot is made; a scalar slot
// keeps its SEXP until convert_scalar().
template <class View, class Native>
struct view_slot {
  explicit view_slot(SEXP x) : view(double_sexp(x)) {}
  void convert_scalar() {}
  const Native& get() { return view; }
  View view;
};
struct as_string {
  explicit as_string(SEXP x) : value(x) {}
  void convert_scalar() {}
  const std::string& get() { return value; }
  string_arg value;
};
template <class T, T (*convert)(SEXP)>
struct scalar_slot {
  explicit scalar_slot(SEXP x) : sexp(x), value() {}
  void convert_scalar() { value = convert(sexp); }
  T get() const { return value; }
  SEXP sexp;
  T value;
};
typedef view_slot<mat_arg, arma::mat> as_matrix;
typedef view_slot<vec_arg, arma::colvec> as_vector;
typedef scalar_slot<double, double_arg> as_double;
typedef scalar_slot<int, int_arg> as_int;

// The slots of all parameters. Members are initialised in the order they are
// declared, so `head` (this parameter) is made before `tail` (the ones after
// it): the non-scalars are converted left to right. convert_scalars() runs
// the tail's before its own: the scalars are converted right to left.
template <class... Kinds> struct arg_slots;

template <> struct arg_slots<> {
  explicit arg_slots(const SEXP*) {}
  void convert_scalars() {}
};
template <class Kind, class... Rest> struct arg_slots<Kind, Rest...> {
  explicit arg_slots(const SEXP* x) : head(x[0]), tail(x + 1) {}
  void convert_scalars() {
    tail.convert_scalars();
    head.convert_scalar();
  }
  Kind head;
  arg_slots<Rest...> tail;
};

// The slot of parameter I, and the body called with every slot's value.
template <std::size_t I> struct slot_at {
  template <class Slots> static auto& of(Slots& s) { return slot_at<I - 1>::of(s.tail); }
};
template <> struct slot_at<0> {
  template <class Slots> static auto& of(Slots& s) { return s.head; }
};

template <class Body, class Slots, std::size_t... I>
void call_body(Body& body, Rcpp::RObject& result, Slots& slots, std::index_sequence<I...>) {
  body(result, slot_at<I>::of(slots).get()...);
}

template <class Kind> struct sexp_for { typedef SEXP type; };

// Body: void(Rcpp::RObject& result, converted parameters...), which calls the
// core once and stores the R object it makes in `result`.
template <class... Kinds, class Body>
SEXP fixed_routine(Body body, typename sexp_for<Kinds>::type... sexps) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const SEXP given[] = {sexps...};
  arg_slots<Kinds...> slots(given);
  slots.convert_scalars();
  call_body(body, result, slots, std::index_sequence_for<Kinds...>());
  return result;
  END_RCPP
}
}  // namespace

RcppExport SEXP _kovrane_kernel_matrix_cpp(SEXP XSEXP, SEXP YSEXP, SEXP kernelSEXP,
                                           SEXP gammaSEXP, SEXP degreeSEXP, SEXP coef0SEXP) {
  return fixed_routine<as_matrix, as_matrix, as_string, as_double, as_int, as_double>(
      [XSEXP, YSEXP](Rcpp::RObject& result, const arma::mat& X, const arma::mat& Y,
                     const std::string& kernel, double gamma, int degree, double coef0) {
        // One R object given twice (even one R had to coerce) is one matrix here.
        const arma::mat& Ym = (YSEXP == XSEXP) ? X : Y;
        core_call([&] {
          kovrane::kernel_matrix(X, Ym, kernel, gamma, degree, coef0, numeric_matrix_in(result));
        });
      },
      XSEXP, YSEXP, kernelSEXP, gammaSEXP, degreeSEXP, coef0SEXP);
}

RcppExport SEXP _kovrane_smo_cpp(SEXP XSEXP, SEXP ySEXP, SEXP CSEXP, SEXP kernelSEXP,
                                 SEXP gammaSEXP, SEXP degreeSEXP, SEXP coef0SEXP, SEXP tolSEXP,
                                 SEXP max_passesSEXP, SEXP max_iterSEXP) {
  return fixed_routine<as_matrix, as_vector, as_double, as_string, as_double, as_int, as_double,
                       as_double, as_int, as_int>(
      [](Rcpp::RObject& result, const auto&... args) {
        result = smo_list(core_call([&] { return kovrane::smo(args...); }), false);
      },
      XSEXP, ySEXP, CSEXP, kernelSEXP, gammaSEXP, degreeSEXP, coef0SEXP, tolSEXP,
      max_passesSEXP, max_iterSEXP);
}

RcppExport SEXP _kovrane_qptsvm_linear_cpp(SEXP ASEXP, SEXP BSEXP, SEXP c1SEXP, SEXP c2SEXP,
                                           SEXP epsSEXP, SEXP max_iterSEXP, SEXP tolSEXP) {
  return fixed_routine<as_matrix, as_matrix, as_double, as_double, as_double, as_int, as_double>(
      [](Rcpp::RObject& result, const auto&... args) {
        result = twin_list(core_call([&] { return kovrane::qptsvm_linear(args...); }), true);
      },
      ASEXP, BSEXP, c1SEXP, c2SEXP, epsSEXP, max_iterSEXP, tolSEXP);
}

RcppExport SEXP _kovrane_qptsvm_kernel_cpp(SEXP ASEXP, SEXP BSEXP, SEXP basisSEXP,
                                           SEXP kernelSEXP, SEXP gammaSEXP, SEXP degreeSEXP,
                                           SEXP coef0SEXP, SEXP c1SEXP, SEXP c2SEXP,
                                           SEXP epsSEXP, SEXP max_iterSEXP, SEXP tolSEXP) {
  return fixed_routine<as_matrix, as_matrix, as_matrix, as_string, as_double, as_int, as_double,
                       as_double, as_double, as_double, as_int, as_double>(
      [](Rcpp::RObject& result, const auto&... args) {
        result = twin_list(core_call([&] { return kovrane::qptsvm_kernel(args...); }), true);
      },
      ASEXP, BSEXP, basisSEXP, kernelSEXP, gammaSEXP, degreeSEXP, coef0SEXP, c1SEXP, c2SEXP,
      epsSEXP, max_iterSEXP, tolSEXP);
}

RcppExport SEXP _kovrane_lstsvm_linear_cpp(SEXP ASEXP, SEXP BSEXP, SEXP c1SEXP, SEXP c2SEXP,
                                           SEXP epsSEXP) {
  return fixed_routine<as_matrix, as_matrix, as_double, as_double, as_double>(
      [](Rcpp::RObject& result, const auto&... args) {
        result = twin_list(core_call([&] { return kovrane::lstsvm_linear(args...); }), false);
      },
      ASEXP, BSEXP, c1SEXP, c2SEXP, epsSEXP);
}

RcppExport SEXP _kovrane_lstsvm_kernel_cpp(SEXP ASEXP, SEXP BSEXP, SEXP basisSEXP,
                                           SEXP kernelSEXP, SEXP gammaSEXP, SEXP degreeSEXP,
                                           SEXP coef0SEXP, SEXP c1SEXP, SEXP c2SEXP,
                                           SEXP epsSEXP) {
  return fixed_routine<as_matrix, as_matrix, as_matrix, as_string, as_double, as_int, as_double,
                       as_double, as_double, as_double>(
      [](Rcpp::RObject& result, const auto&... args) {
        result = twin_list(core_call([&] { return kovrane::lstsvm_kernel(args...); }), false);
      },
      ASEXP, BSEXP, basisSEXP, kernelSEXP, gammaSEXP, degreeSEXP, coef0SEXP, c1SEXP, c2SEXP,
      epsSEXP);
}

namespace {

// The fields of a job, the one argument of the routines after the six: a
// named list whose fields R/native.R has already coerced. Matrices and
// vectors are read in place, as views of R's memory that the job holds for
// the call; a field that is missing or of another type is an internal error
// naming it. Nothing here calls back into R.
class job_reader {
 public:
  explicit job_reader(SEXP job) : job_(job) {
    if (TYPEOF(job) != VECSXP) throw Rcpp::exception("internal error: a job must be a named list.");
  }
  arma::mat matrix(const char* name) const {
    SEXP x = typed(name, REALSXP, "a double matrix");
    if (!Rf_isMatrix(x)) wrong(name, "a double matrix");
    return arma::mat(REAL(x), arma::uword(Rf_nrows(x)), arma::uword(Rf_ncols(x)), false, true);
  }
  arma::vec vector(const char* name) const {
    SEXP x = typed(name, REALSXP, "a double vector");
    return arma::vec(REAL(x), arma::uword(Rf_xlength(x)), false, true);
  }
  std::string string(const char* name) const {
    SEXP x = typed(name, STRSXP, "a string");
    if (Rf_xlength(x) != 1 || STRING_ELT(x, 0) == NA_STRING) wrong(name, "a string");
    return CHAR(STRING_ELT(x, 0));
  }
  double number(const char* name) const {
    SEXP x = typed(name, REALSXP, "a double");
    if (Rf_xlength(x) != 1) wrong(name, "a double");
    return REAL(x)[0];
  }
  int integer(const char* name) const {
    SEXP x = typed(name, INTSXP, "an integer");
    if (Rf_xlength(x) != 1 || INTEGER(x)[0] == NA_INTEGER) wrong(name, "an integer");
    return INTEGER(x)[0];
  }
  bool flag(const char* name) const {
    SEXP x = typed(name, LGLSXP, "TRUE or FALSE");
    if (Rf_xlength(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL) wrong(name, "TRUE or FALSE");
    return LOGICAL(x)[0] != 0;
  }
  std::vector<arma::mat> matrices(const char* name) const {
    SEXP x = typed(name, VECSXP, "a list of double matrices");
    const R_xlen_t n = Rf_xlength(x);
    std::vector<arma::mat> out;
    out.reserve(n);  // no reallocation: a moved view could copy its memory
    for (R_xlen_t i = 0; i < n; ++i) {
      SEXP m = VECTOR_ELT(x, i);
      if (TYPEOF(m) != REALSXP || !Rf_isMatrix(m)) wrong(name, "a list of double matrices");
      out.emplace_back(REAL(m), arma::uword(Rf_nrows(m)), arma::uword(Rf_ncols(m)), false, true);
    }
    return out;
  }

 private:
  SEXP job_;

  SEXP typed(const char* name, int type, const char* what) const {
    SEXP names = Rf_getAttrib(job_, R_NamesSymbol);
    const R_xlen_t n = Rf_xlength(job_);
    for (R_xlen_t i = 0; names != R_NilValue && i < n; ++i)
      if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) {
        SEXP x = VECTOR_ELT(job_, i);
        if (TYPEOF(x) != type) wrong(name, what);
        return x;
      }
    throw Rcpp::exception(("internal error: the job has no field `" + std::string(name) +
                           "`.").c_str());
  }
  [[noreturn]] void wrong(const char* name, const char* what) const {
    throw Rcpp::exception(("internal error: the job's field `" + std::string(name) +
                           "` must be " + what + ".").c_str());
  }
};

// A result as R reads it: a named list, built field by field. Vectors and
// matrices are written as RcppArmadillo writes them (a vector as a
// one-column matrix), `numbers` as a plain numeric vector.
class result_writer {
 public:
  result_writer& object(const char* name, SEXP value) {
    names_.push_back(name);
    values_.push_back(Rcpp::RObject(value));
    return *this;
  }
  result_writer& field(const char* name, const arma::mat& value) {
    return object(name, Rcpp::wrap(value));
  }
  result_writer& field(const char* name, double value) { return object(name, Rcpp::wrap(value)); }
  result_writer& numbers(const char* name, const arma::vec& value) {
    return object(name, Rcpp::NumericVector(value.begin(), value.end()));
  }
  SEXP list() const {
    Rcpp::List out(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i) out[i] = values_[i];
    out.names() = Rcpp::CharacterVector(names_.begin(), names_.end());
    return out;
  }

 private:
  std::vector<std::string> names_;
  std::vector<Rcpp::RObject> values_;
};

// One result per element, as an unnamed list.
template <class T, class Write>
SEXP result_list(const std::vector<T>& items, Write write) {
  Rcpp::List out(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out[i] = write(items[i]);
  return out;
}

// A twin model: w1, b1, w2, b2 (u1, u2 over a basis), norm1, norm2, and for
// the dual QPs dual1, dual2.
SEXP twin_result(const kovrane::twin_fit& f) {
  result_writer out;
  out.field(f.over_basis ? "u1" : "w1", f.v1).field("b1", f.b1);
  out.field(f.over_basis ? "u2" : "w2", f.v2).field("b2", f.b2);
  out.field("norm1", f.norm1).field("norm2", f.norm2);
  if (!f.dual1.is_empty() || !f.dual2.is_empty())
    out.field("dual1", f.dual1).field("dual2", f.dual2);
  return out.list();
}

// What every twin job is trained with.
kovrane::twin_params twin_params_of(const job_reader& in) {
  kovrane::twin_params p;
  p.method = in.string("method");
  p.kernel = in.string("kernel");
  p.gamma = in.number("gamma");
  p.degree = in.integer("degree");
  p.coef0 = in.number("coef0");
  p.c1 = in.number("c1");
  p.c2 = in.number("c2");
  p.eps = in.number("eps");
  p.max_iter = in.integer("max_iter");
  p.tol = in.number("tol");
  return p;
}

[[noreturn]] void unknown_field_value(const char* field, const std::string& value) {
  throw Rcpp::exception(("internal error: unknown " + std::string(field) + " \"" + value +
                         "\".").c_str());
}

// task "classify": list(pairs, values, scores), values a list of each
// class's values of the pairs' surfaces, or NULL where training did not form
// them; scores each pair's held-out scores (NULL for a pair without folds),
// or NULL for a job without folds.
SEXP twin_classify(const job_reader& in) {
  kovrane::twin_job job;
  job.params = twin_params_of(in);
  job.classes = in.matrices("classes");
  job.s = in.vector("s");
  job.omega = in.vector("omega");
  job.basis = in.matrix("basis");
  job.basis_counts = in.vector("basis_counts");
  job.first = in.vector("first");
  job.second = in.vector("second");
  job.counts = in.vector("counts");
  job.values = in.flag("values");
  job.fold_counts = in.vector("fold_counts");
  job.fold_at = in.vector("fold_at");
  job.fold_ids = in.vector("fold_ids");
  const kovrane::twin_trained out = core_call([&] { return kovrane::twin_classify(job); });
  result_writer res;
  res.object("pairs", result_list(out.pairs, twin_result));
  res.object("values", out.values.empty()
                          ? R_NilValue
                          : result_list(out.values, [](const arma::mat& v) {
                              return Rcpp::wrap(v);
                            }));
  res.object("scores", out.scores.empty()
                          ? R_NilValue
                          : result_list(out.scores, [](const arma::vec& v) -> SEXP {
                              if (v.is_empty()) return R_NilValue;
                              return Rcpp::NumericVector(v.begin(), v.end());
                            }));
  return res.list();
}

// task "classify": the SMO fit, with "values" at the rows when asked.
SEXP smo_classify(const job_reader& in) {
  const arma::mat X = in.matrix("x");
  const arma::vec y = in.vector("y");
  const arma::vec s = in.vector("s");
  const bool values = in.flag("values");
  const kovrane::smo_fit f = core_call([&] {
    return kovrane::smo_weighted(X, y, s, in.number("C"), in.string("kernel"),
                                 in.number("gamma"), in.integer("degree"), in.number("coef0"),
                                 in.number("tol"), in.integer("max_passes"),
                                 in.integer("max_iter"), values);
  });
  return smo_list(f, values);
}

// The twin regressor: w1, b1, w2, b2 (u1, u2 over a basis), for "qp" dual1,
// dual2, iterations (each dual's sweeps) and kkt (each dual's largest
// projected gradient), for "ls" iterations 0; values (n x 2: f1, f2 at the
// rows) when fitted. epsilon-SVR: coef (alpha - alpha*, one per row), b,
// support_indices, support_vectors, support_coef, iterations, and values
// when fitted. Vectors are plain numeric vectors.
SEXP regress(const job_reader& in) {
  // the rows, targets, weights and kernel, and the settings the method reads
  // (see kovrane::regress); the matrices are views of the job's
  kovrane::regress_job job;
  job.method = in.string("method");
  const bool twin = job.method != "smo";
  const arma::mat x = in.matrix("x");
  const arma::vec y = in.vector("y");
  const arma::vec s = in.vector("s");
  job.kernel = in.string("kernel");
  const arma::mat basis = twin && job.kernel != "linear" ? in.matrix("basis") : arma::mat();
  job.x = &x;
  job.y = &y;
  job.s = &s;
  job.basis = &basis;
  job.gamma = in.number("gamma");
  job.degree = in.integer("degree");
  job.coef0 = in.number("coef0");
  if (twin) {
    job.c1 = in.number("c1");
    job.c2 = in.number("c2");
    job.epsilon1 = in.number("epsilon1");
    job.epsilon2 = in.number("epsilon2");
    job.eps = in.number("eps");
  } else {
    job.C = in.number("C");
    job.epsilon = in.number("epsilon");
    job.max_passes = in.integer("max_passes");
  }
  if (job.method != "ls") {
    job.max_iter = in.integer("max_iter");
    job.tol = in.number("tol");
  }
  job.fitted = in.flag("fitted");
  const kovrane::regress_fit fit = core_call([&] { return kovrane::regress(job); });
  const bool fitted = job.fitted;
  result_writer out;
  if (fit.twin) {
    const kovrane::twin_regression& f = fit.twin_model;
    const bool qp = job.method == "qp";
    out.numbers(f.over_basis ? "u1" : "w1", f.v1).field("b1", f.b1);
    out.numbers(f.over_basis ? "u2" : "w2", f.v2).field("b2", f.b2);
    if (qp) {
      out.numbers("dual1", f.dual1).numbers("dual2", f.dual2);
      out.object("iterations", Rcpp::IntegerVector::create(f.iterations[0], f.iterations[1]));
      out.object("kkt", Rcpp::NumericVector::create(f.kkt[0], f.kkt[1]));
    } else {
      out.object("iterations", Rcpp::IntegerVector::create(0));
    }
    if (fitted) out.field("values", f.values);
  } else {
    const kovrane::svr_fit& f = fit.svr;
    out.numbers("coef", f.coef).field("b", f.b).numbers("support_indices", f.support_indices);
    out.field("support_vectors", f.support_vectors).numbers("support_coef", f.support_coef);
    out.object("iterations", Rcpp::wrap(f.iterations));
    if (fitted) out.numbers("values", f.values);
  }
  return out.list();
}

// A job's kernel and its parameters.
struct kernel_args {
  std::string kernel;
  double gamma, coef0;
  int degree;
};
kernel_args kernel_args_of(const job_reader& in) {
  return {in.string("kernel"), in.number("gamma"), in.number("coef0"), in.integer("degree")};
}

// A job routine's frame: the result holder, the random-number scope and the
// job's reader, then body(in, result). Each routine's body is its own type,
// so each routine has its own frame.
template <class Body>
SEXP job_routine(SEXP jobSEXP, Body body) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const job_reader in(jobSEXP);
  body(in, result);
  return result;
  END_RCPP
}

// A training routine: by the job's task, "classify" (the family's own) or
// "regress".
template <class Classify>
SEXP train_by_task(SEXP jobSEXP, Classify classify) {
  return job_routine(jobSEXP, [classify](const job_reader& in, Rcpp::RObject& result) {
    const std::string task = in.string("task");
    if (task == "classify") result = classify(in);
    else if (task == "regress") result = regress(in);
    else unknown_field_value("task", task);
  });
}

}  // namespace

// Twin training: "classify" (see kovrane::twin_classify) or "regress" (twin
// SVR and its least-squares form, see kovrane::regress).
RcppExport SEXP _kovrane_twin_train_cpp(SEXP jobSEXP) {
  return train_by_task(jobSEXP, twin_classify);
}

// The SMO fit: "classify", or "regress" (epsilon-SVR).
RcppExport SEXP _kovrane_smo_train_cpp(SEXP jobSEXP) {
  return train_by_task(jobSEXP, smo_classify);
}

// The values of kernel surfaces at rows x, by the job's form: "kernel"
// (K(x, y) W + 1 b'), "span" (surfaces over spans of y's rows) or "votes"
// (the one-vs-one votes of the span form's pairs, without the values).
RcppExport SEXP _kovrane_values_cpp(SEXP jobSEXP) {
  return job_routine(jobSEXP, [](const job_reader& in, Rcpp::RObject& result) {
    const std::string form = in.string("form");
    const arma::mat X = in.matrix("x");
    const arma::mat Y = in.matrix("y");
    const arma::mat W = in.matrix("W");
    const arma::vec b = in.vector("b");
    const kernel_args kp = kernel_args_of(in);
    if (form == "kernel") {
      core_call([&] {
        kovrane::kernel_values(X, Y, W, b, kp.kernel, kp.gamma, kp.degree, kp.coef0,
                               numeric_matrix_in(result));
      });
    } else if (form == "span") {
      const arma::mat spans = in.matrix("spans");
      core_call([&] {
        kovrane::kernel_span_values(X, Y, W, b, spans, kp.kernel, kp.gamma, kp.degree, kp.coef0,
                                    numeric_matrix_in(result));
      });
    } else if (form == "votes") {
      const arma::mat spans = in.matrix("spans");
      const arma::vec scales = in.vector("scales");
      const arma::mat pairs = in.matrix("pairs");
      const int k = in.integer("k");
      core_call([&] {
        kovrane::kernel_span_votes(X, Y, W, b, spans, scales, pairs, k, kp.kernel, kp.gamma,
                                   kp.degree, kp.coef0, integer_matrix_in(result));
      });
    } else {
      unknown_field_value("form", form);
    }
  });
}

// A twin binary problem's probability folds from its rows' features F, by
// the job's form: "scores" (the held-out scores, by method "ls" or "qp"),
// "fit" (least squares: the scores with the model of all the rows) or
// "planes" (least squares: the fold models from the rows x themselves).
RcppExport SEXP _kovrane_fold_scores_cpp(SEXP jobSEXP) {
  return job_routine(jobSEXP, [](const job_reader& in, Rcpp::RObject& result) {
    const std::string form = in.string("form");
    const arma::vec first = in.vector("first");
    const arma::vec folds = in.vector("folds");
    const double c1 = in.number("c1"), c2 = in.number("c2"), eps = in.number("eps");
    if (form == "scores") {
      const std::string method = in.string("method");
      const arma::mat F = in.matrix("F");
      const arma::vec r = in.vector("r");
      const arma::mat KS = in.matrix("KS");
      arma::vec scores;
      if (method == "qp") {
        const arma::vec start1 = in.vector("start1"), start2 = in.vector("start2");
        const int max_iter = in.integer("max_iter");
        const double tol = in.number("tol");
        scores = core_call([&] {
          return kovrane::qptsvm_fold_scores(F, first, folds, r, KS, c1, c2, eps, max_iter, tol,
                                             start1, start2);
        });
      } else if (method == "ls") {
        scores = core_call([&] { return kovrane::lstsvm_fold_scores(F, first, folds, r, KS, c1, c2, eps); });
      } else {
        unknown_field_value("method", method);
      }
      result = Rcpp::NumericVector(scores.begin(), scores.end());
    } else if (form == "fit") {
      const arma::mat F = in.matrix("F");
      const arma::mat KS = in.matrix("KS");
      const kovrane::fold_fit fit =
          core_call([&] { return kovrane::lstsvm_fold_fit(F, first, folds, KS, c1, c2, eps); });
      result = result_writer().numbers("scores", fit.scores).object("planes", twin_result(fit.planes)).list();
    } else if (form == "planes") {
      const arma::mat X = in.matrix("x");
      const arma::vec r = in.vector("r");
      const arma::vec wanted = in.vector("wanted");
      const arma::mat basis = in.matrix("basis");
      const kernel_args kp = kernel_args_of(in);
      const std::vector<kovrane::twin_fit> models = core_call([&] {
        return kovrane::lstsvm_fold_planes(X, first, folds, r, wanted, basis, kp.kernel,
                                           kp.gamma, kp.degree, kp.coef0, c1, c2, eps);
      });
      result = result_list(models, twin_result);
    } else {
      unknown_field_value("form", form);
    }
  });
}

// Least squares from row chunks, by the job's form: "grams" (the sums over
// a chunk's rows: for task "classify" each class's Gram, a list; for
// "regress" list(gram, cross), G'SG and G'Sy) or "solve" (the model from
// their totals over all chunks: "classify" the pairs as twin training gives
// them, "regress" the regressor as regression gives it).
RcppExport SEXP _kovrane_blocks_cpp(SEXP jobSEXP) {
  return job_routine(jobSEXP, [](const job_reader& in, Rcpp::RObject& result) {
    const std::string form = in.string("form"), task = in.string("task");
    if (form != "grams" && form != "solve") unknown_field_value("form", form);
    const kernel_args kp = kernel_args_of(in);
    if (task == "classify") {
      kovrane::twin_job job;
      job.params.method = "ls";
      job.params.kernel = kp.kernel;
      job.params.gamma = kp.gamma;
      job.params.degree = kp.degree;
      job.params.coef0 = kp.coef0;
      job.basis = in.matrix("basis");
      if (form == "grams") {
        job.classes = in.matrices("classes");
        job.s = in.vector("s");
        const std::vector<arma::mat> grams =
            core_call([&] { return kovrane::lstsvm_class_grams(job); });
        result = result_list(grams, [](const arma::mat& g) { return Rcpp::wrap(g); });
      } else {
        job.params.c1 = in.number("c1");
        job.params.c2 = in.number("c2");
        job.params.eps = in.number("eps");
        job.omega = in.vector("omega");
        job.first = in.vector("first");
        job.second = in.vector("second");
        job.counts = in.vector("counts");
        const std::vector<arma::mat> grams = in.matrices("grams");
        const std::vector<kovrane::twin_fit> pairs = core_call([&] {
          return kovrane::lstsvm_from_grams(std::vector<arma::mat>(grams.begin(), grams.end()),
                                            job);
        });
        result = result_list(pairs, twin_result);
      }
    } else if (task == "regress") {
      kovrane::regress_job job;
      job.method = "ls";
      job.kernel = kp.kernel;
      job.gamma = kp.gamma;
      job.degree = kp.degree;
      job.coef0 = kp.coef0;
      if (form == "grams") {
        const arma::mat x = in.matrix("x");
        const arma::vec y = in.vector("y");
        const arma::vec s = in.vector("s");
        const arma::mat basis = job.kernel != "linear" ? in.matrix("basis") : arma::mat();
        job.x = &x;
        job.y = &y;
        job.s = &s;
        job.basis = &basis;
        const kovrane::regress_blocks b =
            core_call([&] { return kovrane::regress_blocks_of(job); });
        result = result_writer().field("gram", b.gram).numbers("cross", b.cross).list();
      } else {
        job.c1 = in.number("c1");
        job.eps = in.number("eps");
        job.epsilon1 = in.number("epsilon1");
        job.epsilon2 = in.number("epsilon2");
        kovrane::regress_blocks b;
        b.gram = in.matrix("gram");
        b.cross = in.vector("cross");
        const kovrane::twin_regression f =
            core_call([&] { return kovrane::regress_from_blocks(job, b); });
        result_writer out;
        out.numbers(f.over_basis ? "u1" : "w1", f.v1).field("b1", f.b1);
        out.numbers(f.over_basis ? "u2" : "w2", f.v2).field("b2", f.b2);
        out.object("iterations", Rcpp::IntegerVector::create(0));
        result = out.list();
      }
    } else {
      unknown_field_value("task", task);
    }
  });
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

// OpenBLAS's thread count (0 under another BLAS): the folds give it back.
RcppExport SEXP _kovrane_blas_threads_cpp() {
  // There are no arguments to convert and no random-number scope is opened here; the macros still
  // turn a C++ exception into an R error.
  BEGIN_RCPP
  return Rcpp::wrap(openblas_threads());
  END_RCPP
}

static const R_CallMethodDef call_methods[] = {
    {"_kovrane_kernel_matrix_cpp", (DL_FUNC)&_kovrane_kernel_matrix_cpp, 6},
    {"_kovrane_smo_cpp", (DL_FUNC)&_kovrane_smo_cpp, 10},
    {"_kovrane_qptsvm_linear_cpp", (DL_FUNC)&_kovrane_qptsvm_linear_cpp, 7},
    {"_kovrane_qptsvm_kernel_cpp", (DL_FUNC)&_kovrane_qptsvm_kernel_cpp, 12},
    {"_kovrane_lstsvm_linear_cpp", (DL_FUNC)&_kovrane_lstsvm_linear_cpp, 5},
    {"_kovrane_lstsvm_kernel_cpp", (DL_FUNC)&_kovrane_lstsvm_kernel_cpp, 10},
    {"_kovrane_twin_train_cpp", (DL_FUNC)&_kovrane_twin_train_cpp, 1},
    {"_kovrane_smo_train_cpp", (DL_FUNC)&_kovrane_smo_train_cpp, 1},
    {"_kovrane_values_cpp", (DL_FUNC)&_kovrane_values_cpp, 1},
    {"_kovrane_fold_scores_cpp", (DL_FUNC)&_kovrane_fold_scores_cpp, 1},
    {"_kovrane_platt_fit_cpp", (DL_FUNC)&_kovrane_platt_fit_cpp, 4},
    {"_kovrane_blas_threads_cpp", (DL_FUNC)&_kovrane_blas_threads_cpp, 0},
    {"_kovrane_blocks_cpp", (DL_FUNC)&_kovrane_blocks_cpp, 1},
    {NULL, NULL, 0}};

// R calls this when it loads the shared library, finding it by the name R_init_ followed by the
// library's name, so renaming the package means renaming this function.
RcppExport void R_init_kovrane(DllInfo* dll) {
  // The table goes in the .Call slot; the NULLs say that there are no .C, .Fortran or .External
  // routines.
  R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
  // Turns off the search for unregistered symbols in this library. A new routine that is exported
  // but not added to call_methods will therefore not be found by .Call.
  R_useDynamicSymbols(dll, FALSE);
}
