#!/usr/bin/env python3
"""Runs the functional tests in parallel; ends with "N passed, N failed".

Each test runs as its own process with its own temporary directory and the
ports of its runner slot (VORN_PORT_SLOT), and is killed, with every node it
started, when it exceeds its time limit.
"""
import argparse
import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

from framework.util import DEFAULT_PORT_BASE, PORTS_PER_SLOT, TIMEOUT_FACTOR

TESTS = [
    "feature_startstop.py",
    "feature_service.py",
    "feature_service_sandbox.py",
    "rpc_cookie_perms.py",
    "feature_example_conf.py",
    "feature_init_errors.py",
    "feature_datadir_access.py",
    "wallet_startup.py",
    "rpc_auth.py",
    "mining_basic.py",
    "rpc_getblocktemplate.py",
    "mining_mweb_activation.py",
    "interface_rest.py",
    "feature_reindex.py",
    "feature_reindex_crash.py",
    "interface_zmq.py",
    "interface_zmq_sequence.py",
    "p2p_handshake.py",
    "p2p_sync.py",
    "p2p_txrelay.py",
    "feature_reorg.py",
    "feature_best_header_reconsider.py",
    "feature_best_header_invalidate.py",
    "mempool_mweb_reorg.py",
    "mempool_mweb_reorg_restart.py",
    "p2p_reorg_nonfinal_orphan.py",
    "mempool_unbroadcast_return.py",
    "feature_pegout_reorg_maturity.py",
    "feature_reorg_property.py",
    "feature_mweb_input_binding.py",
    "rpc_fees.py",
    "rpc_util.py",
    "rpc_control.py",
    "rpc_net.py",
    "rpc_setban.py",
    "rpc_zmq.py",
    "rpc_blockchain.py",
    "rpc_txoutset.py",
    "rpc_mempool_info.py",
    "mempool_policy_options.py",
    "feature_chain_options.py",
    "rpc_waitfor.py",
    "rpc_blockfilter.py",
    "rpc_prune.py",
    "rpc_rawtransaction.py",
    "rpc_psbt.py",
    "rpc_txoutproof.py",
    "interface_vorn_cli.py",
    "tool_vorn_tx.py",
    "p2p_version_edges.py",
    "feature_blocknotify.py",
    "p2p_headers_sync.py",
    "p2p_long_reorg.py",
    "p2p_block_relay.py",
    "p2p_mutated_blocks.py",
    "p2p_mweb_block_twins.py",
    "feature_consensus_differential.py",
    "p2p_blockfilters.py",
    "p2p_mweb_serving.py",
    "p2p_txrelay_more.py",
    "p2p_mweb_relay.py",
    "p2p_network.py",
    "p2p_network_delayed.py",
    "feature_idle_connections.py",
    "rpc_request_bodies.py",
    "rpc_auth_flood.py",
    "feature_full_disk.py",
    "wallet_node.py",
    "wallet_address_durability.py",
    "wallet_received.py",
    "wallet_encryption.py",
    "wallet_addresses.py",
    "wallet_label_text.py",
    "wallet_basic.py",
    "wallet_lifecycle.py",
    "wallet_balances.py",
    "wallet_fund.py",
    "wallet_send.py",
    "wallet_sign.py",
    "wallet_bumpfee.py",
    "wallet_reorg_resubmit.py",
    "wallet_mweb_e2e.py",
    "wallet_mweb_noconfchange.py",
    "wallet_mweb_restore.py",
    "wallet_mweb_history.py",
    "wallet_reorg_fresh_equal.py",
    "wallet_load_reindex.py",
    "wallet_mweb_reorg_aggregate.py",
    "wallet_unspent.py",
    "wallet_history.py",
    "wallet_listsinceblock.py",
    "wallet_txinfo.py",
    "wallet_dump.py",
    "wallet_import.py",
    "wallet_files.py",
    "wallet_backup_lock.py",
    "wallet_file_check.py",
    "wallet_prunedfunds.py",
    "wallet_full_disk.py",
    "wallet_load_damaged.py",
    "wallet_restore.py",
    "wallet_restore_atomic.py",
    "gui_shutdown.py",
    "gui_shutdown_signal.py",
    "gui_startstop.py",
    "gui_sync.py",
    "gui_sync_overlay.py",
    "gui_uri.py",
    "gui_wallet_files.py",
    "gui_early_signal.py",
    "gui_page_start.py",
]
EXIT_SKIPPED = 77
# Tests given a multiple of the common limit: ten nodes each, and the delayed run alone may wait 90 s for its
# payments after 20 s of traffic, so a loaded machine can take them past it without anything being wrong. The
# reorganisation property test starts a fresh reference node and loads four wallet copies on it after each of its
# 280 steps (20 seeds, four side by side), and runs a seed that differed again alone.
LIMIT_FACTORS = {"p2p_network.py": 2, "p2p_network_delayed.py": 2, "feature_reorg_property.py": 4}
# Arguments the runner adds for a test.
RUNNER_ARGS = {}
# Tests run under the system interpreter, which sees the Debian Python packages (python3-zmq).
PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
# Port groups of 32 slots below the ephemeral range (32768), each held by one run at a time. None of them takes the
# ports of a test started by hand (the first group) nor the regtest ports that ./run.sh and the README's commands
# use (19000-19999), which the README test binds while other stages run the suite.
GROUP_SIZE = PORTS_PER_SLOT * 32
PORT_GROUP_BASES = [base for base in range(DEFAULT_PORT_BASE + GROUP_SIZE, 32000 - GROUP_SIZE + 1, GROUP_SIZE)
                    if base + GROUP_SIZE <= 19000 or base >= 20000]


