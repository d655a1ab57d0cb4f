#!/usr/bin/env python3
"""Wallet dump files over RPC: dumpwallet's file for a wallet with a fixed seed
under mock time (header, master key, key lines in birth-time and key-id order
with their roles, escaped labels, MWEB spend keys and an imported key, script
lines, closing line), its refusals (an existing file or directory, a missing
directory), mode 0600 under umask 022; dumpprivkey; importwallet of a dump into
a blank wallet (same keys, labels on the key-hash addresses, balance after the
rescan, twice in a row), its tolerant reader and its refusals. No private key,
seed or extended key reaches debug.log or an error."""
import hashlib
import hmac
import json
import os
import re
import time

from framework.authproxy import JSONRPCException
from framework.keys import COINBASE_MATURITY, REGTEST_SECRET_PREFIX, Key, hash160
from framework.messages import OP_TRUE_ADDRESS, b58check_decode, b58check_encode
from framework.test_framework import VornTestFramework
from framework.util import assert_equal, assert_raises_rpc_error

MOCKTIME = 1800000000  # 2027-01-15T08:00:00Z
MOCKTIME_TEXT = "2027-01-15T08:00:00Z"
SEED = Key(0x5EED0F1A2B3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D)
IMPORTED = Key(0x1AB0)
# Labels and the field each must become.
LABELS = [
    ("my label", "label=my%20label"),
    ("100%", "label=100%25"),
    ("\u00e9", "label=%c3%a9"),
    ("a\tb", "label=a%09b"),
    ("~\x7f", "label=~\x7f"),
]
MAINNET_SECRET_PREFIX = 151
EXISTS = " already exists. If you are sure this is what you want, move it out of the way first"

