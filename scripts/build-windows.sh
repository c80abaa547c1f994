#!/usr/bin/env bash
# Cross-builds the Windows programs on Debian: installs mingw-w64 and wine, builds every
# dependency statically from Debian's source packages (once; kept in the cache folder), then
# ravlin-backend.exe, ravlin.exe, the shell's unit tests, the zip a Windows user unpacks and the
# installer (NSIS) that installs the same files for the user.
# Output: $RAVLIN_BUILD/windows (default build/windows).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"

triple=x86_64-w64-mingw32
windows_packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 zip python3 cmake ninja-build
  perl python3-six unicode-data nsis)
deps_version=1 # raise when the way the dependencies are built changes
deps_prefix="$cache_dir/windows-deps-$deps_version"
out_dir="$build_dir/windows"

install_windows_packages() {
  local missing=()
  for p in "${windows_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  step "installing Debian packages: ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

cmake_cross() {
  local src=$1 bld=$2; shift 2
  cmake -S "$src" -B "$bld" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$deps_prefix" \
    -DCMAKE_PREFIX_PATH="$deps_prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$bld" -- -j"$(nproc)" >/dev/null
  cmake --install "$bld" >/dev/null
}

# Each dependency is built once; its stamp file marks it done.
build_dep() {
  local name=$1
  [ -f "$deps_prefix/stamps/$name" ] && return 0
  step "building $name for Windows (once; kept in $deps_prefix)"
  local work="$cache_dir/windows-src/$name" log="$cache_dir/windows-src/$name.log"
  mkdir -p "$deps_prefix/stamps" "$work"
  # Not run as a condition, so that errexit holds inside the build function.
  local rc=0
  set +e
  (set -e; "build_$name" "$work") >"$log" 2>&1
  rc=$?
  set -e
  if ((rc)); then
    tail -n 40 "$log" >&2
    die "building $name for Windows failed (log: $log)"
  fi
  touch "$deps_prefix/stamps/$name"
}

# The toolchain file searches this prefix (and the toolchain's own folder) only.
export RAVLIN_WINDOWS_PREFIX="$deps_prefix"
export CC=$triple-gcc-posix CXX=$triple-g++-posix AR=$triple-gcc-ar-posix RANLIB=$triple-gcc-ranlib-posix

build_zlib() {
  local src; src=$(fetch_source zlib "$1")
  (cd "$src" && CHOST=$triple ./configure --static --prefix="$deps_prefix" && make -j"$(nproc)" libz.a && make install)
}

build_openssl() {
  local src; src=$(fetch_source openssl "$1")
  # no-module builds the legacy provider in, which older PKCS#12 stores need. The folders the
  # library reads its configuration and engines from are ones only administrators can write, so
  # that no user can plant a file there that the program would load. Configure would take
  # Windows paths for relative ones and put the prefix in front, so they are given to make.
  local ssl_dir="C:/Program Files/Common Files/Ravlin/SSL"
  (cd "$src" && CC=gcc AR=ar RANLIB=ranlib ./Configure mingw64 no-shared no-tests no-module no-docs \
      --cross-compile-prefix=$triple- --prefix="$deps_prefix" --libdir=lib &&
    make -j"$(nproc)" OPENSSLDIR="$ssl_dir" ENGINESDIR="$ssl_dir/engines-3" MODULESDIR="$ssl_dir/modules" build_libs &&
    make install_dev)
}

build_zstd() {
  local src; src=$(fetch_source libzstd "$1")
  cmake_cross "$src/build/cmake" "$1/build" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF
}

build_brotli() {
  local src; src=$(fetch_source brotli "$1")
  cmake_cross "$src" "$1/build" -DBROTLI_DISABLE_TESTS=ON
}

build_httplib() {
  local src; src=$(fetch_source cpp-httplib "$1")
  mkdir -p "$1/split" "$deps_prefix/include" "$deps_prefix/lib"
  python3 "$src/split.py" -o "$1/split"
  $CXX -std=c++20 -O2 -c "$1/split/httplib.cc" -o "$1/split/httplib.o" -I"$1/split" -I"$deps_prefix/include" \
    -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT
  rm -f "$deps_prefix/lib/libhttplib.a"
  $AR rcs "$deps_prefix/lib/libhttplib.a" "$1/split/httplib.o"
  cp "$1/split/httplib.h" "$deps_prefix/include/"
}

build_librdkafka() {
  local src; src=$(fetch_source librdkafka "$1")
  # Its Windows default leaves snappy out; Kafka producers use it widely. SCRAM comes with
  # WITH_SASL, which on Windows needs no SASL library.
  cmake_cross "$src" "$1/build" -DRDKAFKA_BUILD_STATIC=ON -DRDKAFKA_BUILD_EXAMPLES=OFF \
    -DRDKAFKA_BUILD_TESTS=OFF -DWITH_SSL=ON -DWITH_ZLIB=ON -DWITH_ZSTD=ON -DWITH_SNAPPY=ON \
    -DWITH_SASL=ON -DWITH_CURL=OFF -DENABLE_LZ4_EXT=OFF -DOPENSSL_ROOT_DIR="$deps_prefix" \
    -DOPENSSL_USE_STATIC_LIBS=ON
}

build_googletest() {
  local src; src=$(fetch_source googletest "$1")
  cmake_cross "$src" "$1/build" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
}

# The source version of the machine's -dev package $1, so that the Windows programs link the
# library the Linux build compiles against.
# The machine's version, from before the library came to need Abseil. Debian's source leaves
# out the generated Unicode tables and makes them from its unicode-data, as done here.
build_re2() {
  local src; src=$(fetch_source re2 "$1" "$(linux_source_version libre2-dev)")
  (cd "$src" && perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc)
  cmake_cross "$src" "$1/build" -DRE2_BUILD_TESTING=OFF
}

build_simdjson() {
  local src; src=$(fetch_source simdjson "$1" "$(linux_source_version libsimdjson-dev)")
  cmake_cross "$src" "$1/build" -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=ON
}

# Header-only: the machine's own copy is the same library.
build_nlohmann() {
  mkdir -p "$deps_prefix/include"
  cp -r /usr/include/nlohmann "$deps_prefix/include/"
}

install_windows_packages
ensure_next_release_sources
ensure_own_release_sources
for dep in zlib openssl zstd brotli httplib librdkafka googletest nlohmann re2 simdjson; do build_dep "$dep"; done

step "building the Windows programs"
[ -f "$here/dist/index.html" ] && [ -x "$build_dir/shell/assetgen" ] || die "build the Linux programs first (scripts/build.sh)"
cmake -S "$here" -B "$out_dir" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DRAVLIN_WINDOWS_PREFIX="$deps_prefix" \
  -DRAVLIN_PAGE_DIR="$here/dist" -DRAVLIN_HOST_BUILD="$build_dir" >/dev/null
cmake --build "$out_dir" -- -j"$(nproc)"

# The package: a folder a user unpacks anywhere and starts ravlin.exe from.
version=$(head -n1 "$here/VERSION")
package="Ravlin-$version-windows-x64"
stage="$out_dir/package/$package"
rm -rf "$out_dir/package" "$out_dir/$package.zip" && mkdir -p "$stage/backend"
cp "$out_dir/ravlin.exe" "$stage/"
cp "$out_dir/backend/ravlin-backend.exe" "$stage/backend/"
(cd "$out_dir/package" && zip -q -r -X "$out_dir/$package.zip" "$package")
step "Windows package: $out_dir/$package.zip"

# The installer, from the same folder.
installer="$out_dir/Ravlin-$version-setup.exe"
rm -f "$out_dir"/Ravlin-*-setup.exe
makensis -V2 -DVERSION="$version" -DSOURCE_DIR="$stage" -DICON="$out_dir/windows/ravlin.ico" \
  -DOUT_FILE="$installer" "$here/windows/installer.nsi" >/dev/null
step "Windows installer: $installer"
