#!/usr/bin/env bash
# Installs what is missing (apt), builds, and starts Corvane Remote Desktop.
# Arguments are passed to the program (for example: hide, --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
install_deps
"$root/scripts/build.sh" -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF
exec "${CORVANE_BUILD_DIR:-$root/build}/src/app/corvane" "$@"
