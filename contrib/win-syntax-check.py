#!/usr/bin/env python3
"""Compiles our sources of vornd, vorn-cli, vorn-tx and the libraries they
link for Windows, syntax only, with mingw-w64.

The sources, their include paths, definitions and warning options come from a
host build tree configured (never built) with CMake's file API
(codemodel-v2): the programs' targets and every library target they link,
transitively. Each source is compiled with -fsyntax-only -DWIN32
-D_WIN32_WINNT=0x0601 and the build's warnings (-Werror); our include paths
come first, then the mingw-w64 system headers, and only after those the Linux
headers of the third-party libraries (through a directory holding just those
headers, so no Linux system header is reachable; the few that third-party
headers include have stand-ins, and one of our files including one is
an error). An error reported in one of our files, or in the compiler's and
mingw-w64's headers through our code, fails the check; errors inside
third-party headers are listed and do not.

Sources whose Windows bodies are in src/compat/win32/ (built and tested in
win/) are taken out, as a Windows build of the programs takes them out.

With --gui, every source of vorn-qt as well, and the output of Qt's
generators run here over our files (uic over the forms, moc over the
headers with Q_OBJECT, lrelease and rcc over the resource bundles): no host
build is needed for the form headers the sources include.

Prints "win-syntax: N files checked, E errors in our files, T third-party".
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
PROGRAMS = ["vornd", "vorn-cli", "vorn-tx"]
# With --gui: every source of the GUI program, the GUI's Windows-only
# sources (compiled with the GUI main's flags; Qt's Linux headers), and what
# Qt's generators make of ours: uic's form headers, moc's meta-object sources
# and rcc's resource bundles, made here by the generators themselves.
GUI_PROGRAM = "vorn-qt"
GUI_WINDOWS_SOURCES = ["compat/win32/winshutdownmonitor.cpp"]
QT_BIN = Path("/usr/lib/qt5/bin")
CXX = "x86_64-w64-mingw32-g++-posix"
# Replaced in a Windows build by their bodies in src/compat/win32/.
WINDOWS_BODIES = {"fs.cpp", "randomenv.cpp", "util/threadnames.cpp"}
# The third-party libraries' headers in the Linux include directories.
THIRD_PARTY = [
    "boost", "db.h", "db_cxx.h", "event.h", "evhttp.h", "event2", "fmt", "leveldb", "miniupnpc",
    "secp256k1.h", "secp256k1_ecdh.h", "secp256k1_extrakeys.h", "secp256k1_preallocated.h",
    "secp256k1_recovery.h", "secp256k1_schnorrsig.h", "qrencode.h", "sqlite3.h", "sqlite3ext.h", "univalue.h",
    "zmq.h", "zmq_utils.h",
]
# Linux system headers that the Linux third-party headers include: empty
# stand-ins let the rest of a source be checked. One of our files including
# one of them directly is an error of ours.
LINUX_ONLY_STAND_INS = ["netdb.h", "sys/uio.h", "sys/select.h", "arpa/inet.h", "netinet/in.h", "sys/socket.h"]
# What the Linux configuration of a third-party header takes from one: libevent's
# evbuffer_iovec is the system's struct iovec there.
STAND_IN_BODIES = {"sys/uio.h": "#include <stddef.h>\nstruct iovec { void* iov_base; size_t iov_len; };\n"}
LINUX_INCLUDE = Path("/usr/include")
LINUX_ARCH_INCLUDE = Path("/usr/include/x86_64-linux-gnu")
DIAG = re.compile(r"^(?P<file>[^:\s][^:]*):(?P<line>\d+):(?P<col>\d+): (?P<kind>fatal error|error): (?P<text>.*)$")


def configure_host_tree(build: Path):
    """Configures (or refreshes) the host tree with a codemodel query, so its reply matches the build files."""
    query = build / ".cmake" / "api" / "v1" / "query" / "codemodel-v2"
    query.parent.mkdir(parents=True, exist_ok=True)
    query.touch()
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DVORN_BUILD_TESTS=OFF",
                    "-DVORN_BUILD_BENCH=OFF", "-DVORN_WERROR=ON"], check=True, stdout=subprocess.DEVNULL)


def read_codemodel(build: Path):
    reply = build / ".cmake" / "api" / "v1" / "reply"
    index = sorted(reply.glob("index-*.json"))[-1]
    model = json.loads((reply / json.loads(index.read_text())["reply"]["codemodel-v2"]["jsonFile"]).read_text())
    config = model["configurations"][0]
    targets = {}
    for entry in config["targets"]:
        targets[entry["id"]] = json.loads((reply / entry["jsonFile"]).read_text())
    return targets


def collect_sources(targets, programs):
    """(source, includes, defines) of the programs and the libraries they link."""
    by_name = {t["name"]: tid for tid, t in targets.items()}
    todo = [by_name[p] for p in programs]
    seen = set()
    while todo:
        tid = todo.pop()
        if tid in seen:
            continue
        seen.add(tid)
        todo.extend(dep["id"] for dep in targets[tid].get("dependencies", []))
    units = {}
    for tid in sorted(seen):
        target = targets[tid]
        if target["type"] not in ("EXECUTABLE", "STATIC_LIBRARY", "OBJECT_LIBRARY"):
            continue
        groups = target.get("compileGroups", [])
        for source in target.get("sources", []):
            if "compileGroupIndex" not in source:
                continue
            group = groups[source["compileGroupIndex"]]
            if group["language"] != "CXX":
                continue
            path = (ROOT / source["path"]).resolve() if not os.path.isabs(source["path"]) else Path(source["path"])
            try:
                rel = path.relative_to(SRC)
            except ValueError:
                continue  # a third-party source
            if str(rel) in WINDOWS_BODIES:
                continue
            includes = [(inc["path"], inc.get("isSystem", False)) for inc in group.get("includes", [])]
            defines = [d["define"] for d in group.get("defines", [])]
            # The build's warnings (with -Werror) and instruction-set options.
            flags = [flag for frag in group.get("compileCommandFragments", []) for flag in shlex.split(frag["fragment"])
                     if flag.startswith(("-W", "-m"))]
            units[str(path)] = (includes, defines, flags)
    return units


def make_third_party_dir(out: Path):
    """A directory with only the third-party headers, linked from the Linux include directories."""
    tp = out / "third-party-include"
    tp.mkdir(parents=True, exist_ok=True)
    for name in THIRD_PARTY:
        link = tp / name
        if not link.exists() and (LINUX_INCLUDE / name).exists():
            link.symlink_to(LINUX_INCLUDE / name)
    # OpenSSL's headers are split between the common and the architecture directory.
    ossl = tp / "openssl"
    ossl.mkdir(exist_ok=True)
    for base in (LINUX_INCLUDE / "openssl", LINUX_ARCH_INCLUDE / "openssl"):
        for header in base.glob("*.h"):
            link = ossl / header.name
            if not link.exists():
                link.symlink_to(header)
    stand_ins = out / "linux-only-stand-ins"
    for name in LINUX_ONLY_STAND_INS:
        header = stand_ins / name
        header.parent.mkdir(parents=True, exist_ok=True)
        header.write_text("// Stand-in for a Linux system header named by a third-party header.\n"
                          + STAND_IN_BODIES.get(name, ""))
    return tp, stand_ins


def includes_of_stand_ins(trace: str, source: str, stand_ins: Path):
    """The (includer, header) pairs of -H's include trace where one of our files includes a stand-in."""
    stack = [source]
    found = []
    for line in trace.splitlines():
        m = re.match(r"^(\.+) (.+)$", line)
        if not m:
            continue
        depth, header = len(m.group(1)), m.group(2)
        del stack[depth:]
        includer = stack[-1] if stack else source
        if header.startswith(str(stand_ins) + "/") and ours(includer):
            found.append((includer, os.path.relpath(header, stand_ins)))
        stack.append(header)
    return found


