#!/usr/bin/env bash
# The built program in browser mode on a port of its own, and on a port that is taken.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${RAVLIN_BUILD:-$root/build}
source "$here/../lib/serve_check.sh"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
check_serve "$build/ravlin" "$home" "$(head -n1 "$root/VERSION")"
