#!/usr/bin/env bash
# valgrind memcheck of the testthat suite and of a fuzz run (FUZZ_CALLS calls,
# default 2000). Reports the errors and the definitely lost bytes whose stacks
# pass through the package's own library, and R's totals beside them; fails when
# the package has any. Slow: about 30 times a plain run.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v valgrind >/dev/null; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q valgrind >/dev/null || { apt-get update -q >/dev/null && apt-get install -y -q valgrind >/dev/null; }
  else
    echo "valgrind: not installed"; exit 1
  fi
fi
dir=$(pwd)/build/valgrind
rm -rf "$dir"
mkdir -p "$dir/lib" "$dir/src/kovrane"
tar -cf - --exclude=./.git --exclude=./build --exclude='*.o' --exclude='*.so' . |
  tar -xf - -C "$dir/src/kovrane"
# -O0 keeps every frame of the package's own code in the stacks
echo "CXXFLAGS = -g -O0" > "$dir/Makevars"
for v in CXX11FLAGS CXX14FLAGS CXX17FLAGS CXX20FLAGS; do echo "$v = -g -O0" >> "$dir/Makevars"; done
R_MAKEVARS_USER="$dir/Makevars" R CMD INSTALL --no-test-load --library="$dir/lib" \
  "$dir/src/kovrane" >"$dir/install.log" 2>&1 || { tail -40 "$dir/install.log"; exit 1; }

# valgrind runs the tests of the native routines and of the trainers over them
# (and a fuzz run below): the R layer's glue (formulas, searches, tidymodels,
# caret, drawing) runs the same native code those tests already run, and the
# tests whose native work runs in child processes, which valgrind does not
# follow, skip here too
export KOVRANE_TEST_FILTER="${KOVRANE_VALGRIND_TESTS:-routines|kernel|kernel-exp|smo|qptsvm|lstsvm|lstsvm-blocks|weighted-routines|values|conversion-jumps|blocked-solve|probability|probability-fit|probability-reuse|pair-basis|multiclass|wide|outputs|regress-native|blocks-native|fuzz}"
export KOVRANE_UNDER_VALGRIND=true
# the package's own frames, by library or by the name of any of its source files
names=$(cd src && ls *.cpp *.h | sed 's/\./\\./' | paste -sd'|')
export KOVRANE_OURS_RE="kovrane\\.so|\\(($names):"
vg="valgrind --leak-check=full --show-leak-kinds=definite --num-callers=40 --track-origins=yes"
status=0
(cd "$dir/src/kovrane" &&
  R -d "$vg --log-file=$dir/suite.vg" --vanilla --slave -f tools/run-tests.R \
    --args "$dir/lib") >"$dir/suite.log" 2>&1 || status=$?
tail -3 "$dir/suite.log"
fstatus=0
Rscript tools/fuzz.R --calls "${FUZZ_CALLS:-2000}" --lib "$dir/lib" --timeout 7200 \
  --valgrind "$vg --log-file=$dir/fuzz.vg" >"$dir/fuzz.log" 2>&1 || fstatus=$?
tail -1 "$dir/fuzz.log"

rstatus=0
Rscript - "$dir/suite.vg" "$dir/fuzz.vg" <<'RS' || rstatus=$?
# An error or leak record is the package's when one of its frames is in
# kovrane.so (named by source file where there is debug information); R's own
# records are counted apart.
bad <- 0
ours_re <- Sys.getenv("KOVRANE_OURS_RE")
for (f in commandArgs(TRUE)) {
  x <- sub("^==\\d+== ?", "", readLines(f, warn = FALSE))
  blocks <- split(x, cumsum(x == ""))
  blocks <- Filter(function(b) any(grepl("^\\s+(at|by) 0x", b)), blocks)
  ours <- vapply(blocks, function(b) any(grepl(ours_re, b)), NA)
  leak <- vapply(blocks, function(b) any(grepl("definitely lost in loss record", b)), NA)
  bytes <- function(bs) sum(vapply(bs, function(b) {
    l <- grep("definitely lost in loss record", b, value = TRUE)[1]
    as.numeric(gsub(",", "", sub("^\\s*([0-9,]+) (\\(.*\\) )?bytes.*", "\\1", l)))
  }, 0))
  summ <- grep("ERROR SUMMARY|definitely lost:", x, value = TRUE)
  cat(sprintf("%s: package: %d errors, %d definitely lost bytes in %d records; R overall: %s\n",
              basename(f), sum(ours & !leak), bytes(blocks[ours & leak]), sum(ours & leak),
              paste(trimws(summ), collapse = "; ")))
  for (b in blocks[ours]) cat(paste0("  ", b[nzchar(b)][1:min(12, sum(nzchar(b)))]), sep = "\n")
  bad <- bad + sum(ours)
}
quit(status = if (bad > 0) 1 else 0)
RS
[ "$status" -eq 0 ] && [ "$fstatus" -eq 0 ] && [ "$rstatus" -eq 0 ]
