# Shared helpers for the project's scripts. Sourced, never run.
step() { printf '==> %s\n' "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Downloads and builds that survive between runs on one machine.
cache_dir=${RAVLIN_CACHE:-$HOME/.cache/ravlin}
mkdir -p "$cache_dir"
build_dir=${RAVLIN_BUILD:-$here/build}
