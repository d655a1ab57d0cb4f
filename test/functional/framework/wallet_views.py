"""What a user sees of a wallet, and the same of a fresh load of a copy of its file on the same node."""
import json
import os


def listing(w):
    """getbalances, and listunspent and listtransactions as sorted lists of JSON texts."""
    unspent = sorted(json.dumps(u, sort_keys=True, default=str) for u in w.listunspent(0))
    history = sorted(json.dumps(t, sort_keys=True, default=str) for t in w.listtransactions("*", 100000, 0, True))
    return {"getbalances": w.getbalances(), "listunspent": unspent, "listtransactions": history}


def fresh_listing(node, w, backup_path, copy_name):
    """The listing of a copy of w's file restored on node as copy_name, unloaded again afterwards."""
    w.backupwallet(backup_path)
    node.restorewallet(copy_name, backup_path)
    node.syncwithvalidationinterfacequeue()
    fresh = listing(node.get_wallet_rpc(copy_name))
    node.unloadwallet(copy_name)
    return fresh


def assert_same_listing(what, warm, fresh):
    """Raises naming the first view that differs and the entries only one side holds."""
    for key in warm:
        if warm[key] != fresh[key]:
            only_warm = [x for x in warm[key] if x not in fresh[key]] if isinstance(warm[key], list) else warm[key]
            only_fresh = [x for x in fresh[key] if x not in warm[key]] if isinstance(fresh[key], list) else fresh[key]
            raise AssertionError("%s: %s differs from a fresh load\n  warm only: %s\n  fresh only: %s"
                                 % (what, key, only_warm, only_fresh))
