"""What a user reads from a node and its wallets, gathered so that two nodes (or a wallet and a fresh load of a copy of
its file) can be compared view by view, with the fields that legitimately differ between them left out."""
import hashlib
import json
import os

# getblockchaininfo: where the chain stands. The rest (verification progress, size on disk, warnings) follows from
# the node's history rather than from its chain.
CHAIN_FIELDS = ("blocks", "headers", "bestblockhash", "chainwork", "mediantime")
# gettxoutsetinfo: the database's size on disk depends on its history of writes and compactions, not on the coins.
UTXO_LOCAL_FIELDS = ("disk_size",)
# A pool entry: when and at which height it entered this pool (a fresh node takes each one at the tip, now), and
# whether a peer has taken it yet (a fresh node took them over RPC and has no peers; the unbroadcast marks are
# checked on their own, against what the nodes were seen to relay).
POOL_ENTRY_LOCAL_FIELDS = ("time", "height", "unbroadcast")


def canonical(value):
    return json.dumps(value, sort_keys=True, default=str)


def chain_view(node):
    info = node.getblockchaininfo()
    return {key: info.get(key) for key in CHAIN_FIELDS}


def utxo_view(node, dump_path):
    """gettxoutsetinfo without its local fields, and the hash of the dumptxoutset file (written to dump_path, which
    must not exist, and removed again)."""
    info = {k: v for k, v in node.gettxoutsetinfo().items() if k not in UTXO_LOCAL_FIELDS}
    dump = node.dumptxoutset(dump_path)
    with open(dump["path"], "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    os.remove(dump["path"])
    info["dumptxoutset"] = {"sha256": digest, "coins_written": dump["coins_written"], "base_hash": dump["base_hash"],
                            "base_height": dump["base_height"]}
    return info


def pool_view(node):
    """getrawmempool true without each entry's local fields."""
    return {txid: {k: v for k, v in entry.items() if k not in POOL_ENTRY_LOCAL_FIELDS}
            for txid, entry in node.getrawmempool(True).items()}


def wallet_view(w, since_hash=None):
    """Everything the wallet lists: balances, unspent coins, the history (listtransactions, listsinceblock from the
    start and, when given, from a block some way back), and gettransaction of every txid any of them names.

    Compared in full, times included: a fresh load reads each record's time received from the copy of the file, and
    confirmations and block times come from the same chain."""
    view = {
        "getbalances": w.getbalances(),
        "listunspent": w.listunspent(0, 9999999),
        "listtransactions": w.listtransactions("*", 100000, 0, True),
        "listsinceblock": w.listsinceblock(),
        "txcount": w.getwalletinfo()["txcount"],
    }
    if since_hash is not None:
        view["listsinceblock from %s" % since_hash] = w.listsinceblock(since_hash, 3, True, True)
    txids = {e["txid"] for e in view["listunspent"]} | {e["txid"] for e in view["listtransactions"]}
    for key, value in list(view.items()):
        if key.startswith("listsinceblock"):
            txids |= {e["txid"] for e in value["transactions"] + value.get("removed", [])}
    view["gettransaction"] = {txid: w.gettransaction(txid, True, True) for txid in sorted(txids)}
    return view


def diff_lists(what, here, fresh, most=6):
    """The entries of two listings (order ignored) that are on one side only."""
    a = sorted(canonical(x) for x in here)
    b = sorted(canonical(x) for x in fresh)
    if a == b:
        return []
    only_a = [x for x in a if x not in b]
    only_b = [x for x in b if x not in a]
    lines = ["%s: %d entries here, %d in the fresh state" % (what, len(a), len(b))]
    lines += ["  only here:  " + short(json.loads(x), 600) for x in only_a[:most]]
    lines += ["  only fresh: " + short(json.loads(x), 600) for x in only_b[:most]]
    return lines


def diff_values(what, here, fresh):
    if canonical(here) == canonical(fresh):
        return []
    return ["%s: here %s, fresh %s" % (what, canonical(here), canonical(fresh))]


def short(value, most=300):
    text = canonical(value)
    return text if len(text) <= most else text[:most] + "..."


def diff_maps(what, here, fresh):
    """Keys on one side only, then, for each key on both, the fields of its value that differ."""
    lines = []
    for key in sorted(set(here) | set(fresh)):
        if key not in fresh:
            lines.append("%s %s: here only: %s" % (what, key, short(here[key])))
        elif key not in here:
            lines.append("%s %s: fresh only: %s" % (what, key, short(fresh[key])))
        elif isinstance(here[key], dict) and isinstance(fresh[key], dict):
            for field in sorted(set(here[key]) | set(fresh[key])):
                a, b = here[key].get(field), fresh[key].get(field)
                if canonical(a) != canonical(b):
                    lines.append("%s %s %s: here %s, fresh %s" % (what, key, field, short(a), short(b)))
        else:
            lines += diff_values("%s %s" % (what, key), here[key], fresh[key])
    return lines


def diff_wallet_views(name, here, fresh):
    lines = []
    for key in sorted(set(here) | set(fresh)):
        a, b = here.get(key), fresh.get(key)
        if key == "gettransaction":
            lines += diff_maps("%s gettransaction" % name, a or {}, b or {})
        elif key.startswith("listsinceblock") and a is not None and b is not None:
            for part in sorted(set(a) | set(b)):
                if isinstance(a.get(part), list) or isinstance(b.get(part), list):
                    lines += diff_lists("%s %s %s" % (name, key, part), a.get(part) or [], b.get(part) or [])
                else:
                    lines += diff_values("%s %s %s" % (name, key, part), a.get(part), b.get(part))
        elif isinstance(a, list) and isinstance(b, list):
            lines += diff_lists("%s %s" % (name, key), a, b)
        else:
            lines += diff_values("%s %s" % (name, key), a, b)
    return lines
