# Every trained pair is one record of the same fields, whatever the family,
# method, kernel or number of classes; its scores and norms, recomputed here
# in base R from the record alone, are the fit's.

set.seed(11)
rec_y <- factor(rep(c("a", "b", "c", "d"), c(40, 25, 35, 30)))
rec_X <- matrix(rnorm(length(rec_y) * 3), ncol = 3) + 1.1 * as.integer(rec_y)
rec_new <- matrix(rnorm(24 * 3), ncol = 3) + 2.5
two_y <- droplevels(rec_y[rec_y %in% c("a", "c")])
two_X <- rec_X[rec_y %in% c("a", "c"), ]

record_cases <- list(
  list(f = twin_svm, args = list(method = "ls", kernel = "linear")),
  list(f = twin_svm, args = list(method = "qp", kernel = "linear", multiclass = "ovr")),
  list(f = twin_svm, args = list(method = "ls", kernel = "rbf")),               # per-pair basis
  list(f = twin_svm, args = list(method = "qp", kernel = "poly", basis = 0.5)), # shared basis
  list(f = twin_svm, args = list(method = "ls", kernel = "rbf", multiclass = "ovr")),
  list(f = smo_svm, args = list(kernel = "rbf")),
  list(f = smo_svm, args = list(kernel = "linear"))
)

# The surfaces' values of one pair at rows already scaled, from its record.
record_values <- function(fit, p, rows) {
  F <- if (is.null(fit$basis)) rows else {
    basis <- if (is.null(p$rows)) fit$basis else fit$basis[p$rows, , drop = FALSE]
    kernel_matrix(rows, basis, fit$kernel, fit$params$gamma, fit$params$degree, fit$params$coef0)
  }
  sweep(F %*% p$W, 2L, p$b, "+")
}

test_that("each pair is one record whose weights give the fit's scores and norms", {
  fields <- c("levels", "counts", "classes", "W", "b", "scales", "rows")
  for (cs in record_cases) for (k in c(2L, 4L)) {
    X <- if (k == 2L) two_X else rec_X
    y <- if (k == 2L) two_y else rec_y
    set.seed(1)
    fit <- suppressWarnings(do.call(cs$f, c(list(X, y), cs$args)))
    twin <- inherits(fit, "twin_svm")
    label <- paste(class(fit)[1], paste(unlist(cs$args), collapse = " "), k)
    ns <- scale(rec_new, fit$scaling$center, fit$scaling$scale)
    scores <- vapply(fit$pairs, function(p) {
      expect_identical(names(p)[seq_along(fields)], fields, label = label)
      expect_identical(ncol(p$W), length(p$b), label = label)
      v <- record_values(fit, p, ns)
      if (!twin) return(drop(v))
      # a plane's norm: |w| over the columns, sqrt(u'Ku) over its basis rows
      basis <- if (is.null(p$rows)) fit$basis else fit$basis[p$rows, , drop = FALSE]
      norms <- if (is.null(basis)) sqrt(colSums(p$W^2)) else
        sqrt(diag(crossprod(p$W, kernel_matrix(basis, basis, fit$kernel, fit$params$gamma,
                                                fit$params$degree, fit$params$coef0) %*% p$W)))
      expect_equal(p$scales, norms, tolerance = 1e-8, label = label)
      abs(v[, 2]) / p$scales[2] - abs(v[, 1]) / p$scales[1]
    }, numeric(nrow(rec_new)))
    got <- as.matrix(predict(fit, rec_new, type = "score"))
    expect_equal(unname(got), unname(matrix(scores, nrow(rec_new))), tolerance = 1e-8,
                 label = label)
    # the records' levels and class numbers name the pairs
    expect_identical(unname(vapply(fit$pairs, function(p) p$levels[1], "")),
                     unname(fit$levels[vapply(fit$pairs, function(p) p$classes[1], 0L)]),
                     label = label)
  }
})

test_that("coef() gives each record's weights and offsets, its rows named", {
  set.seed(1)
  fit <- twin_svm(rec_X, rec_y, method = "ls", kernel = "rbf")
  cf <- coef(fit)
  for (i in seq_along(fit$pairs)) {
    p <- fit$pairs[[i]]
    expect_identical(unname(cf[[i]]), rbind(p$W, p$b))
    expect_identical(rownames(cf[[i]]), c(paste0("basis", p$rows), "(offset)"))
    # a pair's basis rows are its own two classes' rows of the basis
    expect_true(all(fit$basis_classes[p$rows] %in% p$classes))
  }
  set.seed(1)
  s <- smo_svm(rec_X, rec_y)
  for (i in seq_along(s$pairs)) {
    p <- s$pairs[[i]]
    expect_identical(coef(s)[[i]], stats::setNames(drop(p$W), drop(p$support)))
    # the multipliers of the support vectors, in the box [0, C]
    expect_equal(abs(drop(p$W)), p$alpha[p$support], tolerance = 0)
    expect_true(all(p$alpha >= -1e-12 & p$alpha <= s$params$C + 1e-12))
  }
})
