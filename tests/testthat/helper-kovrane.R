# Shared helpers: calling the registered routines directly, and checking an
# error's exact message and condition class.

routine_args <- list(
  kernel_matrix_cpp = c("X", "Y", "kernel", "gamma", "degree", "coef0"),
  smo_cpp = c("X", "y", "C", "kernel", "gamma", "degree", "coef0", "tol", "max_passes",
              "max_iter"),
  qptsvm_linear_cpp = c("A", "B", "c1", "c2", "eps", "max_iter", "tol"),
  qptsvm_kernel_cpp = c("A", "B", "basis", "kernel", "gamma", "degree", "coef0", "c1", "c2",
                        "eps", "max_iter", "tol"),
  lstsvm_linear_cpp = c("A", "B", "c1", "c2", "eps"),
  lstsvm_kernel_cpp = c("A", "B", "basis", "kernel", "gamma", "degree", "coef0", "c1", "c2",
                        "eps")
)

# A small valid call of each routine.
small_X <- matrix(c(0.1, 0.5, -0.3, 0.8, 1.2, -0.7, 0.4, 0.9), 4)
valid_args <- list(
  kernel_matrix_cpp = list(X = small_X, Y = small_X, kernel = "rbf", gamma = 1, degree = 3L,
                           coef0 = 0),
  smo_cpp = list(X = small_X, y = c(1, -1, 1, -1), C = 1, kernel = "linear", gamma = 1,
                 degree = 3L, coef0 = 0, tol = 1e-3, max_passes = 2L, max_iter = 5L),
  qptsvm_linear_cpp = list(A = small_X, B = small_X + 1, c1 = 1, c2 = 1, eps = 1e-4,
                           max_iter = 20L, tol = 1e-6),
  qptsvm_kernel_cpp = list(A = small_X, B = small_X + 1, basis = small_X, kernel = "rbf",
                           gamma = 1, degree = 3L, coef0 = 0, c1 = 1, c2 = 1, eps = 1e-4,
                           max_iter = 20L, tol = 1e-6),
  lstsvm_linear_cpp = list(A = small_X, B = small_X + 1, c1 = 1, c2 = 1, eps = 1e-4),
  lstsvm_kernel_cpp = list(A = small_X, B = small_X + 1, basis = small_X, kernel = "rbf",
                           gamma = 1, degree = 3L, coef0 = 0, c1 = 1, c2 = 1, eps = 1e-4)
)

# The routines after the six, each of one argument, a job (a named list),
# in their registered order.
job_routines <- c("twin_train_cpp", "smo_train_cpp", "values_cpp", "fold_scores_cpp")

# A fit's twin model of first class A against second class B (already
# scaled) through the package's training routine: method, kernel and the
# parameters as twin_svm() holds them; sA, sB the sides' row weights (NULL
# for none), basis the kernel forms' basis rows.
twin_model <- function(method, kernel, A, B, basis = NULL, c1 = 1, c2 = 1, eps = 1e-4,
                       gamma = 1, degree = 3L, coef0 = 0, max_iter = 200L, tol = 1e-6,
                       sA = NULL, sB = NULL) {
  ns <- asNamespace("kovrane")
  fit <- list(method = method, kernel = kernel, basis = basis,
              params = list(c1 = c1, c2 = c2, eps = eps, gamma = gamma, degree = degree,
                            coef0 = coef0, max_iter = max_iter, tol = tol))
  w <- if (!is.null(sA) || !is.null(sB))
    list(sA = if (is.null(sA)) rep(1, nrow(A)) else sA, sB = if (is.null(sB)) rep(1, nrow(B)) else sB,
         oA = rep(1, nrow(A)), oB = rep(1, nrow(B)))
  ns$train_binary.twin_svm(fit, A, B, NULL, w)
}

# The SMO fit through the package's training routine (s NULL for no
# weights), with the decision values at the rows when `values`.
smo_model <- function(X, y, C = 1, kernel = "linear", gamma = 1, degree = 3L, coef0 = 0,
                      tol = 1e-3, max_passes = 2L, max_iter = 5L, s = NULL, values = FALSE) {
  asNamespace("kovrane")$native_smo_train(X, y, s, list(C = C, gamma = gamma, degree = degree,
                                                        coef0 = coef0, tol = tol,
                                                        max_passes = max_passes,
                                                        max_iter = max_iter), kernel, values)
}

# The conversion kind of each parameter name; the rest are doubles.
param_kind <- c(X = "matrix", Y = "matrix", A = "matrix", B = "matrix", basis = "matrix",
                y = "vector", s = "vector", sA = "vector", sB = "vector", kernel = "string", degree = "int", max_passes = "int",
                max_iter = "int")
kind_of <- function(p) if (p %in% names(param_kind)) param_kind[[p]] else "double"

# The registered routine, as the package's own R code reaches it.
routine <- function(name) get(paste0("_kovrane_", name), envir = asNamespace("kovrane"))

