#!/usr/bin/env bash
# Runs a command inside a network namespace of its own: loopback up and one
# veth pair (ovt0 with 10.77.0.1/24, its peer ovt1 without an address), so
# that broadcasts have an interface to leave by and can never reach a real
# network. As root it uses `unshare -n`, otherwise a user namespace.
set -euo pipefail

# Whether this process's namespace holds no interface but the ones made
# below (asked of the kernel: /sys/class/net shows the host's). The variable
# alone proves nothing: set by hand on the host, it must not put ovt0 there.
only_test_interfaces() {
  local name
  for name in $(ip -o link show | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }'); do
    case "$name" in lo | ovt0 | ovt1) ;; *) return 1 ;; esac
  done
}

if [ "${ORVANTA_TEST_NETNS:-}" != "1" ] || ! only_test_interfaces; then
  if [ "$(id -u)" = "0" ]; then
    exec unshare --net env ORVANTA_TEST_NETNS=1 "$0" "$@"
  elif unshare --user --map-root-user --net true 2>/dev/null; then
    exec unshare --user --map-root-user --net env ORVANTA_TEST_NETNS=1 "$0" "$@"
  else
    echo "in-test-netns: cannot create a network namespace (need root or unprivileged user namespaces)." >&2
    echo "in-test-netns: the tests send broadcasts and must not run on this machine's own interfaces." >&2
    exit 2
  fi
fi

ip link set lo up
ip link add ovt0 type veth peer name ovt1
ip addr add 10.77.0.1/24 dev ovt0
ip link set ovt0 up
ip link set ovt1 up
exec "$@"
