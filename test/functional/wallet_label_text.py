#!/usr/bin/env python3
"""Only UTF-8 text in and out of the RPC server.

A label stored with bytes that are not UTF-8 (by another program) is shown by
every call that lists it as strict UTF-8 text, each ill-formed part as U+FFFD,
and stays on file byte for byte. A request that is not UTF-8 text (the
overlong "/" C0 AF among them) is refused before a label, wallet name or path
is read from it.
"""
import json
import os

from framework.keys import Key
from framework.messages import ser_string
from framework.test_framework import VornTestFramework
from framework.util import assert_equal
from framework.walletfile import WALLET_FILE, WalletFile, read_records, record_key

RAW_LABEL = b"L\xc0\xaf|\xff|\xe2\x82"
SHOWN_LABEL = "L\ufffd\ufffd|\ufffd|\ufffd"
KEYS = {"bdb": Key(0x7E7701), "sqlite": Key(0x7E7702)}
RPC_PARSE_ERROR = -32700


class WalletLabelTextTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def call(self, proxy, method, *params):
        """A call whose answer must be strict UTF-8 JSON text (a lenient client would hide the fault)."""
        status, body = proxy.post(json.dumps({"method": method, "params": list(params), "id": 1}))
        reply = json.loads(body.decode("utf-8", errors="strict"))
        assert_equal((status, reply["error"]), (200, None))
        return reply["result"]

    def run_test(self):
        node = self.nodes[0]
        wallets = os.path.join(node.chaindir, "wallets")
        for kind, key in KEYS.items():
            f = WalletFile()
            f.add_key(key, created=1)
            f.records[record_key("name", ser_string(key.address.encode()))] = ser_string(RAW_LABEL)
            f.records[record_key("purpose", ser_string(key.address.encode()))] = ser_string(b"receive")
            getattr(f, "write_" + kind)(os.path.join(wallets, kind))
        node.start(["-wallet=bdb", "-wallet=sqlite"])

        for kind, key in KEYS.items():
            w = node.get_wallet_rpc(kind)
            assert_equal(self.call(w, "listlabels"), [SHOWN_LABEL])
            assert_equal(self.call(w, "getaddressinfo", key.address)["labels"], [SHOWN_LABEL])
            received = self.call(w, "listreceivedbyaddress", 0, True)
            assert_equal([(r["address"], r["label"]) for r in received], [(key.address, SHOWN_LABEL)])
            assert_equal([r["label"] for r in self.call(w, "listreceivedbylabel", 0, True)], [SHOWN_LABEL])

            # Requests that are not UTF-8 text: refused, nothing they name is read or written.
            refused = [
                (w, b'{"method":"setlabel","params":["%s","L\xc0\xaf"],"id":1}' % key.address.encode()),
                (w, b'{"method":"setlabel","params":["%s","\xed\xa0\x80"],"id":1}' % key.address.encode()),
                (node.rpc, b'{"method":"createwallet","params":["w\xc0\xaf"],"id":1}'),
                (node.rpc, b'{"method":"loadwallet","params":["\xc0\xaf\xc0\xaf"],"id":1}'),
                (node.proxy(w._user, w._password, path="/wallet/%C0%AF"), b'{"method":"getwalletinfo","id":1}'),
            ]
            for proxy, body in refused:
                status, answer = proxy.post(body)
                assert_equal(status, 500)
                assert_equal(json.loads(answer.decode("utf-8"))["error"]["code"], RPC_PARSE_ERROR)
            assert_equal(self.call(w, "listlabels"), [SHOWN_LABEL])
        assert_equal(sorted(os.listdir(wallets)), ["bdb", "sqlite"])

        node.stop()
        for kind, key in KEYS.items():
            records = read_records(os.path.join(wallets, kind, WALLET_FILE))
            assert_equal(records[record_key("name", ser_string(key.address.encode()))], ser_string(RAW_LABEL))


if __name__ == "__main__":
    WalletLabelTextTest().main()
