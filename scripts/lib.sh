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
