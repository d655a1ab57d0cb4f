#!/usr/bin/env python3
"""Wallet state and balances in a running vornd: getwalletinfo's keys in their
order, getbalances/getbalance/getunconfirmedbalance through mining, an own
spend and a payment from outside, getbalance's argument errors, and the
"used" balance of an avoid-reuse wallet once it spent from an address.
Wallets whose keys the test knows are written with framework/walletfile.py;
HD wallets are made with createwallet."""
import decimal
import os
import struct
import time

from framework.keys import COINBASE_MATURITY, Key, coinbase_of, tovrani, vn
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error, wait_until
from framework.walletfile import WalletFile, record_key
from urllib.parse import quote

KEY = Key(0xBA1A7CE)
REUSE_KEY = Key(0xD1127)
OTHER = Key(0x07E4)
ENC_KEY = Key(0xE2C)
FEE = 20000  # tovrani
WALLET_FLAG_AVOID_REUSE = 1 << 0

# Every key getwalletinfo may give, in the order of the object.
INFO_ORDER = [
    "walletname", "walletversion", "format", "balance", "unconfirmed_balance", "immature_balance", "txcount",
    "keypoololdest", "keypoolsize", "hdseedid", "keypoolsize_hd_internal", "unlocked_until", "paytxfee",
    "private_keys_enabled", "avoid_reuse", "scanning", "descriptors",
]
OPTIONAL_INFO = {"keypoololdest", "hdseedid", "keypoolsize_hd_internal", "unlocked_until"}
ZERO = decimal.Decimal("0")


def info_keys(*optional):
    return [k for k in INFO_ORDER if k not in OPTIONAL_INFO or k in optional]


def assert_info_order(info):
    """Every key that is always given is there, and all keys stand in the object's order."""
    keys = list(info)
    assert_equal(keys, [k for k in INFO_ORDER if k in info])
    missing = [k for k in INFO_ORDER if k not in OPTIONAL_INFO and k not in info]
    assert not missing, missing


class WalletBalancesTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def write_wallet(self, name, key, flags=None):
        f = WalletFile()
        f.add_key(key, created=1)
        if flags is not None:
            f.records[record_key("flags")] = struct.pack("<Q", flags)
        f.write_sqlite(os.path.join(self.node.chaindir, "wallets", name))

    def wallet(self, name):
        with open(self.node.cookie_path) as f:
            user, password = f.read().strip().split(":", 1)
        return self.node.proxy(user, password, path="/wallet/" + quote(name, safe=""))

    def balances(self, w):
        b = w.getbalances()
        return tuple(b["mine"][k] for k in ("trusted", "untrusted_pending", "immature"))

    def spend(self, utxo, key, outputs):
        """Sends a transaction spending utxo (signed with key) to outputs {address: tovrani}; its txid."""
        raw = self.node.createrawtransaction([{"txid": utxo["txid"], "vout": utxo["vout"]}],
                                             [{a: vn(v)} for a, v in outputs.items()])
        prevtxs = [{"txid": utxo["txid"], "vout": utxo["vout"], "scriptPubKey": key.script.hex(), "amount": utxo["amount"]}]
        signed = self.node.signrawtransactionwithkey(raw, [key.wif], prevtxs)
        assert_equal(signed["complete"], True)
        return self.node.sendrawtransaction(signed["hex"])

    def run_test(self):
        self.node = self.nodes[0]
        os.makedirs(os.path.join(self.node.chaindir, "wallets"))
        self.write_wallet("w", KEY)
        self.write_wallet("reuse", REUSE_KEY, flags=WALLET_FLAG_AVOID_REUSE)
        self.write_wallet("enc", ENC_KEY)
        self.node.start(["-wallet=w", "-wallet=reuse", "-wallet=enc"])
        w = self.wallet("w")
        reuse = self.wallet("reuse")

        self.check_help()
        self.check_empty(w)
        self.check_getbalance_errors(w)
        self.check_mining_and_sending(w)
        self.check_avoid_reuse(reuse)
        self.check_encrypted(self.wallet("enc"))
        self.check_created_wallets()

    def check_help(self):
        for name, text in (("getwalletinfo", "Returns an object containing various wallet state info."),
                           ("getbalances", "Returns an object with all balances in VN."),
                           ("getunconfirmedbalance", "DEPRECATED\nIdentical to getbalances().mine.untrusted_pending"),
                           ("getbalance", "Returns the total available balance.")):
            help_text = self.node.help(name)
            assert help_text.startswith(name) and text in help_text, help_text

    def check_empty(self, w):
        info = w.getwalletinfo()
        # A legacy file at feature level 60000 (below split pools), no HD seed, not encrypted.
        assert_equal(list(info), info_keys("keypoololdest"))
        assert_equal((info["walletname"], info["walletversion"]), ("w", 60000))
        assert_equal(info["format"], "sqlite")
        assert_equal((info["balance"], info["unconfirmed_balance"], info["immature_balance"]), (ZERO, ZERO, ZERO))
        assert_equal(info["txcount"], 0)
        assert_equal(info["paytxfee"], ZERO)
        assert_equal(info["scanning"], False)
        assert_equal((info["private_keys_enabled"], info["avoid_reuse"], info["descriptors"]), (True, False, False))
        assert_equal(list(w.getbalances()), ["mine"])  # watches nothing
        assert_equal(list(w.getbalances()["mine"]), ["trusted", "untrusted_pending", "immature"])
        assert_equal(self.balances(w), (ZERO, ZERO, ZERO))
        assert_equal(w.getbalance(), ZERO)
        assert_equal(w.getunconfirmedbalance(), ZERO)

    def check_getbalance_errors(self, w):
        dummy = 'dummy first argument must be excluded or set to "*".'
        for args in ([""], ["x"], ["**"], [" *"]):
            assert_raises_rpc_error(-32, dummy, w.getbalance, *args)
        assert_raises_rpc_error(-32, dummy, w.getbalance, dummy="")
        reuse = 'wallet does not have the "avoid reuse" feature enabled'
        assert_raises_rpc_error(-4, reuse, w.getbalance, "*", 0, False, True)
        assert_raises_rpc_error(-4, reuse, w.getbalance, avoid_reuse=True)
        assert_equal(w.getbalance("*", 0, False, False), ZERO)
        # Wrong JSON types are refused by the value accessors.
        for args in ([1], ["*", "1"], ["*", 0, 1], ["*", 0, False, "yes"]):
            assert_raises_rpc_error(None, None, w.getbalance, *args)
        # More arguments than the command takes: the help text.
        assert_raises_rpc_error(None, "getbalance", w.getbalance, "*", 0, False, False, 1)

    def check_mining_and_sending(self, w):
        node = self.node
        # One coinbase to the wallet's key, one to a key outside it; then the wallet's matures.
        [mine_block] = node.generatetoaddress(1, KEY.address)
        [other_block] = node.generatetoaddress(1, OTHER.address)
        mine_txid, mine_value = coinbase_of(node, mine_block)
        other_txid, other_value = coinbase_of(node, other_block)
        assert_equal(self.balances(w), (ZERO, ZERO, mine_value))
        info = w.getwalletinfo()
        assert_equal((info["immature_balance"], info["txcount"]), (mine_value, 1))
        assert_equal(w.getbalance(), ZERO)

        node.generatetoaddress(COINBASE_MATURITY, OP_TRUE_ADDRESS)
        assert_equal(self.balances(w), (mine_value, ZERO, ZERO))
        assert_equal(w.getbalance(), mine_value)
        # The coinbase is COINBASE_MATURITY + 2 deep now.
        assert_equal(w.getbalance("*", COINBASE_MATURITY + 2), mine_value)
        assert_equal(w.getbalance("*", COINBASE_MATURITY + 3), ZERO)

        # The wallet's own spend: its change is trusted at depth 0 and counts at minconf 0 only.
        sent = 10 * 100000000
        change = tovrani(mine_value) - sent - FEE
        txid = self.spend({"txid": mine_txid, "vout": 0, "amount": mine_value}, KEY,
                          {OTHER.address: sent, KEY.address: change})
        change_vn = decimal.Decimal(vn(change))
        wait_until(lambda: self.balances(w) == (change_vn, ZERO, ZERO), 60, what="own spend in the wallet")
        assert_equal(w.getbalance(), change_vn)
        assert_equal(w.getbalance("*", 1), ZERO)

        # A payment from outside, unconfirmed: untrusted pending, never in getbalance.
        paid = 3 * 100000000
        self.spend({"txid": other_txid, "vout": 0, "amount": other_value}, OTHER,
                   {KEY.address: paid, OTHER.address: tovrani(other_value) - paid - FEE})
        paid_vn = decimal.Decimal(vn(paid))
        wait_until(lambda: self.balances(w)[1] == paid_vn, 60, what="incoming payment in the wallet")
        assert_equal(self.balances(w), (change_vn, paid_vn, ZERO))
        assert_equal(w.getunconfirmedbalance(), paid_vn)
        assert_equal(w.getwalletinfo()["unconfirmed_balance"], paid_vn)
        assert_equal(w.getbalance(), change_vn)

        # Both confirm.
        node.generatetoaddress(1, OP_TRUE_ADDRESS)
        assert_equal(self.balances(w), (change_vn + paid_vn, ZERO, ZERO))
        assert_equal(w.getbalance("*", 1), change_vn + paid_vn)
        assert_equal(w.getbalance("*", 2), ZERO)
        info = w.getwalletinfo()
        assert_equal((info["balance"], info["txcount"]), (change_vn + paid_vn, 3))
        assert txid not in node.getrawmempool()

    def check_avoid_reuse(self, reuse):
        node = self.node
        info = reuse.getwalletinfo()
        assert_equal(info["avoid_reuse"], True)
        b = reuse.getbalances()
        assert_equal(list(b["mine"]), ["trusted", "untrusted_pending", "immature", "used"])

        blocks = node.generatetoaddress(2, REUSE_KEY.address)
        node.generatetoaddress(COINBASE_MATURITY, OP_TRUE_ADDRESS)
        coins = [coinbase_of(node, h) for h in blocks]
        total = sum(v for _, v in coins)
        assert_equal(reuse.getbalances()["mine"]["used"], ZERO)
        assert_equal(reuse.getbalance(), total)

        # Spending one coin marks the key's address used: the other coin and the change move to "used".
        txid0, value0 = coins[0]
        sent = 100000000
        change = tovrani(value0) - sent - FEE
        self.spend({"txid": txid0, "vout": 0, "amount": value0}, REUSE_KEY, {OTHER.address: sent, REUSE_KEY.address: change})
        used = coins[1][1] + decimal.Decimal(vn(change))
        wait_until(lambda: reuse.getbalances()["mine"]["used"] == used, 60, what="used balance")
        mine = reuse.getbalances()["mine"]
        assert_equal((mine["trusted"], mine["untrusted_pending"]), (ZERO, ZERO))
        assert_equal(reuse.getbalance(), ZERO)
        assert_equal(reuse.getbalance("*", 0, False, True), ZERO)
        assert_equal(reuse.getbalance(avoid_reuse=False), used)
        assert_equal(reuse.getwalletinfo()["balance"], ZERO)
        assert_equal(reuse.getunconfirmedbalance(), mine["untrusted_pending"])

    def check_encrypted(self, enc):
        assert "unlocked_until" not in enc.getwalletinfo()
        enc.encryptwallet("a passphrase")
        info = enc.getwalletinfo()
        assert_info_order(info)
        assert_equal(info["unlocked_until"], 0)
        before = int(time.time())
        enc.walletpassphrase("a passphrase", 60)
        until = enc.getwalletinfo()["unlocked_until"]
        assert before + 60 <= until <= int(time.time()) + 60, (before, until)
        enc.walletlock()
        assert_equal(enc.getwalletinfo()["unlocked_until"], 0)
        # Balances need no unlocked wallet.
        assert_equal(self.balances(enc), (ZERO, ZERO, ZERO))
        assert_equal(enc.getbalance(), ZERO)

    def check_created_wallets(self):
        """HD legacy wallets made by createwallet: with avoid-reuse, and flagged afterwards."""
        node = self.node
        # createwallet refuses descriptor wallets; their report is checked in process.
        assert_raises_rpc_error(-4, "Descriptor wallets not supported", node.createwallet, "desc", False, False, "", False, True)

        node.createwallet("legacy_reuse", False, False, "", True, False)
        lr = self.wallet("legacy_reuse")
        info = lr.getwalletinfo()
        assert_equal(info["avoid_reuse"], True)
        assert "hdseedid" in info and len(info["hdseedid"]) == 40, info
        assert_equal(list(info), info_keys("keypoololdest", "hdseedid", "keypoolsize_hd_internal"))
        assert "used" in lr.getbalances()["mine"]
        # Mined to one of its own new addresses: immature, then trusted.
        [block] = node.generatetoaddress(1, lr.getnewaddress())
        _, value = coinbase_of(node, block)
        assert_equal(self.balances(lr), (ZERO, ZERO, value))
        assert_equal(lr.getwalletinfo()["immature_balance"], value)
        node.generatetoaddress(COINBASE_MATURITY, OP_TRUE_ADDRESS)
        assert_equal(self.balances(lr), (value, ZERO, ZERO))
        assert_equal(lr.getbalance(), value)

        node.createwallet("flagged", False, False, "", False, False)
        result = self.wallet("flagged").setwalletflag("avoid_reuse")
        assert_equal((result["flag_name"], result["flag_state"]), ("avoid_reuse", True))
        assert "warnings" in result and result["warnings"], result
        assert_equal(self.wallet("flagged").getwalletinfo()["avoid_reuse"], True)
        assert_equal(self.wallet("flagged").getbalances()["mine"]["used"], ZERO)


if __name__ == "__main__":
    WalletBalancesTest().main()
