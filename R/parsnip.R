# The parsnip engine "kovrane" for svm_linear(), svm_rbf() and svm_poly(),
# classification only. parsnip is suggested, not imported: the engine is
# registered when both packages are loaded, in whichever order (see zzz.R), and
# every fit goes through kovrane_svm(), which caret_model() uses too.
# Case weights (add_case_weights()) arrive as `weights`: parsnip allows them
# for an engine that protects a "weights" argument.

parsnip_models <- list(
  svm_linear = list(kernel = "linear", args = c(cost = "cost")),
  svm_rbf = list(kernel = "rbf", args = c(cost = "cost", rbf_sigma = "gamma")),
  svm_poly = list(kernel = "poly", args = c(cost = "cost", degree = "degree",
                                            scale_factor = "gamma"))
)

parsnip_arg_funs <- c(cost = "cost", rbf_sigma = "rbf_sigma", degree = "degree",
                      scale_factor = "scale_factor")

register_parsnip_engine <- function() {
  for (model in names(parsnip_models)) {
    # registering twice is an error in parsnip: a second load, a reload, a hook
    if ("kovrane" %in% parsnip::show_engines(model)$engine) next
    register_parsnip_model(model, parsnip_models[[model]])
  }
  invisible(TRUE)
}

register_parsnip_model <- function(model, spec) {
  mode <- "classification"
  parsnip::set_model_engine(model, mode = mode, eng = "kovrane")
  # the workers of tune load both before fitting
  parsnip::set_dependency(model, eng = "kovrane", pkg = "kovrane", mode = mode)
  parsnip::set_dependency(model, eng = "kovrane", pkg = "parsnip", mode = mode)
  for (arg in names(spec$args)) {
    parsnip::set_model_arg(model, eng = "kovrane", parsnip = arg, original = spec$args[[arg]],
                           func = list(pkg = "dials", fun = parsnip_arg_funs[[arg]]),
                           has_submodel = FALSE)
  }
  parsnip::set_fit(model, eng = "kovrane", mode = mode, value = list(
    interface = "matrix",
    protect = c("x", "y", "weights"),
    data = c(x = "x", y = "y", weights = "weights"),
    func = c(pkg = "kovrane", fun = "kovrane_svm"),
    # probability = TRUE so that "prob" and roc_auc work, as the kernlab engine does
    defaults = list(kernel = spec$kernel, probability = TRUE)
  ))
  parsnip::set_encoding(model, eng = "kovrane", mode = mode, options = list(
    predictor_indicators = "traditional",
    compute_intercept = FALSE,
    remove_intercept = TRUE,
    allow_sparse_x = FALSE
  ))
  predict_value <- function(type, post = NULL) {
    list(pre = NULL, post = post, func = c(fun = "predict"),
         args = list(object = quote(object$fit), newdata = quote(new_data), type = type))
  }
  parsnip::set_pred(model, eng = "kovrane", mode = mode, type = "class",
                    value = predict_value("class"))
  parsnip::set_pred(model, eng = "kovrane", mode = mode, type = "prob",
                    value = predict_value("prob", post = function(result, object) {
                      as.data.frame(result, optional = TRUE)
                    }))
  parsnip::set_pred(model, eng = "kovrane", mode = mode, type = "raw",
                    value = predict_value("decision"))
}
