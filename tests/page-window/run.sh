#!/usr/bin/env bash
# The page inside the real desktop window, driven through WebKit's WebDriver: a SASL profile is
# created and tested, the program restarts, and the profile and its password come back from
# local storage and the Secret Service. Exits non-zero when any check fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/desktop_session.sh"
: "${RAVLIN_KAFKA_SASL_PLAINTEXT:?start the test broker first (test-broker/broker.sh start test)}"
start_desktop_session page-window
run_with_keyring "$here/page_window.py"
