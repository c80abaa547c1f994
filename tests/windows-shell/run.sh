#!/usr/bin/env bash
# The shell core's unit tests (supervisor, commands, discovery, platform layer), cross-built
# for Windows and run under wine: launch with redirected output, health wait, stop, the job
# that kills the backend with a killed shell, atomic replacement, known folders. Needs
# scripts/build-windows.sh to have run.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/tests/lib/wine.sh"
units="$windows_dir/ravlin_shell_units.exe"
[ -f "$units" ] || die "$units is missing: run scripts/build-windows.sh"
start_wine_server
# The Java stand-in is a shell script, which Windows cannot start. Every test is named as it
# starts: a program that dies under wine leaves no summary, and the last name says where.
wine "$units" --gtest_filter='-Supervisor.JarRunsThroughJavaWithThePathAsOneArgument'
