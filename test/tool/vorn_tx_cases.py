"""The vorn-tx tool cases: arguments, standard input, files and the expected
standard output, standard error and exit code.

Expected transactions are serialized here independently of the program
(hashlib, python3-cryptography, Base58Check and bech32 written out below).
"""
import hashlib
import json
import struct

from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives import serialization

def sha256(b):
    return hashlib.sha256(b).digest()


def dsha(b):
    return sha256(sha256(b))


def h160(b):
    return hashlib.new('ripemd160', sha256(b)).digest()


B58 = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'


def b58check(payload):
    data = payload + dsha(payload)[:4]
    n = int.from_bytes(data, 'big')
    text = ''
    while n:
        n, r = divmod(n, 58)
        text = B58[r] + text
    return '1' * (len(data) - len(data.lstrip(b'\0'))) + text


BECH32_CHARSET = 'qpzry9x8gf2tvdw0s3jn54khce6mua7l'
BECH32M_CONST = 0x2bc830a3


def bech32_polymod(values):
    gen = [0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3]
    chk = 1
    for v in values:
        top = chk >> 25
        chk = (chk & 0x1ffffff) << 5 ^ v
        for i in range(5):
            chk ^= gen[i] if (top >> i) & 1 else 0
    return chk


def bech32_encode(hrp, data, const=1):
    expanded = [ord(x) >> 5 for x in hrp] + [0] + [ord(x) & 31 for x in hrp]
    pm = bech32_polymod(expanded + data + [0] * 6) ^ const
    checksum = [(pm >> 5 * (5 - i)) & 31 for i in range(6)]
    return hrp + '1' + ''.join(BECH32_CHARSET[d] for d in data + checksum)


def to_5bit(data):
    acc, bits, out = 0, 0, []
    for value in data:
        acc = (acc << 8) | value
        bits += 8
        while bits >= 5:
            bits -= 5
            out.append((acc >> bits) & 31)
    if bits:
        out.append((acc << (5 - bits)) & 31)
    return out


def segwit_addr(hrp, version, program):
    return bech32_encode(hrp, [version] + to_5bit(program), 1 if version == 0 else BECH32M_CONST)


def pub(k, compressed=True):
    """The public key k*G."""
    key = ec.derive_private_key(k, ec.SECP256K1())
    fmt = serialization.PublicFormat.CompressedPoint if compressed else serialization.PublicFormat.UncompressedPoint
    return key.public_key().public_bytes(serialization.Encoding.X962, fmt)


def wif(k, prefix=151):
    """Secret-key text of the compressed key k."""
    return b58check(bytes([prefix]) + k.to_bytes(32, 'big') + b'\x01')


def compact_size(n):
    if n < 0xfd:
        return bytes([n])
    if n <= 0xffff:
        return b'\xfd' + struct.pack('<H', n)
    return b'\xfe' + struct.pack('<I', n)


def push(d):
    n = len(d)
    if n < 0x4c:
        return bytes([n]) + d
    if n <= 0xff:
        return b'\x4c' + bytes([n]) + d
    if n <= 0xffff:
        return b'\x4d' + struct.pack('<H', n) + d
    return b'\x4e' + struct.pack('<I', n) + d


def tx(vin=(), vout=(), version=2, locktime=0, witnesses=None):
    """vin: (txid as displayed, vout, scriptSig, sequence); vout: (value, script); witnesses: one stack per input."""
    body = compact_size(len(vin))
    for (prev_txid, n, script_sig, seq) in vin:
        body += bytes.fromhex(prev_txid)[::-1] + struct.pack('<I', n) + compact_size(len(script_sig)) + script_sig
        body += struct.pack('<I', seq)
    body += compact_size(len(vout))
    for (value, script) in vout:
        body += struct.pack('<q', value) + compact_size(len(script)) + script
    if witnesses:
        body = b'\x00\x01' + body
        for stack in witnesses:
            body += compact_size(len(stack)) + b''.join(compact_size(len(item)) + item for item in stack)
    return struct.pack('<i', version) + body + struct.pack('<I', locktime)


def txid(raw):
    return dsha(raw)[::-1].hex()


