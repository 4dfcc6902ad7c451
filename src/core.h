// The numerical core's interface: the trainers, the kernel routines and the
// probability folds, on Armadillo values and plain structs. Nothing here
// knows of R; routines.cpp converts R's arguments to these and the results
// back, and maps the core's errors (errors.h) to R's.
//
// Matrices and vectors come in as const references and are only read: the
// caller may pass views of its own storage. Results that can be large and
// are returned as they are (kernel matrices and values) are written into
// storage the caller gives once the core knows their size.
#ifndef KOVRANE_CORE_H
#define KOVRANE_CORE_H

#include "arma_config.h"

#include <armadillo>

#include "errors.h"

#include <functional>
#include <string>
#include <vector>

namespace kovrane {

// rows x cols doubles (ints), column-major, for a result: called once, after
// the arguments are checked and before the result is computed.
typedef std::function<double*(arma::uword rows, arma::uword cols)> double_storage;
typedef std::function<int*(arma::uword rows, arma::uword cols)> int_storage;

// The two planes (or kernel surfaces) of a twin model: v1, v2 are w1, w2 in
// the input space, or u1, u2 over the basis rows (over_basis).
struct twin_fit {
  bool over_basis = false;
  arma::vec v1;
  double b1 = 0.0;
  arma::vec v2;
  double b2 = 0.0;
  double norm1 = 0.0, norm2 = 0.0;
  // the QP twin's duals: dual1 over B's rows, dual2 over A's
  arma::vec dual1, dual2;
};

// A least-squares pair's held-out scores with its model of all the rows.
struct fold_fit {
  arma::vec scores;
  twin_fit planes;
};

struct smo_fit {
  arma::vec alpha;
  double b = 0.0;
  arma::vec support_indices;  // 1-based
  arma::mat support_vectors;
  arma::vec support_alpha, support_y;
  int iterations = 0;
  arma::vec values;  // the decision values at the training rows, when asked for
};

struct platt_fit {
  double a = 0.0, b = 0.0;
  bool converged = false;
};

// kernel_matrix.cpp
void kernel_matrix(const arma::mat& X, const arma::mat& Y, const std::string& kernel,
                   double gamma, int degree, double coef0, const double_storage& out);

// smo.cpp: unweighted (one of the six routines); and with one weight per row
// of X (s empty for none), with the decision values at the rows when
// `values`.
smo_fit smo(const arma::mat& X, const arma::colvec& y, double C, const std::string& kernel,
            double gamma, int degree, double coef0, double tol, int max_passes, int max_iter);
smo_fit smo_weighted(const arma::mat& X, const arma::colvec& y, const arma::colvec& s, double C,
                     const std::string& kernel, double gamma, int degree, double coef0,
                     double tol, int max_passes, int max_iter, bool values);

// qptsvm.cpp
twin_fit qptsvm_linear(const arma::mat& A, const arma::mat& B, double c1, double c2, double eps,
                       int max_iter, double tol);
twin_fit qptsvm_kernel(const arma::mat& A, const arma::mat& B, const arma::mat& basis,
                       const std::string& kernel, double gamma, int degree, double coef0,
                       double c1, double c2, double eps, int max_iter, double tol);
// The dual QPs of one pair on its sides' features A and B (the columns, or
// the kernel against a basis), sA and sB empty for no weights, with the
// sweeps going on while the duals' KKT residual is large.
twin_fit qptsvm_fit(const arma::mat& A, const arma::mat& B, const arma::colvec& sA,
                    const arma::colvec& sB, double c1, double c2, double eps, int max_iter,
                    double tol);
arma::vec qptsvm_fold_scores(const arma::mat& F, const arma::colvec& first,
                             const arma::colvec& folds, const arma::colvec& r,
                             const arma::mat& KS, double c1, double c2, double eps, int max_iter,
                             double tol, const arma::colvec& start1, const arma::colvec& start2);

// lstsvm.cpp
twin_fit lstsvm_linear(const arma::mat& A, const arma::mat& B, double c1, double c2, double eps);
twin_fit lstsvm_kernel(const arma::mat& A, const arma::mat& B, const arma::mat& basis,
                       const std::string& kernel, double gamma, int degree, double coef0,
                       double c1, double c2, double eps);
arma::vec lstsvm_fold_scores(const arma::mat& F, const arma::colvec& first,
                             const arma::colvec& folds, const arma::colvec& r,
                             const arma::mat& KS, double c1, double c2, double eps);
fold_fit lstsvm_fold_fit(const arma::mat& F, const arma::colvec& first, const arma::colvec& folds,
                         const arma::mat& KS, double c1, double c2, double eps);
std::vector<twin_fit> lstsvm_fold_planes(const arma::mat& X, const arma::colvec& first,
                                         const arma::colvec& folds, const arma::colvec& r,
                                         const arma::colvec& wanted, const arma::mat& basis,
                                         const std::string& kernel, double gamma, int degree,
                                         double coef0, double c1, double c2, double eps);

// What a twin model is trained with, whatever its rows.
struct twin_params {
  std::string method = "ls";  // "ls" or "qp"
  std::string kernel = "linear";
  double gamma = 1.0, coef0 = 0.0;
  int degree = 1;
  double c1 = 1.0, c2 = 1.0, eps = 1.0;
  int max_iter = 1;  // the dual QPs' sweeps and stopping change
  double tol = 0.0;
};

// A twin classification job: every pair of a fit, binary or k-class. classes
// holds each class's rows (scaled); s the rows' case weights class after
// class (ones for none) and omega the classes' weights. basis holds the
// kernel forms' basis rows: shared by every pair, or, with basis_counts
// (the basis rows of each class, held class after class), a pair reads
// only its classes' rows. Pair i is class first[i] (1-based) against the
// counts[i] classes that follow in second. values: the pairs' values at
// the training rows are wanted, where training forms what they need.
struct twin_job {
  twin_params params;
  std::vector<arma::mat> classes;
  arma::vec s, omega;
  arma::mat basis;
  arma::vec basis_counts;
  arma::vec first, second, counts;
  bool values = false;
  // the probability folds scored in training, pair after pair: each pair's
  // count of rows (0: none), then for each of its rows in the caller's
  // order its place in training order (from 1) and its fold; empty: none
  arma::vec fold_counts, fold_at, fold_ids;
};

// The pairs' models, and with the values asked for, one matrix per class:
// its rows' values of every pair's two surfaces, side by side (empty where
// training did not form them).
struct twin_trained {
  std::vector<twin_fit> pairs;
  std::vector<arma::mat> values;
  // each pair's held-out scores, in the caller's order of its rows (empty
  // where the job had no folds for it)
  std::vector<arma::vec> scores;
};

// train.cpp: every pair of a classification job
twin_trained twin_classify(const twin_job& job);

// lstsvm.cpp: the pairs of a classification job from per-class work (see
// train.cpp for the forms that reach it); values filled as twin_trained's
// where the features are formed.
std::vector<twin_fit> twin_pairs(const twin_job& job, std::vector<arma::mat>* values,
                                 std::vector<arma::vec>* scores = nullptr);
// Every one-vs-one least-squares pair of k classes, unweighted, each over
// its two classes' basis rows (bn: each class's count, basis class after
// class).
std::vector<twin_fit> lstsvm_ovo(const std::vector<arma::mat>& classes, const arma::mat& basis,
                                 const arma::vec& bn, const twin_params& p);

// lstsvm.cpp: the least-squares Grams of a job's classes (its classes,
// case weights, basis and kernel), unweighted by the classes' weights, which
// add over row chunks; and every pair of a job from their totals (the job's
// class weights, pairs, basis and settings; its rows are not read).
std::vector<arma::mat> lstsvm_class_grams(const twin_job& job);
std::vector<twin_fit> lstsvm_from_grams(std::vector<arma::mat> grams, const twin_job& job);

// values.cpp
void kernel_values(const arma::mat& X, const arma::mat& Y, const arma::mat& W, const arma::vec& b,
                   const std::string& kernel, double gamma, int degree, double coef0,
                   const double_storage& out);
void kernel_span_values(const arma::mat& X, const arma::mat& Y, const arma::mat& W,
                        const arma::vec& b, const arma::mat& spans, const std::string& kernel,
                        double gamma, int degree, double coef0, const double_storage& out);
void kernel_span_votes(const arma::mat& X, const arma::mat& Y, const arma::mat& W,
                       const arma::vec& b, const arma::mat& spans, const arma::vec& scales,
                       const arma::mat& pairs, int k, const std::string& kernel, double gamma,
                       int degree, double coef0, const int_storage& out);

// platt.cpp
platt_fit platt(const arma::vec& f, const arma::vec& positive, const arma::vec& v, int max_iter);

}  // namespace kovrane

#endif
