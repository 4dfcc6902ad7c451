# The default parameters of every model, for both tasks, in one place: the
# signatures of twin_svm() and smo_svm() read them (c1 = defaults$c1, ...)
# once the data are molded, when the task (classes or a numeric response),
# the kernel and the number of columns p are known.
#
# Classification: chosen by bench/studies/defaults-study.R ("rbf") and
# bench/studies/linear-defaults.R ("linear"); see twin_svm()'s "Defaults".
# Regression (on standardised columns and response): chosen by
# bench/studies/regression-defaults.R (write-up: .md beside it), 5-fold CV
# RMSE on ten public sets beside e1071's eps-regression. The twins' ridge eps
# is their regulariser (the dual QPs' only one; the least-squares
# regressor's 1/c1 + eps), so it is chosen with c1 and gamma; epsilon only
# widens the twins' tube. The rbf values held when revisited on 26 sets and
# judged on 13 fresh ones (bench/studies/regression-revisit.R). The poly
# kernel was not studied and keeps the classifier's values.
model_defaults <- function(family, m, kernel, method = NULL) {
  p <- ncol(m$x)
  if (is.numeric(m$y)) return(regression_defaults(family, kernel, method, p))
  if (family == "twin_svm")
    list(c1 = if (kernel == "rbf") 0.1 else 1, eps = if (kernel == "linear") 1 else 1e-4,
         gamma = (if (kernel == "rbf") 0.25 else 1) / p, epsilon = NULL)
  else list(C = 1, gamma = 1 / p, epsilon = NULL)
}

regression_defaults <- function(family, kernel, method, p) {
  if (family == "smo_svm")
    return(if (kernel == "rbf") list(C = 4, gamma = 0.5 / p, epsilon = 0.1)
           else list(C = 1, gamma = 1 / p, epsilon = 0.1))
  ls <- identical(method, "ls")
  switch(kernel,
         rbf = list(c1 = if (ls) 30 else 1, eps = if (ls) 1e-4 else 0.1, gamma = 0.5 / p,
                    epsilon = 0.1),
         linear = list(c1 = if (ls) 3 else 0.1, eps = 1, gamma = 1 / p, epsilon = 0.1),
         list(c1 = 1, eps = 1e-4, gamma = 1 / p, epsilon = 0.1))
}
