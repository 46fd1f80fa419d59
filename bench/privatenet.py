"""Runs a benchmark script again inside a private network namespace (scripts/lib/netns.sh),
where its peers talk over a loopback of their own and nothing reaches the real network."""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def in_namespace(script, why="nothing is sent on a real network"):
    """Returns inside the namespace; outside it runs `script` with the same arguments in one
    and exits with its status."""
    if os.environ.get("TVL_PRIVATE_NET") == "1":
        return
    if os.environ.get("TVL_BENCH_NO_NETNS") == "1" or subprocess.run(
            ["unshare", "-n", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        sys.exit("no private network namespace here: %s" % why)
    env = dict(os.environ, TVL_BENCH_NO_NETNS="1")
    command = '. "$0/scripts/lib/netns.sh" && tvl_in_private_net "$@"'
    sys.exit(subprocess.run(["bash", "-c", command, ROOT, sys.executable, os.path.abspath(script), *sys.argv[1:]],
                            env=env).returncode)
