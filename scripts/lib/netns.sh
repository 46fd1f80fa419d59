# Runs a command in a private network namespace whose loopback carries broadcast and
# multicast, so tests can use both while nothing leaves the machine.
# shellcheck shell=bash

tvl_private_net_available() {
    unshare -n true 2>/dev/null || unshare -rn true 2>/dev/null
}

# tvl_in_private_net COMMAND...: sets TVL_PRIVATE_NET=1 inside. Where no namespace can
# be made, runs COMMAND as it is, without the variable: tests that need it then skip.
tvl_in_private_net() {
    local flag=-n
    if ! unshare -n true 2>/dev/null; then
        if unshare -rn true 2>/dev/null; then
            flag=-rn
        else
            echo "note: no private network namespace here; broadcast and multicast tests will be skipped" >&2
            "$@"
            return
        fi
    fi

    unshare "$flag" sh -c '
        ip link set lo up &&
        ip link set lo multicast on &&
        ip route add 224.0.0.0/4 dev lo &&
        ip route add 255.255.255.255/32 dev lo &&
        TVL_PRIVATE_NET=1 exec "$@"' sh "$@"
}