# Where the generators' output is written: counted as ours (it is made from our forms and headers).
GENERATED_DIRS = []


def ours(path: str):
    resolved = Path(path).resolve()
    for base in [SRC] + GENERATED_DIRS:
        try:
            resolved.relative_to(base)
            return True
        except ValueError:
            pass
    return False


def run_qt_generators(build: Path, gui_unit):
    """Runs uic, moc, lrelease and rcc over the GUI's forms, headers and bundles.

    Returns the include directory of the form headers and the generated sources
    to check, or raises CalledProcessError."""
    out = build / "gui-generated"
    GENERATED_DIRS.append(out.resolve())
    forms, mocs, bundles = out / "forms", out / "moc", out / "rcc"
    for d in (forms, mocs, bundles):
        d.mkdir(parents=True, exist_ok=True)
    generated = []
    for ui in sorted((SRC / "qt" / "forms").glob("*.ui")):
        subprocess.run([str(QT_BIN / "uic"), "-o", str(forms / f"ui_{ui.stem}.h"), str(ui)], check=True)
    includes, defines, _ = gui_unit
    moc_flags = ["-DWIN32", "-D_WIN32"] + ["-D" + d for d in defines] + ["-I" + inc for inc, _ in includes if ours(inc)]
    for header in sorted((SRC / "qt").glob("*.h")):
        if "Q_OBJECT" not in header.read_text():
            continue
        target = mocs / f"moc_{header.stem}.cpp"
        subprocess.run([str(QT_BIN / "moc")] + moc_flags + ["-o", str(target), str(header)], check=True)
        generated.append(str(target))
    # The bundles list the compiled catalogues, which lrelease makes from the .ts files.
    qt_build = build / "src" / "qt" / "res"
    for ts in sorted((SRC / "qt" / "locale").glob("vorn_*.ts")):
        qm = qt_build / "locale" / f"{ts.stem}.qm"
        qm.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run([str(QT_BIN / "lrelease"), "-silent", str(ts), "-qm", str(qm)], check=True)
    for qrc in sorted(qt_build.glob("*.qrc")):
        target = bundles / f"qrc_{qrc.stem}.cpp"
        subprocess.run([str(QT_BIN / "rcc"), "--name", qrc.stem, "-o", str(target), str(qrc)], check=True)
        generated.append(str(target))
    return forms, generated


