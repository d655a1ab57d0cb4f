"""The vorn-cli tool cases: arguments, standard input, files, the stub
server's behaviour, and the expected standard output, standard error, exit
code and requests.

Placeholders in arguments, files and expected texts: {port} is the stub's
port, {closed} a port that refuses connections, {tmp} the case's temporary
directory (also HOME, so the default data directory is {tmp}/.vorn).
"""
import json
import os

from rpc_stub import Err, basic, hang, raw, rpc, sequence

CONNECT_FAIL = ('error: Could not connect to the server 127.0.0.1:{port}{detail}\n\n'
                'Make sure the vornd server is running and that you are connecting to the correct RPC port.\n')
NO_CREDENTIALS = ('error: Could not locate RPC credentials. No authentication cookie could be found, and RPC '
                  'password is not set.  See -rpcpassword and -stdinrpcpass.  Configuration file: ({conf})\n')
AUTH_FAILED = 'error: Authorization failed: Incorrect rpcuser or rpcpassword\n'
COOKIE = '__cookie__:0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0'
PW = '-rpcpassword=s3cr3t-pw'
AUTH = ':s3cr3t-pw'

# Connection to the stub with a password; most cases start with these.
BASE = ['-rpcport={port}', PW]


def expect_calls(*calls):
    """Checks the (path, method, params) of every call the stub received."""
    def check(stub, tmp):
        got = stub.calls()
        return [] if got == list(calls) else ['calls %r, expected %r' % (got, list(calls))]
    return check


def no_request(stub, tmp):
    return ['the stub was contacted'] if stub.requests else []


def check_request_format(stub, tmp):
    problems = []
    r = stub.requests[0]
    want = {'Host': '127.0.0.1', 'Connection': 'close', 'Content-Type': 'application/json',
            'Authorization': basic(AUTH)}
    for k, v in want.items():
        if r.headers.get(k) != v:
            problems.append('header %s = %r, expected %r' % (k, r.headers.get(k), v))
    if r.method != 'POST' or r.path != '/':
        problems.append('%s %s' % (r.method, r.path))
    if r.raw != '{"method":"getblockcount","params":[],"id":1}\n':
        problems.append('body %r' % r.raw)
    return problems


NETWORKINFO = {'version': 210400, 'subversion': '/Vorn:0.1.0/', 'protocolversion': 70017, 'timeoffset': 0,
               'connections': 2, 'connections_in': 1, 'connections_out': 1,
               'networks': [{'name': 'ipv4', 'proxy': ''}, {'name': 'ipv6', 'proxy': ''}],
               'relayfee': 0.00001, 'localaddresses': [], 'warnings': ''}
CHAININFO = {'chain': 'regtest', 'blocks': 200, 'headers': 200, 'verificationprogress': 1, 'difficulty': 4.656542373906925e-10}
WALLETINFO = {'walletname': '', 'keypoolsize': 1000, 'paytxfee': 0.0}
NO_WALLET = Err(-18, 'Requested wallet does not exist or is not loaded')

GETINFO_NO_WALLET = '''{
  "version": 210400,
  "blocks": 200,
  "headers": 200,
  "verificationprogress": 1,
  "timeoffset": 0,
  "connections": {
    "in": 1,
    "out": 1,
    "total": 2
  },
  "proxy": "",
  "difficulty": 4.656542373906925e-10,
  "chain": "regtest",
  "relayfee": 1e-05,
  "warnings": ""
}
'''

PEERS = [
    {'id': 0, 'addr': '127.0.0.1:40001', 'network': 'ipv4', 'inbound': True, 'relaytxes': True,
     'minping': 0.0002, 'pingtime': 0.0003, 'lastsend': 0, 'lastrecv': 0, 'last_transaction': 0, 'last_block': 0,
     'conntime': 0, 'version': 70017, 'subver': '/Vorn:0.1.0/'},
    {'id': 1, 'addr': '127.0.0.1:40002', 'network': 'ipv4', 'inbound': False, 'relaytxes': False,
     'minping': None, 'pingtime': None, 'lastsend': 0, 'lastrecv': 0, 'last_transaction': 0, 'last_block': 0,
     'conntime': 0, 'version': 70017, 'subver': '/Vorn:0.1.0/'},
]

