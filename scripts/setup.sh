#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a Debian 12 machine, skipping
# whatever is already there. Safe to run again; each step checks before it acts.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"

debian_packages=(
  build-essential cmake ninja-build pkg-config git curl ca-certificates
  libcpp-httplib-dev nlohmann-json3-dev libssl-dev libgtest-dev googletest ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev zlib1g-dev libsecret-1-dev
  webkit2gtk-driver xvfb xauth openbox imagemagick x11-utils xdotool dbus-x11 gnome-keyring libsecret-tools
  chromium default-jdk-headless maven procps
  fonts-wqy-microhei
  dpkg-dev devscripts fakeroot equivs lintian desktop-file-utils man-db
  python3 python3-pip xdg-utils
  libre2-dev libsimdjson-dev libavro-dev libprotobuf-dev libprotoc-dev
  clang-format
)

install_debian_packages() {
  # One query for all: a second start should not spend seconds asking one package at a time.
  local installed missing=()
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${debian_packages[@]}" 2>/dev/null |
    awk '$NF == "installed" && $(NF-1) == "ok" {print $1}' || true)
  for p in "${debian_packages[@]}"; do
    grep -qx -- "$p" <<<"$installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    step "installing Debian packages: ${missing[*]}"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

librdkafka_is_recent() {
  local v
  v=$(dpkg-query -W -f='${Version}' librdkafka-dev 2>/dev/null || true)
  [ -n "$v" ] && dpkg --compare-versions "$v" ge 2.8
}

# The stable release's librdkafka is too old for Kafka 4 (SCRAM, describe calls); the next
# release carries 2.8, so its source package is built here and installed.
install_recent_librdkafka() {
  librdkafka_is_recent && return 0
  step "building librdkafka >= 2.8 from the next Debian release's source package"
  ensure_next_release_sources
  as_root apt-get update -qq
  local work="$cache_dir/librdkafka-build"
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && apt-get source -qq librdkafka/trixie >/dev/null)
  local src
  src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'librdkafka-*' | head -n1)
  [ -n "$src" ] || die "the librdkafka source package could not be fetched"
  (cd "$src" && DEBIAN_FRONTEND=noninteractive as_root mk-build-deps -i -r -t 'apt-get -y -qq --no-install-recommends' debian/control >/dev/null)
  (cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -b -uc -us >"$work/build.log" 2>&1) ||
    { tail -n 40 "$work/build.log"; die "building librdkafka failed (log above)"; }
  as_root apt-get install -y -qq --no-install-recommends \
    "$work"/librdkafka1_*.deb "$work"/librdkafka++1_*.deb "$work"/librdkafka-dev_*.deb
  librdkafka_is_recent || die "librdkafka is still older than 2.8 after the build"
}

install_page_packages() {
  [ -f "$here/ui/package.json" ] || return 0
  if [ ! -d "$here/ui/node_modules" ] || [ "$here/ui/package-lock.json" -nt "$here/ui/node_modules/.package-lock.json" ]; then
    step "installing the page's npm packages"
    (cd "$here/ui" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

# The schema tests write records with an independent producer in the registry's wire format.
install_python_packages() {
  python3 -c 'import confluent_kafka.schema_registry.avro, confluent_kafka.schema_registry.protobuf, confluent_kafka.schema_registry.json_schema, fastavro, jsonschema' 2>/dev/null && return 0
  step "installing the Python producer the schema tests write records with"
  python3 -m pip install -q 'confluent-kafka[avro,protobuf,json]' 2>/dev/null ||
    python3 -m pip install -q --break-system-packages 'confluent-kafka[avro,protobuf,json]'
}

install_debian_packages
install_python_packages
install_recent_librdkafka
"$here/test-broker/fetch.sh"
"$here/test-broker/registry.sh" fetch
install_page_packages
