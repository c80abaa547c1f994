#!/usr/bin/env bash
# Builds the Debian package build/packages/ravlin_<version>_amd64.deb: the desktop program with
# its backend under /usr/lib/ravlin, /usr/bin/ravlin, the desktop entry, icons and man page.
# librdkafka (the release's own is too old for Kafka 4), RE2, simdjson and the HTTP library
# (whose library versions change between releases) are linked in, so the package depends only
# on libraries that every release from Debian 12 on provides under the same names.
# Expects the page in dist/ (scripts/build.sh builds it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"

version=$(head -n1 "$here/VERSION")
out_dir="$build_dir/packages"
# The programs linked for the package, in a folder beside the build folder: at the same depth,
# its compile commands are the build's own, word for word, and the compiler cache serves them.
tree="$build_dir-package"
stage="$out_dir/stage"
deb="$out_dir/ravlin_${version}_amd64.deb"
static_deps="$cache_dir/linux-static-1"
# A neutral address: the package names no person.
maintainer="Ravlin maintainers <maintainers@ravlin.invalid>"

[ -f "$here/dist/index.html" ] || die "build the page first (scripts/build.sh)"
command -v dpkg-shlibdeps >/dev/null || die "dpkg-dev is missing: run scripts/setup.sh first"

# simdjson ships no static library; it is built once from the machine's own source package, the
# version its header comes from.
simdjson_archive="$static_deps/simdjson/lib/libsimdjson.a"
if [ ! -f "$simdjson_archive" ]; then
  step "building simdjson as a static library (once)"
  ensure_own_release_sources
  src=$(fetch_source simdjson "$static_deps/simdjson-src" "$(linux_source_version libsimdjson-dev)")
  cmake -S "$src" -B "$static_deps/simdjson-build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DSIMDJSON_DEVELOPER_MODE=OFF \
    -DSIMDJSON_ENABLE_THREADS=ON -DCMAKE_INSTALL_PREFIX="$static_deps/simdjson" \
    -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$static_deps/simdjson-build" -- -j"$(nproc)" >/dev/null
  cmake --install "$static_deps/simdjson-build" >/dev/null
fi

# The HTTP library's code is in its shared library; its source package's version of it is
# compiled once against the installed header, with the features our code sees (its pkg-config
# flags: TLS among them, which the schema registry's client uses).
httplib_archive="$static_deps/httplib-tls/libhttplib.a"
if [ ! -f "$httplib_archive" ]; then
  step "building the HTTP library as a static library (once)"
  ensure_own_release_sources
  src=$(fetch_source cpp-httplib "$static_deps/httplib-src" "$(linux_source_version libcpp-httplib-dev)")
  mkdir -p "$static_deps/httplib-tls/split"
  python3 "$src/split.py" -o "$static_deps/httplib-tls/split" >/dev/null
  # shellcheck disable=SC2046 # the flags are separate words
  g++ -std=c++20 -O2 -fPIC -c "$static_deps/httplib-tls/split/httplib.cc" \
    -o "$static_deps/httplib-tls/httplib.o" -I/usr/include $(pkg-config --cflags cpp-httplib)
  ar rcs "$httplib_archive" "$static_deps/httplib-tls/httplib.o"
fi

step "building the programs for the package"
# --as-needed drops libraries nothing calls, such as the HTTP library whose header holds all
# of its code.
cmake -S "$here" -B "$tree" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRAVLIN_BUNDLE_LIBRARIES=ON -DRAVLIN_SIMDJSON_ARCHIVE="$simdjson_archive" \
  -DRAVLIN_HTTPLIB_ARCHIVE="$httplib_archive" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,--as-needed" -DCMAKE_INSTALL_LIBDIR=lib \
  -DRAVLIN_PAGE_DIR="$here/dist" >/dev/null
cmake --build "$tree" --target ravlin ravlin-backend -- -j"$(nproc)"

step "assembling the package"
rm -rf "$stage" && mkdir -p "$stage"
DESTDIR="$stage" cmake --install "$tree" --prefix /usr >/dev/null
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  "$stage/usr/lib/ravlin/ravlin" "$stage/usr/lib/ravlin/backend/ravlin-backend"
gzip -9n "$stage/usr/share/man/man1/ravlin.1"
doc="$stage/usr/share/doc/ravlin"
mkdir -p "$doc"
# The repository states no licence, so all rights are reserved; the libraries linked into the
# backend come with their own terms, reproduced after it.
{
  printf 'Ravlin %s\n\nCopyright: the Ravlin project. All rights reserved.\n\n' "$version"
  printf 'The programs contain librdkafka, RE2, simdjson and cpp-httplib, each under its own licence:\n'
  for package in librdkafka-dev libre2-dev libsimdjson-dev libcpp-httplib-dev; do
    printf '\n==> %s (%s)\n\n' "${package%-dev}" "$(linux_source_version "$package")"
    cat "/usr/share/doc/$package/copyright"
  done
} >"$doc/copyright"
printf 'ravlin (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
  "$version" "$version" "$maintainer" "$(date -R -d "@$(git -C "$here" log -1 --format=%ct 2>/dev/null || date +%s)")" |
  gzip -9n >"$doc/changelog.gz"

# The shared libraries both programs need, as package names of this release.
shlibs_work="$out_dir/shlibs"
rm -rf "$shlibs_work" && mkdir -p "$shlibs_work/debian"
printf 'Source: ravlin\n\nPackage: ravlin\nArchitecture: amd64\n' >"$shlibs_work/debian/control"
depends=$(cd "$shlibs_work" && dpkg-shlibdeps -O "$stage/usr/lib/ravlin/ravlin" \
  "$stage/usr/lib/ravlin/backend/ravlin-backend" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || die "dpkg-shlibdeps named no dependencies"

mkdir -p "$stage/DEBIAN"
installed_kib=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<EOF
Package: ravlin
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $installed_kib
Depends: $depends
Recommends: gnome-keyring | kwalletmanager
Section: net
Priority: optional
Description: desktop console for debugging Apache Kafka clusters
 Ravlin connects to Kafka clusters (plain, SASL and SSL listeners) and shows
 the cluster, its topics with partitions, offsets and configuration, and its
 consumer groups with lag. It queries, searches, tails, exports, produces and
 deletes messages, and resets group offsets after showing what will change.
 .
 The program opens a window of its own, or serves its page for a browser on
 a loopback port with --serve.
EOF

rm -f "$out_dir"/ravlin_*_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
step "Linux package: $deb"