def third_party(path: str, tp_dir: Path, tp_dirs):
    """Whether a diagnostic's file is a header of a third-party library, taken from the Linux side."""
    p = os.path.abspath(path)
    return any(p == d or p.startswith(d.rstrip("/") + "/") for d in [str(tp_dir), str(LINUX_INCLUDE)] + tp_dirs)


def check_one(source, includes, defines, flags, tp_dir, stand_ins):
    cmd = [CXX, "-fsyntax-only", "-H", "-std=c++17", "-DWIN32", "-D_WIN32_WINNT=0x0601", "-fmax-errors=50"]
    cmd += flags + ["-D" + d for d in defines]
    third_party_dirs = []
    for inc, is_system in includes:
        if ours(inc):
            cmd += ["-I", inc]
        else:
            third_party_dirs.append(inc)
    # Windows system headers win over everything taken from the Linux side.
    for inc in third_party_dirs + [str(tp_dir), str(stand_ins)]:
        cmd += ["-idirafter", inc]
    cmd.append(source)
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    extra = [f"{includer}: error: includes the Linux-only header <{header}>"
             for includer, header in includes_of_stand_ins(proc.stdout, source, stand_ins)]
    # An error in the compiler's or mingw-w64's headers comes from our use of them: it counts.
    own, foreign = [], []
    for line in proc.stdout.splitlines():
        m = DIAG.match(line)
        if not m:
            continue
        if third_party(m.group("file"), tp_dir, third_party_dirs):
            foreign.append(line)
        else:
            same = os.path.abspath(m.group("file")) == os.path.abspath(source)
            own.append(line if same else f"{line}  [in {os.path.relpath(source, ROOT)}]")
    own.extend(sorted(set(extra)))
    if proc.returncode != 0 and not own and not foreign:
        own.append(f"{source}: compiler failed without a diagnostic")
    return source, own, foreign


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True, help="host build tree (configured here, never built)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--programs", default=",".join(PROGRAMS), help="comma-separated program targets")
    parser.add_argument("--gui", action="store_true", help="also every GUI source and what Qt's generators make")
    parser.add_argument("files", nargs="*", help="check only these sources (default: all)")
    args = parser.parse_args()

    build = Path(args.build_dir).resolve()
    configure_host_tree(build)
    targets = read_codemodel(build)
    units = collect_sources(targets, args.programs.split(","))
    if args.gui:
        gui = {src: unit for src, unit in collect_sources(targets, [GUI_PROGRAM]).items() if src not in units}
        main_unit = gui.get(str(SRC / "qt" / "main.cpp"))
        library_unit = gui.get(str(SRC / "qt" / "guiutil.cpp"))
        if main_unit is None or library_unit is None:
            print("win-syntax: the GUI main or the GUI library is not among the GUI's sources")
            return 1
        try:
            forms, generated = run_qt_generators(build, library_unit)
        except (OSError, subprocess.CalledProcessError) as e:
            print(f"win-syntax: a Qt generator failed: {e}")
            return 1
        # The form headers are found where the build puts them: first among the GUI's own directories.
        gui = {src: ([(str(forms), False)] + inc, dfn, flg) for src, (inc, dfn, flg) in gui.items()}
        library_unit = ([(str(forms), False)] + library_unit[0],) + library_unit[1:]
        for rel in GUI_WINDOWS_SOURCES:
            gui[str(SRC / rel)] = main_unit
        for src in generated:
            gui[src] = library_unit
        units.update(gui)
    if args.files:
        wanted = {str(Path(f).resolve()) for f in args.files}
        units = {k: v for k, v in units.items() if k in wanted}
    if not units:
        print("win-syntax: no sources found")
        return 1
    tp_dir, stand_ins = make_third_party_dir(build)

    own_total, foreign_all = 0, {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(check_one, src, inc, dfn, flg, tp_dir, stand_ins) for src, (inc, dfn, flg) in sorted(units.items())]
        for future in concurrent.futures.as_completed(futures):
            source, own, foreign = future.result()
            for line in own:
                print(line)
            own_total += len(own)
            for line in foreign:
                foreign_all.setdefault(line, source)
    if foreign_all:
        # One line a header: they are expected (the headers are Linux builds'),
        # and a long list would bury what matters in the log.
        per_header = {}
        for line in sorted(foreign_all):
            per_header.setdefault(line.split(":", 1)[0], []).append(line)
        print("win-syntax: diagnostics inside third-party headers (not counted):")
        for header, lines in sorted(per_header.items()):
            print(f"  {header}: {len(lines)}, the first: {lines[0].split(': ', 2)[-1]}")
    print(f"win-syntax: {len(units)} files checked, {own_total} errors in our files, {len(foreign_all)} third-party")
    return 1 if own_total else 0


if __name__ == "__main__":
    sys.exit(main())
