# Shared helpers for the project's scripts. Sourced, never run.
step() { printf '==> %s\n' "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Downloads and builds that survive between runs on one machine.
cache_dir=${RAVLIN_CACHE:-$HOME/.cache/ravlin}
mkdir -p "$cache_dir"
build_dir=${RAVLIN_BUILD:-$here/build}

# A deb-src entry for the next Debian release, derived from the machine's own mirror, for the
# source packages built here (librdkafka, the Windows dependencies). Never names a host itself.
ensure_next_release_sources() {
  local list=/etc/apt/sources.list.d/ravlin-next-src.sources
  [ -f "$list" ] && return 0
  local sources=/etc/apt/sources.list.d/debian.sources uri
  uri=$(awk '/^URIs:/ {print $2; exit}' "$sources" 2>/dev/null || true)
  [ -n "$uri" ] || uri=$(awk '$1=="deb" && $0 !~ /security/ {print $2; exit}' /etc/apt/sources.list)
  [ -n "$uri" ] || die "cannot find the machine's Debian mirror in its apt sources"
  printf 'Types: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$uri" |
    as_root tee "$list" >/dev/null
  as_root apt-get update -qq
}

# A deb-src entry for the machine's own Debian release, for source packages that must match
# the version its -dev package holds (the Windows build links the same library version the
# Linux build compiles against). Derived from the machine's mirror like the one above.
ensure_own_release_sources() {
  local list=/etc/apt/sources.list.d/ravlin-own-src.sources
  [ -f "$list" ] && return 0
  local sources=/etc/apt/sources.list.d/debian.sources uri codename
  uri=$(awk '/^URIs:/ {print $2; exit}' "$sources" 2>/dev/null || true)
  [ -n "$uri" ] || uri=$(awk '$1=="deb" && $0 !~ /security/ {print $2; exit}' /etc/apt/sources.list)
  [ -n "$uri" ] || die "cannot find the machine's Debian mirror in its apt sources"
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  [ -n "$codename" ] || die "cannot tell the machine's Debian release"
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$uri" "$codename" |
    as_root tee "$list" >/dev/null
  as_root apt-get update -qq
}

# Unpacks source package $1 under $2 and prints the folder it made. The mirror may list a
# version whose files it no longer holds, so each listed version is tried, newest first; a
# version given as $3 is the only one tried.
fetch_source() {
  local package=$1 work=$2 wanted=${3:-} version versions
  mkdir -p "$work"
  if ! find "$work" -maxdepth 1 -mindepth 1 -type d | grep -q .; then
    versions=$wanted
    [ -n "$versions" ] || versions=$(apt-cache showsrc --only-source "$package" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -rV)
    for version in $versions; do
      (cd "$work" && apt-get source -qq --only-source "$package=$version" >/dev/null 2>&1) && break
      find "$work" -maxdepth 1 -mindepth 1 -type d -exec rm -rf {} +
    done
    # When the mirror holds a version's upstream tarball but not its Debian files, the upstream
    # source is built as it is.
    if ! find "$work" -maxdepth 1 -mindepth 1 -type d | grep -q .; then
      local orig
      orig=$(find "$work" -maxdepth 1 -name "${package}_*.orig.tar.*" | sort -V | tail -n1)
      [ -n "$orig" ] && mkdir -p "$work/$package-upstream" && tar -xf "$orig" -C "$work/$package-upstream" --strip-components=1
    fi
  fi
  local src
  src=$(find "$work" -maxdepth 1 -mindepth 1 -type d | head -n1)
  [ -n "$src" ] || { echo "the $package source package could not be fetched" >&2; return 1; }
  echo "$src"
}

# The Debian source version of installed package $1.
linux_source_version() {
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || die "$1 is not installed: run scripts/setup.sh first"
}
