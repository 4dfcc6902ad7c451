# Installs CRAN's current future and future.apply, and every package they
# need at a version this R's libraries do not have, into a private library:
#   Rscript tools/cran-future.R build/cranfuture
# The tests run the stop of an interrupted search under that future too
# (KOVRANE_CRAN_FUTURE_LIB). Nothing is installed when the library already
# holds CRAN's current versions; without CRAN, the library is left as it is.
lib <- commandArgs(trailingOnly = TRUE)[1L]
if (is.na(lib)) stop("usage: Rscript tools/cran-future.R <library>")
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
lib <- normalizePath(lib)
top <- c("future", "future.apply")

repos <- getOption("repos")
if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@"))
  options(repos = c(CRAN = "https://cloud.r-project.org"))
cran <- tryCatch(suppressWarnings(available.packages()), error = function(e) NULL)
if (is.null(cran) || !all(top %in% rownames(cran))) {
  message("note: CRAN could not be reached; ", lib, " is left as it is")
  quit(status = 0)
}

# the version of p seen with the private library first, NA if none
seen <- function(p) {
  d <- suppressWarnings(packageDescription(p, lib.loc = c(lib, .libPaths()), fields = "Version"))
  if (is.na(d)) NA_character_ else d
}
in_lib <- function(p) {
  d <- suppressWarnings(packageDescription(p, lib.loc = lib, fields = "Version"))
  if (is.na(d)) NA_character_ else d
}
# "a (>= 1.0), b" -> named floors ("" for none)
floors <- function(p) {
  s <- trimws(unlist(strsplit(paste(na.omit(cran[p, c("Depends", "Imports")]), collapse = ","), ",")))
  s <- s[nzchar(s)]
  name <- sub("\\s*\\(.*", "", s)
  floor <- ifelse(grepl(">=", s), trimws(sub(".*>=\\s*([^)]+)\\).*", "\\1", s)), "")
  keep <- !name %in% c("R", rownames(installed.packages(priority = "base")))
  stats::setNames(floor[keep], name[keep])
}

# top packages: CRAN's current version in the private library; the packages
# they need: installed there when the version seen is below their floor
todo <- top[vapply(top, function(p) !identical(in_lib(p), unname(cran[p, "Version"])), NA)]
queue <- top
done <- character()
while (length(queue)) {
  p <- queue[[1L]]
  queue <- queue[-1L]
  if (p %in% done) next
  done <- c(done, p)
  f <- floors(p)
  for (d in names(f)) {
    v <- seen(d)
    if (!d %in% todo && (is.na(v) || (nzchar(f[[d]]) && package_version(v) < f[[d]])))
      todo <- c(todo, d)
    if (d %in% rownames(cran)) queue <- c(queue, d)
  }
}
if (!length(todo)) {
  message("CRAN's future ", cran["future", "Version"], " is in ", lib)
  quit(status = 0)
}
message("into ", lib, ": ", paste(todo, collapse = ", "))
install.packages(todo, lib = lib, dependencies = FALSE, quiet = TRUE)
missing <- todo[vapply(todo, function(p) !identical(in_lib(p), unname(cran[p, "Version"])), NA)]
if (length(missing)) {
  message("could not install into ", lib, ": ", paste(missing, collapse = ", "))
  quit(status = 1)
}
