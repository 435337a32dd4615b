#!/usr/bin/env bash
# `cmake --install` gives a tree that runs where it lands: halvix-video finds the webview binary
# through its $ORIGIN RPATH, no build path is left in an RPATH, and every library resolves.
set -euo pipefail
build=$1 check=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
cd "$tmp/prefix"
for f in bin/halvix-video lib/libwebview.so.0.12 lib/libhxgeo.so include/hxgeo.h lib/pkgconfig/hxgeo.pc; do
  [ -f "$f" ] || fail "$f is not installed; the tree holds: $(find . -type f | sort | tr '\n' ' ')"
done
runpath=$(readelf -d bin/halvix-video | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN/../lib' ] || fail "halvix-video's RUNPATH is '$runpath', not '\$ORIGIN/../lib'"
for f in bin/* lib/*.so*; do
  if readelf -d "$f" | grep -E '\((RPATH|RUNPATH)\)' | grep -F "$(cd "$build" && pwd)"; then
    fail "$f keeps a build path in its RPATH"
  fi
done
"$check" bin/halvix-video lib/libhxgeo.so || fail "installed files do not resolve (see above)"
grep -qx "libdir=\${prefix}/lib" lib/pkgconfig/hxgeo.pc || fail "hxgeo.pc: $(cat lib/pkgconfig/hxgeo.pc)"
echo "install layout: ok"