def claim_port_group():
    """The base of a port group that no other run on this machine holds, and the file whose lock holds it for as
    long as this process lives: runs that picked one group by chance took each other's ports."""
    start = os.getpid() % len(PORT_GROUP_BASES)
    for i in range(len(PORT_GROUP_BASES)):
        base = PORT_GROUP_BASES[(start + i) % len(PORT_GROUP_BASES)]
        lock = open(os.path.join(tempfile.gettempdir(), "vorn-port-group-%d.lock" % base), "a")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return base, lock
        except OSError:
            lock.close()
    sys.exit("every port group is held by another test run")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("-j", "--jobs", type=int, default=4)
    parser.add_argument("--timeout", type=int, default=int(180 * TIMEOUT_FACTOR),
                        help="seconds each test may take (default 180 times VORN_TIMEOUT_FACTOR; a few tests get a multiple)")
    parser.add_argument("tests", nargs="*", help="tests to run (default: all)")
    args = parser.parse_args()

    tests = args.tests or TESTS
    jobs = max(1, min(args.jobs, 32, len(tests)))
    tmp_parent = tempfile.mkdtemp(prefix="vorn_functional_")
    port_base, port_lock = claim_port_group()  # noqa: F841 (held open: its lock is the claim)
    free_slots = list(range(jobs))

    def run_one(name):
        slot = free_slots.pop()
        env = dict(os.environ, VORN_PORT_SLOT=str(slot), VORN_PORT_BASE=str(port_base))
        cmd = [PYTHON, os.path.join(here, os.path.basename(name)),
               "--build-dir", os.path.abspath(args.build_dir), "--tmpdir", tmp_parent]
        cmd += RUNNER_ARGS.get(os.path.basename(name), [])
        limit = args.timeout * LIMIT_FACTORS.get(os.path.basename(name), 1)
        start = time.time()
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, start_new_session=True)
        try:
            out, _ = proc.communicate(timeout=limit)
            code = proc.returncode
        except subprocess.TimeoutExpired:
            # The test itself first: it prints where it stood and its nodes'
            # logs; then everything left in its session.
            proc.send_signal(signal.SIGTERM)
            try:
                out, _ = proc.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                out = None
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            if out is None:
                out, _ = proc.communicate()
            out += b"\ntimed out after %d s\n" % limit
            code = -1
        finally:
            free_slots.append(slot)
        return name, code, time.time() - start, out.decode(errors="replace")

    passed = failed = skipped = 0
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for name, code, secs, out in pool.map(run_one, tests):
            if code == 0:
                passed += 1
                status = "passed"
            elif code == EXIT_SKIPPED:
                skipped += 1
                status = "skipped"
            else:
                failed += 1
                status = "failed"
            print("%-28s %-8s %6.1f s" % (name, status, secs), flush=True)
            if status != "passed":
                print(out.rstrip(), flush=True)
    try:
        os.rmdir(tmp_parent)
    except OSError:
        pass
    if skipped:
        print("%d skipped" % skipped)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
