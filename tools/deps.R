# Installs the R packages named on the command line that are not installed yet:
# Debian's prebuilt r-cran-* packages where apt-get can be used (root), CRAN
# otherwise or for whatever apt does not have.
pkgs <- commandArgs(trailingOnly = TRUE)
missing <- function() pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]

todo <- missing()
if (length(todo) && nzchar(Sys.which("apt-get")) && identical(unname(Sys.info()[["effective_user"]]), "root")) {
  apt <- function() {
    system2("apt-get", c("install", "-y", "-q", "--no-install-recommends",
                         paste0("r-cran-", tolower(todo))),
            env = "DEBIAN_FRONTEND=noninteractive", stdout = FALSE)
  }
  if (apt() != 0) {
    system2("apt-get", c("update", "-q"), stdout = FALSE)
    apt()
  }
  todo <- missing()
}
if (length(todo)) {
  repos <- getOption("repos")
  if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@"))
    chooseCRANmirror(graphics = FALSE, ind = 1)
  install.packages(todo, Ncpus = 2L)
  todo <- missing()
}
if (length(todo)) {
  message("could not install: ", paste(todo, collapse = ", "))
  quit(status = 1)
}
