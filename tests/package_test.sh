#!/usr/bin/env bash
# `cpack -G DEB` builds a Debian package holding the binary, the manual page
# and the changelog compressed and the copyright file, with the control
# fields a user and apt rely on, the maintainer and home page the build was
# configured with; the packaged binary runs, and lintian, Debian's own
# checker, finds nothing to report (skipped where it is not installed).
# Usage: package_test.sh CPACK BUILD_DIR SOURCE_DIR
set -euo pipefail
cpack=$1 build=$2 source=$3

if ! command -v dpkg-deb >/dev/null; then
  echo "skipped: dpkg-deb is not installed"
  exit 77
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; exit 1; }
debs=("$out"/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "want one .deb:"; ls "$out"; exit 1; }
deb=${debs[0]}

fail() { echo "$*"; dpkg-deb --info "$deb"; exit 1; }

contents=$(dpkg-deb --contents "$deb" | awk '{ print $NF }')
for path in ./usr/bin/varsmith ./usr/share/man/man1/varsmith.1.gz ./usr/share/doc/varsmith/copyright \
  ./usr/share/doc/varsmith/changelog.gz; do
  grep -qx -- "$path" <<<"$contents" || fail "package lacks $path"
done
! grep -qx -- ./usr/share/man/man1/varsmith.1 <<<"$contents" || fail "package holds the page uncompressed too"

field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == varsmith ]] || fail "Package field"
[[ $(field Section) == utils ]] || fail "Section field"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ -n $(field Description) ]] || fail "no Description"
# Maintainer and home page are the build's settings.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
[[ $(field Maintainer) == "$(cached VARSMITH_PACKAGE_MAINTAINER)" ]] || fail "Maintainer is not VARSMITH_PACKAGE_MAINTAINER"
[[ $(field Homepage) == "$(cached VARSMITH_PACKAGE_HOMEPAGE)" ]] || fail "Homepage is not VARSMITH_PACKAGE_HOMEPAGE"

root=$out/root
dpkg-deb --extract "$deb" "$root"

# The page and the changelog are compressed without a name or time stamp in
# the gzip header (flags and modification time all zero), so that building
# the package again gives the same bytes.
page=$root/usr/share/man/man1/varsmith.1.gz
changelog=$root/usr/share/doc/varsmith/changelog.gz
gzip -dc "$page" | cmp - "$source/man/varsmith.1" || fail "compressed page differs from man/varsmith.1"
for file in "$page" "$changelog"; do
  [[ $(od -An -tx1 -j3 -N5 "$file" | tr -d ' ') == 0000000000 ]] || fail "gzip header of $file holds a name or time stamp"
done
# The changelog's latest entry is this version's, signed by the maintainer.
entry=$(gzip -dc "$changelog")
[[ $(head -n1 <<<"$entry") == "varsmith ($(field Version)) "* ]] || fail "changelog does not begin with this version"
grep -qx -- " -- $(field Maintainer)  .*" <<<"$entry" || fail "changelog is not signed by the maintainer"

# The copyright file is in Debian's machine-readable format and points to
# the system's copy of the licence.
copyright=$root/usr/share/doc/varsmith/copyright
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright: no Format line"
grep -qx 'License: Apache-2.0' "$copyright" || fail "copyright: no License: Apache-2.0"
grep -q '/usr/share/common-licenses/Apache-2.0' "$copyright" || fail "copyright: no reference to the licence text"

# A dynamically linked binary must name the packages of the libraries it
# was linked with.
depends=$(field Depends)
for needed in $(readelf -d "$root/usr/bin/varsmith" 2>/dev/null | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
  case $needed in
    libc.so.* | libm.so.*) library=libc6 ;;
    libstdc++.so.*) library=libstdc++6 ;;
    libgcc_s.so.*) library=libgcc-s1 ;;
    *) continue ;;
  esac
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

# Stripped of debug information and of the sections that strip keeps.
sections=$(readelf -SW "$root/usr/bin/varsmith" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p')
for section in .comment .note .symtab .debug_info; do
  ! grep -qx -- "$section" <<<"$sections" || fail "packaged binary keeps its $section section"
done

status=0
env -i "$root/usr/bin/varsmith" 2>"$out/stderr" || status=$?
[[ $status -eq 1 ]] && grep -q ' usage: varsmith FILENAME$' "$out/stderr" ||
  { echo "packaged binary: status $status"; cat "$out/stderr"; exit 1; }

if ! command -v lintian >/dev/null; then
  echo "skipped: lintian is not installed (the package's other checks passed)"
  exit 77
fi
# Every tag counts, down to the informational ones, but for the hardening
# that this build was configured without (the sanitizers check memory
# themselves, a Debug build has no checked C library calls).
hardened_by=";$(cached VARSMITH_HARDENED_BY);"
suppressed=()
for pair in fortify:hardening-no-fortify-functions relro:hardening-no-relro bindnow:hardening-no-bindnow; do
  [[ $hardened_by == *";${pair%%:*};"* ]] || suppressed+=("${pair#*:}")
done
# The undefined-behaviour sanitizer keeps the mangled names of function
# types (FliE, ...) in the binary, which the spelling check takes for words.
[[ $(cached VARSMITH_SANITIZE) == ON ]] && suppressed+=(spelling-error-in-binary)
status=0
lintian --display-info --pedantic --fail-on error,warning,info,pedantic \
  ${suppressed[@]:+--suppress-tags "$(IFS=,; echo "${suppressed[*]}")"} "$deb" >"$out/lintian.log" 2>&1 || status=$?
if [[ $status -ne 0 ]] || grep -q '^[EWIPX]: ' "$out/lintian.log"; then
  echo "lintian: status $status"
  cat "$out/lintian.log"
  exit 1
fi
echo "package $(basename "$deb") ok, lintian clean"
