# 5-fold cross-validated RMSE for the regression studies and benchmarks
# (bench/studies/regression-defaults.R, bench/regression.R): fixed folds,
# each fold's x columns and y standardised on its training rows as
# `scale = TRUE` does, predictions back on y's scale, and the same folds for
# e1071's eps-regression.
source(file.path("bench", "regression-data.R"))

# Fold numbers 1..k for n rows, fixed seed.
reg_folds <- function(n, k = 5L) {
  set.seed(1)
  sample(rep_len(seq_len(k), n))
}

# Column centres and spreads of the training rows (a constant column keeps
# its values: spread 1), and y's mean and standard deviation.
standardise <- function(x, y) {
  centre <- colMeans(x)
  spread <- apply(x, 2L, stats::sd)
  spread[!is.finite(spread) | spread == 0] <- 1
  list(centre = centre, spread = spread, y_mean = mean(y), y_sd = stats::sd(y))
}
scaled_x <- function(x, st) sweep(sweep(x, 2L, st$centre, check.margin = FALSE), 2L, st$spread,
                                  "/", check.margin = FALSE)

# The default basis of a kernel fit to n rows: every row up to 1000, else
# 1000 of them drawn at random (as twin_svm() draws them), in row order.
basis_index <- function(n, size = 1000L) if (n <= size) seq_len(n) else sort(sample.int(n, size))

# The median heuristic's rbf gamma for the (standardised) rows x: 1 / the
# median squared distance between distinct rows, over every pair of at most
# `rows` rows spread evenly over x (no random draw). On p standardised
# columns the squared distance of two rows averages 2p, so for many columns
# this is near 1/(2p); on one or two columns, or rows near fewer
# dimensions, it is larger. (Studied as a default by
# bench/studies/regression-gamma.R, not adopted.)
distance_gamma <- function(x, rows = 300L) {
  keep <- seq_len(nrow(x))
  if (length(keep) > rows) keep <- unique(round(seq(1, length(keep), length.out = rows)))
  d2 <- as.vector(stats::dist(x[keep, , drop = FALSE]))^2
  1 / stats::median(d2[d2 > 0])
}

# K(x, y) W + 1 b' for the kernel (degree 3, coef0 0), by the package's
# native row blocks.
surface_values <- function(x, y, W, b, kernel, gamma)
  kovrane:::kernel_values(list(kernel = kernel, params = list(gamma = gamma, degree = 3L,
                                                              coef0 = 0)), x, y, W, b)

# Predictions of the native regressors for one parameter setting `par`
# (method, kernel, c (or c_per_row), gamma as a multiple of 1/p, epsilon,
# ridge; for smo C, epsilon, gamma; for "e1071" C and gamma), trained on
# standardised rows; returned on y's scale.
native_predict <- function(par, xs, ys, xts, st, basis = NULL) {
  p <- ncol(xs)
  # a penalty per training row (c_per_row), kept at least c when c is given
  if (!is.null(par$c_per_row) && !is.na(par$c_per_row))
    par$c <- max(par$c, par$c_per_row * nrow(xs), na.rm = TRUE)
  # gamma as a multiple of 1/p, or with rule = "distance" of the median
  # heuristic on the training rows (distance_gamma())
  gamma <- par$gamma * (if (identical(par$rule, "distance")) distance_gamma(xs) else 1 / p)
  kernel <- par$kernel
  common <- list(method = par$method, x = xs, y = ys, s = rep(1, nrow(xs)), kernel = kernel,
                 gamma = gamma, degree = 3L, coef0 = 0, fitted = FALSE)
  if (par$method == "e1071") {
    # e1071's eps-regression at cost C and gamma (x 1/p) on the standardised
    # rows: its own scaling of them is then the identity
    v <- e1071_predict(xs, ys, xts, kernel = "radial", cost = par$C, gamma = gamma)
  } else if (par$method == "smo") {
    r <- kovrane:::native_regress(c(common, list(C = par$C, epsilon = par$epsilon, tol = 1e-3,
                                                 max_passes = 5L, max_iter = 10000L)))
    v <- if (!length(r$support_coef)) rep(r$b, nrow(xts)) else
      drop(surface_values(xts, r$support_vectors, as.matrix(r$support_coef), r$b, kernel, gamma))
  } else {
    if (is.null(basis)) basis <- if (kernel == "linear") matrix(0, 0, 0) else
      xs[basis_index(nrow(xs)), , drop = FALSE]
    r <- kovrane:::native_regress(c(common, list(basis = basis, c1 = par$c, c2 = par$c,
                                                 epsilon1 = par$epsilon, epsilon2 = par$epsilon,
                                                 eps = par$ridge, max_iter = 1000L,
                                                 tol = 1e-6)))
    v <- if (kernel == "linear") xts %*% cbind(r$w1, r$w2) + rep(c(r$b1, r$b2), each = nrow(xts))
      else surface_values(xts, basis, cbind(r$u1, r$u2), c(r$b1, r$b2), kernel, gamma)
    v <- rowMeans(v)
  }
  v * st$y_sd + st$y_mean
}

