# The .Call boundary: registration, argument conversion and its order, error
# conditions, and R's random-number stream.

# The order in which each routine converts its arguments: matrices, vectors and
# strings in parameter order, then the scalars from the last to the first.
conversion_order <- list(
  kernel_matrix_cpp = c("X", "Y", "kernel", "coef0", "degree", "gamma"),
  smo_cpp = c("X", "y", "kernel", "max_iter", "max_passes", "tol", "coef0", "degree",
              "gamma", "C"),
  qptsvm_linear_cpp = c("A", "B", "tol", "max_iter", "eps", "c2", "c1"),
  qptsvm_kernel_cpp = c("A", "B", "basis", "kernel", "tol", "max_iter", "eps", "c2", "c1",
                        "coef0", "degree", "gamma"),
  lstsvm_linear_cpp = c("A", "B", "eps", "c2", "c1"),
  lstsvm_kernel_cpp = c("A", "B", "basis", "kernel", "eps", "c2", "c1", "coef0", "degree",
                        "gamma")
)

# A bad value for every parameter of a routine, each failing with its own message.
bad_values <- function(name) {
  params <- routine_args[[name]]
  # values of the wrong type, each used once in a routine: matrices take the
  # first unused, vectors the first unused from NULL on
  wrong <- list(character = "a", list = list(1), "NULL" = NULL, environment = globalenv(),
                closure = function() 1)
  used <- character(0)
  pick <- function(from) {
    type <- setdiff(from, used)[1]
    used <<- c(used, type)
    list(value = wrong[[type]], message = sprintf(
      "Not compatible with requested type: [type=%s; target=double].", type))
  }
  out <- list()
  for (k in seq_along(params)) {
    p <- params[k]
    out[[p]] <- switch(kind_of(p),
      matrix = pick(names(wrong)),
      vector = pick(c("NULL", "environment", "closure")),
      string = list(value = 1,
                    message = "Expecting a single string value: [type=double; extent=1]."),
      list(value = rep(0, k + 1), message = sprintf("Expecting a single value: [extent=%d].", k + 1)))
  }
  out
}

test_that("the routines are registered for .Call only, in order, with their counts", {
  r <- getDLLRegisteredRoutines("kovrane")
  # the six first, then the four routines of one job, then Platt's sigmoid,
  # the BLAS's threads and the least squares of row chunks (one job)
  counts <- c(lengths(routine_args),
              stats::setNames(rep(1L, length(job_routines)), job_routines),
              platt_fit_cpp = 4L, blas_threads_cpp = 0L, blocks_cpp = 1L)
  expect_identical(names(r$.Call), c(
    "_kovrane_kernel_matrix_cpp", "_kovrane_smo_cpp", "_kovrane_qptsvm_linear_cpp",
    "_kovrane_qptsvm_kernel_cpp", "_kovrane_lstsvm_linear_cpp", "_kovrane_lstsvm_kernel_cpp",
    "_kovrane_twin_train_cpp", "_kovrane_smo_train_cpp", "_kovrane_values_cpp",
    "_kovrane_fold_scores_cpp", "_kovrane_platt_fit_cpp", "_kovrane_blas_threads_cpp",
    "_kovrane_blocks_cpp"))
  expect_identical(names(r$.Call), paste0("_kovrane_", names(counts)))
  expect_identical(unname(vapply(r$.Call, function(s) s$numParameters, 0L)), unname(counts))
  expect_length(r$.C, 0)
  expect_length(r$.Fortran, 0)
  expect_length(r$.External, 0)
  # symbols outside the table cannot be found by name (R_useDynamicSymbols off)
  expect_false(is.loaded("kernel_matrix_cpp", PACKAGE = "kovrane"))
  expect_false(is.loaded("smo_cpp", PACKAGE = "kovrane"))
  expect_false(is.loaded("R_init_kovrane", PACKAGE = "kovrane"))
  expect_true(is.loaded("_kovrane_smo_cpp", PACKAGE = "kovrane"))
  expect_true(is.loaded("_kovrane_twin_train_cpp", PACKAGE = "kovrane"))
})

