# Installs the R packages named on the command line with everything they need,
# at the versions they need. install.packages() leaves an installed dependency
# alone even when it is older than the package being installed requires, and
# Debian's r-cran-* packages can be too old for current CRAN releases, so the
# whole chain of requirements is walked: every package that is missing or below
# the floor some dependant sets is installed, from Debian's prebuilt packages
# where apt-get can be used (root) and Debian's version is new enough, and from
# CRAN otherwise. A library that already satisfies everything is never asked
# about over the network.
pkgs <- commandArgs(trailingOnly = TRUE)
base_pkgs <- rownames(installed.packages(priority = "base"))

installed_desc <- function(p) {
  d <- suppressWarnings(packageDescription(p, fields = c("Version", "Depends", "Imports",
                                                         "LinkingTo")))
  if (!is.list(d) || is.na(d$Version)) NULL else d
}

# "a (>= 1.0), b" -> data frame of name, op, version
parse_deps <- function(...) {
  s <- unlist(lapply(list(...), function(x) if (is.null(x) || is.na(x)) character() else x))
  s <- trimws(unlist(strsplit(s, ",")))
  s <- s[nzchar(s)]
  m <- regmatches(s, regexec("^([A-Za-z][A-Za-z0-9.]*)\\s*(\\(\\s*([<>=]+)\\s*([^)]+)\\))?", s))
  data.frame(name = vapply(m, `[`, "", 2), op = vapply(m, `[`, "", 4),
             version = trimws(vapply(m, `[`, "", 5)), stringsAsFactors = FALSE)
}

cran <- NULL
cran_index <- function() {
  if (is.null(cran)) {
    repos <- getOption("repos")
    if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@"))
      chooseCRANmirror(graphics = FALSE, ind = 1)
    cran <<- available.packages()
  }
  cran
}

meets <- function(v, op, floor) {
  if (!nzchar(op)) return(TRUE)
  do.call(op, list(package_version(v), package_version(floor)))
}

# The packages to install: missing, or below a requirement of a package that
# stays or comes. Installed packages are read for their own requirements; a
# package that is to be installed is read from CRAN's index.
plan <- function() {
  req <- data.frame(name = pkgs, op = "", version = "", stringsAsFactors = FALSE)
  todo <- character()
  seen <- character()
  queue <- pkgs
  while (length(queue)) {
    p <- queue[[1]]
    queue <- queue[-1]
    if (p %in% c(seen, base_pkgs, "R")) next
    seen <- c(seen, p)
    d <- installed_desc(p)
    r <- req[req$name == p, , drop = FALSE]
    ok <- !is.null(d) && all(mapply(meets, d$Version, r$op, r$version))
    if (ok) {
      deps <- parse_deps(d$Depends, d$Imports, d$LinkingTo)
    } else {
      todo <- c(todo, p)
      ix <- cran_index()
      if (!p %in% rownames(ix)) stop("not on CRAN: ", p)
      deps <- parse_deps(ix[p, "Depends"], ix[p, "Imports"], ix[p, "LinkingTo"])
    }
    deps <- deps[!deps$name %in% c(base_pkgs, "R"), , drop = FALSE]
    req <- rbind(req, deps)
    # a package already passed may now be below a higher floor
    again <- unique(Filter(function(i) {
      n <- deps$name[[i]]
      n %in% setdiff(seen, todo) && !meets(installed_desc(n)$Version, deps$op[[i]],
                                           deps$version[[i]])
    }, seq_len(nrow(deps))))
    again <- unique(deps$name[again])
    seen <- setdiff(seen, again)
    queue <- c(queue, setdiff(deps$name, seen), again)
  }
  list(todo = unique(todo), req = req)
}

# Debian's candidate versions, "1:0.9-32-1+b1" read as 0.9-32.
debian_versions <- function(names) {
  out <- system2("apt-cache", c("policy", paste0("r-cran-", tolower(names))), stdout = TRUE,
                 stderr = FALSE)
  pkg <- sub(":$", "", out[grepl("^r-cran-", out)])
  cand <- trimws(sub(".*Candidate:", "", out[grepl("Candidate:", out)]))
  if (length(pkg) != length(cand)) return(setNames(character(), character()))
  cand <- sub("^[0-9]+:", "", cand)
  cand <- sub("[+~].*$", "", sub("-[^-]*$", "", cand))
  setNames(cand, pkg)
}

p <- plan()
if (length(p$todo) && nzchar(Sys.which("apt-get")) &&
    identical(unname(Sys.info()[["effective_user"]]), "root")) {
  deb <- debian_versions(p$todo)
  if (!length(deb) || all(deb == "(none)")) {
    system2("apt-get", c("update", "-q"), stdout = FALSE)
    deb <- debian_versions(p$todo)
  }
  fits <- vapply(p$todo, function(n) {
    v <- deb[paste0("r-cran-", tolower(n))]
    if (is.na(v) || !grepl("^[0-9]", v)) return(FALSE)
    r <- p$req[p$req$name == n, , drop = FALSE]
    isTRUE(tryCatch(all(mapply(meets, v, r$op, r$version)), error = function(e) FALSE))
  }, NA)
  if (any(fits)) {
    message("from Debian: ", paste(p$todo[fits], collapse = ", "))
    system2("apt-get", c("install", "-y", "-q", "--no-install-recommends",
                         paste0("r-cran-", tolower(p$todo[fits]))),
            env = "DEBIAN_FRONTEND=noninteractive", stdout = FALSE)
    p <- plan()  # Debian's own dependencies may have come in too old
  }
}
if (length(p$todo)) {
  message("from CRAN: ", paste(p$todo, collapse = ", "))
  cran_index()
  install.packages(p$todo, dependencies = FALSE, Ncpus = 2L, quiet = TRUE)
  p <- plan()
}
if (length(p$todo)) {
  message("could not install: ", paste(p$todo, collapse = ", "))
  quit(status = 1)
}
