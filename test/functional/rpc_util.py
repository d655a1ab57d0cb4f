#!/usr/bin/env python3
"""Address, multisig, descriptor and message-signing commands against a regtest node."""
from framework.messages import OP_TRUE_ADDRESS, TEST_TPUB, b58check_encode, encode_segwit_address
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error

# The compressed public keys of the secrets 1, 2 and 3 (G, 2G, 3G).
G1 = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
G2 = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5"
G3 = "02f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9"
# The regtest private key of the secret 1, compressed form.
WIF1 = b58check_encode(bytes([203]) + (1).to_bytes(32, "big") + b"\x01")


class RpcUtilTest(VornTestFramework):
    def with_checksum(self, node, desc):
        return desc + "#" + node.getdescriptorinfo(desc)["checksum"]

    def run_test(self):
        node = self.nodes[0]

        # validateaddress
        info = node.validateaddress(OP_TRUE_ADDRESS)
        assert_equal(list(info.keys()), ["isvalid", "address", "scriptPubKey", "isscript", "iswitness",
                                         "witness_version", "witness_program", "ismweb"])
        assert_equal((info["isvalid"], info["isscript"], info["iswitness"], info["ismweb"]), (True, True, True, False))
        assert_equal(node.validateaddress(""), {"isvalid": False})
        assert_equal(node.validateaddress("notanaddress"), {"isvalid": False})
        # An MWEB stealth address: scan and spend keys, no output script.
        stealth = encode_segwit_address("tmweb", 0, bytes.fromhex(G1 + G2))
        assert_equal(node.validateaddress(stealth), {"isvalid": True, "address": stealth, "scriptPubKey": "",
                                                     "isscript": False, "iswitness": False, "ismweb": True})
        assert_raises_rpc_error(-3, "Address does not refer to key", node.verifymessage, stealth, "AAAA", "m")

        # createmultisig: the three address forms and their descriptors
        legacy = node.createmultisig(2, [G1, G2])
        assert_equal(list(legacy.keys()), ["address", "redeemScript", "descriptor"])
        assert legacy["descriptor"].startswith("sh(multi(2,"), legacy
        assert node.createmultisig(2, [G1, G2], "bech32")["descriptor"].startswith("wsh(multi(2,")
        assert node.createmultisig(2, [G1, G2], "p2sh-segwit")["descriptor"].startswith("sh(wsh(multi(2,")
        assert_equal(node.validateaddress(node.createmultisig(2, [G1, G2], "bech32")["address"])["iswitness"], True)
        assert_raises_rpc_error(-5, "MWEB address type not supported for multi-sig", node.createmultisig, 0, [], "mweb")
        assert_raises_rpc_error(-8, "a multisignature address must require at least one key to redeem",
                                node.createmultisig, 0, [G1])
        assert_raises_rpc_error(-5, "Invalid public key: 00\n.", node.createmultisig, 1, ["00"])
        assert_raises_rpc_error(-5, "Unknown address type 'p2pk'", node.createmultisig, 1, [G1], "p2pk")

        # deriveaddresses and getdescriptorinfo
        ranged = self.with_checksum(node, "wpkh(%s/0/*)" % TEST_TPUB)
        addresses = node.deriveaddresses(ranged, [0, 2])
        assert_equal(len(addresses), 3)
        assert_equal(node.deriveaddresses(ranged, [1, 1]), addresses[1:2])
        assert_equal(node.deriveaddresses(ranged, 2), addresses)
        assert_raises_rpc_error(-5, "Missing checksum", node.deriveaddresses, "wpkh(%s/0/*)" % TEST_TPUB, 2)
        assert_raises_rpc_error(-8, "Range must be specified for a ranged descriptor", node.deriveaddresses, ranged)
        assert_raises_rpc_error(-8, "Range is too large", node.deriveaddresses, ranged, [0, 1000000])
        fixed = self.with_checksum(node, "pkh(%s)" % G1)
        assert_raises_rpc_error(-8, "Range should not be specified for an un-ranged descriptor", node.deriveaddresses, fixed, 1)
        key_address = node.deriveaddresses(fixed)[0]
        private = node.getdescriptorinfo("pkh(%s)" % WIF1)
        assert_equal(private["descriptor"], fixed)
        assert_equal((private["isrange"], private["issolvable"], private["hasprivatekeys"]), (False, True, True))

        # Message signing with the key of the secret 1 and its key-hash address.
        signature = node.signmessagewithprivkey(WIF1, "a message")
        assert_equal(len(signature), 88)
        assert_equal(node.verifymessage(key_address, signature, "a message"), True)
        assert_equal(node.verifymessage(key_address, signature, "another message"), False)
        other = node.deriveaddresses(self.with_checksum(node, "pkh(%s)" % G3))[0]
        assert_equal(node.verifymessage(other, signature, "a message"), False)
        assert_raises_rpc_error(-3, "Address does not refer to key", node.verifymessage, OP_TRUE_ADDRESS, signature, "a message")
        assert_raises_rpc_error(-3, "Invalid address", node.verifymessage, "notanaddress", signature, "a message")
        assert_raises_rpc_error(-5, "Malformed base64 encoding", node.verifymessage, key_address, "not*base64", "a message")
        assert_raises_rpc_error(-5, "Invalid private key", node.signmessagewithprivkey, "notakey", "a message")


if __name__ == "__main__":
    RpcUtilTest().main()