test_that("a job routine names the field it is missing or cannot read", {
  job <- list(task = "classify", method = "ls", kernel = "linear", gamma = 1, degree = 1L,
              coef0 = 0, c1 = 1, c2 = 1, eps = 1, max_iter = 1L, tol = 0,
              classes = list(small_X, small_X + 1), s = rep(1, 8), omega = c(1, 1),
              basis = matrix(0, 0, 0), basis_counts = double(), first = 1, second = 2,
              counts = 1, values = FALSE, fold_counts = double(), fold_at = double(),
              fold_ids = double())
  tt <- routine("twin_train_cpp")
  expect_named(.Call(tt, job)$pairs[[1L]], c("w1", "b1", "w2", "b2", "norm1", "norm2"))
  cases <- list(
    list(within(job, rm(omega)), "internal error: the job has no field `omega`."),
    list(modifyList(job, list(c1 = 1L)), "internal error: the job's field `c1` must be a double."),
    list(modifyList(job, list(c1 = c(1, 2))), "internal error: the job's field `c1` must be a double."),
    list(modifyList(job, list(degree = 1)), "internal error: the job's field `degree` must be an integer."),
    list(modifyList(job, list(kernel = NA_character_)), "internal error: the job's field `kernel` must be a string."),
    list(modifyList(job, list(values = NA)), "internal error: the job's field `values` must be TRUE or FALSE."),
    list(modifyList(job, list(basis = double())), "internal error: the job's field `basis` must be a double matrix."),
    list(modifyList(job, list(s = 1:8)), "internal error: the job's field `s` must be a double vector."),
    list(replace(job, "classes", list(list(small_X, 1))),
         "internal error: the job's field `classes` must be a list of double matrices."),
    list(modifyList(job, list(task = "other")), "internal error: unknown task \"other\"."),
    list(modifyList(job, list(counts = 2)), "the classes' rows, weights and pairs do not match."),
    list(within(job, rm(fold_ids)), "internal error: the job has no field `fold_ids`."),
    # the probability folds must cover a pair's rows, each once
    list(modifyList(job, list(fold_counts = 7, fold_at = as.double(1:7), fold_ids = rep(1, 7))),
         "the rows, their classes, folds and weights differ in length."),
    list(modifyList(job, list(fold_counts = 8, fold_at = as.double(c(1:7, 7)),
                              fold_ids = rep(1, 8))),
         "the rows, their classes, folds and weights differ in length."),
    list(modifyList(job, list(fold_counts = c(8, 0), fold_at = as.double(1:8),
                              fold_ids = rep(1, 8))),
         "the rows, their classes, folds and weights differ in length."),
    list(modifyList(job, list(fold_counts = 8, fold_at = as.double(1:8), fold_ids = rep(9, 8))),
         "folds must be numbered from 1 to the number of rows."))
  for (cs in cases) expect_cpp_error(.Call(tt, cs[[1L]]), cs[[2L]], "Rcpp::exception")
  expect_cpp_error(.Call(tt, 1), "internal error: a job must be a named list.")
  expect_cpp_error(.Call(routine("smo_train_cpp"), list(task = "fit")),
                   "internal error: unknown task \"fit\".")
  expect_cpp_error(.Call(routine("values_cpp"), list(form = "x", x = small_X, y = small_X,
                                                     W = matrix(0, 4, 1), b = 0, kernel = "rbf",
                                                     gamma = 1, degree = 1L, coef0 = 0)),
                   "internal error: unknown form \"x\".")
})

test_that("R refuses a call with the wrong number of arguments", {
  for (name in names(routine_args)) {
    n <- length(routine_args[[name]])
    e <- catch_error(do.call(.Call, c(list(routine(name)), as.list(seq_len(n - 1)))))
    expect_identical(conditionMessage(e), sprintf(
      "Incorrect number of arguments (%d), expecting %d for '_kovrane_%s'", n - 1, n, name))
  }
})

test_that("each routine converts its arguments in its fixed order", {
  for (name in names(routine_args)) {
    bad <- bad_values(name)
    by_message <- setNames(names(bad), vapply(bad, `[[`, "", "message"))
    args <- lapply(bad, `[[`, "value")
    seen <- character(0)
    repeat {
      e <- catch_error(call_routine(name, args))
      if (is.null(e) || !conditionMessage(e) %in% names(by_message)) break
      p <- by_message[[conditionMessage(e)]]
      expect_s3_class(e, "Rcpp::not_compatible")
      seen <- c(seen, p)
      args[p] <- list(valid_args[[name]][[p]])
    }
    expect_identical(seen, conversion_order[[name]], label = name)
  }
})

