#!/bin/sh
# Plays the Java runtime in tests: checks the "-jar <package>" words it is given, records them in
# the log, then runs the healthy fixture backend with the remaining arguments.
[ "$1" = "-jar" ] || { echo "java stub: expected -jar, got $1"; exit 9; }
echo "java stub: package=$2"
shift 2
exec "$RAVLIN_FIXTURE_HEALTHY" "$@"
