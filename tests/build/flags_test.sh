#!/usr/bin/env bash
# flags_test.sh SOURCE_DIR: configures the suite with several sets of compile
# flags and checks what the configure step says: the status line lists every
# flag that reaches the compiler, and one warning line appears exactly when the
# build type or the user's flags make results that do not compare with the
# suite's own build.
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
n=0

# check NAME CXXFLAGS EXPECT_WARNING EXPECT_TEXT [cmake arguments...]
# EXPECT_WARNING is yes or no; EXPECT_TEXT must stand in the status line or,
# with a warning, in the warning line.
check() {
  local name=$1 cxxflags=$2 want_warning=$3 want_text=$4
  shift 4
  n=$((n + 1))
  local out
  out=$(CXXFLAGS="$cxxflags" cmake -S "$src" -B "$work/b$n" -DTAMBRIX_TESTS=OFF "$@" 2>&1)
  local status_line warning_line
  status_line=$(printf '%s\n' "$out" | grep -F -- '-- Build type ')
  warning_line=$(printf '%s\n' "$out" | grep -F -- 'Warning: benchmark results')
  local ok=yes
  if [ "$want_warning" = yes ]; then
    [ "$(printf '%s\n' "$warning_line" | grep -c .)" = 1 ] || ok=no
    case "$warning_line" in *"$want_text"*) ;; *) ok=no ;; esac
  else
    [ -z "$warning_line" ] || ok=no
  fi
  case "$status_line" in *"$want_text"*) ;; *) [ "$want_warning" = yes ] || ok=no ;; esac
  if [ "$ok" = no ]; then
    failures=$((failures + 1))
    printf 'FAILED: %s\n  status: %s\n  warning: %s\n  wanted: %s (warning %s)\n' \
      "$name" "$status_line" "$warning_line" "$want_text" "$want_warning"
  else
    printf 'ok: %s\n' "$name"
  fi
}

check "the suite's own build" "" no \
  "Build type Release; compiler flags: -O2 -std=c++17 -Wall -Wextra -Wshadow -pedantic -ffp-contract=off"
check "harmless user flags" "-g -Wall -DNDEBUG -pipe" no \
  "compiler flags: -g -Wall -DNDEBUG -pipe -O2 -std=c++17"
check "fast math and the host's instruction set" "-ffast-math -march=native" yes \
  "flags that change the code or its results: -ffast-math -march=native"
check "another optimisation level" "-O3" yes "flags that change the code or its results: -O3"
check "contraction and unsafe math" "" yes \
  "-ffp-contract=fast -funsafe-math-optimizations" "-DCMAKE_CXX_FLAGS=-ffp-contract=fast -funsafe-math-optimizations"
check "a debug build" "" yes "build type Debug, not Release" -DCMAKE_BUILD_TYPE=Debug
check "the warning names every reason" "-Ofast" yes "build type RelWithDebInfo, not Release; flags that change the code or its results: -Ofast" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo

[ "$failures" = 0 ] || { echo "$failures of $n cases failed"; exit 1; }
echo "all $n cases passed"
