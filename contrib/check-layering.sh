#!/usr/bin/env bash
# Checks that no #include in the tree points against the library graph.
#
# Which library owns a source file is read from the CMake files (add_library,
# add_executable, vorn_add_test and the set() lists they expand). A header
# belongs to the library of the .cpp beside it with the same name, else to the
# one library that builds every source in its folder (or a folder above it),
# else to the table HEADER_OWNERS below. Program and test sources may include
# the libraries their binary links and those below them; shared test headers
# (src/test/, src/zurer/test/, bench/) are followed through to what they
# include.
#
# Inside the node library every file belongs to one module (NODE_MODULES); a
# module may include its own files and those of the modules below it
# (NODE_GRAPH). The wallet's and the GUI's folders are split into parts the
# same way (WALLET_PARTS and WALLET_GRAPH, QT_PARTS and QT_GRAPH, as
# doc/design.md draws them); a source of either folder that no part names is
# an error, and the includes against a drawing that stay are listed in
# ALLOWED_PART_INCLUDES with their reasons.
#
# No two units of the tree outside the tests and benchmarks (a header with
# the .cpp beside it) may include each other in a circle, except the pairs of
# ALLOWED_CIRCLES. An #include is resolved as the compiler of the file's
# target does: a quoted name first beside the including file, then (quoted or
# angle) in the include directories of the target and of the targets it links.
#
# Usage: contrib/check-layering.sh [source-root]   (exit 1 on any violation)
#        contrib/check-layering.sh --self-test     (the circle and part checks on small trees)
# A check of this tree runs the self-test first.
set -euo pipefail
SCRIPT="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
if [ "${1:-}" = "--self-test" ] || { [ $# -eq 0 ] && [ -z "${VORN_LAYERING_CIRCLES_ONLY:-}" ]; }; then
  python3 - "$SCRIPT" <<'SELFTEST' || exit 1
import os, subprocess, sys, tempfile

script = sys.argv[1]
CMAKE = ('add_library(vorn_util src/validation.cpp src/validation_mempool.cpp src/a.cpp src/b.cpp\n'
         '  src/net.cpp src/rpc/net.cpp src/rpc/context.cpp)\n'
         'add_library(vorn_wallet src/wallet/db.cpp src/wallet/walletdb.cpp src/wallet/txassembler.cpp\n'
         '  src/wallet/wallet_fund.cpp src/wallet/wallet_resend.cpp)\n'
         'add_library(vorn_qt src/qt/guiutil.cpp src/qt/walletmodel.cpp)\n'
         'target_include_directories(vorn_util PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)\n')
BASE = {
    'src/validation.h': '', 'src/validation.cpp': '#include <validation.h>\n#include "validation_mempool.h"\n',
    'src/validation_mempool.h': '', 'src/validation_mempool.cpp': '#include <validation_mempool.h>\n#include <validation.h>\n',
    'src/a.h': '', 'src/a.cpp': '#include <a.h>\n#include <b.h>\n', 'src/b.h': '', 'src/b.cpp': '#include <b.h>\n',
    'src/net.h': '', 'src/net.cpp': '#include <net.h>\n',
    # An angle name is looked up in the include directories only: <net.h> below is src/net.h.
    'src/rpc/net.h': '', 'src/rpc/net.cpp': '#include <rpc/net.h>\n#include <rpc/context.h>\n',
    'src/rpc/context.h': '', 'src/rpc/context.cpp': '#include <rpc/context.h>\n#include <net.h>\n',
    'src/test/t.h': '',
    # The wallet's storage below its records, assembly above both; wallet_fund.cpp (the wallet object) may
    # include the assembler as ALLOWED_PART_INCLUDES lets it.
    'src/wallet/db.h': '', 'src/wallet/db.cpp': '#include <wallet/db.h>\n',
    'src/wallet/walletdb.h': '', 'src/wallet/walletdb.cpp': '#include <wallet/walletdb.h>\n#include <wallet/db.h>\n',
    'src/wallet/txassembler.h': '',
    'src/wallet/txassembler.cpp': '#include <wallet/txassembler.h>\n#include <wallet/walletdb.h>\n',
    'src/wallet/wallet_fund.cpp': '#include <wallet/walletdb.h>\n#include <wallet/txassembler.h>\n',
    'src/wallet/wallet_resend.cpp': '#include <wallet/walletdb.h>\n',
    # A GUI wallet model over the base helpers.
    'src/qt/guiutil.h': '', 'src/qt/guiutil.cpp': '#include <qt/guiutil.h>\n',
    'src/qt/walletmodel.h': '#include "guiutil.h"\n', 'src/qt/walletmodel.cpp': '#include <qt/walletmodel.h>\n',
}
CASES = [
    # (name, changed files, expected exit code, texts the report must hold)
    ('only the allowed pair', {}, 0, []),
    ('a cpp whose header is included back', {'src/b.cpp': '#include <b.h>\n#include "a.h"\n'}, 1,
     ['include circle among src/a, src/b', 'src/a.cpp:2: #include <b.h> (src/a -> src/b)',
      'src/b.cpp:2: #include "a.h" (src/b -> src/a)']),
    ('a quoted name is found beside the file first', {'src/rpc/context.cpp': '#include <rpc/context.h>\n#include "net.h"\n'}, 1,
     ['include circle among src/rpc/context, src/rpc/net', 'src/rpc/context.cpp:2: #include "net.h" (src/rpc/context -> src/rpc/net)']),
    ("a third unit on the allowed pair's circle",
     {'src/a.h': '#include <validation.h>\n', 'src/validation_mempool.cpp': '#include <validation_mempool.h>\n#include <a.h>\n'}, 1,
     ['include circle among src/a, src/validation, src/validation_mempool']),
    ('test code closing a circle is not counted', {'src/b.cpp': '#include <b.h>\n#include <test/t.h>\n', 'src/test/t.h': '#include <a.h>\n'}, 0, []),
    ('a lower wallet part including a higher one', {'src/wallet/db.cpp': '#include <wallet/db.h>\n#include <wallet/walletdb.h>\n'}, 1,
     ['src/wallet/db.cpp:2: wallet part storage -> records (#include wallet/walletdb.h)']),
    ('an allowed include against the parts is allowed to its own file only',
     {'src/wallet/wallet_resend.cpp': '#include <wallet/walletdb.h>\n#include "txassembler.h"\n'}, 1,
     ['src/wallet/wallet_resend.cpp:2: wallet part object -> assembly (#include txassembler.h)']),
    ('a new wallet file in no part', {'src/wallet/walletrepair.cpp': '#include <wallet/db.h>\n'}, 1,
     ['src/wallet/walletrepair.cpp: in no part of the wallet: add it to WALLET_PARTS in contrib/check-layering.sh']),
    ('a GUI base helper including a wallet model', {'src/qt/guiutil.cpp': '#include <qt/guiutil.h>\n#include <qt/walletmodel.h>\n'}, 1,
     ['src/qt/guiutil.cpp:2: GUI part base -> wallet models (#include qt/walletmodel.h)']),
    ('a new GUI header in no part', {'src/qt/walletmodel.h': '#include "guiutil.h"\n#include "walletstatus.h"\n',
                                      'src/qt/walletstatus.h': ''}, 1,
     ['src/qt/walletstatus.h: in no part of the GUI: add it to QT_PARTS in contrib/check-layering.sh']),
]
failed = 0
for name, changes, code, texts in CASES:
    with tempfile.TemporaryDirectory() as root:
        for path, text in dict(BASE, **changes).items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), 'w') as f:
                f.write(text)
        with open(os.path.join(root, 'CMakeLists.txt'), 'w') as f:
            f.write(CMAKE)
        run = subprocess.run(['bash', script, root], env=dict(os.environ, VORN_LAYERING_CIRCLES_ONLY='1'),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        missing = [t for t in texts if t not in run.stdout]
        if run.returncode != code or missing:
            failed += 1
            print(f'layering self-test "{name}": exit {run.returncode} (want {code}), missing {missing}\n{run.stdout}')
print(f'layering self-test: {len(CASES)} cases, {failed} failed')
sys.exit(1 if failed else 0)
SELFTEST
  if [ "${1:-}" = "--self-test" ]; then exit 0; fi
fi
ROOT=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
exec python3 - "$ROOT" "${VORN_LAYERING_CIRCLES_ONLY:-}" <<'PY'
import fnmatch, os, re, sys

ROOT = os.path.abspath(sys.argv[1])
# Set by the self-test: its small trees have none of this tree's tables.
CIRCLES_ONLY = bool(sys.argv[2])

# An arrow "a: [b, ...]" means a may include and link b (and what b may).
GRAPH = {
    'vorn_crypto': [],
    'vorn_zkp': [],
    'vorn_util': ['vorn_crypto'],
    'vorn_mw': ['vorn_util', 'vorn_zkp'],
    'vorn_common': ['vorn_mw'],
    'vorn_node': ['vorn_common'],
    'vorn_tx_editor': ['vorn_common'],
    'vorn_cli': ['vorn_util'],
    'vorn_wallet': ['vorn_common'],
    'vorn_qt': ['vorn_common'],
    # The Windows bodies of operations of all the programs' libraries,
    # cross-built alone from win/ (only headers that build for Windows).
    'vorn_win': ['vorn_node', 'vorn_cli'],
    # Shared sources built again for Windows beside it: the node's connect and
    # SOCKS5 code, the MWEB file layer.
    'vorn_win_net': ['vorn_win'],
    'vorn_win_mw': ['vorn_win'],
}

# Built by win/CMakeLists.txt, which compiles shared sources again for
# Windows: a file another library owns stays that library's.
CROSS_BUILDS = {'win': 'vorn_win'}
CROSS_BUILD_LIBRARIES = {'vorn_win', 'vorn_win_net', 'vorn_win_mw'}

# Headers of a library outside a library's GRAPH arrows that it may still
# include (path prefixes): the wallet reaches the node only through these.
EXTRA_HEADERS = {
    'vorn_wallet': ('src/interfaces/', 'src/rpc/server.h'),
    # The GUI reaches the node through interfaces/; the peer views name
    # service bits with the node's own names; the console's timers implement
    # the RPC layer's timer factory.
    # The send page hands the wallet its recipients and coin choices in the
    # wallet's own plain types, which the wallet interface takes.
    # The peers tab names permissions with the node's own names and reads
    # addresses and subnets with the node's parsers.
    'vorn_qt': ('src/interfaces/', 'src/protocol.h', 'src/rpc/server.h', 'src/wallet/coincontrol.h',
                'src/wallet/recipient.h', 'src/net_permissions.h', 'src/netbase.h',
                # The PSBT dialog broadcasts through the node's own submission
                # step and reads the node's analysis of a PSBT.
                'src/node/transaction.h', 'src/node/psbt.h',
                # The message style word and the synchronisation state of the
                # node's user-interface signals (which interfaces/node.h carries).
                'src/node/ui_interface.h',
                # The Windows bodies of the desktop functions: the Startup folder's link.
                'src/compat/win32/autostart.h'),
}

# Headers with no .cpp beside them in a folder shared by several libraries.
HEADER_OWNERS = {
    'src/span.h': 'vorn_crypto',
    # The chainstate's public headers, implemented by the files of src/validation/ (UNIT_FOLDERS).
    'src/validation.h': 'vorn_node',
    'src/validation_mempool.h': 'vorn_node',
    'src/validation_inputs.h': 'vorn_node',
    'src/validation/pipeline.h': 'vorn_node',
    'src/txmempool_internal.h': 'vorn_node',
    'src/rpc/register.h': 'vorn_node',
    'src/net_serving_message.h': 'vorn_node',
    'src/interfaces/chain.h': 'vorn_node',
    'src/interfaces/walletclient.h': 'vorn_node',
    'src/interfaces/node.h': 'vorn_node',
    'src/interfaces/wallet.h': 'vorn_common',
    'src/support/allocators/secure.h': 'vorn_util',
    'src/support/allocators/zeroafterfree.h': 'vorn_util',
    'src/amount.h': 'vorn_util',
    'src/cuckoocache.h': 'vorn_util',
    'src/memusage.h': 'vorn_util',
    'src/prevector.h': 'vorn_util',
    'src/serialize.h': 'vorn_util',
    'src/streams.h': 'vorn_util',
    'src/util/sidebyside.h': 'vorn_util',
    'src/sync.h': 'vorn_util',
    'src/threadsafety.h': 'vorn_util',
    'src/version.h': 'vorn_util',
    'src/util/macros.h': 'vorn_util',
    'src/util/semaphore.h': 'vorn_util',
    'src/util/ref.h': 'vorn_util',
    'src/util/json_move.h': 'vorn_util',
    'src/util/json_writer.h': 'vorn_util',
    'src/util/chainnames.h': 'vorn_util',
    'src/util/result.h': 'vorn_util',
    'src/core_io.h': 'vorn_common',
    'src/undo.h': 'vorn_common',
    'src/util/rbf.h': 'vorn_common',
    'src/walletinitinterface.h': 'vorn_node',
    'src/node/chain_lock.h': 'vorn_node',
    'src/consensus/consensus.h': 'vorn_common',
    'src/consensus/params.h': 'vorn_common',
    'src/consensus/validation.h': 'vorn_common',
    'src/mempool_removal_reason.h': 'vorn_node',
    # Windows declarations that the shared code's WIN32 branches include.
    'src/compat/win32/winapi.h': 'vorn_util',
    'src/compat/win32/system.h': 'vorn_util',
    'src/compat/win32/net.h': 'vorn_util',
    'src/compat/win32/session.h': 'vorn_util',
    # One name for the socket types and the UTC calendar on both platforms.
    'src/compat/sockets.h': 'vorn_util',
    'src/compat/time.h': 'vorn_util',
    # The GUI's session-end monitor (Windows only, over Qt).
    'src/compat/win32/winshutdownmonitor.h': 'vorn_qt',
    'src/compat/win32/winshutdownmonitor.cpp': 'vorn_qt',
}

# The node's modules, lowest first. A file belongs to the module of the
# longest path prefix that matches it.
NODE_MODULES = {
    # what every part of the node names: the context, events, signals, shutdown,
    # the chain lock, network time, the wire vocabulary and addresses
    'base': ('src/node/context.h', 'src/node/miner_options.h', 'src/node/ui_interface', 'src/shutdown', 'src/validationinterface', 'src/noui',
             'src/mempool_removal_reason.h', 'src/walletinitinterface.h', 'src/node/chain_lock.h', 'src/timedata',
             'src/protocol', 'src/netaddress', 'src/util/asmap',
             # the chain-client interface that start-up and "setmocktime" drive (declarations only)
             'src/interfaces/chain.h'),
    # consensus predicates, header and block checks, MWEB block rules, input checks
    'consensus': ('src/consensus/rules', 'src/blockchecks', 'src/signet', 'src/mweb/mweb_node', 'src/validation_inputs',
                  'src/validation/input_stage',
                  'src/checkqueue'),
    # blk/rev files and blocks read ahead from them, the block index, databases, fatal storage errors
    'storage': ('src/node/blockstorage', 'src/node/blockmanager', 'src/node/blockreadahead', 'src/flatfile', 'src/dbwrapper', 'src/txdb',
                'src/mweb/mweb_db', 'src/node/fatal_error'),
    # the transaction pool, fee estimation, replaceability
    'mempool': ('src/txmempool', 'src/policy/'),
    # chainstates, activation, mempool acceptance, import, indexes, mining
    'chain': ('src/validation', 'src/node/blockimport', 'src/node/coin', 'src/node/mempool_persist', 'src/index/',
              'src/blockfilter', 'src/node/coinstats', 'src/miner', 'src/mweb/mweb_miner', 'src/node/blocktemplate.h',
              'src/node/transaction', 'src/node/psbt'),
    # connections, sockets, proxies, the address and ban managers, Tor, UPnP
    'net': ('src/net.', 'src/net_local', 'src/net_transport', 'src/net_sockets', 'src/net_outbound', 'src/net_peers',
            'src/netbase', 'src/net_permissions', 'src/addrdb', 'src/addrman', 'src/banman',
            'src/node/connection_types', 'src/torcontrol', 'src/mapport'),
    # the peer logic: message handling, block and transaction relay, serving
    'p2p': ('src/net_processing', 'src/blockencodings', 'src/net_mweb_serving', 'src/net_filter_serving',
            'src/net_serving_message.h', 'src/txrequest', 'src/txorphanpool'),
    # RPC, REST, HTTP and ZeroMQ
    'rpc': ('src/rpc/', 'src/rest', 'src/httpserver', 'src/httprpc', 'src/zmq/'),
    # option checks, start-up and shutdown, the node and chain interfaces
    'startup': ('src/init', 'src/node/interfaces', 'src/interfaces/', 'src/node/context.cpp', 'src/dummywallet'),
}
NODE_GRAPH = {
    'base': [],
    'consensus': ['base'],
    'storage': ['consensus'],
    'mempool': ['consensus'],
    'chain': ['storage', 'mempool'],
    'net': ['base'],
    'p2p': ['chain', 'net'],
    'rpc': ['p2p'],
    'startup': ['rpc'],
}
# Circles of units that may stay: the chainstate's activation hands
# disconnected transactions back through mempool acceptance, which reads the
# chainstate.
ALLOWED_CIRCLES = [{'src/validation', 'src/validation_mempool'}]
NODE_LIBRARY = 'vorn_node'
# Folders whose files form one unit with a header outside them, for the
# circle check: the block connection's files implement src/validation.h, except
# the mempool acceptance (src/validation_mempool.h) and the input stage (its own
# header beside it, with the transaction input checks of src/validation_inputs.h).
UNIT_FOLDERS = {
    'src/validation/': ('src/validation', {'src/validation/mempool': 'src/validation_mempool',
                                           'src/validation/input_stage': 'src/validation/input_stage'}),
}

TEST_ROOTS = ('src/test/', 'src/zurer/test/', 'src/wallet/test/', 'src/qt/test/', 'src/compat/win32/test/', 'bench/')
SOURCE_EXT = ('.cpp', '.cc', '.c')
HEADER_EXT = ('.h', '.hpp', '.ipp')

errors = []


def rel(path):
    return os.path.relpath(path, ROOT)


def closure(libs, graph=GRAPH):
    """The names of graph reached from libs, themselves included."""
    out, todo = set(), [l for l in libs if l in graph]
    while todo:
        lib = todo.pop()
        if lib not in out:
            out.add(lib)
            todo.extend(graph[lib])
    return out


# --- CMake --------------------------------------------------------------
libraries = {}     # name -> set of files
executables = {}   # name -> set of files
links = {}         # target -> list of linked targets
include_dirs = [os.path.join(ROOT, 'src')]   # every include directory of the tree, for files of no target
target_dirs = {}   # target -> its own include directories, in order

COMMAND = re.compile(r'([A-Za-z_][A-Za-z0-9_]*)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)', re.S)


def strip_comments(text):
    return '\n'.join(re.sub(r'#.*', '', line) for line in text.splitlines())


def expand(word, env):
    for _ in range(8):
        new = re.sub(r'\$\{([A-Za-z0-9_]+)\}', lambda m: env.get(m.group(1), ''), word)
        if new == word:
            break
        word = new
    return word


def words(args, env):
    out = []
    for w in args.split():
        out.extend(expand(w.strip('"'), env).split(';'))
    return [w for w in out if w]


def files_of(items, cur):
    out = set()
    for item in items:
        path = os.path.normpath(os.path.join(cur, item))
        if os.path.isfile(path) and path.startswith(ROOT + os.sep):
            out.add(rel(path))
    return out


def read_cmake(cur, env):
    path = os.path.join(cur, 'CMakeLists.txt')
    if not os.path.isfile(path):
        return
    env = dict(env, CMAKE_CURRENT_SOURCE_DIR=cur)
    text = strip_comments(open(path, encoding='utf-8').read())
    run_commands([(m.group(1).lower(), m.group(2)) for m in COMMAND.finditer(text)], cur, env)


def run_commands(commands, cur, env):
    i = 0
    while i < len(commands):
        cmd, raw = commands[i]
        i += 1
        if cmd == 'foreach':
            # foreach(var a b ...) or foreach(var IN LISTS list ...): the body runs once per item.
            body, depth = [], 1
            while i < len(commands):
                c = commands[i]
                i += 1
                depth += (c[0] == 'foreach') - (c[0] == 'endforeach')
                if depth == 0:
                    break
                body.append(c)
            args = words(raw, env)
            if not args:
                continue
            items = args[1:]
            if items[:2] == ['IN', 'LISTS']:
                items = [w for name in items[2:] for w in env.get(name, '').split(';') if w]
            elif items[:2] == ['IN', 'ITEMS']:
                items = items[2:]
            for item in items:
                run_commands(body, cur, dict(env, **{args[0]: item}))
            continue
        args = words(raw, env)
        if not args:
            continue
        if cmd == 'set':
            env[args[0]] = ';'.join(args[1:])
        elif cmd == 'list' and args[0].upper() == 'APPEND' and len(args) > 1:
            env[args[1]] = ';'.join([v for v in [env.get(args[1], '')] if v] + args[2:])
        elif cmd == 'add_library':
            items = [a for a in args[1:] if a not in ('STATIC', 'SHARED', 'OBJECT', 'INTERFACE')]
            libraries.setdefault(args[0], set()).update(files_of(items, cur))
        elif cmd == 'add_executable':
            executables.setdefault(args[0], set()).update(files_of(args[1:], cur))
        elif cmd == 'target_sources':
            items = [a for a in args[1:] if a not in ('PUBLIC', 'PRIVATE', 'INTERFACE')]
            target = libraries if args[0] in libraries else executables
            target.setdefault(args[0], set()).update(files_of(items, cur))
        elif cmd == 'vorn_add_test':
            section, srcs, libs = None, [], []
            for a in args[1:]:
                if a in ('SOURCES', 'LIBS'):
                    section = a
                elif section == 'SOURCES':
                    srcs.append(a)
                elif section == 'LIBS':
                    libs.append(a)
            executables.setdefault(args[0], set()).update(files_of(srcs, cur))
            links.setdefault(args[0], []).extend(libs)
            # vorn_add_test gives each test program the source root.
            target_dirs.setdefault(args[0], []).append(os.path.join(ROOT, 'src'))
        elif cmd == 'target_link_libraries':
            links.setdefault(args[0], []).extend(
                a for a in args[1:] if a not in ('PUBLIC', 'PRIVATE', 'INTERFACE'))
        elif cmd == 'target_include_directories':
            for a in args[1:]:
                if a in ('SYSTEM', 'BEFORE', 'AFTER', 'PUBLIC', 'PRIVATE', 'INTERFACE'):
                    continue
                d = os.path.normpath(os.path.join(cur, a))
                if not (os.path.isdir(d) and d.startswith(ROOT)):
                    continue
                if d not in include_dirs:
                    include_dirs.append(d)
                if d not in target_dirs.setdefault(args[0], []):
                    target_dirs[args[0]].append(d)
        elif cmd == 'add_subdirectory':
            read_cmake(os.path.normpath(os.path.join(cur, args[0])), env)


read_cmake(ROOT, {'PROJECT_SOURCE_DIR': ROOT, 'CMAKE_SOURCE_DIR': ROOT})
for sub in CROSS_BUILDS:
    d = os.path.join(ROOT, sub)
    read_cmake(d, {'PROJECT_SOURCE_DIR': d, 'CMAKE_SOURCE_DIR': d})

for f, lib in HEADER_OWNERS.items():
    if not os.path.isfile(os.path.join(ROOT, f)):
        errors.append(f'{f}: listed in HEADER_OWNERS but not in the tree')
    elif lib not in GRAPH:
        errors.append(f'{f}: HEADER_OWNERS names {lib}, which has no place in GRAPH')

for name, files in libraries.items():
    if files and name not in GRAPH:
        errors.append(f'library {name} is built from this tree but has no place in GRAPH')

# --- Ownership ----------------------------------------------------------
owner = {}         # file -> library name
allowed_for = {}   # test file -> set of libraries it may include
binary_of = {}     # test file -> name of its program
for name, files in sorted(libraries.items(), key=lambda item: item[0] in CROSS_BUILD_LIBRARIES):
    if name not in GRAPH:
        continue
    for f in files:
        if name in CROSS_BUILD_LIBRARIES and f in owner:
            continue
        if f in owner and owner[f] != name:
            errors.append(f'{f}: built into both {owner[f]} and {name}')
        owner[f] = name
for name, files in executables.items():
    may = closure(links.get(name, []))
    for f in files:
        if f in owner:
            continue
        allowed_for[f] = allowed_for.get(f, set()) | may
        binary_of[f] = name

lib_dirs = {}
for f, lib in owner.items():
    d = os.path.dirname(f)
    while True:
        lib_dirs.setdefault(d, set()).add(lib)
        if d in ('', 'src'):
            break
        d = os.path.dirname(d)


def is_test(f):
    return f.startswith(TEST_ROOTS)


def owner_of(f):
    if f in owner:
        return owner[f]
    if f in HEADER_OWNERS:
        return HEADER_OWNERS[f]
    if is_test(f):
        return None
    stem = os.path.splitext(f)[0]
    for ext in SOURCE_EXT:
        if stem + ext in owner:
            return owner[stem + ext]
    d = os.path.dirname(f)
    while d not in ('', 'src'):
        libs = lib_dirs.get(d)
        if libs:
            return next(iter(libs)) if len(libs) == 1 else None
        d = os.path.dirname(d)
    return None


# --- Includes -----------------------------------------------------------
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
scan_roots = ['src', 'bench']
tree = []
for top in scan_roots:
    for dirpath, dirnames, filenames in os.walk(os.path.join(ROOT, top)):
        dirnames[:] = [d for d in dirnames if d != 'data']
        for fn in filenames:
            if fn.endswith(SOURCE_EXT + HEADER_EXT):
                tree.append(rel(os.path.join(dirpath, fn)))
tree.sort()

def search_path(target):
    """The include directories a target compiles with: its own, then those of the targets it links."""
    out, seen, todo = [], set(), [target]
    while todo:
        t = todo.pop(0)
        if t in seen:
            continue
        seen.add(t)
        out.extend(d for d in target_dirs.get(t, []) if d not in out)
        todo.extend(links.get(t, []))
    return out


def target_of(f):
    if f in owner:
        return owner[f]
    if f in binary_of:
        return binary_of[f]
    return owner_of(f)


search_paths = {}  # target -> include directories
includes = {}      # file -> [(line, spelled, resolved)]
spelling = {}      # (file, line) -> the name as written, with its quotes or brackets
for f in tree:
    target = target_of(f)
    if target is not None and target not in search_paths:
        search_paths[target] = search_path(target)
    dirs = search_paths.get(target) or include_dirs
    out = []
    with open(os.path.join(ROOT, f), encoding='utf-8', errors='replace') as fh:
        for n, line in enumerate(fh, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quote, name = m.groups()
            cands = ([os.path.dirname(os.path.join(ROOT, f))] if quote == '"' else []) + dirs
            for base in cands:
                p = os.path.normpath(os.path.join(base, name))
                if os.path.isfile(p) and p.startswith(ROOT + os.sep):
                    out.append((n, name, rel(p)))
                    spelling[(f, n)] = f'"{name}"' if quote == '"' else f'<{name}>'
                    break
    includes[f] = out


def reached_libs(f, seen):
    """Libraries a test header brings in, following other test headers."""
    out = []
    for n, name, target in includes.get(f, []):
        lib = owner_of(target)
        if lib:
            out.append((target, lib))
        elif is_test(target) and target not in seen:
            seen.add(target)
            out.extend(reached_libs(target, seen))
    return out


checked = 0
for f in tree:
    lib = owner[f] if f in owner else (None if f in allowed_for else owner_of(f))
    if lib is not None:
        may, who = closure([lib]), lib
    elif f in allowed_for:
        may, who = allowed_for[f], binary_of[f]
    elif is_test(f):
        continue  # a test header: checked through the files that include it
    else:
        errors.append(f'{f}: no library owns it (add it to a CMake source list or to HEADER_OWNERS)')
        continue
    for n, name, target in includes[f]:
        checked += 1
        tlib = owner_of(target)
        if tlib is not None:
            extra = EXTRA_HEADERS.get(lib, ()) if lib is not None else ()
            if tlib not in may and not target.startswith(extra):
                errors.append(f'{f}:{n}: {who} -> {tlib} (#include {name})')
        elif is_test(target):
            if lib is not None:
                errors.append(f'{f}:{n}: {lib} -> test code (#include {name})')
                continue
            reported = set()
            for via, vlib in reached_libs(target, {target}):
                if vlib not in may and vlib not in reported:
                    reported.add(vlib)
                    errors.append(f'{f}:{n}: {who} -> {vlib} (#include {name}, which includes {via})')

# --- The node's modules and units -----------------------------------------


def longest_prefix(f, table):
    best, length = None, -1
    for key, prefixes in table.items():
        for p in (prefixes if isinstance(prefixes, tuple) else (key,)):
            if f.startswith(p) and len(p) > length:
                best, length = key, len(p)
    return best


def node_closure(module):
    return closure([module], NODE_GRAPH)


for m, below in NODE_GRAPH.items():
    for b in below:
        if b not in NODE_GRAPH:
            errors.append(f'NODE_GRAPH: {m} -> {b}, which is not a module')
        elif m in node_closure(b):
            errors.append(f'NODE_GRAPH: {m} and {b} reach each other')
for m in NODE_MODULES:
    if m not in NODE_GRAPH:
        errors.append(f'NODE_MODULES: {m} has no place in NODE_GRAPH')

node_files = [f for f in tree if not is_test(f) and owner_of(f) == NODE_LIBRARY]
module_of = {}
for f in node_files:
    m = longest_prefix(f, NODE_MODULES)
    if m is None:
        errors.append(f'{f}: in no module of the node (add it to NODE_MODULES)')
    else:
        module_of[f] = m


for f in node_files:
    if f not in module_of:
        continue
    may = node_closure(module_of[f])
    for n, name, target in includes[f]:
        if target in module_of and module_of[target] not in may:
            errors.append(f'{f}:{n}: module {module_of[f]} -> {module_of[target]} (#include {name})')

# --- The parts of the wallet and of the GUI ---------------------------------
# Drawn in doc/design.md ("Parts of the wallet", "Parts of the GUI"). Every
# source of the folder belongs to one part, named by its unit (the path
# without the folder and the extension: "db" is db.h and db.cpp), by a file
# name ("wallet.h") or by a pattern ("rpc_*"). A part may include its own
# files and those of the parts below it.
WALLET_PARTS = {
    'storage': ('db', 'bdb', 'bdbverify', 'sqlite', 'dbfactory', 'walletutil'),
    'selection': ('coinselection', 'fresh_random'),
    # the options one wallet runs with, read once and handed to its parts
    'options': ('walletoptions',),
    'records': ('walletdb', 'records', 'transaction', 'coincontrol', 'outputcoin', 'recipient'),
    'keys': ('crypter', 'scriptpubkeyman', 'legacyscriptpubkeyman', 'legacyscriptpubkeyman_*',
             'descriptorscriptpubkeyman'),
    'object': ('wallet.h', 'wallet.cpp', 'wallet_*', 'selection_params', 'list_edits', 'fees', 'mweb_wallet', 'reservedestination'),
    'assembly': ('inprocesstx', 'txassembler', 'mweb_transact', 'feebumper'),
    'history': ('txrecord',),
    'lifecycle': ('loadedwallets', 'load', 'open', 'context'),
    'interface': ('interfaces',),
    'commands': ('rpcwallet', 'rpc_util', 'rpc_*'),
    'client': ('walletclient', 'init'),
}
WALLET_GRAPH = {
    'storage': [],
    'selection': [],
    'options': ['storage'],
    'records': ['storage', 'selection'],
    'keys': ['records', 'options'],
    'object': ['keys'],
    'assembly': ['object'],
    'history': ['object'],
    'lifecycle': ['object'],
    'interface': ['assembly', 'history', 'lifecycle'],
    'commands': ['assembly', 'history', 'lifecycle'],
    'client': ['commands', 'interface'],
}
QT_PARTS = {
    'base': ('marluneunits', 'paymenturi', 'sendcoinsrecipient', 'guiutil', 'guiformat', 'guidesktop', 'guiresources',
             'networkstyle', 'platformstyle', 'marluneaddressvalidator', 'qvalidatedlineedit', 'qvaluecombobox',
             'amountfield', 'qrimagewidget', 'csvmodelwriter', 'sendconfirmationdialog', 'openuridialog'),
    'options': ('optionsmodel',),
    'node models': ('clientmodel', 'peertablemodel', 'bantablemodel'),
    'wallet models': ('walletmodel', 'wallettablesource', 'addresstablemodel', 'recentrequeststablemodel',
                      'transactiontablemodel', 'transactionfilterproxy', 'transactiondesc', 'transferkind'),
    'wallet pages': ('overviewpage', 'sendcoinsdialog', 'sendcoinsentry', 'coincontroldialog', 'coincontroltreewidget',
                     'receivecoinsdialog', 'receiverequestdialog', 'transactionview', 'transactiondescdialog',
                     'addressbookpage', 'editaddressdialog', 'askpassphrasedialog', 'createwalletdialog',
                     'signverifymessagedialog', 'psbtoperationsdialog'),
    'wallet controller': ('walletcontroller',),
    'wallet view': ('walletview', 'walletframe', 'walletframehost'),
    'node window': ('rpcconsole', 'rpcconsole_line', 'rpcexecutor', 'qtrpctimer', 'trafficgraphwidget'),
    'shell': ('marlune', 'marlunegui', 'marlunegui_*', 'splashscreen', 'intro', 'modaloverlay', 'utilitydialog',
              'optionsdialog', 'notificator', 'paymentserver', 'main'),
}
QT_GRAPH = {
    'base': [],
    'options': ['base'],
    'node models': ['base'],
    'wallet models': ['node models', 'options'],
    'wallet pages': ['wallet models'],
    'wallet controller': ['wallet pages'],
    'wallet view': ['wallet controller'],
    'node window': ['wallet models'],
    'shell': ['wallet view', 'node window'],
}
# Includes against a drawing that stay, each with its reason.
ALLOWED_PART_INCLUDES = {
    # The wallet's entry into assembly: CWallet::CreateTransaction hands the request to the assembler.
    ('src/wallet/wallet_fund.cpp', 'src/wallet/txassembler.h'),
    # wallet_open.cpp defines what open.h declares (opening and creating a wallet by name), opens its
    # database through load.h and lists a new wallet through loadedwallets.h.
    ('src/wallet/wallet_open.cpp', 'src/wallet/open.h'),
    ('src/wallet/wallet_open.cpp', 'src/wallet/load.h'),
    ('src/wallet/wallet_open.cpp', 'src/wallet/loadedwallets.h'),
    # Resending the transactions of every loaded wallet walks the loaded-wallet list.
    ('src/wallet/wallet_lookup.cpp', 'src/wallet/loadedwallets.h'),
}
# folder -> (what its parts are called in the reports, parts, graph, the section of doc/design.md)
PART_FOLDERS = {
    'src/wallet/': ('wallet', WALLET_PARTS, WALLET_GRAPH, 'Parts of the wallet'),
    'src/qt/': ('GUI', QT_PARTS, QT_GRAPH, 'Parts of the GUI'),
}


def part_of(f, parts):
    """The part whose entry names f (by unit, file name or pattern), else None."""
    name = os.path.basename(f)
    unit = os.path.splitext(name)[0]
    for part, entries in parts.items():
        for e in entries:
            if (fnmatch.fnmatchcase(unit, e) if '*' in e else e in (unit, name)):
                return part
    return None


part_errors = []
part_file_count = 0
used_allowances = set()
for folder, (what, parts, graph, section) in PART_FOLDERS.items():
    for m, below in graph.items():
        for b in below:
            if b not in graph:
                part_errors.append(f'{what} graph: {m} -> {b}, which is not a part')
            elif m in closure([b], graph):
                part_errors.append(f'{what} graph: {m} and {b} reach each other')
    for m in parts:
        if m not in graph:
            part_errors.append(f'{what} parts: {m} has no place in the {what} graph')
    part = {}
    for f in tree:
        if not f.startswith(folder) or is_test(f):
            continue
        p = part_of(f, parts)
        if p is None:
            key = 'WALLET_PARTS' if what == 'wallet' else 'QT_PARTS'
            part_errors.append(f'{f}: in no part of the {what}: add it to {key} in contrib/check-layering.sh '
                               f'and to the table under "{section}" in doc/design.md')
        else:
            part[f] = p
    part_file_count += len(part)
    for f, p in sorted(part.items()):
        may = closure([p], graph)
        for n, name, target in includes[f]:
            if target not in part or part[target] in may:
                continue
            if (f, target) in ALLOWED_PART_INCLUDES:
                used_allowances.add((f, target))
                continue
            part_errors.append(f'{f}:{n}: {what} part {p} -> {part[target]} (#include {name})')

# --- Circles among the units of the tree ------------------------------------
if CIRCLES_ONLY:
    errors = []
else:
    for f, target in sorted(ALLOWED_PART_INCLUDES - used_allowances):
        errors.append(f'ALLOWED_PART_INCLUDES: {f} -> {target} is no longer an include against the parts: drop it')
errors.extend(part_errors)


def unit_of(f):
    """A file's unit: its path without the extension (a header with its .cpp), or its folder's (UNIT_FOLDERS)."""
    stem = os.path.splitext(f)[0]
    for folder, (unit, own) in UNIT_FOLDERS.items():
        if f.startswith(folder):
            return own.get(stem, unit)
    return stem


unit_edges = {}    # unit -> {unit: first include that makes the edge}

for f in tree:
    if is_test(f):
        continue
    for n, name, target in includes[f]:
        if is_test(target):
            continue
        a, b = unit_of(f), unit_of(target)
        if a != b:
            unit_edges.setdefault(a, {}).setdefault(b, f'{f}:{n}: #include {spelling[(f, n)]}')

# Every strongly connected set of two or more units.
index, low, stack, on_stack, circles = {}, {}, [], set(), []


def visit(v):
    index[v] = low[v] = len(index)
    stack.append(v)
    on_stack.add(v)
    for w in sorted(unit_edges.get(v, {})):
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in on_stack:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        part = []
        while True:
            w = stack.pop()
            on_stack.discard(w)
            part.append(w)
            if w == v:
                break
        if len(part) > 1:
            circles.append(sorted(part))


sys.setrecursionlimit(10000)
for v in sorted(unit_edges):
    if v not in index:
        visit(v)
allowed = [c for c in circles if set(c) in ALLOWED_CIRCLES]
for part in sorted(circles):
    if part in allowed:
        continue
    inside = set(part)
    files = sorted(f for f in tree if unit_of(f) in inside)
    via = [f'  {unit_edges[a][b]} ({a} -> {b})' for a in part for b in sorted(unit_edges.get(a, {})) if b in inside]
    errors.append('include circle among ' + ', '.join(part) + ' (files ' + ' '.join(files) + '), closed by:\n' + '\n'.join(via))
for pair in ALLOWED_CIRCLES:
    if not CIRCLES_ONLY and sorted(pair) not in allowed:
        errors.append('ALLOWED_CIRCLES: ' + ' <-> '.join(sorted(pair)) + ' is no longer a circle of its own: drop it')

if not owner or checked == 0:
    errors.append('found no library sources or no includes: is the source root right?')

for e in errors:
    print(e)
print(f'layering: {len(tree)} files, {checked} includes, {len(module_of)} node files in {len(NODE_MODULES)} modules, '
      f'{part_file_count} wallet and GUI files in {len(WALLET_PARTS) + len(QT_PARTS)} parts, '
      f'{len(circles)} include circles ({len(allowed)} allowed), {len(errors)} violations')
sys.exit(1 if errors else 0)
PY
