#!/usr/bin/env bash
# The Debian package as a user meets it: built by scripts/package-linux.sh, checked by lintian,
# installed with apt, started, its libraries traced to the packages it depends on, and removed
# again, leaving the user's files and the machine's packages as they were.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root # the shared helpers find the build folder from here
source "$root/scripts/lib.sh"
source "$root/tests/lib/serve_check.sh"
version=$(head -n1 "$root/VERSION")

if dpkg-query -W -f='${Status}' ravlin 2>/dev/null | grep -q 'install ok installed'; then
  die "a ravlin package is already installed on this machine; remove it before this suite"
fi
if ! command -v lintian >/dev/null; then
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends lintian
fi

"$root/scripts/package-linux.sh"
deb="$build_dir/packages/ravlin_${version}_amd64.deb"
failures=0
expect() { # <what> <actual> <expected pattern>
  if [[ $2 =~ $3 ]]; then echo "ok: $1"; else echo "FAIL: $1: got '$2'" >&2; failures=$((failures + 1)); fi
}

# Errors fail; warnings are shown for a reader.
lintian_code=0
lintian --fail-on error --tag-display-limit 0 "$deb" || lintian_code=$?
expect "lintian finds no error" "$lintian_code" '^0$'

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
expect "librdkafka, RE2, simdjson and the HTTP library are built in" \
  "$(grep -Eo 'librdkafka[^ ,]*|libre2[^ ,]*|libsimdjson[^ ,]*|libcpp-httplib[^ ,]*' <<<"$depends" || true)" '^$'

home=$(mktemp -d)
installed=""
cleanup() {
  if [ -n "$installed" ]; then DEBIAN_FRONTEND=noninteractive as_root apt-get remove -y -qq ravlin >/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
installed=yes
files=$(dpkg -L ravlin | while read -r f; do if [ ! -d "$f" ] || [ -L "$f" ]; then echo "$f"; fi; done)

expect "ravlin is on the PATH as /usr/bin/ravlin" "$(command -v ravlin)" '^/usr/bin/ravlin$'
expect "ravlin --version prints the version" "$(ravlin --version)" "^Ravlin ${version//./\\.}$"
expect "the backend sits where the program looks for it" "$(/usr/lib/ravlin/backend/ravlin-backend --version)" \
  "^ravlin-backend ${version//./\\.}$"
expect "the desktop entry is valid" "$(desktop-file-validate /usr/share/applications/com.ravlin.desktop.desktop 2>&1 || echo invalid)" '^$'
expect "the application menu finds its icon" "$(ls /usr/share/icons/hicolor/48x48/apps/com.ravlin.desktop.png)" 'png$'
expect "the man page names --port" "$(man -l /usr/share/man/man1/ravlin.1.gz 2>/dev/null | grep -c -- '--port')" '^[1-9]'

check_serve /usr/bin/ravlin "$home" "$version" || failures=$((failures + 1))

# Every library the two programs load comes from a package the .deb depends on, directly or
# through those packages' own dependencies.
closure=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances ravlin | grep -v '^ ' | tr -d '<>' | sed 's/:.*//' | sort -u)
owner_of() {
  local path=$1 found
  for candidate in "$path" "$(realpath "$path")" "${path/#\/lib\//\/usr\/lib\/}" "${path/#\/usr\/lib\//\/lib\/}"; do
    found=$(dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1) && [ -n "$found" ] && { echo "$found"; return; }
  done
}
unowned=()
for program in /usr/lib/ravlin/ravlin /usr/lib/ravlin/backend/ravlin-backend; do
  while read -r library; do
    package=$(owner_of "$library")
    if [ -z "$package" ] || ! grep -qx "$package" <<<"$closure"; then unowned+=("$library (${package:-no package})"); fi
  done < <(ldd "$program" | awk '/=> \// {print $3}')
done
expect "every library loaded is provided by a dependency" "${unowned[*]}" '^$'

DEBIAN_FRONTEND=noninteractive as_root apt-get remove -y -qq ravlin >/dev/null
installed=""
left=$(while read -r f; do if [ -e "$f" ] || [ -L "$f" ]; then echo "$f"; fi; done <<<"$files")
expect "apt remove removes every file the package installed" "$left" '^$'
expect "the user's log and settings folder stay" "$(ls "$home/.config/ravlin")" 'backend\.log'

((failures == 0)) || { echo "$failures check(s) failed" >&2; exit 1; }
echo "linux-package: all checks passed"
