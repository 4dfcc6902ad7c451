# Registration with suggested packages when both are loaded, in either order,
# without loading them: library(kovrane) stays as quick as before.
.onLoad <- function(libname, pkgname) {
  when_loaded("parsnip", register_parsnip_engine)
}

when_loaded <- function(pkg, fun) {
  # an incompatible version of the other package must not stop kovrane loading
  run <- function(...) tryCatch(fun(), error = function(e) {
    warning(sprintf("kovrane could not register with %s: %s", pkg, conditionMessage(e)),
            call. = FALSE)
  })
  if (isNamespaceLoaded(pkg)) run()
  # runs again if the package is loaded (or reloaded) later; fun() is idempotent
  setHook(packageEvent(pkg, "onLoad"), run)
}
