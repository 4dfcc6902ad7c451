# Fits whose outputs are held to values stored from an earlier version of the
# R layer (fixtures/outputs.rds, made by fixtures/make-outputs.R). The data
# are well separated and every parameter is given, so the results do not
# hinge on the last bits of a sum. SMO's path of random partners can turn a
# last-bit difference into other support vectors, so its fits take the
# linear kernel on unscaled data: valgrind computes exp() and R's long
# double sums (column means, for scaling) differently from the CPU.

output_data <- function() {
  # plain arithmetic only: a libm function may differ in the last bit
  # between CPUs, and under valgrind
  g <- function(n, cx, cy) cbind(a = cx + ((seq_len(n) * 7) %% 9 - 4) / 10,
                                 b = cy + ((seq_len(n) * 5) %% 7 - 3) / 8)
  X2 <- rbind(g(20, 0, 0), g(20, 3, 3))
  y2 <- factor(rep(c("lo", "hi"), each = 20), levels = c("lo", "hi"))
  X3 <- rbind(g(15, 0, 0), g(15, 4, 0), g(15, 2, 4))
  y3 <- factor(rep(c("p", "q", "r"), each = 15))
  new <- cbind(a = c(-0.5, 0.3, 1.4, 2.1, 3.2, 4.1, 2.0, 0.9),
               b = c(0.2, -0.4, 1.6, 3.3, 2.8, 0.1, 3.9, 2.2))
  list(X2 = X2, y2 = y2, X3 = X3, y3 = y3, new = new)
}

# name = function(d) fit; every argument explicit.
output_cases <- list(
  twin_qp_linear_2 = function(d) twin_svm(d$X2, d$y2, method = "qp", kernel = "linear", c1 = 1,
    c2 = 0.5, eps = 1e-4, basis = NULL, max_iter = 5000L, tol = 1e-9, scale = TRUE,
    multiclass = "ovo", probability = FALSE, fitted = TRUE),
  twin_qp_rbf_2_prob = function(d) { set.seed(11); twin_svm(d$X2, d$y2, method = "qp",
    kernel = "rbf", c1 = 2, c2 = 2, eps = 1e-4, gamma = 0.5, basis = NULL, max_iter = 5000L,
    tol = 1e-9, scale = TRUE, multiclass = "ovo", probability = TRUE, fitted = TRUE) },
  twin_ls_linear_3 = function(d) twin_svm(d$X3, d$y3, method = "ls", kernel = "linear", c1 = 1,
    c2 = 1, eps = 1e-4, scale = TRUE, multiclass = "ovo", probability = FALSE, fitted = TRUE),
  twin_ls_rbf_3 = function(d) twin_svm(d$X3, d$y3, method = "ls", kernel = "rbf", c1 = 0.5,
    c2 = 2, eps = 1e-3, gamma = 0.7, basis = 1, scale = TRUE, multiclass = "ovo",
    probability = FALSE, fitted = TRUE),
  twin_qp_rbf_3 = function(d) twin_svm(d$X3, d$y3, method = "qp", kernel = "rbf", c1 = 1,
    c2 = 1, eps = 1e-4, gamma = 0.5, basis = 1, max_iter = 5000L, tol = 1e-9, scale = FALSE,
    multiclass = "ovo", probability = FALSE, fitted = TRUE),
  twin_ls_linear_ovr = function(d) twin_svm(d$X3, d$y3, method = "ls", kernel = "linear",
    c1 = 1, c2 = 1, eps = 1e-4, scale = TRUE, multiclass = "ovr", probability = FALSE,
    fitted = TRUE),
  twin_qp_rbf_ovr = function(d) twin_svm(d$X3, d$y3, method = "qp", kernel = "rbf", c1 = 1,
    c2 = 1, eps = 1e-4, gamma = 0.5, basis = NULL, max_iter = 5000L, tol = 1e-9, scale = TRUE,
    multiclass = "ovr", probability = FALSE, fitted = TRUE),
  smo_linear_2 = function(d) { set.seed(5); smo_svm(d$X2, d$y2, C = 1, kernel = "linear",
    tol = 1e-3, max_passes = 10L, max_iter = 10000L, scale = FALSE, probability = FALSE,
    fitted = TRUE) },
  smo_linear_2_prob = function(d) { set.seed(6); smo_svm(d$X2, d$y2, C = 0.5, kernel = "linear",
    tol = 1e-3, max_passes = 10L, max_iter = 10000L, scale = FALSE, probability = TRUE,
    fitted = TRUE) },
  smo_linear_3 = function(d) { set.seed(7); smo_svm(d$X3, d$y3, C = 1, kernel = "linear",
    tol = 1e-3, max_passes = 10L, max_iter = 10000L, scale = FALSE, probability = FALSE,
    fitted = TRUE) }
)

# What is stored of a fit: its classes, fitted classes, and at new rows the
# classes, the values of each prediction type in `types` (named by the type
# of this version; the value is the type that gives them) and, where fitted,
# probabilities.
output_values <- function(fit, new, types) {
  out <- list(levels = fit$levels, fitted = as.character(fitted(fit)),
              class = as.character(predict(fit, new)))
  for (t in names(types)) out[[t]] <- unname(as.matrix(predict(fit, new, type = types[[t]])))
  if (!is.null(fit$sigmoids)) out$prob <- unname(predict(fit, new, type = "prob"))
  out
}

# The prediction types each case is compared on.
output_types <- function(name) {
  if (grepl("_2", name)) c("decision", "score") else if (grepl("ovr", name)) "decision" else "score"
}