def build_cases():
    cases = []
    def case(name, args, stdout='', stderr='', rc=0, **kw):
        c = {'name': name, 'args': args}
        if stdout is not None: c['stdout'] = stdout
        c['stderr'] = stderr
        c['rc'] = rc
        c.update(kw)
        cases.append(c)
    def ok(name, args, raw, **kw): case(name, args, raw.hex() + '\n', **kw)
    def err(name, args, msg, **kw): case(name, args, '', 'error: ' + msg + '\n', 1, **kw)

    BLANK = tx()
    TA = 'aa' * 32
    TB = 'bb' * 32
    G, G2, GU = pub(1), pub(2), pub(1, False)
    P2PKH_G = b'\x76\xa9\x14' + h160(G) + b'\x88\xac'

    # --- program -------------------------------------------------------------
    case('no arguments: help and too few parameters', [], '@help', 'Error: too few parameters\n', 1)
    for opt in ['-?', '-h', '-help', '--help']:
        case('help ' + opt, [opt], '@help', '', 0)
    case('-? with a transaction still prints help', ['-?', BLANK.hex()], '@help', '', 0)
    for opt in ['-version', '-help-debug', '-delin=0']:
        case('unregistered option ' + opt, [opt], '', 'Error parsing command line arguments: Invalid parameter %s\n' % opt, 1)
    case('chain conflict', ['-testnet', '-regtest', '-create'], '',
         'Error: Invalid combination of -regtest, -signet, -testnet and -chain. Can use at most one.\n', 1)
    case('unknown chain', ['-chain=foo', '-create'], '', 'Error: CreateBaseChainParams: Unknown chain foo.\n', 1)
    ok('-create prints the blank transaction', ['-create'], BLANK)
    ok('-create=1 is -create', ['-create=1'], BLANK)
    err('-create=0 needs a transaction', ['-create=0'], 'too few parameters')
    err('-json alone has no transaction', ['-json'], 'too few parameters')
    err('an option after the transaction is a command', [BLANK.hex(), '-json'], 'unknown command')
    err('with -create a lone dash is a command', ['-create', '-'], 'unknown command')
    ok('a transaction without commands is re-encoded', [BLANK.hex()], BLANK)
    WTX = tx([(TA, 1, b'', 0xfffffffe)], [(5, b'\x51')], witnesses=[[b'\x01\x02', b'']])
    ok('a witness transaction is re-encoded with its witness', [WTX.hex()], WTX)
    ok('upper-case hex is accepted', [BLANK.hex().upper()], BLANK)
    err('not hex', ['zz'], 'invalid transaction encoding')
    err('odd-length hex', [BLANK.hex() + '0'], 'invalid transaction encoding')
    err('hex that does not decode', ['0200'], 'invalid transaction encoding')
    ok('transaction from stdin with LF', ['-'], BLANK, stdin=BLANK.hex() + '\n')
    ok('transaction from stdin with CRLF', ['-'], BLANK, stdin=BLANK.hex() + '\r\n')
    ok('stdin and a command', ['-', 'nversion=1'], tx(version=1), stdin=BLANK.hex() + ' \t\n')
    err('leading blank on stdin', ['-'], 'invalid transaction encoding', stdin=' ' + BLANK.hex() + '\n')
    err('empty stdin', ['-'], 'invalid transaction encoding', stdin='')
    case('-txid prints the transaction id', ['-txid', '-create'], txid(BLANK) + '\n')
    JSON_BLANK = '\n'.join([
        '{',
        '    "txid": "%s",' % txid(BLANK),
        '    "hash": "%s",' % txid(BLANK),
        '    "version": 2,',
        '    "size": 10,',
        '    "vsize": 10,',
        '    "weight": 40,',
        '    "locktime": 0,',
        '    "vin": [',
        '    ],',
        '    "vout": [',
        '    ],',
        '    "hex": "02000000000000000000"',
        '}',
        ''])
    case('-json takes precedence over -txid', ['-txid', '-json', '-create'], JSON_BLANK)
    err('nothing printed after a failing command', ['-create', 'nversion=1', 'outdata=00', 'nversion=3'],
        "Invalid TX version requested: '3'")
    err('commands are case-sensitive', ['-create', 'NVERSION=1'], 'unknown command')
    err('unknown command', ['-create', 'foo'], 'unknown command')

    # --- nversion / locktime --------------------------------------------------
    for v in ['0', '3', '-1', '', ' 1', '1.0', '+']:
        err('nversion %r' % v, ['-create', 'nversion=' + v], "Invalid TX version requested: '%s'" % v)
    ok('nversion 1', ['-create', 'nversion=1'], tx(version=1))
    ok('nversion 2', ['-create', 'nversion=2'], tx(version=2))
    ok('nversion +1', ['-create', 'nversion=+1'], tx(version=1))
    ok('locktime 4294967295', ['-create', 'locktime=4294967295'], tx(locktime=4294967295))
    ok('locktime 0', ['-create', 'locktime=0'], tx(locktime=0))
    for v in ['4294967296', '-1', 'x', '']:
        err('locktime %r' % v, ['-create', 'locktime=' + v], "Invalid TX locktime requested: '%s'" % v)

    # --- in -------------------------------------------------------------------
    ok('input with vout 111111', ['-create', 'in=%s:111111' % TA], tx([(TA, 111111, b'', 0xffffffff)]))
    for v in ['111112', '-1', '', 'x']:
        err('input vout %r' % v, ['-create', 'in=%s:%s' % (TA, v)], "invalid TX input vout '%s'" % v)
    for seq, val in [('-1', 0xffffffff), ('12abc', 12), (' 7', 7), ('+5', 5), ('4294967296', 0), ('4294967301', 5), ('0', 0)]:
        ok('input sequence %r' % seq, ['-create', 'in=%s:0:%s' % (TA, seq)], tx([(TA, 0, b'', val)]))
    for seq in ['abc', '', '18446744073709551616']:
        err('input sequence %r' % seq, ['-create', 'in=%s:0:%s' % (TA, seq)], 'stoul')
    ok('parts after the sequence are ignored', ['-create', 'in=%s:0:1:junk:' % TA], tx([(TA, 0, b'', 1)]))
    ok('txid reads last byte first', ['-create', 'in=%s:3' % ('00' * 31 + '01')], tx([('00' * 31 + '01', 3, b'', 0xffffffff)]))
    for t in ['a' * 63, 'a' * 65, 'g' * 64, '']:
        err('input txid of %d characters %r' % (len(t), t[:2]), ['-create', 'in=%s:0' % t], 'invalid TX input txid')
    err('input without separator', ['-create', 'in=' + TA], 'TX input missing separator')
    err('input with empty value', ['-create', 'in'], 'TX input missing separator')

    # --- replaceable / delin / delout ------------------------------------------
    three = ['in=%s:0' % TA, 'in=%s:1:4294967294' % TA, 'in=%s:2:10' % TA]
    ok('replaceable marks every input', ['-create'] + three + ['replaceable'],
       tx([(TA, 0, b'', 0xfffffffd), (TA, 1, b'', 0xfffffffd), (TA, 2, b'', 10)]))
    ok('replaceable= marks every input', ['-create'] + three + ['replaceable='],
       tx([(TA, 0, b'', 0xfffffffd), (TA, 1, b'', 0xfffffffd), (TA, 2, b'', 10)]))
    ok('replaceable=1 marks one input', ['-create'] + three + ['replaceable=1'],
       tx([(TA, 0, b'', 0xffffffff), (TA, 1, b'', 0xfffffffd), (TA, 2, b'', 10)]))
    ok('replaceable without inputs', ['-create', 'replaceable'], BLANK)
    err('replaceable=0 without inputs', ['-create', 'replaceable=0'], "Invalid TX input index '0'")
    err('replaceable=3 of three', ['-create'] + three + ['replaceable=3'], "Invalid TX input index '3'")
    ok('delin removes and shifts', ['-create'] + three + ['delin=0'], tx([(TA, 1, b'', 0xfffffffe), (TA, 2, b'', 10)]))
    err('delin past the end', ['-create', 'in=%s:0' % TA, 'delin=1'], "Invalid TX input index '1'")
    err('delin -1', ['-create', 'in=%s:0' % TA, 'delin=-1'], "Invalid TX input index '-1'")
    ok('delout removes the first output', ['-create', 'outdata=1:00', 'outdata=2:01', 'delout=0'],
       tx([], [(2 * 10**8, bytes.fromhex('6a0101'))]))
    err('delout past the end', ['-create', 'outdata=00', 'delout=1'], "Invalid TX output index '1'")
    err('delout on no outputs', ['-create', 'delout=0'], "Invalid TX output index '0'")

    # --- values and outdata ----------------------------------------------------
    def data_out(v, d=b'\x00'): return tx([], [(v, b'\x6a' + push(d))])
    for text, v in [('.5', 50000000), (' 1.5 ', 150000000), ('0', 0), ('0.00000001', 1),
                    ('9999999999.99999999', 999999999999999999), ('1.', 100000000), ('\t2\n', 200000000)]:
        ok('value %r' % text, ['-create', 'outdata=%s:00' % text], data_out(v))
    for text in ['0.000000001', '-1', '+1', '1e8', '10000000000', 'abc', '1 000', ' ', '1.2.3']:
        err('value %r' % text, ['-create', 'outdata=%s:00' % text], 'invalid TX output value')
    ok('outdata 00', ['-create', 'outdata=00'], data_out(0))
    ok('outdata 75 bytes', ['-create', 'outdata=' + 'ab' * 75], data_out(0, b'\xab' * 75))
    ok('outdata 76 bytes uses PUSHDATA1', ['-create', 'outdata=' + 'ab' * 76], data_out(0, b'\xab' * 76))
    ok('outdata 256 bytes uses PUSHDATA2', ['-create', 'outdata=' + 'ab' * 256], data_out(0, b'\xab' * 256))
    for v in ['', '12:', '0', 'zz', '1:0g']:
        err('outdata %r' % v, ['-create', 'outdata=' + v], 'invalid TX output data')
    err('outdata :00', ['-create', 'outdata=:00'], 'TX output value not specified')

    # --- outaddr ---------------------------------------------------------------
    H = bytes(range(20)); H32 = bytes(range(32))
    main_p2pkh = b58check(bytes([24]) + H)
    main_p2sh = b58check(bytes([5]) + H)
    main_p2sh2 = b58check(bytes([23]) + H)
    main_wpkh = segwit_addr('vn', 0, H)
    main_wsh = segwit_addr('vn', 0, H32)
    main_tr = segwit_addr('vn', 1, H32)
    test_p2pkh = b58check(bytes([76]) + H)
    test_wpkh = segwit_addr('tvn', 0, H)
    stealth = bech32_encode('vnmweb', [0] + to_5bit(G + G2))
    ok('outaddr key hash', ['-create', 'outaddr=1:' + main_p2pkh], tx([], [(10**8, b'\x76\xa9\x14' + H + b'\x88\xac')]))
    ok('outaddr script hash', ['-create', 'outaddr=1:' + main_p2sh], tx([], [(10**8, b'\xa9\x14' + H + b'\x87')]))
    ok('outaddr second script hash prefix', ['-create', 'outaddr=1:' + main_p2sh2], tx([], [(10**8, b'\xa9\x14' + H + b'\x87')]))
    ok('outaddr witness key hash', ['-create', 'outaddr=0.1:' + main_wpkh], tx([], [(10**7, b'\x00\x14' + H)]))
    ok('outaddr witness script hash', ['-create', 'outaddr=0:' + main_wsh], tx([], [(0, b'\x00\x20' + H32)]))
    ok('outaddr witness version 1', ['-create', 'outaddr=0:' + main_tr], tx([], [(0, b'\x51\x20' + H32)]))
    ok('outaddr with the test chain', ['-testnet', '-create', 'outaddr=1:' + test_wpkh], tx([], [(10**8, b'\x00\x14' + H)]))
    for a in [test_p2pkh, test_wpkh, 'x', '']:
        err('outaddr %r on the main chain' % a[:8], ['-create', 'outaddr=1:' + a], 'invalid TX output address')
    err('outaddr to a stealth address is refused', ['-create', 'outaddr=1:' + stealth], 'invalid TX output address')
    err('outaddr without address', ['-create', 'outaddr=1'], 'TX output missing or too many separators')
    err('outaddr with a trailing colon', ['-create', 'outaddr=1:%s:' % main_p2pkh], 'TX output missing or too many separators')
    err('outaddr value checked before address', ['-create', 'outaddr=x:bad'], 'invalid TX output value')

    # --- outpubkey -------------------------------------------------------------
    p2pk = push(G) + b'\xac'
    ok('outpubkey compressed', ['-create', 'outpubkey=1:' + G.hex()], tx([], [(10**8, p2pk)]))
    ok('outpubkey uncompressed', ['-create', 'outpubkey=1:' + GU.hex()], tx([], [(10**8, push(GU) + b'\xac')]))
    ok('outpubkey W', ['-create', 'outpubkey=1:%s:W' % G.hex()], tx([], [(10**8, b'\x00\x14' + h160(G))]))
    wpkh = b'\x00\x14' + h160(G)
    ok('outpubkey WS wraps the witness script', ['-create', 'outpubkey=1:%s:WS' % G.hex()],
       tx([], [(10**8, b'\xa9\x14' + h160(wpkh) + b'\x87')]))
    ok('outpubkey flags anywhere, others ignored', ['-create', 'outpubkey=1:%s:xSyW' % G.hex()],
       tx([], [(10**8, b'\xa9\x14' + h160(wpkh) + b'\x87')]))
    ok('outpubkey S', ['-create', 'outpubkey=1:%s:S' % G.hex()], tx([], [(10**8, b'\xa9\x14' + h160(p2pk) + b'\x87')]))
    ok('outpubkey S with an uncompressed key', ['-create', 'outpubkey=1:%s:S' % GU.hex()],
       tx([], [(10**8, b'\xa9\x14' + h160(push(GU) + b'\xac') + b'\x87')]))
    ok('outpubkey lower-case w is no flag', ['-create', 'outpubkey=1:%s:w' % G.hex()], tx([], [(10**8, p2pk)]))
    err('outpubkey uncompressed WS', ['-create', 'outpubkey=1:%s:WS' % GU.hex()], 'Uncompressed pubkeys are not useable for SegWit outputs')
    bad_x = '02' + 'ff' * 32
    for k in ['02ff', bad_x, G.hex()[:-2], '', 'zz', '05' + G.hex()[2:]]:
        err('outpubkey bad key %r' % k[:6], ['-create', 'outpubkey=1:' + k], 'invalid TX output pubkey')
    err('outpubkey too many parts', ['-create', 'outpubkey=1:%s:W:' % G.hex()], 'TX output missing or too many separators')
    err('outpubkey one part', ['-create', 'outpubkey=1'], 'TX output missing or too many separators')
    ok('two curve commands in one run', ['-create', 'outpubkey=1:' + G.hex(), 'outpubkey=2:' + G2.hex()],
       tx([], [(10**8, p2pk), (2 * 10**8, push(G2) + b'\xac')]))

    # --- outmultisig -----------------------------------------------------------
    keys = [pub(k) for k in range(1, 18)]
    def ms(m, ks): return bytes([0x50 + m]) + b''.join(push(k) for k in ks) + bytes([0x50 + len(ks), 0xae])
    def msarg(m, n, ks, flags=None):
        parts = ['1', str(m), str(n)] + [k.hex() for k in ks] + ([flags] if flags is not None else [])
        return 'outmultisig=' + ':'.join(parts)
    ok('multisig 2 of 3', ['-create', msarg(2, 3, keys[:3])], tx([], [(10**8, ms(2, keys[:3]))]))
    ok('multisig 1 of 1 W', ['-create', msarg(1, 1, keys[:1], 'W')], tx([], [(10**8, b'\x00\x20' + sha256(ms(1, keys[:1])))]))
    ok('multisig S', ['-create', msarg(1, 2, keys[:2], 'S')], tx([], [(10**8, b'\xa9\x14' + h160(ms(1, keys[:2])) + b'\x87')]))
    ok('multisig empty flags part', ['-create', msarg(1, 1, keys[:1], '')], tx([], [(10**8, ms(1, keys[:1]))]))
    ok('multisig 15 keys S (513-byte redeem script)', ['-create', msarg(1, 15, keys[:15], 'S')],
       tx([], [(10**8, b'\xa9\x14' + h160(ms(1, keys[:15])) + b'\x87')]))
    err('multisig 16 keys S', ['-create', msarg(1, 16, keys[:16], 'S')], 'redeemScript exceeds size limit: 547 > 520')
    w16 = b'\x00\x20' + sha256(ms(16, keys[:16]))
    ok('multisig 16 keys WS', ['-create', msarg(16, 16, keys[:16], 'WS')], tx([], [(10**8, b'\xa9\x14' + h160(w16) + b'\x87')]))
    ok('multisig 16 keys', ['-create', msarg(3, 16, keys[:16])], tx([], [(10**8, ms(3, keys[:16]))]))
    err('multisig 17 keys', ['-create', msarg(1, 17, keys[:17])], 'multisig parameter mismatch. Required 1 of 17signatures.')
    err('multisig 17 required of 17', ['-create', msarg(17, 17, keys[:17])], 'multisig parameter mismatch. Required 17 of 17signatures.')
    err('multisig 3 of 2', ['-create', msarg(3, 2, keys[:2])], 'multisig parameter mismatch. Required 3 of 2signatures.')
    err('multisig 0 of 1', ['-create', msarg(0, 1, keys[:1])], 'multisig parameter mismatch. Required 0 of 1signatures.')
    err('multisig 2 of 3 with two keys', ['-create', msarg(2, 3, keys[:2])], 'incorrect number of multisig pubkeys')
    err('multisig with two extra parts', ['-create', msarg(2, 3, keys[:3]) + ':W:S'], 'Too many parameters')
    err('multisig two parameters', ['-create', 'outmultisig=1:1'], 'Not enough multisig parameters')
    err('multisig required not a number', ['-create', 'outmultisig=1:x:1:' + G.hex()], 'stoul')
    err('multisig pubkeys not a number', ['-create', 'outmultisig=1:1::' + G.hex()], 'stoul')
    err('multisig huge pubkeys wraps and mismatches', ['-create', 'outmultisig=1:1:4294967295:' + G.hex()],
        'multisig parameter mismatch. Required 1 of 4294967295signatures.')
    err('multisig bad key', ['-create', 'outmultisig=1:1:2:%s:02ff' % G.hex()], 'invalid TX output pubkey')
    err('multisig W with an uncompressed key', ['-create', msarg(1, 2, [G, GU], 'W')], 'Uncompressed pubkeys are not useable for SegWit outputs')
    ok('multisig S with an uncompressed key', ['-create', msarg(1, 2, [G, GU], 'S')], tx([], [(10**8, b'\xa9\x14' + h160(ms(1, [G, GU])) + b'\x87')]))
    err('multisig value checked first', ['-create', 'outmultisig=x:1:1:' + G.hex()], 'invalid TX output value')

    # --- outscript -------------------------------------------------------------
    ok('outscript', ['-create', 'outscript=1:DUP HASH160 0x14 0x%s EQUALVERIFY OP_CHECKSIG' % H.hex()],
       tx([], [(10**8, b'\x76\xa9\x14' + H + b'\x88\xac')]))
    ok('outscript W', ['-create', 'outscript=0:1:W'], tx([], [(0, b'\x00\x20' + sha256(b'\x51'))]))
    ok('outscript S', ['-create', 'outscript=0:1:S'], tx([], [(0, b'\xa9\x14' + h160(b'\x51') + b'\x87')]))
    ok('outscript WS', ['-create', 'outscript=0:1:WS'], tx([], [(0, b'\xa9\x14' + h160(b'\x00\x20' + sha256(b'\x51')) + b'\x87')]))
    ok('outscript four parts ignores the flags', ['-create', 'outscript=0:1:WS:'], tx([], [(0, b'\x51')]))
    ok('outscript empty script', ['-create', 'outscript=0:'], tx([], [(0, b'')]))
    ok('outscript 520-byte script S', ['-create', 'outscript=0:0x%s:S' % ('ab' * 520)], tx([], [(0, b'\xa9\x14' + h160(b'\xab' * 520) + b'\x87')]))
    err('outscript 521-byte script S', ['-create', 'outscript=0:0x%s:S' % ('ab' * 521)], 'redeemScript exceeds size limit: 521 > 520')
    ok('outscript 521-byte script WS', ['-create', 'outscript=0:0x%s:WS' % ('ab' * 521)],
       tx([], [(0, b'\xa9\x14' + h160(b'\x00\x20' + sha256(b'\xab' * 521)) + b'\x87')]))
    case('outscript 10000-byte script', ['-txid', '-create', 'outscript=0:0x' + 'ab' * 10000], txid(tx([], [(0, b'\xab' * 10000)])) + '\n')
    err('outscript 10001-byte script', ['-create', 'outscript=0:0x' + 'ab' * 10001], 'script exceeds size limit: 10001 > 10000')
    err('outscript 10001-byte script with W', ['-create', 'outscript=0:0x%s:W' % ('ab' * 10001)], 'script exceeds size limit: 10001 > 10000')
    err('outscript without separator', ['-create', 'outscript=1'], 'TX output missing separator')
    err('outscript bad word', ['-create', 'outscript=0:FOO'], 'script parse error')
    err('outscript number out of range', ['-create', 'outscript=0:4294967296'],
        'script parse error: decimal numeric value only allowed in the range -0xFFFFFFFF...0xFFFFFFFF')

    # --- registers --------------------------------------------------------------
    for v in ['x', ':x', 'x:', '']:
        err('set %r' % v, ['-create', 'set=' + v], 'Register input requires NAME:VALUE')
        err('load %r' % v, ['-create', 'load=' + v], 'Register load requires NAME:FILENAME')
    err('set bad JSON', ['-create', 'set=foo:{"a":'], 'Cannot parse JSON for key foo')
    err('set two JSON values', ['-create', 'set=foo:1 2'], 'Cannot parse JSON for key foo')
    ok('set JSON with colons, unread register', ['-create', 'set=foo: {"a:b": "c:d"} '], BLANK)
    err('load missing file', ['-create', 'load=foo:{tmp}/missing.json'], 'Cannot open file {tmp}/missing.json')
    err('load a directory', ['-create', 'load=foo:{tmp}'], 'Error reading file {tmp}')
    err('load bad JSON', ['-create', 'load=foo:{tmp}/bad.json'], 'Cannot parse JSON for key foo', files={'bad.json': '{"a": '})
    ok('load file name with a colon', ['-create', 'load=foo:{tmp}/a:b.json'], BLANK, files={'a:b.json': '[1, 2]\n'})

    # --- sign --------------------------------------------------------------------
    K1 = wif(1)
    K1_test = wif(1, prefix=203)
    T1 = tx([(TA, 0, b'', 0xffffffff)], [(10**8, b'\x6a')])
    T1h = T1.hex()
    def prev(**kw):
        d = {'txid': TA, 'vout': 0, 'scriptPubKey': P2PKH_G.hex()}
        d.update(kw)
        return d
    def keys_set(k=None): return 'set=privatekeys:' + json.dumps([K1] if k is None else k)
    def prev_set(entries): return 'set=prevtxs:' + json.dumps(entries)
    err('sign before any register', [T1h, 'sign'], 'privatekeys register variable must be set.')
    err('sign: keys are read before prevtxs', [T1h, keys_set(['bad']), 'sign'], 'privatekey not valid')
    err('sign without prevtxs', [T1h, keys_set(), 'sign'], 'prevtxs register variable must be set.')
    err('sign: prevtxs alone', [T1h, prev_set([]), 'sign'], 'privatekeys register variable must be set.')
    err('sign: hash type checked first', [T1h, 'sign=all'], 'unknown sighash flag/sign option')
    for ht in ['all', 'ALL|anyonecanpay', 'ANYONECANPAY', ' ALL', 'ALL ']:
        err('sign hash type %r' % ht, [T1h, keys_set(), prev_set([]), 'sign=' + ht], 'unknown sighash flag/sign option')
    ok('sign with empty registers', [T1h, keys_set([]), prev_set([]), 'sign'], T1)
    ok('sign with objects as registers', [T1h, 'set=privatekeys:{"a":"%s"}' % K1, 'set=prevtxs:{}', 'sign'], T1)
    ok('sign with a non-list register', [T1h, 'set=privatekeys:5', 'set=prevtxs:"x"', 'sign=ALL'], T1)
    ok('sign with no matching prevout', [T1h, keys_set(), prev_set([prev(txid=TB)]), 'sign'], T1)
    ok('sign with an OP_RETURN prevout', [T1h, keys_set(), prev_set([prev(scriptPubKey='6a' + '76a914' + h160(G).hex() + '88ac')]), 'sign'], T1)
    ok('sign with a prevout script over 10000 bytes', [T1h, keys_set(), prev_set([prev(scriptPubKey='51' * 10001)]), 'sign'], T1)
    err('sign: privatekey number', [T1h, keys_set([1]), 'sign'], 'privatekey not a std::string')
    err('sign: test-chain key on main', [T1h, keys_set([K1_test]), 'sign'], 'privatekey not valid')
    err('sign: prevtxs element not an object', [T1h, keys_set(), prev_set([1]), 'sign'], 'expected prevtxs internal object')
    for name, bad in [('vout as string', prev(vout='0')), ('missing scriptPubKey', {'txid': TA, 'vout': 0}),
                      ('txid as number', prev(txid=1)), ('missing vout', {'txid': TA, 'scriptPubKey': '51'})]:
        err('sign: prevtxs ' + name, [T1h, keys_set(), prev_set([bad]), 'sign'], 'prevtxs internal object typecheck fail')
    err('sign: bad txid', [T1h, keys_set(), prev_set([prev(txid='zz')]), 'sign'], "txid must be hexadecimal string (not 'zz')")
    err('sign: negative vout', [T1h, keys_set(), prev_set([prev(vout=-1)]), 'sign'], 'vout cannot be negative')
    err('sign: fractional vout', [T1h, keys_set(), prev_set([prev(vout=1.5)]), 'sign'], 'JSON integer out of range')
    err('sign: huge vout', [T1h, keys_set(), prev_set([prev(vout=4294967296)]), 'sign'], 'JSON integer out of range')
    err('sign: empty scriptPubKey', [T1h, keys_set(), prev_set([prev(scriptPubKey='')]), 'sign'], "scriptPubKey must be hexadecimal string (not '')")
    err('sign: odd scriptPubKey', [T1h, keys_set(), prev_set([prev(scriptPubKey='abc')]), 'sign'], "scriptPubKey must be hexadecimal string (not 'abc')")
    for name, val in [('null', None), ('true', True), ('object', {})]:
        err('sign: amount ' + name, [T1h, keys_set(), prev_set([prev(amount=val)]), 'sign'], 'Amount is not a number or string')
    for val in ['abc', 0.000000001, '0.000000001', '01']:
        err('sign: amount %r' % (val,), [T1h, keys_set(), prev_set([prev(amount=val)]), 'sign'], 'Invalid amount')
    # Amounts given as raw JSON text, so the number's text is exactly as written.
    def raw_amount_case(name, amount_text, expect_err=None):
        entry = '{"txid":"%s","vout":0,"scriptPubKey":"%s","amount":%s}' % (TB, P2PKH_G.hex(), amount_text)
        args = [T1h, keys_set(), 'set=prevtxs:[%s]' % entry, 'sign']
        if expect_err: err(name, args, expect_err)
        else: ok(name, args, T1)
    raw_amount_case('sign: amount -1', '-1', 'Amount out of range')
    raw_amount_case('sign: amount 120000000.00000001', '120000000.00000001', 'Amount out of range')
    raw_amount_case('sign: amount 120000000', '120000000')
    raw_amount_case('sign: amount as string', '"1.5"')
    raw_amount_case('sign: amount with exponent', '1e-8')
    raw_amount_case('sign: amount 1e-9', '1e-9', 'Invalid amount')
    other = '76a914' + '00' * 20 + '88ac'
    err('sign: same outpoint, another script', [T1h, keys_set(), prev_set([prev(), prev(scriptPubKey=other)]), 'sign'],
        'Previous output scriptPubKey mismatch:\nOP_DUP OP_HASH160 %s OP_EQUALVERIFY OP_CHECKSIG\nvs:\nOP_DUP OP_HASH160 %s OP_EQUALVERIFY OP_CHECKSIG'
        % (h160(G).hex(), '00' * 20))
    err('sign: redeemScript not a string', [T1h, keys_set(), prev_set([prev(scriptPubKey='a914' + '00' * 20 + '87', redeemScript=5)]), 'sign'],
        "redeemScript must be hexadecimal string (not '')")
    ok('sign: redeemScript ignored for a key-hash prevout', [T1h, keys_set([]), prev_set([prev(redeemScript=5)]), 'sign'], T1)
    err('sign: error leaves nothing printed', [T1h, 'nversion=1', keys_set(), prev_set([prev(vout=-1)]), 'sign'], 'vout cannot be negative')

    # Signed results: the unit tests verify the signatures; here only the shape of
    # each input (signed with which hash type, or left alone) is matched.
    TX2 = tx([(TA, 0, b'', 0xffffffff), (TB, 0, b'', 0xffffffff)], [(10**8, b'\x6a')])
    both = [prev(), prev(txid=TB)]
    def signed_re(sighash, second_signed):
        sig = '(?:6a47|6b48)30[0-9a-f]+%s21%s' % (sighash, G.hex())
        in1 = tx_in_re(TA, sig)
        in2 = tx_in_re(TB, sig if second_signed else '00')
        return '^0200000002' + in1 + in2 + '01' + '00e1f50500000000016a' + '00000000\n$'
    def tx_in_re(t, script): return bytes.fromhex(t)[::-1].hex() + '00000000' + script + 'ffffffff'
    case('sign: empty hash type signs with ALL', [TX2.hex(), keys_set(), prev_set(both), 'sign'], None, stdout_re=signed_re('01', True))
    case('sign: SINGLE leaves inputs past the outputs', [TX2.hex(), keys_set(), prev_set(both), 'sign=SINGLE'], None, stdout_re=signed_re('03', False))
    case('sign: NONE|ANYONECANPAY', [TX2.hex(), keys_set(), prev_set(both), 'sign=NONE|ANYONECANPAY'], None, stdout_re=signed_re('82', True))
    P2PK_OUT = '00e1f50500000000' + '23' + push(G).hex() + 'ac'
    case('sign: outpubkey and sign in one run', [TX2.hex(), 'outpubkey=1:' + G.hex(), keys_set(), prev_set(both), 'sign=SINGLE'], None,
         stdout_re='^0200000002' + tx_in_re(TA, '(?:6a47|6b48)30[0-9a-f]+0321' + G.hex()) + tx_in_re(TB, '(?:6a47|6b48)30[0-9a-f]+0321' + G.hex())
         + '02' + '00e1f50500000000016a' + P2PK_OUT + '00000000\n$')
    ok('sign: keys of an earlier sign do not carry over',
       [T1h, keys_set(), prev_set([prev(txid=TB)]), 'sign', 'set=privatekeys:[]', prev_set([prev()]), 'sign'], T1)
    return cases
