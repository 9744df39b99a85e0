#!/usr/bin/env bash
# How long each side of a transfer takes to give up on a peer that walks out of range, with the
# real connection limits (the tests shorten them). Two network namespaces joined by a veth pair;
# "receive --listen" in one, "send --connect" in the other with a large sparse file; after a
# moment the sender's end of the link is taken down, and the script reports, for each side, the
# seconds from that moment until it exited, its exit status and its last line.
#
# Needs root and the ip tool. Usage: bench/vanishing-peer.sh [PATH/TO/skyloom-cli] [seconds]
# (default build/cli/skyloom-cli, and 90 s before a side counts as hanging). The receiver writes
# what arrives before the link goes down into a folder under /var/tmp, removed at the end.
set -euo pipefail

cli=${1:-build/cli/skyloom-cli}
limit=${2:-90}
[ "$(id -u)" -eq 0 ] || { echo "vanishing-peer: needs root (network namespaces)" >&2; exit 2; }
[ -x "$cli" ] || { echo "vanishing-peer: no program at $cli" >&2; exit 2; }
cli=$(realpath "$cli")

ns_a=skyloom-vanish-a-$$
ns_b=skyloom-vanish-b-$$
work=$(mktemp -d /var/tmp/skyloom-vanish.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  ip netns del "$ns_a" 2>/dev/null || true
  ip netns del "$ns_b" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

truncate -s 64G "$work/big.bin"
mkdir "$work/in"
ip netns add "$ns_a"
ip netns add "$ns_b"
ip link add va0 netns "$ns_a" type veth peer name vb0 netns "$ns_b"
ip -n "$ns_a" addr add 10.77.0.1/24 dev va0
ip -n "$ns_b" addr add 10.77.0.2/24 dev vb0
for ns in "$ns_a" "$ns_b"; do ip -n "$ns" link set lo up; done
ip -n "$ns_a" link set va0 up
ip -n "$ns_b" link set vb0 up

ip netns exec "$ns_a" "$cli" receive --listen --password vanishing-peer "$work/in" \
  >"$work/receiver.log" 2>&1 &
receiver=$!
pids+=("$receiver")
for _ in $(seq 100); do
  grep -q "Waiting for connection" "$work/receiver.log" && break
  sleep 0.05
done
ip netns exec "$ns_b" "$cli" send --connect 10.77.0.1 --password vanishing-peer "$work/big.bin" \
  >"$work/sender.log" 2>&1 &
sender=$!
pids+=("$sender")

sleep 1.5
ip -n "$ns_b" link set vb0 down
down=$(date +%s.%N)
echo "link down after $(du -sm "$work/in" | cut -f1) MB had arrived"

declare -A result
while [ -z "${result[receiver]:-}" ] || [ -z "${result[sender]:-}" ]; do
  now=$(date +%s.%N)
  for side in receiver sender; do
    [ -n "${result[$side]:-}" ] && continue
    pid=${!side}
    if ! kill -0 "$pid" 2>/dev/null; then
      status=0
      wait "$pid" || status=$?
      result[$side]=$(awk -v a="$now" -v b="$down" -v s="$status" \
        'BEGIN { printf "%.1f s, exit %d", a - b, s }')
    elif awk -v a="$now" -v b="$down" -v l="$limit" 'BEGIN { exit !(a - b > l) }'; then
      result[$side]="still waiting after $limit s"
    fi
  done
  sleep 0.1
done

for side in receiver sender; do
  printf '%-9s %s\n          %s\n' "$side:" "${result[$side]}" "$(tail -n 1 "$work/$side.log")"
done
