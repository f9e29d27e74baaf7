#!/usr/bin/env bash
# Installs what is missing (apt), builds everything and runs the whole test
# suite: in a private D-Bus session with its own keyring, on a virtual display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
install_deps
export CORVANE_BUILD_DIR=${CORVANE_BUILD_DIR:-$root/build-tests}
"$root/scripts/build.sh" -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=ON
cd "$CORVANE_BUILD_DIR"
exec "$root/scripts/test-session.sh" xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  ctest --output-on-failure --timeout 600 "$@"