NETINFO_4 = ('Peer connections sorted by direction and min ping\n'
             '<-> relay   net  mping   ping send recv  txn  blk  age id address         version\n'
             ' in  full  ipv4      0      0                           0 127.0.0.1:40001 70017/Vorn:0.1.0/\n'
             'out block  ipv4                                         1 127.0.0.1:40002 70017/Vorn:0.1.0/\n'
             '                    ms     ms  sec  sec  min  min  min\n\n'
             '        ipv4    ipv6   onion   total  block-relay\n'
             'in         1       0       0       1       0\n'
             'out        1       0       0       1       1\n'
             'total      2       0       0       2       1\n'
             '\nLocal addresses: n/a\n\n')

NETINFO_0 = ('        ipv4    ipv6   onion   total  block-relay\n'
             'in         1       0       0       1       0\n'
             'out        1       0       0       1       1\n'
             'total      2       0       0       2       1\n'
             '\nLocal addresses: n/a\n\n')


def balances(stub, req, params):
    return {'mine': {'trusted': {'/wallet/w1': 1.5, '/wallet/w2': 0.25}.get(req.path)}}


def build_cases():
    c = []

    def case(name, args, rc, stdout='', stderr='', **kw):
        c.append(dict(name=name, args=args, rc=rc, stdout=stdout, stderr=stderr, **kw))

    # --- start-up: help, version, options, configuration, chain ---
    case('no arguments', [], 1, stdout='@help', stderr='Error: too few parameters\n')
    case('-help with a command', ['-help', 'getblockcount'] + BASE, 0, stdout='@help',
         stub=rpc({}), check=no_request)
    case('-? and -h', ['-?', '-h'], 0, stdout='@help')
    case('-version with a command', BASE + ['-version', 'getblockcount'], 0, stdout='@version',
         stub=rpc({}), check=no_request)
    case('-help-debug is unknown', ['-help-debug'], 1,
         stderr='Error parsing command line arguments: Invalid parameter -help-debug\n')
    case('forbidden negation', ['-nonetinfo', 'x'], 1,
         stderr='Error parsing command line arguments: Negating of -netinfo is meaningless and therefore forbidden\n')
    case('-testnet -regtest', ['-testnet', '-regtest', 'getblockcount'], 1,
         stderr='Error: Invalid combination of -regtest, -signet, -testnet and -chain. Can use at most one.\n')
    case('unknown chain', ['-chain=nochain', 'getblockcount'], 1,
         stderr='Error: CreateBaseChainParams: Unknown chain nochain.\n')
    case('bad -datadir', ['-datadir={tmp}/missing', 'getblockcount'], 1,
         stderr='Error: Specified data directory "{tmp}/missing" does not exist.\n')
    case('config with node-only keys and a chain section',
         ['-datadir={tmp}/d', '-regtest', 'getblockcount'], 0, stdout='200\n',
         files={'d/vorn.conf': 'txindex=1\ndbcache=4\nrpcuser=u\nrpcpassword=p\nrpcport=1\n'
                               '[regtest]\nrpcport={port}\nmaxmempool=5\n'},
         stub=rpc({'getblockcount': 200}, auth='u:p'))
    case('config that does not parse', ['-datadir={tmp}/d', 'getblockcount'], 1,
         files={'d/vorn.conf': 'rpcpassword=a#b\n'},
         stderr='Error reading configuration file: parse error on line 1, using # in rpcpassword can be '
                'ambiguous and should be avoided\n')
    case('option after the command is an argument', BASE + ['echo', '-rpcport=1'], 0,
         stdout='-rpcport=1\n', stub=rpc({'echo': lambda s, r, p: p[0]}),
         check=expect_calls(('/', 'echo', ['-rpcport=1'])))

    # --- results, errors and exit codes ---
    case('request format', BASE + ['getblockcount'], 0, stdout='200\n', stub=rpc({'getblockcount': 200}),
         check=check_request_format)
    case('string result bare', BASE + ['getbestblockhash'], 0, stdout='00ab\n',
         stub=rpc({'getbestblockhash': '00ab'}))
    case('object result indented', BASE + ['getmempoolinfo'], 0, stdout='{\n  "size": 0,\n  "x": [\n    1\n  ]\n}\n',
         stub=rpc({'getmempoolinfo': {'size': 0, 'x': [1]}}))
    case('null result prints nothing', BASE + ['setmocktime', '0'], 0, stub=rpc({'setmocktime': None}),
         check=expect_calls(('/', 'setmocktime', [0])))
    case('unknown method exits 89', BASE + ['nosuchmethod'], 89,
         stderr='error code: -32601\nerror message:\nMethod not found\n', stub=rpc({}))
    case('getblockhash 999 exits 8', BASE + ['getblockhash', '999'], 8,
         stderr='error code: -8\nerror message:\nBlock height out of range\n',
         stub=rpc({'getblockhash': Err(-8, 'Block height out of range')}),
         check=expect_calls(('/', 'getblockhash', [999])))
    case('wallet not specified hint', BASE + ['getbalance'], 19,
         stderr='error code: -19\nerror message:\nWallet file not specified (must request wallet RPC through '
                '/wallet/<filename> uri-path).\nTry adding "-rpcwallet=<filename>" option to vorn-cli command line.\n',
         stub=rpc({'getbalance': Err(-19, 'Wallet file not specified (must request wallet RPC through '
                                          '/wallet/<filename> uri-path).')}))
    case('error code 256 does not exit 0', BASE + ['x'], 1, stderr='error code: 256\nerror message:\nm\n',
         stub=rpc({'x': Err(256, 'm')}))
    case('error code 0 does not exit 0', BASE + ['x'], 1, stderr='error code: 0\nerror message:\nm\n',
         stub=rpc({'x': Err(0, 'm')}))
    case('error that is not an object', BASE + ['x'], 1,
         stderr='error: JSON value is not an integer as expected\n',
         stub=raw(200, b'{"result":null,"error":"bad","id":1}'))
    case('-named with "=" in the value', BASE + ['-named', 'echo', 'arg0=a=b', 'arg1='], 0,
         stdout='{\n  "arg0": "a=b",\n  "arg1": ""\n}\n', stub=rpc({'echo': lambda s, r, p: p}),
         check=expect_calls(('/', 'echo', {'arg0': 'a=b', 'arg1': ''})))
    case('-named without "="', BASE + ['-named', 'echo', 'arg0'], 1,
         stderr="error: No '=' in named argument 'arg0', this needs to be present for every argument "
                "(even if it is empty)\n", stub=rpc({}), check=no_request)
    case('echojson converts its arguments', BASE + ['echojson', '[1,"x"]', '{"a":null}', '7', 'true'], 0,
         stdout='[\n  [\n    1,\n    "x"\n  ],\n  {\n    "a": null\n  },\n  7,\n  true\n]\n',
         stub=rpc({'echojson': lambda s, r, p: p}),
         check=expect_calls(('/', 'echojson', [[1, 'x'], {'a': None}, 7, True])))
    case('echojson with text that is not JSON', BASE + ['echojson', 'notjson'], 1,
         stderr='error: Error parsing JSON: notjson\n', stub=rpc({}), check=no_request)
    case('-stdin lines are arguments', BASE + ['-stdin', 'echo', 'x'], 0, stdin='a\nb c\n',
         stdout='[\n  "x",\n  "a",\n  "b c"\n]\n', stub=rpc({'echo': lambda s, r, p: p}))
    case('-stdinwalletpassphrase goes first', BASE + ['-stdinwalletpassphrase', 'walletpassphrase', '60'], 0,
         stdin='w4llet-pass\n', stub=rpc({'walletpassphrase': None}),
         check=expect_calls(('/', 'walletpassphrase', ['w4llet-pass', 60])))
    case('-stdinwalletpassphrase for another command', BASE + ['-stdinwalletpassphrase', 'getbalance'], 1,
         stdin='x\n', stderr='error: -stdinwalletpassphrase is only applicable for walletpassphrase(change)\n')
    case('-stdinwalletpassphrase without input', BASE + ['-stdinwalletpassphrase', 'walletpassphrase'], 1,
         stdin='', stderr='error: -stdinwalletpassphrase specified but failed to read from standard input\n')
    case('password, passphrase and -stdin lines in order',
         ['-rpcport={port}', '-stdinrpcpass', '-stdinwalletpassphrase', '-stdin', 'walletpassphrasechange'], 0,
         stdin='s3cr3t-pw\nold\nnew\n', stub=rpc({'walletpassphrasechange': None}, auth=AUTH),
         check=expect_calls(('/', 'walletpassphrasechange', ['old', 'new'])))
    case('no command', BASE, 1, stderr='error: too few parameters (need at least command)\n')
    case('-netinfo=0 is no -netinfo', BASE + ['-netinfo=0'], 1,
         stderr='error: too few parameters (need at least command)\n')

    # --- credentials ---
    case('cookie', ['-datadir={tmp}/d', '-regtest', '-rpcport={port}', 'getblockcount'], 0, stdout='200\n',
         files={'d/regtest/.cookie': COOKIE + '\n'}, stub=rpc({'getblockcount': 200}, auth=COOKIE))
    case('-rpccookiefile relative to the chain directory',
         ['-datadir={tmp}/d', '-testnet', '-rpcport={port}', '-rpccookiefile=auth/c', 'getblockcount'], 0,
         stdout='200\n', files={'d/testnet4/auth/c': COOKIE}, stub=rpc({'getblockcount': 200}, auth=COOKIE))
    case('-rpcuser and -rpcpassword', ['-rpcport={port}', '-rpcuser=alice', PW, 'getblockcount'], 0,
         stdout='200\n', stub=rpc({'getblockcount': 200}, auth='alice:s3cr3t-pw'))
    case('-stdinrpcpass right', ['-rpcport={port}', '-rpcuser=alice', '-stdinrpcpass', 'getblockcount'], 0,
         stdin='s3cr3t-pw\n', stdout='200\n', stub=rpc({'getblockcount': 200}, auth='alice:s3cr3t-pw'))
    case('-stdinrpcpass wrong', ['-rpcport={port}', '-rpcuser=alice', '-stdinrpcpass', 'getblockcount'], 1,
         stdin='wr0ng-pw\n', stderr=AUTH_FAILED, stub=rpc({}, auth='alice:s3cr3t-pw'))
    case('-stdinrpcpass without input', ['-rpcport={port}', '-stdinrpcpass', 'getblockcount'], 1,
         stdin='', stderr='error: -stdinrpcpass specified but failed to read from standard input\n')
    case('-stdinrpcpass empty line falls back to the cookie',
         ['-datadir={tmp}/d', '-regtest', '-rpcport={port}', '-stdinrpcpass', 'getblockcount'], 0,
         stdin='\n', stdout='200\n', files={'d/regtest/.cookie': COOKIE},
         stub=rpc({'getblockcount': 200}, auth=COOKIE))
    case('no cookie and no password', ['-datadir={tmp}/d', '-regtest', '-rpcport={port}', 'getblockcount'], 1,
         files={'d/.keep': ''}, stderr=NO_CREDENTIALS.replace('{conf}', '{tmp}/d/vorn.conf'),
         stub=rpc({}, auth=COOKIE))
    case('no cookie, -conf elsewhere', ['-datadir={tmp}/d', '-conf={tmp}/other.conf', '-rpcport={port}', 'x'], 1,
         files={'d/.keep': '', 'other.conf': ''}, stderr=NO_CREDENTIALS.replace('{conf}', '{tmp}/other.conf'),
         stub=raw(401))

    # --- transport ---
    case('closed port', ['-rpcport={closed}', PW, 'getblockcount'], 1,
         stderr=CONNECT_FAIL.format(port='{closed}', detail=''))
    case('-rpcconnect with a port', ['-rpcconnect=127.0.0.1:{port}', PW, 'getblockcount'], 0, stdout='200\n',
         stub=rpc({'getblockcount': 200}))
    case('-rpcport wins over the port in -rpcconnect', ['-rpcconnect=127.0.0.1:{closed}', '-rpcport={port}', PW,
                                                        'getblockcount'], 0,
         stdout='200\n', stub=rpc({'getblockcount': 200}))
    for value in ('0', '65536', '-1', 'abc', '80x'):
        case('-rpcport=%s refused' % value, ['-rpcport=' + value, PW, 'getblockcount'], 1,
             stderr='error: Invalid port: %s\n' % value)
    case('-rpcconnect port refused', ['-rpcconnect=127.0.0.1:70000', PW, 'getblockcount'], 1,
         stderr='error: Invalid port: 70000\n')
    case('-rpcconnect port refused under -rpcwait', ['-rpcwait', '-rpcconnect=[::1]:0', PW, 'getblockcount'], 1,
         stderr='error: Invalid port: 0\n')
    case('timeout reached', BASE + ['-rpcclienttimeout=1', 'getblockcount'], 1,
         stderr=CONNECT_FAIL.format(port='{port}', detail=' (error code 0 - "timeout reached")'), stub=hang)
    case('404 with a JSON body', BASE + ['x'], 89, stderr='error code: -32601\nerror message:\nMethod not found\n',
         stub=raw(404, b'{"result":null,"error":{"code":-32601,"message":"Method not found"},"id":1}'))
    case('500 with a JSON body', BASE + ['x'], 5, stderr='error code: -5\nerror message:\nno such tx\n',
         stub=raw(500, b'{"result":null,"error":{"code":-5,"message":"no such tx"},"id":1}'))
    case('400 with a JSON body', BASE + ['x'], 188, stderr='error code: -32700\nerror message:\nParse error\n',
         stub=raw(400, b'{"result":null,"error":{"code":-32700,"message":"Parse error"},"id":null}'))
    case('401 with a password', BASE + ['x'], 1, stderr=AUTH_FAILED, stub=raw(401))
    case('403', BASE + ['x'], 1, stderr='error: server returned HTTP error 403\n', stub=raw(403))
    case('503', BASE + ['x'], 1, stderr='error: server returned HTTP error 503\n', stub=raw(503, b'{}'))
    case('empty body', BASE + ['x'], 1, stderr='error: no response from server\n', stub=raw(200))
    case('body that is not JSON', BASE + ['x'], 1, stderr="error: couldn't parse reply from server\n",
         stub=raw(200, b'<html>'))
    case('empty reply object', BASE + ['x'], 1,
         stderr='error: expected reply to have result, error and id properties\n', stub=raw(200, b'{}'))
    case('reply that is not an object', BASE + ['x'], 1, stderr='error: JSON value is not an object as expected\n',
         stub=raw(200, b'[1]'))
    case('-rpcwallet with a space', BASE + ['-rpcwallet=my wallet', 'getwalletinfo'], 0, stdout='{\n}\n',
         stub=rpc({'getwalletinfo': {}}), check=expect_calls(('/wallet/my%20wallet', 'getwalletinfo', [])))
    case('-rpcwallet with a slash', BASE + ['-rpcwallet=a/b', 'getwalletinfo'], 0, stdout='{\n}\n',
         stub=rpc({'getwalletinfo': {}}), check=expect_calls(('/wallet/a%2Fb', 'getwalletinfo', [])))
    warmup = rpc({'getblockcount': Err(-28, 'Loading block index...')})
    case('warm-up without -rpcwait', BASE + ['getblockcount'], 28,
         stderr='error code: -28\nerror message:\nLoading block index...\n', stub=warmup)
    case('-rpcwait waits out the warm-up', BASE + ['-rpcwait', 'getblockcount'], 0, stdout='200\n',
         stub=sequence(warmup, warmup, rpc({'getblockcount': 200})),
         check=expect_calls(*[('/', 'getblockcount', [])] * 3))
    case('-rpcwait started before the server', BASE + ['-rpcwait', 'getblockcount'], 0, stdout='200\n',
         stub=rpc({'getblockcount': 200}), start_after=1.5)
    def cookie_written_late(stub, req):
        # The first request finds no cookie (401); the node then writes it.
        cookie = os.path.join(stub.state['tmp'], 'd', 'regtest', '.cookie')
        if not os.path.exists(cookie):
            with open(cookie, 'w', encoding='utf-8') as f:
                f.write(COOKIE + '\n')
            return 401, b''
        return rpc({'getblockcount': 200}, auth=COOKIE)(stub, req)
    case('-rpcwait waits for the cookie', ['-datadir={tmp}/d', '-regtest', '-rpcport={port}', '-rpcwait', 'getblockcount'],
         0, stdout='200\n', files={'d/regtest/.keep': ''}, stub=cookie_written_late,
         check=lambda stub, tmp: [] if len(stub.requests) == 2 else ['%d requests' % len(stub.requests)])
    case('-rpcwait does not retry other errors', BASE + ['-rpcwait', 'x'], 1, stderr=AUTH_FAILED, stub=raw(401),
         check=lambda stub, tmp: [] if len(stub.requests) == 1 else ['%d requests' % len(stub.requests)])

    # --- -getinfo ---
    no_wallet_node = {'getnetworkinfo': NETWORKINFO, 'getblockchaininfo': CHAININFO,
                      'getwalletinfo': NO_WALLET, 'getbalances': NO_WALLET, 'listwallets': []}
    case('-getinfo without a wallet', BASE + ['-getinfo'], 0, stdout=GETINFO_NO_WALLET, stub=rpc(no_wallet_node),
         check=expect_calls(('/', 'getnetworkinfo', None), ('/', 'getblockchaininfo', None),
                            ('/', 'getwalletinfo', None), ('/', 'getbalances', None), ('/', 'listwallets', [])))
    case('-getinfo=0 is still -getinfo', BASE + ['-getinfo=0'], 0, stdout=GETINFO_NO_WALLET, stub=rpc(no_wallet_node))
    case('-getinfo with an argument', BASE + ['-getinfo', 'x'], 1, stderr='error: -getinfo takes no arguments\n',
         stub=rpc({}), check=no_request)
    case('-getinfo network error wins', BASE + ['-getinfo'], 91,
         stderr='error code: -32603\nerror message:\nNode context not found\n',
         stub=rpc(dict(no_wallet_node, getnetworkinfo=Err(-32603, 'Node context not found'),
                       getblockchaininfo=Err(-28, 'Loading'))))
    two_wallets = dict(no_wallet_node, getwalletinfo=WALLETINFO, getbalances=balances, listwallets=['w1', 'w2'])
    case('-getinfo with two wallets', BASE + ['-getinfo'], 0,
         stdout_re=r'"keypoolsize": 1000,\n  "paytxfee": 0.0,\n  "balance": null,\n  "relayfee": 1e-05,\n'
                   r'  "warnings": "",\n  "balances": \{\n    "w1": 1.5,\n    "w2": 0.25\n  \}\n\}\n$',
         stub=rpc(two_wallets),
         check=lambda stub, tmp: [] if stub.calls()[-2:] == [('/wallet/w1', 'getbalances', []),
                                                             ('/wallet/w2', 'getbalances', [])] else [repr(stub.calls())])
    case('-getinfo with -rpcwallet has no balances', BASE + ['-getinfo', '-rpcwallet=w1'], 0,
         stdout_re=r'"relayfee": 1e-05,\n  "warnings": ""\n\}\n$', stub=rpc(two_wallets),
         check=lambda stub, tmp: [] if len(stub.requests) == 1 and stub.requests[0].path == '/wallet/w1'
         else [repr(stub.calls())])

    # --- -netinfo ---
    netinfo_node = {'getpeerinfo': PEERS, 'getnetworkinfo': NETWORKINFO}
    title = r'^Vorn Core v\S+ regtest - 70017/Vorn:0\.1\.0/\n\n'
    case('-netinfo 4', BASE + ['-regtest', '-netinfo', '4'], 0, stdout_re=title + NETINFO_4.replace('(', r'\(')
         .replace(')', r'\)').replace('.', r'\.').replace('+', r'\+') + '$', stub=rpc(netinfo_node),
         check=expect_calls(('/', 'getpeerinfo', None), ('/', 'getnetworkinfo', None)))
    case('-netinfo', BASE + ['-regtest', '-netinfo'], 0, stdout_re=title + NETINFO_0.replace('.', r'\.') + '$',
         stub=rpc(netinfo_node))
    case('-netinfo against an old server', BASE + ['-netinfo'], 1,
         stderr='error: -netinfo requires vornd server to be running v0.21.0 and up\n',
         stub=rpc(dict(netinfo_node, getnetworkinfo=dict(NETWORKINFO, version=200000))))
    case('-netinfo getpeerinfo error', BASE + ['-netinfo'], 1,
         stderr='error code: -1\nerror message:\npeers\n',
         stub=rpc(dict(netinfo_node, getpeerinfo=Err(-1, 'peers'))))

    # --- -generate ---
    def generated(stub, req, params):
        return ['%02x' % i for i in range(params[0])]
    miner = {'getnewaddress': 'rvorn1qminer', 'generatetoaddress': generated}
    case('-generate one block', BASE + ['-generate'], 0,
         stdout='{\n  "address": "rvorn1qminer",\n  "blocks": [\n    "00"\n  ]\n}\n', stub=rpc(miner),
         check=expect_calls(('/', 'getnewaddress', []), ('/', 'generatetoaddress', [1, 'rvorn1qminer'])))
    case('-generate with count and tries', BASE + ['-rpcwallet=w', '-generate', '2', '50'], 0,
         stdout='{\n  "address": "rvorn1qminer",\n  "blocks": [\n    "00",\n    "01"\n  ]\n}\n', stub=rpc(miner),
         check=expect_calls(('/wallet/w', 'getnewaddress', []),
                            ('/wallet/w', 'generatetoaddress', [2, 'rvorn1qminer', 50])))
    case('-generate 0', BASE + ['-generate', '0'], 1,
         stderr='error: the first argument (number of blocks to generate, default: 1) must be an integer value '
                'greater than zero\n', stub=rpc(miner), check=expect_calls(('/', 'getnewaddress', [])))
    case('-generate with three arguments', BASE + ['-generate', '1', '2', '3'], 1,
         stderr='error: too many arguments (maximum 2 for nblocks and maxtries)\n', stub=rpc(miner),
         check=expect_calls(('/', 'getnewaddress', [])))
    case('-generate without a wallet', BASE + ['-generate'], 18,
         stderr='error code: -18\nerror message:\nRequested wallet does not exist or is not loaded\n',
         stub=rpc({'getnewaddress': NO_WALLET}), check=expect_calls(('/', 'getnewaddress', [])))
    case('-generate refused by the server', BASE + ['-generate'], 0,
         stdout='{\n  "address": "rvorn1qminer",\n  "blocks": null\n}\n',
         stub=rpc({'getnewaddress': 'rvorn1qminer', 'generatetoaddress': Err(-1, 'no')}))
    return c
