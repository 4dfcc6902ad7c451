// The core's own failures. Each is a kovrane::error of one kind, whose
// what() is the message the user sees; routines.cpp turns each kind into its
// R error. An interrupt unwinds the core as kovrane::interrupted. Armadillo's
// errors (std::logic_error, std::runtime_error, std::bad_alloc), and the
// core's own size errors worded as Armadillo's, are not wrapped.
#ifndef KOVRANE_ERRORS_H
#define KOVRANE_ERRORS_H

#include <exception>
#include <stdexcept>
#include <string>

namespace kovrane {

enum class error_kind {
  unknown_kernel,   // a kernel name other than "linear", "rbf", "poly"
  weight_count,     // case weights not one per row
  fold_layout,      // rows, classes, folds and weights of differing lengths
  basis_gram,       // a basis Gram that does not match the features
  fold_numbers,     // a fold number outside 1..rows
  start_duals,      // starting duals that do not match the classes' rows
  platt_lengths,    // decision values, labels and weights of differing lengths
  pair_layout,      // k-class pairs whose classes, weights or pairs do not match
  regress_job       // a regression job whose method, fields or lengths do not fit
};

class error : public std::runtime_error {
 public:
  error(error_kind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  error_kind kind() const noexcept { return kind_; }

 private:
  error_kind kind_;
};

// The user interrupted (host::interrupt_pending said so).
class interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

}  // namespace kovrane

#endif
