# The parsnip engine "kovrane" for svm_linear(), svm_rbf() and svm_poly(),
# in the modes "classification" and "regression" (margin is the tube width
# epsilon; a regression fits no probabilities). parsnip is suggested, not imported: the engine is
# registered when both packages are loaded, in whichever order (see zzz.R), and
# every fit goes through kovrane_svm(), which caret_model() uses too.
# Case weights (add_case_weights()) arrive as `weights`: parsnip allows them
# for an engine that protects a "weights" argument.

# The tuning ranges (dials' scales: log2 for cost, log10 for rbf_sigma and
# scale_factor) come from bench/studies/grids.R: cost spans the good values
# of the three models (twin least squares, twin QPs, SMO); the kernel scales
# span the good values of gamma x p (2^-8 to 1 for rbf, 2^-6 to 4 for poly)
# for 4 to 64 predictor columns. The poly kernel adds coef0 = 1, as the
# kernlab engine's offset does, unless set_engine() gives another.
parsnip_models <- list(
  svm_linear = list(kernel = "linear", args = c(cost = "cost"),
                    ranges = list(cost = c(-6, 6))),
  svm_rbf = list(kernel = "rbf", args = c(cost = "cost", rbf_sigma = "gamma"),
                 ranges = list(cost = c(-6, 8), rbf_sigma = c(-4, -0.5))),
  svm_poly = list(kernel = "poly", args = c(cost = "cost", degree = "degree",
                                            scale_factor = "gamma"),
                  ranges = list(cost = c(-6, 6), degree = c(1, 3), scale_factor = c(-3.5, 0)),
                  defaults = list(coef0 = 1))
)

parsnip_arg_funs <- c(cost = "cost", rbf_sigma = "rbf_sigma", degree = "degree",
                      scale_factor = "scale_factor", margin = "svm_margin")

register_parsnip_engine <- function() {
  for (model in names(parsnip_models)) {
    # registering twice is an error in parsnip: a second load, a reload, a hook
    if ("kovrane" %in% parsnip::show_engines(model)$engine) next
    register_parsnip_model(model, parsnip_models[[model]])
  }
  invisible(TRUE)
}

register_parsnip_model <- function(model, spec) {
  for (mode in c("classification", "regression")) {
    parsnip::set_model_engine(model, mode = mode, eng = "kovrane")
    # the workers of tune load both before fitting
    parsnip::set_dependency(model, eng = "kovrane", pkg = "kovrane", mode = mode)
    parsnip::set_dependency(model, eng = "kovrane", pkg = "parsnip", mode = mode)
  }
  spec$args <- c(spec$args, margin = "epsilon")
  spec$ranges$margin <- c(0, 0.2)
  for (arg in names(spec$args)) {
    parsnip::set_model_arg(model, eng = "kovrane", parsnip = arg, original = spec$args[[arg]],
                           func = list(pkg = "dials", fun = parsnip_arg_funs[[arg]],
                                       range = spec$ranges[[arg]]),
                           has_submodel = FALSE)
  }
  register_parsnip_classification(model, spec)
  register_parsnip_regression(model, spec)
}

parsnip_fit_value <- function(spec, probability) {
  list(
    interface = "matrix",
    protect = c("x", "y", "weights"),
    data = c(x = "x", y = "y", weights = "weights"),
    func = c(pkg = "kovrane", fun = "kovrane_svm"),
    defaults = c(list(kernel = spec$kernel, probability = probability), spec$defaults)
  )
}

parsnip_encoding <- list(predictor_indicators = "traditional", compute_intercept = FALSE,
                         remove_intercept = TRUE, allow_sparse_x = FALSE)

parsnip_predict_value <- function(type, post = NULL) {
  list(pre = NULL, post = post, func = c(fun = "predict"),
       args = list(object = quote(object$fit), newdata = quote(new_data), type = type))
}

register_parsnip_regression <- function(model, spec) {
  mode <- "regression"
  parsnip::set_fit(model, eng = "kovrane", mode = mode, value = parsnip_fit_value(spec, FALSE))
  parsnip::set_encoding(model, eng = "kovrane", mode = mode, options = parsnip_encoding)
  parsnip::set_pred(model, eng = "kovrane", mode = mode, type = "numeric",
                    value = parsnip_predict_value("response"))
  parsnip::set_pred(model, eng = "kovrane", mode = mode, type = "raw",
                    value = parsnip_predict_value("response"))
}

register_parsnip_classification <- function(model, spec) {
  mode <- "classification"
  # probability = TRUE so that "prob" and roc_auc work, as the kernlab engine does
  parsnip::set_fit(model, eng = "kovrane", mode = mode, value = parsnip_fit_value(spec, TRUE))
  parsnip::set_encoding(model, eng = "kovrane", mode = mode, options = parsnip_encoding)
  parsnip::set_pred(model, eng = "kovrane", mode = mode, type = "class",
                    value = parsnip_predict_value("class"))
  parsnip::set_pred(model, eng = "kovrane", mode = mode, type = "prob",
                    value = parsnip_predict_value("prob", post = function(result, object) {
                      as.data.frame(result, optional = TRUE)
                    }))
  parsnip::set_pred(model, eng = "kovrane", mode = mode, type = "raw",
                    value = parsnip_predict_value("decision"))
}
