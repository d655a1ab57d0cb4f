#!/usr/bin/env python3
"""vornd confined as its service unit confines it, as far as a machine
without systemd allows: in a mount namespace of its own every mount is
read-only but the data directory (ProtectSystem=strict with StateDirectory=),
with no capability in any set (CapabilityBoundingSet= empty), no new
privileges, the unit's umask and its options. Such a node syncs and relays with a peer over P2P, answers RPC,
keeps a wallet that receives, spends and backs up, and stops cleanly; a
backup outside the data directory is refused by the read-only mounts."""
import os
import subprocess

from framework.authproxy import JSONRPCException
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until

# Run by "unshare --mount": $1 is the data directory, the rest vornd's command
# line. A mount point may carry stacked mounts; remounting it changes the
# top one, which is the one seen. A mount copied from outside whose directory
# is removed there (another test's, torn down meanwhile) leaves this namespace
# too, so it needs no remount; any other failure stops the start.
CONFINE = r"""
set -e
umask 077
datadir=$1
shift
mount --bind "$datadir" "$datadir"
for m in $(awk '{print $5}' /proc/self/mountinfo | sort -u); do
    [ "$m" = "$datadir" ] && continue
    if ! err=$(mount -o remount,bind,ro "$m" 2>&1); then
        if awk '{print $5}' /proc/self/mountinfo | grep -qxF -- "$m"; then
            echo "$err" >&2
            exit 32
        fi
    fi
done
exec setpriv --no-new-privs --inh-caps=-all --ambient-caps=-all --bounding-set=-all -- "$@"
"""


def proc_status(pid):
    with open("/proc/%d/status" % pid) as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def visible_mounts(pid):
    """Mount point -> options of the mount seen there (the last one listed)."""
    seen = {}
    with open("/proc/%d/mountinfo" % pid) as f:
        for line in f:
            fields = line.split()
            seen[fields[4]] = fields[5].split(",")
    return seen


class ServiceSandboxTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def run_test(self):
        # The tests run as root (./test.sh installs and runs through sudo), as the confinement needs.
        assert os.geteuid() == 0, "confining the node in a mount namespace needs root"
        r = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "mount", "--bind", "/", "/mnt"],
                           capture_output=True, text=True)
        assert r.returncode == 0, "no mount namespace could be made: %s" % r.stderr.strip()
        node = self.add_node()
        peer = self.add_node()
        datadir = os.path.realpath(node.datadir)
        node.launch_prefix = ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c", CONFINE,
                              "confine", datadir]
        # The unit's own options.
        node.extra_args = ["-daemon=0", "-rpccookieperms=group"]
        node.start()
        peer.start()

        # The confinement is in force.
        status = proc_status(node.process.pid)
        for key in ("CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"):
            assert_equal((key, int(status[key], 16)), (key, 0))
        assert_equal(status["NoNewPrivs"].strip(), "1")
        mounts = visible_mounts(node.process.pid)
        writable = sorted(m for m, options in mounts.items() if "rw" in options)
        assert_equal(writable, [datadir])

        # P2P: the confined node syncs from its peer and relays to it.
        node.addnode("127.0.0.1:%d" % peer.p2p_port, "onetry")
        wait_until(lambda: len(node.getpeerinfo()) == 1 and len(peer.getpeerinfo()) == 1, 30, what="connection")
        node.createwallet("w")
        peer.createwallet("p")
        wallet = node.get_wallet_rpc("w")
        peer_wallet = peer.get_wallet_rpc("p")
        peer.generatetoaddress(1, wallet.getnewaddress())
        peer.generatetoaddress(100, OP_TRUE_ADDRESS)
        node.wait_for_height(101)
        assert_equal(node.getbestblockhash(), peer.getbestblockhash())
        wait_until(lambda: wallet.getbalance() > 0, 30, what="a mature coinbase in the confined wallet")

        txid = wallet.sendtoaddress(peer_wallet.getnewaddress(), 1)
        wait_until(lambda: txid in peer.getrawmempool(), 30, what="the confined node's transaction at its peer")
        peer.generatetoaddress(1, OP_TRUE_ADDRESS)
        node.wait_for_height(102)
        assert_equal(wallet.gettransaction(txid)["confirmations"], 1)
        wait_until(lambda: peer_wallet.getbalance() == 1, 30, what="the peer's wallet paid")

        # Files: written inside the data directory, refused outside it.
        inside = os.path.join(datadir, "backup-w.dat")
        wallet.backupwallet(inside)
        assert os.path.getsize(inside) > 0
        outside = os.path.join(self.tmpdir, "backup-outside.dat")
        try:
            wallet.backupwallet(outside)
            raise AssertionError("a backup outside the data directory was written")
        except JSONRPCException as e:
            # The refusal says where and why.
            assert_equal(e.error["code"], -4)
            message = e.error["message"]
            assert message.startswith("Error: Wallet backup failed! ") and self.tmpdir in message, message
            assert message.endswith(": Read-only file system"), message
        assert not os.path.exists(outside)

        # A clean stop, and a clean restart under the same confinement.
        node.stop()
        node.start()
        assert_equal(node.tip(), 102)
        node.loadwallet("w")
        assert_equal(node.get_wallet_rpc("w").gettransaction(txid)["confirmations"], 1)
        node.stop()


if __name__ == "__main__":
    ServiceSandboxTest().main()
