#!/usr/bin/env python3
"""Unspent outputs, coin locks and abandonment in a running vornd:
listunspent's depth bounds, address filter (an address given twice in two
spellings refused), query options and the keys of an MWEB entry; lockunspent's
all-or-nothing checks, locks keeping every coin from a payment, locks ending
with the node; abandontransaction of a transaction that was never broadcast
together with its in-wallet child, and of transactions it must refuse."""
import hashlib
from decimal import Decimal

from framework import mining
from framework.keys import Key
from framework.messages import OP_TRUE_ADDRESS
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error

OUTSIDE = Key(0x0C01)  # in no wallet
MWEB_HEIGHT = 450  # past coinbase maturity and the regtest MWEB activation height
MAX_MONEY_VN = 120000000
MWEB_KEYS = ["txid", "amount", "confirmations", "spendable", "address", "label"]


def outpoint(entry):
    return {"txid": entry["txid"], "vout": entry["vout"]}


def key_of(entry):
    return (entry["txid"], entry["vout"])


class WalletUnspentTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def run_test(self):
        self.node = node = self.nodes[0]
        node.start()
        node.createwallet("a")
        node.createwallet("reuse", False, False, "", True)
        self.a, self.reuse = node.get_wallet_rpc("a"), node.get_wallet_rpc("reuse")
        a = self.a

        mining.generate(node, 3, a.getnewaddress())
        mining.generate(node, 2, self.reuse.getnewaddress())
        mining.generate(node, MWEB_HEIGHT, OP_TRUE_ADDRESS)
        self.stealth = a.getnewaddress("mweb label", "mweb")
        self.pegin = a.sendtoaddress(self.stealth, 5)
        mining.generate(node, 1, OP_TRUE_ADDRESS)
        self.paid = a.sendtoaddress(a.getnewaddress("paid", "bech32"), 3)
        mining.generate(node, 1, OP_TRUE_ADDRESS)
        self.pending = a.sendtoaddress(a.getnewaddress(), 2)
        assert self.pending in node.getrawmempool()
        self.spent = node.getrawtransaction(self.pending, True)["vin"][0]

        self.check_depths()
        self.check_address_filter()
        self.check_query_options()
        self.check_mweb_entry()
        self.check_reused()
        self.check_lock_checks()
        self.check_all_locked()
        self.check_abandon_refused()
        self.check_script_outputs()
        self.check_locks_end_with_node()
        self.check_abandon_unbroadcast()

    def check_depths(self):
        a = self.a
        rows = [
            # (minconf, maxconf, txids that must be listed, txids that must not)
            (None, None, {self.paid}, {self.pending}),
            (0, 9999999, {self.paid, self.pending}, set()),
            (0, 0, {self.pending}, {self.paid}),
            (1, 1, {self.paid}, {self.pending}),
            (2, 9999999, set(), {self.paid, self.pending}),
            (2, 1, set(), None),  # contradictory bounds: nothing, and no error
        ]
        for minconf, maxconf, listed, absent in rows:
            args = [] if minconf is None else [minconf, maxconf]
            low, high = (1, 9999999) if minconf is None else (minconf, maxconf)
            result = a.listunspent(*args)
            assert all(low <= e["confirmations"] <= high for e in result), (args, result)
            txids = {e["txid"] for e in result}
            assert listed <= txids, (args, txids)
            if absent is None:
                assert_equal(result, [])
            else:
                assert not (absent & txids), (args, txids)

    def check_address_filter(self):
        a = self.a
        every = a.listunspent(0)
        # A segwit address: its upper-case spelling is the same address.
        address = [e["address"] for e in every if "vout" in e and e["address"] == e["address"].lower()][0]
        assert_equal(a.listunspent(0, 9999999, [address]), [e for e in every if e.get("address") == address])
        assert_equal(len(a.listunspent(0, 9999999, [])), len(a.listunspent(0)))
        errors = [
            # (params, code, message)
            (["1"], -3, "Expected type number, got string"),
            ([0, "9"], -3, "Expected type number, got string"),
            ([0, 9, address], -3, "Expected type array, got string"),
            ([0, 9, [], 1], -3, "Expected type bool, got number"),
            ([0, 9, ["nonsense"]], -5, "Invalid Vorn address: nonsense"),
            # The upper-case spelling decodes to the same destination.
            ([0, 9, [address, address.upper()]], -8, "Invalid parameter, duplicated address: " + address.upper()),
            ([0, 9, [self.stealth, self.stealth]], -8, "Invalid parameter, duplicated address: " + self.stealth),
            ([0, 9, [], True, {"foo": 1}], -3, "Unexpected key foo"),
            ([0, 9, [], True, {"maximumCount": "1"}], -3, "Expected type number for maximumCount, got string"),
            ([0, 9, [], True, {"minimumAmount": None}], -3, "Amount is not a number or string"),
            ([0, 9, [], True, {"maximumAmount": -1}], -3, "Amount out of range"),
            ([0, 9, [], True, {"minimumSumAmount": "1.234567891"}], -3, "Invalid amount"),
        ]
        for params, code, message in errors:
            assert_raises_rpc_error(code, message, a.listunspent, *params)

    def check_query_options(self):
        a = self.a
        every = a.listunspent(0)
        assert len(every) >= 3, every
        rows = [
            # (query_options, expected number of entries)
            ({"maximumCount": 0}, len(every)),
            ({"maximumCount": -1}, len(every)),  # compared unsigned: no limit
            ({"maximumCount": 1}, 1),
            ({"minimumSumAmount": 0}, 1),  # reached by the first coin
            ({"minimumSumAmount": MAX_MONEY_VN}, len(every)),  # the limit itself means no minimum sum
            ({"maximumCount": None, "minimumAmount": 0}, None),  # a null count fails in the integer read
        ]
        for options, count in rows:
            if count is None:
                assert_raises_rpc_error(-1, "JSON value is not an integer as expected", a.listunspent, 0, 9999999, [], True, options)
                continue
            result = a.listunspent(0, 9999999, [], True, options)
            assert_equal(len(result), count)
            assert_equal(result, every[:count])  # the same collection order, cut short
        largest = max(Decimal(str(e["amount"])) for e in every)
        assert_equal([e["amount"] for e in a.listunspent(0, 9999999, [], True, {"minimumAmount": largest})],
                     [e["amount"] for e in every if Decimal(str(e["amount"])) >= largest])
        assert_equal(a.listunspent(0, 9999999, [], True, {"minimumAmount": 1, "maximumAmount": 0.5}), [])
        # The count cuts the collection before the address filter: the first coin is not the one asked for.
        last = every[-1]["address"]
        assert every[0]["address"] != last
        assert_equal(a.listunspent(0, 9999999, [last], True, {"maximumCount": 1}), [])

    def check_mweb_entry(self):
        a = self.a
        [entry] = a.listunspent(0, 9999999, [self.stealth])
        assert_equal(list(entry), MWEB_KEYS)
        assert_equal(entry["txid"], self.pegin)
        assert_equal(entry["address"], self.stealth)
        assert_equal(entry["label"], "mweb label")
        assert_equal(entry["spendable"], True)
        assert_equal(Decimal(str(entry["amount"])), Decimal(5))
        assert entry in a.listunspent(0)
        # The peg-in's change is an MWEB coin too: no label (change has none), no transparent keys.
        mweb = [e for e in a.listunspent(0) if e["address"].startswith("tmweb")]
        assert_equal(sorted(list(e) for e in mweb), [MWEB_KEYS[:-1], MWEB_KEYS])
        assert_equal({e["txid"] for e in mweb}, {self.pegin})

    def check_script_outputs(self):
        node, a = self.node, self.a
        node.createwallet("ms")
        ms = node.get_wallet_rpc("ms")
        pubkey = ms.getaddressinfo(ms.getnewaddress("", "bech32"))["pubkey"]
        rows = []
        for address_type in ("legacy", "p2sh-segwit", "bech32"):
            made = ms.addmultisigaddress(1, [pubkey], "", address_type)
            rows.append((address_type, made["address"], made["redeemScript"]))
        funding = a.sendmany("", {address: 1 for _, address, _ in rows})
        mining.generate(node, 1, OP_TRUE_ADDRESS)
        for address_type, address, script in rows:
            [entry] = ms.listunspent(1, 9999999, [address])
            assert_equal(entry["txid"], funding)
            extra = {k: entry[k] for k in ("redeemScript", "witnessScript") if k in entry}
            if address_type == "legacy":
                assert_equal(extra, {"redeemScript": script})
            elif address_type == "bech32":
                assert_equal(extra, {"witnessScript": script})
            else:
                program = hashlib.sha256(bytes.fromhex(script)).hexdigest()
                assert_equal(extra, {"redeemScript": "0020" + program, "witnessScript": script})
            assert_equal(list(entry)[-len(extra):], list(extra))

    def check_reused(self):
        plain, reuse = self.a.listunspent(0), self.reuse.listunspent(0)
        assert plain and reuse
        assert all("reused" not in e for e in plain), plain
        assert all(e["reused"] is False for e in reuse), reuse
        keys = list(reuse[0])
        assert keys.index("desc") < keys.index("reused") < keys.index("safe"), keys

    def check_lock_checks(self):
        a, node = self.a, self.node
        coins = [e for e in a.listunspent(0) if "vout" in e]
        assert len(coins) >= 3, coins
        first, second, third = (outpoint(c) for c in coins[:3])
        assert_equal(a.listlockunspent(), [])

        assert_equal(a.lockunspent(False, [third]), True)
        assert_raises_rpc_error(-8, "Invalid parameter, output already locked", a.lockunspent, False, [first, second, third])
        assert_equal(a.listlockunspent(), [third])

        spent = self.spent
        errors = [
            # (unlock, transactions, code, message): each leaves the locked set as it was
            ("x", None, -3, "Expected type bool, got string"),
            (False, {}, -3, "Expected type array, got object"),
            (False, [{"txid": first["txid"]}], -3, "Missing vout"),
            (False, [{"txid": first["txid"], "vout": "0"}], -3, "Expected type number for vout, got string"),
            (False, [{"txid": "zz", "vout": 0}], -8, None),
            (False, [first, {"txid": first["txid"], "vout": -1}], -8, "Invalid parameter, vout cannot be negative"),
            (False, [first, {"txid": "00" * 32, "vout": 0}], -8, "Invalid parameter, unknown transaction"),
            (False, [first, {"txid": first["txid"], "vout": 99}], -8, "Invalid parameter, vout index out of bounds"),
            (False, [first, {"txid": spent["txid"], "vout": spent["vout"]}], -8, "Invalid parameter, expected unspent output"),
            (True, [third, first], -8, "Invalid parameter, expected locked output"),
        ]
        for unlock, transactions, code, message in errors:
            args = [unlock] if transactions is None else [unlock, transactions]
            assert_raises_rpc_error(code, message, a.lockunspent, *args)
            assert_equal(a.listlockunspent(), [third])

        # The same outpoint twice passes both checks and ends locked once.
        assert_equal(a.lockunspent(False, [first, first]), True)
        assert_equal(sorted(map(key_of, a.listlockunspent())), sorted(map(key_of, [first, third])))
        locked_keys = {key_of(first), key_of(third)}
        assert not any(key_of(e) in locked_keys for e in a.listunspent(0) if "vout" in e)
        assert_equal(a.lockunspent(True, [first, first]), True)
        assert_equal(a.listlockunspent(), [third])
        # Locking with nothing named changes nothing; unlocking with nothing named unlocks all.
        assert_equal(a.lockunspent(False), True)
        assert_equal(a.listlockunspent(), [third])
        assert_equal(a.lockunspent(True), True)
        assert_equal(a.listlockunspent(), [])

    def check_all_locked(self):
        reuse = self.reuse
        coins = [outpoint(e) for e in reuse.listunspent(0)]
        assert coins
        assert_equal(reuse.lockunspent(False, coins), True)
        assert_equal(reuse.listunspent(0), [])
        before = reuse.getbalances()
        assert_raises_rpc_error(-6, "Insufficient funds", reuse.sendtoaddress, OUTSIDE.address, 1)
        assert_equal(reuse.getbalances(), before)
        assert_equal(reuse.lockunspent(True), True)
        assert_equal(len(reuse.listunspent(0)), len(coins))

    def check_abandon_refused(self):
        a = self.a
        rows = [
            # (txid, code, message)
            (self.pending, -5, "Transaction not eligible for abandonment"),  # in the mempool
            (self.paid, -5, "Transaction not eligible for abandonment"),  # in a block
            ("00" * 32, -5, "Invalid or non-wallet transaction id"),
            ("zz", -8, None),
        ]
        before = a.getbalances()
        for txid, code, message in rows:
            assert_raises_rpc_error(code, message, a.abandontransaction, txid)
        assert_equal(a.getbalances(), before)
        assert self.pending in self.node.getrawmempool()

    def check_locks_end_with_node(self):
        a, node = self.a, self.node
        coin = outpoint([e for e in a.listunspent(0) if "vout" in e][0])
        a.lockunspent(False, [coin])
        assert_equal(a.listlockunspent(), [coin])
        node.stop()
        node.start(["-wallet=a", "-wallet=reuse", "-walletbroadcast=0"])
        self.a = node.get_wallet_rpc("a")
        assert_equal(self.a.listlockunspent(), [])

    def check_abandon_unbroadcast(self):
        node = self.node
        a = self.a
        mining.generate(node, 1, OP_TRUE_ADDRESS)
        assert_equal(node.getrawmempool(), [])
        balance = a.getbalance()
        coins = {key_of(e) for e in a.listunspent(0) if "vout" in e}

        # Both outputs of the parent are the wallet's; the child spends one of them.
        parent = a.sendtoaddress(a.getnewaddress(), 1)
        child = a.send([{OUTSIDE.address: 0.5}], None, None, None,
                       {"inputs": [{"txid": parent, "vout": 0}], "add_inputs": False})["txid"]
        assert_equal(node.getrawmempool(), [])
        assert a.getbalance() < balance
        assert coins - {key_of(e) for e in a.listunspent(0) if "vout" in e}

        assert_equal(a.abandontransaction(parent), None)
        assert_equal(a.getbalance(), balance)
        assert_equal({key_of(e) for e in a.listunspent(0) if "vout" in e}, coins)
        # Already abandoned, the parent and its child: accepted, nothing changes.
        assert_equal(a.abandontransaction(parent), None)
        assert_equal(a.abandontransaction(child), None)
        assert_equal(a.getbalance(), balance)
        # The released inputs pay again.
        a.sendtoaddress(OUTSIDE.address, 1)


if __name__ == "__main__":
    WalletUnspentTest().main()
