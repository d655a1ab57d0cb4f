"""Mining across the MWEB activation height as a miner must: the first MWEB block's HogEx needs an input, so a
peg-in waits in the mempool when that block is mined."""
from .util import wait_until

# The first regtest height with an extension block.
MWEB_ACTIVATION_HEIGHT = 432
# Coinbase outputs are spendable this many blocks later.
COINBASE_MATURITY = 100
# The wallet that funds the peg-in; one block below this height pays it.
PEGIN_WALLET = "activation-pegin"
PEGIN_COIN_HEIGHT = MWEB_ACTIVATION_HEIGHT - COINBASE_MATURITY - 1
PEGIN_AMOUNT = 1


def with_pegin_wallet(node, use):
    """use(wallet RPC) with the peg-in wallet loaded (created when missing); the wallet is unloaded again when it
    was not loaded before, so the node's own wallets stay as the test left them. Returns what use returns."""
    loaded = PEGIN_WALLET in node.listwallets()
    if not loaded:
        if PEGIN_WALLET in [w["name"] for w in node.listwalletdir()["wallets"]]:
            node.loadwallet(PEGIN_WALLET)
        else:
            node.createwallet(PEGIN_WALLET)
    try:
        return use(node.get_wallet_rpc(PEGIN_WALLET))
    finally:
        if not loaded:
            node.unloadwallet(PEGIN_WALLET)


def pegin_address(node):
    """A new address of the peg-in wallet, for the block that funds the peg-in."""
    return with_pegin_wallet(node, lambda w: w.getnewaddress())


def send_activation_pegin(node):
    """Has the peg-in wallet pay its own MWEB address; the transaction id."""
    txid = with_pegin_wallet(node, lambda w: w.sendtoaddress(w.getnewaddress("", "mweb"), PEGIN_AMOUNT))
    wait_until(lambda: txid in node.getrawmempool(), 30, what="activation peg-in in the mempool")
    return txid


def generate(node, count, address):
    """generatetoaddress(count, address), except that the block at PEGIN_COIN_HEIGHT pays the peg-in wallet and a
    peg-in from it is sent before the activation block is mined. Returns the new block hashes."""
    hashes = []
    while count > 0:
        tip = node.getblockcount()
        if tip + 1 == PEGIN_COIN_HEIGHT:
            hashes += node.generatetoaddress(1, pegin_address(node))
            count -= 1
            continue
        if tip + 1 == MWEB_ACTIVATION_HEIGHT:
            send_activation_pegin(node)
        step = count
        for boundary in (PEGIN_COIN_HEIGHT, MWEB_ACTIVATION_HEIGHT):
            if tip + 1 < boundary <= tip + step:
                step = boundary - tip - 1
        hashes += node.generatetoaddress(step if step > 0 else 1, address)
        count -= step if step > 0 else 1
    return hashes
