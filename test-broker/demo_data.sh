#!/usr/bin/env bash
# Fills the demo broker with a few topics, messages and consumer groups to look at.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/lib.sh"
eval "$("$here/test-broker/broker.sh" env demo)"

step "adding demo topics, messages and consumer groups"
# Built with the rest by scripts/build.sh; seeds through the tests' own seeding client.
"$build_dir/backend/ravlin-demo-seed"