# The dump of the "src" wallet past its first line (the build's version text): every
# key is derived from SEED, every time comes from the mock clock.
GOLDEN = (
    '# * Created on 2027-01-15T08:00:00Z\n'
    '# * Best block at time of backup was 3 (8aff0fffc619cd662fd6898b208a7da876e3b33d2146cf12ad58368b67df843c),\n'
    '#   mined on 2027-01-15T08:00:01Z\n'
    '\n'
    '# extended private masterkey: tprv8ZgxMBicQKsPfKeMg4sfbnJFaUHJHaBgpdgqdi7casAUsHJyufkNf2acRVyvxxLGkHfCkAJpf8gxeJKrUbDopcBMxBa7fi32nsApkXru4E4\n'
    '\n'
    'X2i14m9cYCyup3gwGP8HcLCsXCnRTx3a3gTTbDLDg91VpLSsxKcu 2026-11-01T00:00:00Z label=imported # addr=XdLswnkSreZYbqHXoqfKG49iyi1tVM882f\n'
    "XA7UK1rEJC4mmpLaKq5RcyFw1uBLJySjNAcLFaGxSTAH5p8mEc3R 2027-01-15T08:00:00Z reserve=1 # addr=rvn1qrs0hg6cyqm8kc5zuz9sx3gk9awz5l73tnx37qv hdkeypath=m/0'/1'/1'\n"
    "X3k25kWmFLHNybJSGubqvEAazykZbaoNLuSMb7mjSwgAxi5Ey1uq 2027-01-15T08:00:00Z change=1 # addr=rvn1q93n7v302q8p973lm5ju4x9suz9gswdz5aeky42 hdkeypath=m/0'/1'/0'\n"
    "X8vaLtUsLfSiYrRRVqQYbU1viEoaqqVgYCAmVs1YEBUadyeS5gJ2 2027-01-15T08:00:00Z label=a%09b # addr=rvn1q9kc0jgwegeaupvmpaqnwy55cwvlvfaj9qdt9hd hdkeypath=m/0'/0'/3'\n"
    'X89iL3VZzQxjQvMguGSnc76qd6WBTUbnhQLt7dQV3fXhLCQbZVRw 2027-01-15T08:00:00Z label= # addr=tmweb1qq0r6nffmw7287vj8suf65zunfqjdxjs975tp02tl6k2ls6y7gpat5qs26ruafyr3af4484pwvkqxf6n7edprlkvmy2lqq0fu8ezsdtjv4cjn40mk hdkeypath=x/2\n'
    "X5zeSM8jWrDh9RukLMck9QCUfr23jyDYFsY9iDr54Ly6eu845AQJ 2027-01-15T08:00:00Z label=100%25 # addr=rvn1qv82j69d5wnvs57tahfype5rep3f6whg7vaxwec hdkeypath=m/0'/0'/1'\n"
    "X4c3x2ayS225EHWKA1JCnRwfieXBXQhRLuDK4DA5uvUCTYD1qYTJ 2027-01-15T08:00:00Z label=~\x7f # addr=rvn1qwaajqyuuxmj34hkwzsyew7sksfkrd2apptm40l hdkeypath=m/0'/0'/4'\n"
    'X4Wmao1gfUctaVW2JqVgeixnYg2quGhWbqXLzQ6xugnYAB9J8ymj 2027-01-15T08:00:00Z reserve=1 # addr=tmweb1qq2ye29zum2nhkluvrlew09vl68stlfy80nx4lau95737v22rlmmmqqnhgpv0dhs2qeslarjx8zaktg5w87th8prac0q5krkwnhgqwg0q6vx90thm hdkeypath=x/3\n'
    "X9nQizsV8hMjxiiktviTeqW8igWL1fuu8ekwoGzGQ6PE5caG3XKW 2027-01-15T08:00:00Z reserve=1 # addr=rvn1qnv5rz0p3c6ntyufs928mfyqwuwa3vl0ukxwyme hdkeypath=m/0'/0'/5'\n"
    'X55tambd8rM38zMkh6A3H7x14N2MahT5J3dfpTUU5hmWoWPFVAJd 2027-01-15T08:00:00Z change=1 # addr=tmweb1qqdqwye6e0kedpua8jhm9x640wf3jfgezmyjnefqxr48semyyp3j3jqa23hd9sjx6rr43vt37x75ltqgzgpuwqsgxm3qyussf3ycxa7g0wsc4hpeu hdkeypath=x/0\n'
    'X2uXxtAmGjZHQSKe6yEwxTiiAHwWny3T3j353zMWgdxj71s6aZc8 2027-01-15T08:00:00Z hdseed=1 # addr=rvn1qewsul0x3tkc86tzumtc8ll3cn49kdkref456qw\n'
    "X721b3kMyEwnfFzGr4TMDocFnMqU7Aymca4pm5rPwtYCyqQGUVPL 2027-01-15T08:00:00Z label=%c3%a9 # addr=rvn1q636hrlene3sk4unfkxjjhc47gk6g6s27euwuy7 hdkeypath=m/0'/0'/2'\n"
    'X6RuABdNe3VYgh6XFduogB7X5dfwxNKvrJkMWhU5rqFCerSR6epg 2027-01-15T08:00:00Z change=1 # addr=tmweb1qq2zc8hn33c83qhtprpqvl4vrn707n8zq5754xjldpwxu9erlgqc0kqu95g559c02fyuz4pe3vx0czy22wd47dl3yjtk77k5dsw5chz4595sp34sp hdkeypath=x/1\n'
    "X476UmGA3H1xxXy82eHpzpXeT79d9qLaJjqu7zVECTeJwtT4MUjs 2027-01-15T08:00:00Z label=my%20label # addr=rvn1q74ngkkld4ja48cx7ekh0zq2zqyhvhx3q28fsj8 hdkeypath=m/0'/0'/0'\n"
    '\n'
    '0014f5668b5bedacbb53e0decdaef10142012ecb9a20 0 script=1 # addr=XBSZoaxDTKukUa1YvZ4E3ZdPeYaGzhhJrn\n'
    '0014e3854febb4bd40523a7930f2b76df0dabd054048 0 script=1 # addr=XDrni6RnWYqBqmy7vyKwvdigoDT98YFuYP\n'
    '00141d21d25b0f5eb6ed043fe91532aa03f098fb11c2 0 script=1 # addr=XFRcRxphbM1QFoP9Wn17JzCfuKVyPV2eCh\n'
    '0014d47571ff33cc616af269b1a52be2be45b48d415e 0 script=1 # addr=XHgXjEMDHUmZEnW3R1bDJnXdu2Nsb2ka8D\n'
    '00145d63ecbe18bd4033f531982fc1bf5bb9be8e52d6 0 script=1 # addr=XMJmyZ1LhocUherKCPaNioFW16yTEHVJie\n'
    '0014777b20139c36e51adece1409977a16826c36aba1 0 script=1 # addr=XPie9X55svQRh4K3fRqXzR435hmA859y9S\n'
    '001498f879f44c1a71cbf797667f859054d9c2ee637b 0 script=1 # addr=XQKzKkdC9q9a1pdZJ1PF7hBNk8qJH53hQW\n'
    '00142db0f921d9467bc0b361e826e25298733ec4f645 0 script=1 # addr=XRef2EQUd8aiVJd81YrQQaPSAcMW3pZsZ7\n'
    '0014b7e4b86ec0eec1d0e3583e84358aa406ecff20c7 0 script=1 # addr=XSUVB7Jj7zRNu4NGwUcnob3EvMysXj6G5p\n'
    '001461d52d15b474d90a797dba481cd0790c53a75d1e 0 script=1 # addr=XUbhdgTB7wqw9FyzTHmdBBALFsjZ3Td4uM\n'
    '00141c1f746b0406cf6c505c116068a2c5eb854ffa2b 0 script=1 # addr=XV1fTLLeHkpf8PYgAiijYJznmNCLCvxTvQ\n'
    '00149b28313c31c6a6b271302a8fb4900ee3bb167dfc 0 script=1 # addr=XWHHUiQBU7SW1qb8LXAAKUGMoEjsfksoGi\n'
    '0014cba1cfbcd15db07d2c5cdaf07ffe389d4b66d879 0 script=1 # addr=XZyhM8YLoSQqCGoDUPe6VFUv5jG8rnrKjR\n'
    '00142c67e645ea01c25f47fba4b953161c1151073454 0 script=1 # addr=Xabn65sisHbqJLvewSxzuZJXuv5AQp54Nf\n'
    '\n'
    '# End of dump\n'
)