test_that("conversion failures carry Rcpp's messages and classes", {
  km <- function(...) {
    a <- valid_args$kernel_matrix_cpp
    a[names(list(...))] <- list(...)
    call_routine("kernel_matrix_cpp", a)
  }
  nc <- "Rcpp::not_compatible"
  cases <- list(
    list(list(X = matrix("a", 2, 2)), "Not compatible with requested type: [type=character; target=double].", nc),
    list(list(X = data.frame(a = 1:2)), "Not compatible with requested type: [type=list; target=double].", nc),
    list(list(X = 1:4), "Not a matrix.", "Rcpp::not_a_matrix"),
    list(list(Y = array(1, c(2, 2, 2))), "Not a matrix.", "Rcpp::not_a_matrix"),
    list(list(Y = factor(c("a", "b"))), "Not a matrix.", "Rcpp::not_a_matrix"),
    list(list(kernel = c("rbf", "linear")), "Expecting a single string value: [type=character; extent=2].", nc),
    list(list(kernel = factor("rbf")), "Expecting a single string value: [type=integer; extent=1].", nc),
    list(list(kernel = character(0)), "Expecting a single string value: [type=character; extent=0].", nc),
    list(list(gamma = NULL), "Expecting a single value: [extent=0].", nc),
    list(list(gamma = numeric(0)), "Expecting a single value: [extent=0].", nc),
    list(list(gamma = c(1, 2)), "Expecting a single value: [extent=2].", nc),
    list(list(gamma = "1"), "Not compatible with requested type: [type=character; target=double].", nc),
    list(list(coef0 = list(1)), "Not compatible with requested type: [type=list; target=double].", nc),
    list(list(degree = "3"), "Not compatible with requested type: [type=character; target=integer].", nc),
    list(list(degree = integer(0)), "Expecting a single value: [extent=0].", nc)
  )
  for (cs in cases) expect_cpp_error(do.call(km, cs[[1]]), cs[[2]], cs[[3]])

  # length is tested before type for scalars
  expect_cpp_error(km(gamma = c("a", "b")), "Expecting a single value: [extent=2].", nc)
  # a missing string reaches the trainer as the text NA
  expect_cpp_error(km(kernel = NA_character_), "Unknown kernel.", "Rcpp::exception")
})

test_that("the smo routine fails on the first bad argument in conversion order", {
  a <- valid_args$smo_cpp
  expect_cpp_error(call_routine("smo_cpp", modifyList(a, list(X = matrix("a", 2, 2), C = c(1, 2)))),
                   "Not compatible with requested type: [type=character; target=double].")
  expect_cpp_error(call_routine("smo_cpp", modifyList(a, list(C = c(1, 2), gamma = c(1, 2)))),
                   "Expecting a single value: [extent=2].")
  b <- modifyList(a, list(C = c(1, 2, 3), gamma = c(1, 2)))
  expect_cpp_error(call_routine("smo_cpp", b), "Expecting a single value: [extent=2].")
})

test_that("an error condition holds message, call and cppstack", {
  km_args <- valid_args$kernel_matrix_cpp
  e <- catch_error(call_routine("kernel_matrix_cpp", modifyList(km_args, list(kernel = "nope"))))
  expect_identical(names(unclass(e)), c("message", "call", "cppstack"))
  e <- catch_error(call_routine("kernel_matrix_cpp", modifyList(km_args, list(Y = matrix(1, 2, 3)))))
  expect_identical(names(unclass(e)), c("message", "call", "cppstack"))
  expect_s3_class(e, "std::logic_error")
})

test_that("routines leave R's random seed as it was, on success and on failure", {
  set.seed(20261216)
  seed <- .Random.seed
  call_routine("kernel_matrix_cpp", valid_args$kernel_matrix_cpp)
  expect_identical(.Random.seed, seed)
  for (name in names(routine_args)) {
    bad <- valid_args[[name]]
    bad[[1]] <- "a"
    catch_error(call_routine(name, bad))
    expect_identical(.Random.seed, seed, label = name)
  }
  catch_error(call_routine("kernel_matrix_cpp", modifyList(valid_args$kernel_matrix_cpp,
                                                           list(kernel = "x"))))
  expect_identical(.Random.seed, seed)
  # the scope was closed each time: R's own draws carry on as usual
  u <- runif(3)
  set.seed(20261216)
  expect_identical(runif(3), u)
})
