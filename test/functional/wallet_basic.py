#!/usr/bin/env python3
"""Which wallet a request addresses over real HTTP (the wallet that owns the new address it asks for): the root URI with none, one or several
wallets loaded, "/wallet/<name>" with percent-encoded names, a literal "+", the empty name,
a wallet that is on disk but not loaded, and node commands on a wallet URI."""
import os

from framework.authproxy import JSONRPCException
from framework.test_framework import VornTestFramework
from framework.util import assert_equal
from wallet_startup import write_empty_wallet

WALLET_NOT_FOUND = -18
WALLET_NOT_SPECIFIED = -19
NO_WALLET = ("No wallet is loaded. Load a wallet using loadwallet or create a new one with createwallet. "
             "(Note: A default wallet is no longer automatically created)")
NOT_LOADED = "Requested wallet does not exist or is not loaded"
NOT_SPECIFIED = "Wallet file not specified (must request wallet RPC through /wallet/<filename> uri-path)."


def rpc_error(call):
    try:
        call()
    except JSONRPCException as e:
        return e.error["code"], e.error["message"]
    raise AssertionError("no RPC error")


class WalletBasicTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def at(self, path):
        """A client on path with the node's cookie credentials."""
        with open(self.node.cookie_path) as f:
            user, password = f.read().strip().split(":", 1)
        return self.node.proxy(user, password, path=path)

    def reached(self, client, loaded):
        """The one loaded wallet that owns a new address asked of client."""
        address = client.getnewaddress()
        owners = [name for name in loaded if self.node.get_wallet_rpc(name).getaddressinfo(address)["ismine"]]
        assert_equal(len(owners), 1)
        return owners[0]

    def run_test(self):
        self.node = self.nodes[0]
        wallets = os.path.join(self.node.chaindir, "wallets")
        for name in ("w1", "a b", "a+b", "spare"):
            write_empty_wallet(os.path.join(wallets, name))

        # Nothing loaded: the root and every wallet URI are refused.
        self.node.start()
        assert_equal(rpc_error(self.node.getnewaddress), (WALLET_NOT_FOUND, NO_WALLET))
        assert_equal(rpc_error(self.node.get_wallet_rpc("w1").getnewaddress), (WALLET_NOT_FOUND, NOT_LOADED))
        assert_equal(rpc_error(self.at("/wallet/").getnewaddress), (WALLET_NOT_FOUND, NOT_LOADED))
        self.node.stop()
        write_empty_wallet(wallets)  # the wallet with the empty name

        # One wallet: the root reaches it; a name that is not loaded does not, even though the only one is.
        self.node.start(["-wallet=w1"])
        assert_equal(self.reached(self.node, ["w1"]), "w1")
        assert_equal(self.reached(self.node.get_wallet_rpc("w1"), ["w1"]), "w1")
        assert_equal(rpc_error(self.node.get_wallet_rpc("spare").getnewaddress), (WALLET_NOT_FOUND, NOT_LOADED))
        self.node.stop()

        # Several wallets: the root must name one.
        self.node.start(["-wallet=w1", "-wallet=a b", "-wallet=a+b", "-wallet="])
        loaded = ["w1", "a b", "a+b", ""]
        assert_equal(rpc_error(self.node.getnewaddress), (WALLET_NOT_SPECIFIED, NOT_SPECIFIED))
        cases = [
            # path, wallet reached
            ("/wallet/w1", "w1"),
            ("/wallet/a%20b", "a b"),
            ("/wallet/a+b", "a+b"),  # "+" is no space
            ("/wallet/a%2Bb", "a+b"),
            ("/wallet/%77%31", "w1"),
            ("/wallet/", ""),
        ]
        for path, name in cases:
            assert_equal((path, self.reached(self.at(path), loaded)), (path, name))
        for name in ("a b", "a+b", ""):
            assert_equal(self.reached(self.node.get_wallet_rpc(name), loaded), name)
        for path in ("/wallet/spare", "/wallet/a%2520b", "/wallet/W1", "/wallet/w1/"):
            assert_equal((path, rpc_error(self.at(path).getnewaddress)), (path, (WALLET_NOT_FOUND, NOT_LOADED)))
        # Node commands answer on a wallet URI too, whichever wallet it names.
        assert_equal(self.at("/wallet/spare").getblockcount(), 0)
        self.node.stop()


if __name__ == "__main__":
    WalletBasicTest().main()