def wif_secret(wif):
    payload = b58check_decode(wif)
    return payload[0], payload[1:33]


def pubkey_of(wif):
    return Key(int.from_bytes(wif_secret(wif)[1], "big")).pubkey


def master_xprv(seed_secret):
    """The regtest extended private key of the BIP32 master made from a seed."""
    digest = hmac.new(b"Bitcoin seed", seed_secret, hashlib.sha512).digest()
    payload = bytes.fromhex("04358394") + b"\x00" * 9 + digest[32:] + b"\x00" + digest[:32]
    return b58check_encode(payload)


def key_lines(text):
    """The key lines of a dump: the lines between the header block and the scripts."""
    return [l for l in text.split("\n") if l and not l.startswith("#") and " script=1 " not in l]


class WalletDumpTest(VornTestFramework):
    def set_test_params(self):
        self.start_nodes_at_setup = False

    def call(self, w, method, *args):
        """A call whose error text is kept for the secret scan."""
        try:
            return getattr(w, method)(*args)
        except JSONRPCException as e:
            self.errors.append(json.dumps(e.error))
            raise

    def path(self, name):
        return os.path.join(self.tmpdir, name)

    def run_test(self):
        self.errors = []
        # The node writes relative dump paths under its working directory.
        os.chdir(self.tmpdir)
        old_umask = os.umask(0o022)
        try:
            self.node = self.add_node(["-keypool=1", "-debug=1"])
            self.node.start()
        finally:
            os.umask(old_umask)
        self.node.setmocktime(MOCKTIME)
        self.node.generatetoaddress(3, OP_TRUE_ADDRESS)

        self.make_source_wallet()
        self.golden_dump()
        self.dump_refusals()
        self.dumpprivkey()
        self.round_trip()
        self.reader_table()
        self.import_refusals()
        self.check_no_secrets()

    def make_source_wallet(self):
        n = self.node
        n.createwallet("src", False, True)
        self.src = n.get_wallet_rpc("src")
        self.src.sethdseed(True, SEED.wif)
        self.labelled = {}
        for label, _ in LABELS:
            self.labelled[label] = self.src.getnewaddress(label)
        self.stealth = self.src.getnewaddress("", "mweb")
        self.change = self.src.getrawchangeaddress()
        # A key with an earlier birth time, brought in by a one-line dump.
        with open(self.path("one.txt"), "w", encoding="utf-8") as f:
            f.write("%s 2026-11-01T00:00:00Z label=imported # addr=x\n" % IMPORTED.wif)
        assert_equal(self.src.importwallet(self.path("one.txt")), None)

    def golden_dump(self):
        reply = self.src.dumpwallet(self.path("src.txt"))
        assert_equal(reply, {"filename": self.path("src.txt")})
        assert_equal(os.stat(self.path("src.txt")).st_mode & 0o777, 0o600)
        with open(self.path("src.txt"), encoding="utf-8", newline="") as f:
            text = f.read()
        self.src_dump = text
        first, rest = text.split("\n", 1)
        assert re.fullmatch(r"# Wallet dump created by Vorn v\S+", first), first

        # Facts the file must agree with, found without it.
        tip = self.node.getbestblockhash()
        keys = key_lines(text)
        seed_line = [l for l in keys if " hdseed=1 " in l]
        assert_equal(len(seed_line), 1)
        assert_equal(wif_secret(seed_line[0].split(" ")[0])[1], SEED.secret.to_bytes(32, "big"))
        imported = [l for l in keys if l.startswith(IMPORTED.wif + " ")]
        assert_equal(imported, ["%s 2026-11-01T00:00:00Z label=imported # addr=%s" %
                                (IMPORTED.wif, self.src.getaddressesbylabel("imported").popitem()[0])])
        # Birth time first, then the key id's bytes.
        order = [(l.split(" ")[1], hash160(pubkey_of(l.split(" ")[0]))) for l in keys]
        assert_equal(order, sorted(order))
        assert keys[0].startswith(IMPORTED.wif)
        for label, field in LABELS:
            address = self.labelled[label]
            wif = self.src.dumpprivkey(address)
            info = self.src.getaddressinfo(address)
            assert_equal([l for l in keys if l.startswith(wif + " ")],
                         ["%s %s %s # addr=%s hdkeypath=%s" % (wif, MOCKTIME_TEXT, field, address, info["hdkeypath"])])
        # The MWEB key handed out with an empty label, the unlabelled MWEB keys with their stealth address.
        mweb = [l for l in keys if " hdkeypath=x/" in l]
        assert [l for l in mweb if " label= # addr=%s hdkeypath=x/" % self.stealth in l]
        for l in mweb:
            assert re.fullmatch(r"\S+ \S+ (label=|change=1|reserve=1) # addr=tmweb1\S+ hdkeypath=x/\d+", l), l
        change_info = self.src.getaddressinfo(self.change)
        assert [l for l in keys if l.endswith(" change=1 # addr=%s hdkeypath=%s" % (self.change, change_info["hdkeypath"]))]
        assert [l for l in keys if " reserve=1 # addr=rvn1" in l]

        assert_equal(rest, GOLDEN)
        assert_equal(rest.split("\n")[1:4], ["# * Best block at time of backup was 3 (%s)," % tip,
                                              "#   mined on %s" % self.block_time_text(tip), ""])
        assert_equal(rest.split("\n")[4], "# extended private masterkey: " + master_xprv(SEED.secret.to_bytes(32, "big")))
        # The scripts: the wallet's wrapped witness scripts, no metadata kept, in script-id order.
        scripts = [l for l in text.split("\n") if " script=1 " in l]
        assert len(scripts) >= len(LABELS)
        ids = []
        for l in scripts:
            hexscript, created, flag, hash_mark, addr = l.split(" ")
            assert_equal((created, flag, hash_mark), ("0", "script=1", "#"))
            assert re.fullmatch(r"0014[0-9a-f]{40}", hexscript)
            ids.append(hash160(bytes.fromhex(hexscript)))
            assert_equal(self.src.getaddressinfo(addr[len("addr="):])["isscript"], True)
        assert_equal(ids, sorted(ids))
        self.secrets = [l.split(" ")[0] for l in keys] + [master_xprv(SEED.secret.to_bytes(32, "big"))]

    def block_time_text(self, block_hash):
        return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(self.node.getblockheader(block_hash)["time"]))

    def dump_refusals(self):
        before = open(self.path("src.txt"), "rb").read()
        assert_raises_rpc_error(-8, self.path("src.txt") + EXISTS, self.call, self.src, "dumpwallet", self.path("src.txt"))
        assert_equal(open(self.path("src.txt"), "rb").read(), before)
        os.mkdir(self.path("adir"))
        assert_raises_rpc_error(-8, self.path("adir") + EXISTS, self.call, self.src, "dumpwallet", self.path("adir"))
        assert_raises_rpc_error(-8, "Cannot open wallet dump file", self.call, self.src, "dumpwallet",
                                self.path("missing/d.txt"))
        # Relative to the node's working directory, answered with the absolute path.
        assert_equal(self.src.dumpwallet("rel.txt"), {"filename": self.path("rel.txt")})
        # importwallet takes the name as given, so also relative to that directory.
        assert_equal(self.src.importwallet("rel.txt"), None)
        # No temporary file is left beside the targets.
        assert_equal(sorted(f for f in os.listdir(self.tmpdir) if f.endswith(".tmp")), [])
        assert_equal(sorted(os.listdir(self.path("adir"))), [])

    def dumpprivkey(self):
        w = self.src
        address = self.labelled["100%"]
        info = w.getaddressinfo(address)
        wif = w.dumpprivkey(address)
        assert_equal(pubkey_of(wif).hex(), info["pubkey"])
        assert_raises_rpc_error(-5, "Invalid Vorn address", self.call, w, "dumpprivkey", "not an address")
        assert_raises_rpc_error(-3, "Address does not refer to a key", self.call, w, "dumpprivkey", self.stealth)
        foreign = Key(0xF0E)
        assert_raises_rpc_error(-4, "Private key for address %s is not known" % foreign.address,
                                self.call, w, "dumpprivkey", foreign.address)

    def round_trip(self):
        n = self.node
        # Funds on a labelled address and on the imported key, mined and matured.
        n.generatetoaddress(1, self.labelled["my label"])
        n.generatetoaddress(COINBASE_MATURITY, OP_TRUE_ADDRESS)
        balance = self.src.getbalance()
        assert balance > 0
        assert_equal(self.src.dumpwallet(self.path("funded.txt"))["filename"], self.path("funded.txt"))
        funded = open(self.path("funded.txt"), encoding="utf-8").read()

        n.createwallet("dst", False, True)
        dst = n.get_wallet_rpc("dst")
        for _ in range(2):
            assert_equal(dst.importwallet(self.path("funded.txt")), None)
        assert_equal(dst.getbalance(), balance)
        dst.dumpwallet(self.path("dst.txt"))
        got = {l.split(" ")[0] for l in key_lines(open(self.path("dst.txt"), encoding="utf-8").read())}
        assert_equal(got, {l.split(" ")[0] for l in key_lines(funded)})
        # Labels land on the key-hash address of each labelled key.
        for label, _ in LABELS + [("imported", None)]:
            addresses = dst.getaddressesbylabel(label)
            assert_equal(len(addresses), 1)
            address = list(addresses)[0]
            info = dst.getaddressinfo(address)
            assert_equal((info["isscript"], info["iswitness"]), (False, False))
            src_address = self.labelled.get(label) or self.src.getaddressesbylabel(label).popitem()[0]
            assert_equal(info["pubkey"], self.src.getaddressinfo(src_address)["pubkey"])

    def last_rescan_blocks(self):
        log = open(self.node.debug_log, encoding="utf-8", errors="replace").read()
        return int(re.findall(r"RescanFromTime: Rescanning last (\d+) blocks", log)[-1])

    def reader_table(self):
        n = self.node
        height = n.getblockcount()
        keys = [Key(0x7AB0 + i) for i in range(9)]
        escapes = [Key(0x7AC0 + i) for i in range(3)]
        self.secrets += [k.wif for k in keys + escapes]
        other_net = b58check_encode(bytes([MAINNET_SECRET_PREFIX]) + keys[8].secret.to_bytes(32, "big") + b"\x01")
        script = bytes.fromhex("51") + bytes([33]) + keys[0].pubkey + bytes.fromhex("51ae")
        t = MOCKTIME_TEXT
        # (line, label it must leave on the key-hash address or None for no label)
        rows = [
            ("%s %s" % (keys[0].wif, t), ""),
            ("%s %s label=50%%" % (keys[1].wif, t), "50%"),
            ("%s %s label=%%4" % (keys[2].wif, t), "%4"),
            ("%s %s reserve=10 # label=no" % (keys[3].wif, t), ""),
            ("%s %s label=gone change=1" % (keys[4].wif, t), None),
            ("%s %s change=1 label=my%%20label" % (keys[5].wif, t), "my label"),
            ("%s %s reserve=1 hdkeypath=m/0" % (keys[6].wif, t), None),
            ("%s %s hdseed=1 label=a%%2" % (keys[7].wif, t), "a%2"),
            # A "%" without two hex digits after it stays, also before the bytes of a UTF-8 letter.
            ("%s %s label=%%\u00e9t\u00e9" % (escapes[0].wif, t), "%\u00e9t\u00e9"),
            ("%s %s label=%%zz" % (escapes[1].wif, t), "%zz"),
            ("%s %s label=%%%%41" % (escapes[2].wif, t), "%A"),
        ]
        lines = ["# comment", "", "onefield", "zz-not-hex %s" % t, "%s %s label=othernet" % (other_net, t),
                 "%s 0 script=1 # addr=x" % script.hex()] + [r[0] for r in rows]
        with open(self.path("table.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines))  # the last line has no line end
        n.createwallet("table", False, True)
        w = n.get_wallet_rpc("table")
        assert_equal(w.importwallet(self.path("table.txt")), None)
        # Every key at the mock time: the rescan starts at block 1.
        assert_equal(self.last_rescan_blocks(), height)
        for key, (_, label) in zip(keys[:8] + escapes, rows):
            pkh = [a for a, e in w.getaddressesbylabel(label).items()] if label is not None else []
            info_labels = [w.getaddressinfo(a)["pubkey"] for a in pkh]
            if label is None:
                assert key.pubkey.hex() not in self.label_pubkeys(w), key.wif
            else:
                assert key.pubkey.hex() in info_labels, (label, key.wif)
            assert_equal(w.dumpprivkey(key.address), key.wif)
        # Another network's key is no key line.
        assert_raises_rpc_error(-4, "is not known", self.call, w, "dumpprivkey", keys[8].address)
        # The hex line became a script of the wallet.
        dump = w.dumpwallet(self.path("table_out.txt"))["filename"]
        assert [l for l in open(dump, encoding="utf-8").read().split("\n") if l.startswith(script.hex() + " ")]

        # Two blanks: the birth time is 0 and the rescan goes back to the genesis block.
        with open(self.path("zero.txt"), "w", encoding="utf-8") as f:
            f.write("%s  label=z\n" % Key(0x2E20).wif)
        assert_equal(w.importwallet(self.path("zero.txt")), None)
        assert_equal(self.last_rescan_blocks(), height + 1)
        # An empty file imports nothing and still rescans from the last block's time.
        open(self.path("empty.txt"), "w").close()
        assert_equal(w.importwallet(self.path("empty.txt")), None)

    def label_pubkeys(self, w):
        out = set()
        for label in w.listlabels():
            for address in w.getaddressesbylabel(label):
                out.add(w.getaddressinfo(address).get("pubkey"))
        return out

    def import_refusals(self):
        n = self.node
        assert_raises_rpc_error(-8, "Cannot open wallet dump file", self.call, self.src, "importwallet", self.path("nope.txt"))
        n.createwallet("nokeys", True, True)
        nokeys = n.get_wallet_rpc("nokeys")
        assert_raises_rpc_error(-4, "Importing wallets is disabled when private keys are disabled",
                                self.call, nokeys, "importwallet", self.path("src.txt"))
        script = "5121" + Key(0x5C).pubkey.hex() + "51ae"
        with open(self.path("scripts.txt"), "w", encoding="utf-8") as f:
            f.write("%s 0 script=1\n" % script)
        assert_equal(nokeys.importwallet(self.path("scripts.txt")), None)
        # Locked: refused before the file is read.
        n.createwallet("locked", False, True, "pass phrase")
        locked = n.get_wallet_rpc("locked")
        for method, arg in (("importwallet", self.path("src.txt")), ("dumpwallet", self.path("locked.txt")),
                            ("dumpprivkey", self.labelled["my label"])):
            assert_raises_rpc_error(-13, "Error: Please enter the wallet passphrase with walletpassphrase first.",
                                    self.call, locked, method, arg)
        assert not os.path.exists(self.path("locked.txt"))

    def check_no_secrets(self):
        log = open(self.node.debug_log, encoding="utf-8", errors="replace").read()
        seed_hex = SEED.secret.to_bytes(32, "big").hex()
        secrets = self.secrets + [seed_hex, IMPORTED.wif]
        # Any tprv text at all would be an extended key.
        assert "tprv" not in log
        for where, text in (("debug.log", log), ("errors", "\n".join(self.errors))):
            for secret in secrets:
                assert secret[:-6] not in text, "%r found in %s" % (secret, where)


if __name__ == "__main__":
    WalletDumpTest().main()
