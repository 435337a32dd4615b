# Sourced by the scripts in this folder (not run): the repository root, die, the build folders
# and configuring one. A script sets `me` (its name in messages) before sourcing this file, and
# may define on_die, which die runs before it exits.
#
# Build folders: HALVIX_BUILD_DIR (default build, relative to the repository root) is the one a
# person sets; every other build is named after it: $build-asan, $build-tsan, $build-fuzz,
# $build-portable (scripts/test, scripts/fuzz), $build-bench (scripts/bench micro), $build-deb
# (scripts/package).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${HALVIX_BUILD_DIR:-build}

die() {
  echo "${me:-halvix}: $*" >&2
  if [ "$(type -t on_die)" = function ]; then on_die; fi
  exit 1
}

# configure DIR [cmake options...]: configures DIR with Ninja. cmake's own output goes to
# DIR/configure.log; a failure names it.
configure() {
  local dir=$1 gen
  shift
  # A build folder made with another generator cannot be reused; say so instead of cmake's riddle.
  if [ -f "$dir/CMakeCache.txt" ]; then
    gen=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt")
    [ "$gen" = Ninja ] || die "$dir/ was configured with '$gen', not Ninja: remove it or set HALVIX_BUILD_DIR"
  fi
  mkdir -p "$dir"
  cmake -S "$root" -B "$dir" -G Ninja "$@" </dev/null >"$dir/configure.log" 2>&1 \
    || { tail -n 20 "$dir/configure.log" >&2; die "configuring $dir/ failed (the end of $dir/configure.log is above)"; }
}

# The webview-bun version package.json pins (the lockfile holds its integrity hash).
webview_version() {
  sed -n 's/^ *"webview-bun": *"\([^"]*\)".*/\1/p' "$root/package.json"
}

# The file name of the prebuilt webview binary for this machine, as cmake/webview_file.cmake
# maps it; nothing when there is none.
webview_file() {
  cmake -DSYSTEM="$(uname -s)" -DPROCESSOR="$(uname -m)" -P "$root/cmake/webview_file.cmake" 2>/dev/null
}
