#!/usr/bin/env bash
# R CMD check of the built tarball. Fails on any ERROR or WARNING; the NOTEs
# are listed. The tarball is built from a copy of the work tree without its
# build products (build/, object files), so a dirty tree checks as a clean one.
# The build runs the vignette and the check runs it again, so pandoc is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v pandoc >/dev/null; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q pandoc >/dev/null || { apt-get update -q >/dev/null && apt-get install -y -q pandoc >/dev/null; }
  else
    echo "check: pandoc is not installed (the vignette needs it)"; exit 1
  fi
fi
R=${R:-R}
out=$(pwd)/build/check
rm -rf "$out"
mkdir -p "$out/src/kovrane"
tar -cf - --exclude=./.git --exclude=./build --exclude='*.o' --exclude='*.so' . |
  tar -xf - -C "$out/src/kovrane"
cd "$out"
"$R" CMD build --no-manual src/kovrane
tarball=$(ls kovrane_*.tar.gz)
status=0
_R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_=false \
  "$R" CMD check --no-manual "$tarball" || status=$?
result=$(grep -E '^Status: ' kovrane.Rcheck/00check.log || echo "Status: no result")
# the NOTEs, each with the lines that explain it
awk '/\.\.\. NOTE$/ {show = 1; print; next} /^\* / {show = 0} show' kovrane.Rcheck/00check.log
echo "check: $tarball: ${result#Status: }"
if [ "$status" -ne 0 ] || grep -qE 'ERROR|WARNING' <<<"$result"; then
  for f in kovrane.Rcheck/00install.out kovrane.Rcheck/tests/testthat.Rout.fail; do
    [ -f "$f" ] && { echo "--- tail of $f"; tail -40 "$f"; }
  done
  exit 1
fi
