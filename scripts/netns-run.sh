#!/usr/bin/env bash
# Runs a command in a new network namespace whose only interface is the
# loopback: everything it sends stays on 127.0.0.1 / ::1. Needs root (or
# unprivileged user namespaces, tried second).
#   scripts/netns-run.sh [--tc "<qdisc args for lo>"] command args...
# --tc shapes the loopback first, e.g. --tc "root tbf rate 2mbit burst 20kb latency 60ms".
set -euo pipefail
tc_args=""
if [[ "${1:-}" == "--tc" ]]; then
  tc_args="$2"
  shift 2
fi
if [[ $# -eq 0 ]]; then
  echo "usage: $0 [--tc \"qdisc args\"] command [args...]" >&2
  exit 2
fi
inner='ip link set lo up && if [ -n "$CORVANE_NETNS_TC" ]; then tc qdisc add dev lo $CORVANE_NETNS_TC; fi && exec "$@"'
export CORVANE_NETNS=1 CORVANE_NETNS_TC="$tc_args"
if [[ $(id -u) -eq 0 ]]; then
  exec unshare -n sh -c "$inner" sh "$@"
fi
exec unshare -r -n sh -c "$inner" sh "$@"