# Call routine `name` with a named list of arguments, put in the routine's order.
call_routine <- function(name, args) {
  args <- args[routine_args[[name]]]
  do.call(.Call, c(list(routine(name)), unname(args)))
}

catch_error <- function(expr) {
  tryCatch({ expr; NULL }, error = function(e) e)
}

# The error raised by expr has exactly this message and, when given, the C++
# condition class headed by `class`.
expect_cpp_error <- function(expr, message, class = NULL) {
  e <- catch_error(expr)
  expect_false(is.null(e), label = "an error was raised")
  expect_identical(conditionMessage(e), message)
  if (!is.null(class))
    expect_identical(class(e), c(class, "C++Error", "error", "condition"))
  invisible(e)
}

size_error <- function(op, r1, c1, r2, c2) {
  sprintf("%s: incompatible matrix dimensions: %dx%d and %dx%d", op, r1, c1, r2, c2)
}

# tools/valgrind.sh sets KOVRANE_UNDER_VALGRIND: tests whose native work is
# covered elsewhere in the suite, or runs in child processes that valgrind
# does not follow, skip there.
skip_under_valgrind <- function(why) skip_if(nzchar(Sys.getenv("KOVRANE_UNDER_VALGRIND")), why)

# A pair of a fit as its routine returned it, rebuilt from the pair's record
# (i: its number or name): a twin pair's planes (w1, b1, w2, b2 or u1, ...,
# norm1, norm2, then dual1 and dual2 for the dual QPs), an SMO pair's model
# (alpha, b, support_indices, support_vectors, support_alpha, support_y,
# iterations), so that a fit can be compared with the routines themselves.
pair_model <- function(fit, i = 1L) {
  p <- fit$pairs[[i]]
  if (inherits(fit, "smo_svm"))
    return(list(alpha = p$alpha, b = p$b, support_indices = p$support,
                support_vectors = fit$basis[p$rows, , drop = FALSE],
                support_alpha = abs(p$W), support_y = sign(p$W), iterations = p$iterations))
  w <- if (fit$kernel == "linear") c("w1", "w2") else c("u1", "u2")
  out <- stats::setNames(list(p$W[, 1L, drop = FALSE], p$b[[1L]], p$W[, 2L, drop = FALSE],
                              p$b[[2L]], p$scales[[1L]], p$scales[[2L]]),
                         c(w[1L], "b1", w[2L], "b2", "norm1", "norm2"))
  c(out, p$duals)
}

# The twin training routine called with a classification job's fields, as
# R/native.R coerces them: list(pairs, values, scores), with the probability
# folds of `folds` (per pair: list(at, folds), or NULL).
twin_train_job <- function(parts, s, omega, basis, first, second, counts, kernel, method,
                           gamma, degree, coef0, c1, c2, eps, max_iter, tol,
                           basis_counts = double(), values = FALSE, folds = NULL) {
  .Call(routine("twin_train_cpp"),
        list(task = "classify", method = method, kernel = kernel, gamma = gamma,
             degree = degree, coef0 = coef0, c1 = c1, c2 = c2, eps = eps, max_iter = max_iter,
             tol = tol, classes = parts, s = s, omega = omega, basis = basis,
             basis_counts = basis_counts, first = first, second = second, counts = counts,
             values = values,
             fold_counts = if (is.null(folds)) double()
                           else as.double(vapply(folds, function(f) length(f$at), 0L)),
             fold_at = as.double(unlist(lapply(folds, `[[`, "at"))),
             fold_ids = as.double(unlist(lapply(folds, `[[`, "folds")))))
}

# The values routine: K(x, y) W + 1 b' by form "kernel", or the span forms.
values_job <- function(form, x, y, W, b, kernel, gamma = 1, degree = 3L, coef0 = 0,
                       spans = NULL, scales = NULL, pairs = NULL, k = NULL) {
  job <- list(form = form, x = x, y = y, W = W, b = as.double(b), kernel = kernel,
              gamma = gamma, degree = degree, coef0 = coef0)
  job[c("spans", "scales", "pairs", "k")] <- list(spans, scales, pairs, k)
  .Call(routine("values_cpp"), Filter(Negate(is.null), job))
}

# The fold routine's held-out scores ("scores", by method) or least
# squares' fold fit ("fit") from features F.
fold_job <- function(form, method, F, first, folds, r = double(), KS = matrix(0, 0, 0),
                     c1 = 1, c2 = 1, eps = 1e-4, max_iter = 100L, tol = 1e-6,
                     start1 = double(), start2 = double()) {
  .Call(routine("fold_scores_cpp"),
        list(form = form, method = method, F = F, first = as.double(first),
             folds = as.double(folds), r = as.double(r), KS = KS, c1 = c1, c2 = c2, eps = eps,
             max_iter = max_iter, tol = tol, start1 = as.double(start1),
             start2 = as.double(start2)))
}
