#!/usr/bin/env python3
"""A new address is durable before getnewaddress answers.

A legacy wallet of each file kind (Berkeley DB, SQLite) hands out labelled
addresses; the node is killed with SIGKILL right after the last answer. After
a restart every address handed out is still the wallet's own, with its label,
and the addresses handed out next are new ones.
"""
import os
import signal

from framework.keys import Key
from framework.test_framework import VornTestFramework
from framework.util import assert_equal
from framework.walletfile import WalletFile

ADDRESSES = 25


class WalletAddressDurabilityTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def run_test(self):
        self.node = self.nodes[0]
        self.node.start()
        handed_out = {}
        for name, kind in (("wb", "bdb"), ("ws", "sqlite")):
            if kind == "bdb":
                self.node.createwallet(name)
            else:
                wallet = WalletFile()
                wallet.add_key(Key(0x5A17E))
                wallet.write_sqlite(os.path.join(self.node.chaindir, "wallets", name))
                self.node.loadwallet(name)
            w = self.node.get_wallet_rpc(name)
            handed_out[name] = {}
            for i in range(ADDRESSES):
                label = "%s-%d" % (name, i)
                handed_out[name][w.getnewaddress(label)] = label
            for address_type in ("legacy", "p2sh-segwit"):
                handed_out[name][w.getnewaddress("typed", address_type)] = "typed"

        self.node.process.send_signal(signal.SIGKILL)
        assert_equal(self.node.wait_for_exit(None), -signal.SIGKILL)

        self.node.start()
        for name, addresses in handed_out.items():
            self.node.loadwallet(name)
            w = self.node.get_wallet_rpc(name)
            for address, label in addresses.items():
                info = w.getaddressinfo(address)
                assert info["ismine"], (name, address)
                assert_equal(info["labels"], [label])
            for _ in range(ADDRESSES):
                assert w.getnewaddress() not in addresses, name
        self.node.stop()


if __name__ == "__main__":
    WalletAddressDurabilityTest().main()