# e1071's eps-regression at its defaults (radial, cost 1, epsilon 0.1,
# gamma 1/p, x and y scaled), or with the arguments in `...`.
e1071_predict <- function(xtr, ytr, xte, ...) {
  fit <- suppressWarnings(e1071::svm(xtr, ytr, type = "eps-regression", ...))
  stats::predict(fit, xte)
}

# Squared errors summed over each fold's held-out rows, for every setting of
# `grid` (a list of parameter lists; see native_predict()), plus e1071's
# defaults with its kernel `e1071_kernel`: a list over (set, fold) tasks run
# on `workers` forked workers. Each task returns list(set, fold, n, sse (one
# per setting), e1071).
grid_sse <- function(sets, grid, workers = 4L, e1071 = TRUE, e1071_kernel = "radial") {
  tasks <- expand.grid(fold = 1:5, set = names(sets), stringsAsFactors = FALSE)
  one <- function(t) {
    s <- tasks$set[t]
    k <- tasks$fold[t]
    x <- sets[[s]]$x
    y <- sets[[s]]$y
    f <- reg_folds(nrow(x))
    tr <- f != k
    st <- standardise(x[tr, , drop = FALSE], y[tr])
    xs <- scaled_x(x[tr, , drop = FALSE], st)
    xts <- scaled_x(x[!tr, , drop = FALSE], st)
    ys <- (y[tr] - st$y_mean) / st$y_sd
    set.seed(100 + k)
    bi <- basis_index(nrow(xs))
    sse <- vapply(grid, function(par) {
      pred <- tryCatch(native_predict(par, xs, ys, xts, st,
                                      if (par$method %in% c("qp", "ls") && par$kernel != "linear")
                                        xs[bi, , drop = FALSE]),
                       error = function(e) rep(NA_real_, sum(!tr)))
      sum((pred - y[!tr])^2)
    }, 0)
    e <- if (e1071) sum((e1071_predict(x[tr, , drop = FALSE], y[tr], x[!tr, , drop = FALSE],
                                       kernel = e1071_kernel) - y[!tr])^2) else NA_real_
    list(set = s, fold = k, n = sum(!tr), sse = sse, e1071 = e)
  }
  if (workers > 1L) parallel::mclapply(seq_len(nrow(tasks)), one, mc.cores = workers,
                                       mc.preschedule = FALSE)
  else lapply(seq_len(nrow(tasks)), one)
}

# Per set: RMSE of every setting (rows) and of e1071, pooled over the folds.
rmse_table <- function(res, sets) {
  per <- lapply(names(sets), function(s) {
    r <- Filter(function(t) identical(t$set, s), res)
    n <- sum(vapply(r, `[[`, 0, "n"))
    list(grid = sqrt(Reduce(`+`, lapply(r, `[[`, "sse")) / n),
         e1071 = sqrt(sum(vapply(r, `[[`, 0, "e1071")) / n))
  })
  names(per) <- names(sets)
  list(rmse = vapply(per, `[[`, numeric(length(per[[1]]$grid)), "grid"),
       e1071 = vapply(per, `[[`, 0, "e1071"))
}

# A list of parameter lists from a data frame of settings, one per row.
settings <- function(df) lapply(seq_len(nrow(df)), function(i) as.list(df[i, , drop = FALSE]))

# Numbers to d decimals, and a data frame printed as a Markdown table.
fmt <- function(v, d = 3) formatC(v, format = "f", digits = d)
md_table <- function(df) {
  cat(paste0("| ", paste(names(df), collapse = " | "), " |\n"))
  cat(paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|\n"))
  for (i in seq_len(nrow(df))) cat(paste0("| ", paste(unlist(df[i, ]), collapse = " | "), " |\n"))
  cat("\n")
}
