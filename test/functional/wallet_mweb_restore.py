#!/usr/bin/env python3
"""A wallet backup taken while it held an MWEB coin, loaded after that coin was
spent and rescanned, reports what the chain holds: the spent coin counts as
spent, only the change of the spend is left, and a payment from the restored
wallet reaches the mempool. Once with an unencrypted wallet and once with an
encrypted one that stays locked while it loads and rescans."""
import decimal
import os
import shutil

from framework import mining
from framework.keys import COINBASE_MATURITY, Key
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, wait_until

# The regtest MWEB activation height.
MWEB_ACTIVATION = 432
PASSPHRASE = "restore me"
OUTSIDER = Key(0x3E57)


class WalletMwebRestoreTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def mine(self, count=1):
        return mining.generate(self.node, count, OP_TRUE_ADDRESS)

    def run_test(self):
        self.node = self.nodes[0]
        self.node.start()
        node = self.node
        self.wallets_dir = os.path.join(node.chaindir, "wallets")
        node.createwallet("funder")
        self.funder = node.get_wallet_rpc("funder")
        mining.generate(node, 1, self.funder.getnewaddress())
        self.mine(COINBASE_MATURITY)
        self.mine(MWEB_ACTIVATION - node.tip() + 2)
        assert node.tip() > MWEB_ACTIVATION
        # A payer holding MWEB coins only: what it pays is an MWEB-only transaction.
        node.createwallet("mwebpayer")
        self.mwebpayer = node.get_wallet_rpc("mwebpayer")
        txid = self.funder.sendtoaddress(self.mwebpayer.getnewaddress("", "mweb"), 20)
        wait_until(lambda: txid in node.getrawmempool(), 30, what="payer's peg-in in the mempool")
        self.mine()

        self.restore_after_spend("plain", None)
        self.restore_after_spend("locked", PASSPHRASE)

    def balances(self, w):
        mine = w.getbalances()["mine"]
        return {k: mine[k] for k in ("trusted", "untrusted_pending", "immature")}

    def restore_after_spend(self, name, passphrase):
        node = self.node
        node.createwallet(name, False, False, passphrase)
        w = node.get_wallet_rpc(name)
        # A backup that knows no coin yet: its restore learns them all from the blocks.
        backups = [os.path.join(self.tmpdir, name + "-empty.dat"), os.path.join(self.tmpdir, name + "-coins.dat")]
        assert_equal(w.backupwallet(backups[0]), None)

        # Two coins, so that a spend of one leaves the other beside the spend's change: 3 from an
        # MWEB-only payment (a rescan finds it in the extension block alone) and 2 by a peg-in. An
        # encrypted wallet gives MWEB addresses only while unlocked, and finds the coins paid to it locked.
        if passphrase:
            w.walletpassphrase(passphrase, 60)
        addresses = [w.getnewaddress("", "mweb") for _ in range(2)]
        if passphrase:
            w.walletlock()
        for payer, amount, address in zip((self.mwebpayer, self.funder), (3, 2), addresses):
            txid = payer.sendtoaddress(address, amount)
            wait_until(lambda: txid in node.getrawmempool(), 30, what="payment in the mempool")
            self.mine()
        wait_until(lambda: self.balances(w)["trusted"] == 5, 30, what="payments confirmed in %s" % name)
        assert_equal(sorted(c["amount"] for c in w.listunspent()), [2, 3])
        assert_equal(w.backupwallet(backups[1]), None)

        # More than the 2-coin holds: the 3-coin is spent to another wallet's MWEB address.
        if passphrase:
            w.walletpassphrase(passphrase, 60)
        spend = w.sendtoaddress(self.funder.getnewaddress("", "mweb"), decimal.Decimal("2.5"))
        if passphrase:
            w.walletlock()
        wait_until(lambda: spend in node.getrawmempool(), 30, what="MWEB spend in the mempool")
        self.mine(2)
        wait_until(lambda: self.balances(w)["untrusted_pending"] == 0, 30, what="spend confirmed in %s" % name)
        expected = self.balances(w)
        assert expected["trusted"] < decimal.Decimal("2.5"), expected
        node.unloadwallet(name)

        # Each restore also sees the payment of the restore before it, made by a copy of its keys.
        for i, backup in enumerate(backups):
            expected = self.restore(name + "-restored%d" % i, backup, passphrase, expected)

    def restore(self, restored, backup, passphrase, expected):
        """Loads the backup as a wallet of its own, rescans from the start and pays out most of it;
        returns its balances after that payment."""
        node = self.node
        os.makedirs(os.path.join(self.wallets_dir, restored))
        shutil.copyfile(backup, os.path.join(self.wallets_dir, restored, "wallet.dat"))
        assert_equal(node.loadwallet(restored)["name"], restored)
        r = node.get_wallet_rpc(restored)
        if passphrase:
            assert_equal(r.getwalletinfo()["unlocked_until"], 0)
        assert_equal(r.rescanblockchain()["stop_height"], node.getblockcount())
        assert_equal(self.balances(r), expected)
        if passphrase:
            assert_equal(r.getwalletinfo()["unlocked_until"], 0)
            r.walletpassphrase(passphrase, 60)
        # The spent coin is not offered; a payment of most of what is left (every coin) is valid.
        assert 3 not in [c["amount"] for c in r.listunspent()]
        amount = (expected["trusted"] * 9 / 10).quantize(decimal.Decimal("0.00000001"))
        payment = r.sendtoaddress(OUTSIDER.address, amount)
        wait_until(lambda: payment in node.getrawmempool(), 30, what="payment from %s in the mempool" % restored)
        self.mine()
        wait_until(lambda: self.balances(r)["untrusted_pending"] == 0, 30, what="payment from %s confirmed" % restored)
        after = self.balances(r)
        assert after["trusted"] < expected["trusted"] - amount, (after, expected, amount)
        node.unloadwallet(restored)
        return after


if __name__ == "__main__":
    WalletMwebRestoreTest().main()
