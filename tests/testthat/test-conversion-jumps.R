# Failures on the way in and out of the six routines: R's own errors raised
# while an argument is coerced, what the routines hold afterwards, and R's
# random-number state after any failure.

# Matrices, vectors and strings in parameter order, then scalars last to first.
order_of <- function(name) {
  p <- routine_args[[name]]
  scalar <- vapply(p, kind_of, "") %in% c("double", "int")
  c(p[!scalar], rev(p[scalar]))
}

# A value of each kind whose coercion R warns about, and the warning.
warns <- list(
  matrix = list(matrix(c(1 + 1i, 2, 3, 4, 5, 6, 7, 8), 4), "imaginary parts discarded in coercion"),
  vector = list(c(1 + 1i, -1, 1, -1), "imaginary parts discarded in coercion"),
  double = list(1 + 1i, "imaginary parts discarded in coercion"),
  int = list(2^31, "NAs introduced by coercion to integer range")
)
# A value of each kind that fails the type test with a C++ error.
fails <- list(matrix = matrix("a", 2, 2), vector = "a", double = "a", int = "a", string = 1)

with_warn2 <- function(expr) {
  old <- options(warn = 2)
  on.exit(options(old))
  catch_error(expr)
}

test_that("a coercion warning made an error ends the call at that argument's turn", {
  for (name in names(valid_args)) {
    ord <- order_of(name)
    for (k in seq_along(ord)) {
      p <- ord[[k]]
      if (kind_of(p) == "string") next
      w <- warns[[kind_of(p)]]
      label <- paste(name, p)
      args <- valid_args[[name]]
      args[[p]] <- w[[1]]
      # the arguments after it are not looked at ...
      if (k < length(ord)) args[[ord[[k + 1]]]] <- fails[[kind_of(ord[[k + 1]])]]
      e <- with_warn2(call_routine(name, args))
      expect_identical(class(e), c("simpleError", "error", "condition"), label = label)
      expect_identical(conditionMessage(e), paste("(converted from warning)", w[[2]]),
                       label = label)
      # ... while one before it fails first, with its own C++ error
      if (k > 1) {
        args[[ord[[k - 1]]]] <- fails[[kind_of(ord[[k - 1]])]]
        e <- with_warn2(call_routine(name, args))
        expect_s3_class(e, "Rcpp::not_compatible")
      }
      # a handler that exits on the warning takes the same way out
      args <- valid_args[[name]]
      args[[p]] <- w[[1]]
      got <- tryCatch(call_routine(name, args), warning = function(w) conditionMessage(w))
      expect_identical(got, w[[2]], label = label)
    }
  }
})

test_that("without options(warn = 2) the coercions only warn, and the values are R's", {
  a <- modifyList(valid_args$kernel_matrix_cpp, list(kernel = "poly", degree = 2.9))
  expect_identical(call_routine("kernel_matrix_cpp", a),
                   call_routine("kernel_matrix_cpp", modifyList(a, list(degree = 2L))))
  a$gamma <- 0.5 + 3i
  expect_warning(k <- call_routine("kernel_matrix_cpp", a), "imaginary parts discarded")
  expect_identical(k, call_routine("kernel_matrix_cpp", modifyList(a, list(gamma = 0.5, degree = 2L))))
  a$degree <- 2^31
  expect_warning(k <- call_routine("kernel_matrix_cpp", modifyList(a, list(gamma = 1))),
                 "NAs introduced by coercion to integer range")
  expect_identical(dim(k), c(4L, 4L))
})

test_that("what a routine holds is let go when R's own error ends the call", {
  # A large argument held by a routine that R leaves by a jump would stay
  # reachable for the rest of the session.
  used <- function() {
    gc()
    sum(gc()[, 1])
  }
  fail_late <- function(name) {
    big <- matrix(0.5, 1024, 512)
    args <- valid_args[[name]]
    args[[1]] <- big
    last <- tail(order_of(name), 1)
    args[[last]] <- warns[[kind_of(last)]][[1]]
    with_warn2(call_routine(name, args))
    tryCatch(call_routine(name, args), warning = function(w) NULL)
    invisible(NULL)
  }
  for (name in names(valid_args)) fail_late(name)  # first use of the paths
  before <- used()
  for (name in names(valid_args)) fail_late(name)
  # twelve matrices of 2^19 cells each would stay held
  expect_lt(used() - before, 2^19)
})

test_that("R's random seed is kept by every failure and carried on by later draws", {
  smo <- function() call_routine("smo_cpp", valid_args$smo_cpp)
  set.seed(99)
  ref <- tryCatch(smo(), error = function(e) NULL)
  ref_seed <- .Random.seed
  set.seed(20261216)
  seed <- .Random.seed
  long_name <- "a kernel name too long to be kept inside a std::string"
  for (name in names(valid_args)) {
    ord <- order_of(name)
    args <- valid_args[[name]]
    if ("kernel" %in% ord) args$kernel <- long_name
    last <- tail(ord, 1)
    args[[last]] <- warns[[kind_of(last)]][[1]]
    expect_s3_class(with_warn2(call_routine(name, args)), "simpleError")
    expect_identical(.Random.seed, seed, label = name)
    # a failure inside the trainer (unknown kernel or sizes that do not fit)
    args <- valid_args[[name]]
    if ("kernel" %in% ord) args$kernel <- "sigmoid" else args[[2]] <- matrix(1, 2, 3)
    expect_s3_class(catch_error(call_routine(name, args)), "error")
    expect_identical(.Random.seed, seed, label = name)
  }
  # the scope opens before the first conversion: a routine that fails at once
  # still leaves the seed that opening it made
  for (name in names(valid_args)) {
    rm(".Random.seed", envir = globalenv())
    args <- valid_args[[name]]
    args[[1]] <- "a"
    catch_error(call_routine(name, args))
    expect_true(exists(".Random.seed", envir = globalenv(), inherits = FALSE), label = name)
  }
  # and once the SMO trainer draws, its draws still reach R's stream
  if (is.null(ref)) skip("the SMO trainer is not built")
  expect_false(identical(ref_seed, {set.seed(99); .Random.seed}))
  set.seed(99)
  expect_identical(smo(), ref)
  expect_identical(.Random.seed, ref_seed)
})
