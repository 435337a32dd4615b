#!/usr/bin/env bash
# scripts/check-libs names each library the loader cannot find, the file that needs it directly,
# and its Debian package where it can tell; and passes what resolves.
set -euo pipefail
check=$1
cc=${CC:-cc}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

# lib a.so needs libhxgone.so.1 directly; program m needs libmid.so.0, which needs
# libcfitsio.so.10 (a stand-in of a real library that no machine of ours has, so that Debian's
# package name for it can be told). Then both needed libraries go.
printf 'int gone(void){return 1;}\n' >gone.c
printf 'int gone(void); int f(void){return gone();}\n' >a.c
printf 'int f(void); int main(void){return f();}\n' >m.c
$cc -shared -fPIC -o libhxgone.so.1 -Wl,-soname,libhxgone.so.1 gone.c
$cc -shared -fPIC -o a.so a.c -L. -l:libhxgone.so.1 -Wl,-rpath,"$tmp"
$cc -shared -fPIC -o libcfitsio.so.10 -Wl,-soname,libcfitsio.so.10 gone.c
$cc -shared -fPIC -o libmid.so.0 -Wl,-soname,libmid.so.0 a.c -L. -l:libcfitsio.so.10 -Wl,-rpath,"$tmp"
$cc -o m m.c -L. -l:libmid.so.0 -Wl,-rpath,"$tmp"

"$check" ./a.so ./m 2>out || fail "everything resolves, yet: $(cat out)"
[ ! -s out ] || fail "printed while everything resolves: $(cat out)"

rm libhxgone.so.1 libcfitsio.so.10
if "$check" ./a.so ./m 2>out; then fail "exit 0 with two libraries missing"; fi
cat out
want="check-libs: missing libhxgone.so.1, needed by ./a.so
check-libs: missing libcfitsio.so.10, needed by $tmp/libmid.so.0"
# The package is named when apt's lists know it (they may not, on a machine never updated).
if apt-cache show --no-all-versions libcfitsio10 >/dev/null 2>&1; then
  want="$want; Debian package: libcfitsio10 (scripts/setup should install it)"
fi
[ "$(cat out)" = "$want" ] || fail "expected:
$want"
echo "check-libs: ok"
