#!/usr/bin/env python3
"""Checks what an operator installs, from a built tree:
  - the two Debian packages that one cpack run makes, vornd (the node and
    its tools, without Qt or X) and vorn-qt: their control data, contents,
    lintian without errors; installed side by side on this machine (as
    root) and removed one at a time, in both orders;
  - a scratch root made by dpkg -x of both, in which the programs run, the
    service's user and directories can be made, and systemd-analyze verifies
    the unit and rates its exposure at most 4.0;
  - the man pages: one per program, naming every option of its -help and
    pointing to the operator's manual;
  - the operator's manual: everything it names exists (manual_check.py);
  - the example vorn.conf: every option of vornd -help, the network sections;
  - the bash completion of vornd, vorn-cli and vorn-tx, driven as bash does;
  - the desktop entry and the logrotate file.
Ends with "pkg: N passed, N failed"."""
import argparse
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "contrib", "packaging"))
import operator_files  # noqa: E402
import manual_check  # noqa: E402

PROGRAMS = ("vornd", "vorn-qt", "vorn-cli", "vorn-tx")

# Paths each package must hold, below its root.
PACKAGE_FILES = {
    "vornd": [
        "usr/bin/vornd", "usr/bin/vorn-cli", "usr/bin/vorn-tx",
        "usr/share/man/man1/vornd.1.gz", "usr/share/man/man1/vorn-cli.1.gz", "usr/share/man/man1/vorn-tx.1.gz",
        "usr/share/bash-completion/completions/vornd", "usr/share/bash-completion/completions/vorn-cli",
        "usr/share/bash-completion/completions/vorn-tx",
        "usr/share/doc/vornd/examples/vorn.conf", "usr/share/doc/vornd/examples/rpcauth.py",
        "usr/share/doc/vornd/copyright", "usr/share/doc/vornd/changelog.Debian.gz",
        "usr/lib/systemd/system/vornd.service", "usr/lib/sysusers.d/vornd.conf", "usr/lib/tmpfiles.d/vornd.conf",
        "etc/logrotate.d/vornd",
    ] + ["usr/share/doc/vornd/" + page for page in operator_files.MANUAL_TITLES],
    "vorn-qt": [
        "usr/bin/vorn-qt", "usr/share/man/man1/vorn-qt.1.gz",
        "usr/share/doc/vorn-qt/copyright", "usr/share/doc/vorn-qt/changelog.Debian.gz",
        "usr/share/applications/vorn-qt.desktop", "usr/share/icons/hicolor/scalable/apps/vorn-qt.svg",
    ],
}
PACKAGES = tuple(PACKAGE_FILES)

# Libraries of a graphical desktop that the node's package must not pull in.
DESKTOP_LIBRARY = re.compile(r"^(libqt5|libx11|libxcb|libxext|libxrender|libxkb|libgl|libegl|libfontconfig|"
                             r"libfreetype|libdbus|libqrencode)", re.I)

# The unit's settings an operator relies on, and those that confine the node.
UNIT_SETTINGS = [
    ("Service", "Type", "notify"),
    ("Service", "User", "vorn"),
    ("Service", "Restart", "on-failure"),
    ("Service", "ProtectSystem", "strict"),
    ("Service", "StateDirectory", "vornd"),
    ("Service", "StateDirectoryMode", "0710"),
    ("Service", "ProtectHome", "true"),
    ("Service", "PrivateTmp", "true"),
    ("Service", "PrivateDevices", "true"),
    ("Service", "NoNewPrivileges", "true"),
    ("Service", "CapabilityBoundingSet", ""),
    ("Service", "RestrictAddressFamilies", "AF_UNIX AF_INET AF_INET6 AF_NETLINK"),
    ("Service", "MemoryDenyWriteExecute", "true"),
    ("Service", "ProtectKernelTunables", "true"),
    ("Service", "ProtectKernelModules", "true"),
    ("Service", "ProtectKernelLogs", "true"),
    ("Service", "ProtectControlGroups", "true"),
    ("Service", "ProtectClock", "true"),
    ("Service", "ProtectHostname", "true"),
    ("Service", "RestrictSUIDSGID", "true"),
    ("Service", "RestrictRealtime", "true"),
    ("Service", "RestrictNamespaces", "true"),
    ("Service", "LockPersonality", "true"),
    ("Service", "SystemCallArchitectures", "native"),
    # No test runs the node under a system-call filter, so the unit sets none.
    ("Service", "SystemCallFilter", None),
    ("Install", "WantedBy", "multi-user.target"),
]
# The exposure systemd-analyze security may give the unit at most.
MAX_EXPOSURE = 4.0

# (program, words typed so far with the last one being completed, words that
# must be offered, words that must not be); TMP stands for a directory that
# holds the directory "dir_a" and the file "file_b".
COMPLETIONS = [
    ("vornd", ["-datadir=TMP/d"], ["TMP/dir_a"], []),
    ("vornd", ["-datadir=TMP/f"], [], ["TMP/file_b"]),
    ("vornd", ["-conf=TMP/f"], ["TMP/file_b"], []),
    ("vorn-cli", ["-conf=TMP/", "getblockc"], ["getblockcount"], []),
    ("vornd", ["-datad"], ["-datadir="], []),
    ("vornd", ["-regtest", "-rpcp"], ["-rpcport=", "-rpcpassword="], ["-datadir="]),
    ("vorn-cli", ["-rpcwa"], ["-rpcwait", "-rpcwallet="], []),
    ("vorn-cli", ["getblockc"], ["getblockcount"], []),
    ("vorn-cli", ["-regtest", "getnewa"], ["getnewaddress"], []),
    ("vorn-cli", ["help", "getblockh"], ["getblockhash", "getblockheader"], []),
    # After the command come its parameters, not other commands.
    ("vorn-cli", ["getblockhash", "getb"], [], ["getblockhash", "getbalance"]),
    ("vorn-tx", ["-cr"], ["-create"], []),
    ("vorn-tx", ["-create", "outa"], ["outaddr="], []),
]


class Result:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print("ok   %s" % what, flush=True)
        else:
            self.failed += 1
            print("FAIL %s" % what, flush=True)
            if detail:
                print("     " + str(detail).strip().replace("\n", "\n     "), flush=True)
        return ok


def run(args, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 300)
    return subprocess.run(args, **kw)


def program_help(build_dir, program):
    path = os.path.join(build_dir, "src", "qt" if program == "vorn-qt" else "", program)
    return operator_files.program_output([os.path.normpath(path), "-help"])


def help_options(text):
    return [o for _, opts in operator_files.parse_help(text) for o in opts]


def check_man_pages(res, build_dir, root):
    for program in PROGRAMS:
        path = os.path.join(root, "usr/share/man/man1/%s.1.gz" % program)
        if not res.check(os.path.exists(path), "man page of %s" % program):
            continue
        page = gzip.decompress(open(path, "rb").read()).decode()
        # roff writes a dash as "\-".
        plain = page.replace("\\-", "-")
        header = re.search(r'^\.TH "?([^" ]+)"? "?1"?', page, re.M)
        res.check(header and header.group(1) == program.upper(), "%s.1 is titled %s(1)" % (program, program.upper()),
                  header.group(0) if header else page[:200])
        words = [o.spec.split("=", 1)[0] for o in help_options(program_help(build_dir, program))]
        missing = [w for w in words if w not in plain]
        res.check(words and not missing, "%s.1 names all %d options of -help" % (program, len(words)), missing[:10])
        rendered = run(["man", "-l", path], env=dict(os.environ, MANWIDTH="80"))
        res.check(rendered.returncode == 0 and "Print this help message" in rendered.stdout,
                  "man renders %s.1" % program, rendered.stderr)
        # SEE ALSO names the manual's pages, each installed where it says.
        see_also = rendered.stdout.split("SEE ALSO", 1)[-1] if "SEE ALSO" in rendered.stdout else ""
        named = re.findall(r"(/usr/share/doc/vornd/[\w.-]+\.md)", see_also)
        absent = [n for n in named if not os.path.isfile(os.path.join(root, n.lstrip("/")))]
        res.check(named and not absent, "%s.1 points to the operator's manual" % program, absent or see_also[:300])


def check_example_conf(res, build_dir, root):
    path = os.path.join(root, "usr/share/doc/vornd/examples/vorn.conf")
    if not res.check(os.path.exists(path), "example vorn.conf"):
        return
    text = open(path).read()
    lines = text.splitlines()
    names = {o.name for o in help_options(program_help(build_dir, "vornd"))}
    shown = {m.group(1) for m in (re.match(r"^#([^ =#]+)=", line) for line in lines) if m}
    command_line_only = set(operator_files.COMMAND_LINE_ONLY) & names
    missing = sorted(names - shown - command_line_only)
    res.check(len(names) > 50 and not missing, "vorn.conf shows all %d options of vornd -help" % len(names), missing)
    res.check(not sorted(shown - names), "vorn.conf shows no option vornd lacks", sorted(shown - names))
    headings = [h for h, _ in operator_files.parse_help(program_help(build_dir, "vornd"))]
    res.check(all("# " + h in lines for h in headings), "vorn.conf has a heading per help section", headings)
    sections = [line for line in lines if line.startswith("[")]
    res.check(sections == ["[main]", "[test]", "[signet]", "[regtest]"], "vorn.conf shows the network sections", sections)
    # Commented out as a whole: the file as shipped sets nothing.
    active = [line for line in lines if line and not line.startswith("#") and not line.startswith("[")]
    res.check(not active, "vorn.conf sets nothing until a line is uncommented", active[:5])


def complete(root, program, words):
    """What bash-completion offers for the last of words after program."""
    script = os.path.join(root, "usr/share/bash-completion/completions", program)
    line = " ".join([program] + words)
    # bash splits the line at "=" too (COMP_WORDBREAKS): "-conf=x" is three words.
    comp_words = [program]
    for word in words:
        comp_words.extend(w for w in re.split(r"(=)", word) if w)
    driver = r"""
source /usr/share/bash-completion/bash_completion
source "$1"
COMP_LINE=$2
COMP_POINT=${#COMP_LINE}
shift 2
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
func=$(complete -p "$1" | sed -E 's/.*-F ([^ ]+).*/\1/')
"$func" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
"""
    r = run(["bash", "-c", driver, "driver", script, line] + comp_words)
    return r.returncode, r.stdout.split(), r.stderr


def check_completion(res, build_dir, root):
    tmp = tempfile.mkdtemp()
    os.mkdir(os.path.join(tmp, "dir_a"))
    open(os.path.join(tmp, "file_b"), "w").close()
    for program, words, wanted, unwanted in COMPLETIONS:
        words = [w.replace("TMP", tmp) for w in words]
        wanted = [w.replace("TMP", tmp) for w in wanted]
        unwanted = [w.replace("TMP", tmp) for w in unwanted]
        code, offered, err = complete(root, program, words)
        ok = code == 0 and all(w in offered for w in wanted) and not any(w in offered for w in unwanted)
        if not wanted:
            ok = ok and not offered
        res.check(ok, "completion of %s %s offers %s" % (program, " ".join(words), " ".join(wanted) or "nothing"),
                  "offered: %s %s" % (" ".join(offered[:20]), err))
    shutil.rmtree(tmp)
    # Every option of each program's -help is offered after a lone dash.
    for program in ("vornd", "vorn-cli", "vorn-tx"):
        code, offered, err = complete(root, program, ["-"])
        words = {o.spec.split("=", 1)[0].split("(", 1)[0] for o in help_options(program_help(build_dir, program))
                 if o.spec.startswith("-")}
        missing = sorted(w for w in words if w not in {x.rstrip("=") for x in offered})
        res.check(code == 0 and words and not missing, "completion of %s offers all %d options" % (program, len(words)),
                  missing or err)


def check_unit(res, root):
    unit = os.path.join(root, "usr/lib/systemd/system/vornd.service")
    text = open(unit).read()
    settings = {}
    section = None
    for line in text.splitlines():
        if line.startswith("["):
            section = line.strip("[]")
        elif "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            settings[(section, key)] = value
    for section, key, value in UNIT_SETTINGS:
        what = "unit sets %s=%s" % (key, value) if value is not None else "unit sets no %s" % key
        res.check(settings.get((section, key)) == value, what, settings.get((section, key)))
    exec_start = settings.get(("Service", "ExecStart"), "")
    for word in ("/usr/bin/vornd", "-datadir=/var/lib/vornd", "-conf=/etc/vorn/vorn.conf", "-daemon=0",
                 "-rpccookieperms=group"):
        res.check(word in exec_start.split(), "unit starts vornd with %s" % word, exec_start)
    stop = settings.get(("Service", "TimeoutStopSec"), "0")
    res.check(stop.isdigit() and int(stop) >= 300, "unit waits at least 5 minutes for a stop", stop)

    # verify needs the programs it names: the copy points into the scratch root.
    tmp = tempfile.mkdtemp()
    try:
        copy = os.path.join(tmp, "vornd.service")
        with open(copy, "w") as f:
            f.write(text.replace("/usr/bin/vornd", os.path.join(root, "usr/bin/vornd")))
        r = run(["systemd-analyze", "verify", copy], env=dict(os.environ, MANPATH=os.path.join(root, "usr/share/man")))
        # verify exits 0 on unknown keys and bad values too: it only warns.
        res.check(r.returncode == 0 and not r.stdout.strip() and not r.stderr.strip(),
                  "systemd-analyze verify accepts the unit", r.stdout + r.stderr)
        r = run(["systemd-analyze", "security", "--offline=true", "--no-pager", copy])
        score = re.search(r"Overall exposure level for vornd\.service: ([0-9.]+)", r.stdout)
        res.check(r.returncode == 0 and score and float(score.group(1)) <= MAX_EXPOSURE,
                  "systemd-analyze security rates the unit's exposure at most %.1f" % MAX_EXPOSURE,
                  (score.group(0) if score else r.stdout[-3000:]) + r.stderr)
    finally:
        shutil.rmtree(tmp)

    r = run(["systemd-sysusers", "--root=" + root])
    passwd = open(os.path.join(root, "etc/passwd")).read() if os.path.exists(os.path.join(root, "etc/passwd")) else ""
    user = re.search(r"^vorn:x:(\d+):(\d+):[^:]*:/var/lib/vornd:", passwd, re.M)
    res.check(r.returncode == 0 and user, "sysusers.d makes the user vorn", r.stderr + passwd)
    r = run(["systemd-tmpfiles", "--root=" + root, "--create", "vornd.conf"])
    ok = r.returncode == 0 and user
    if ok:
        uid, gid = int(user.group(1)), int(user.group(2))
        for path, mode, owner in (("var/lib/vornd", 0o710, (uid, gid)), ("etc/vorn", 0o710, (0, gid))):
            st = os.stat(os.path.join(root, path))
            ok = ok and (st.st_mode & 0o7777) == mode and (st.st_uid, st.st_gid) == owner
    res.check(ok, "tmpfiles.d makes /var/lib/vornd and /etc/vorn for vorn alone", r.stderr)


def check_packages(res, build_dir, out_dir):
    """Makes both packages in one cpack run and checks their control data and
    contents; returns {package: path of its .deb} (empty when cpack failed)."""
    r = run(["cpack", "-G", "DEB", "-B", out_dir], cwd=build_dir)
    debs = {name: glob.glob(os.path.join(out_dir, "%s_*_amd64.deb" % name)) for name in PACKAGES}
    made = sorted(os.path.basename(p) for p in glob.glob(os.path.join(out_dir, "*.deb")))
    if not res.check(r.returncode == 0 and all(len(found) == 1 for found in debs.values()) and len(made) == 2,
                     "cpack -G DEB makes vornd_*.deb and vorn-qt_*.deb", "%s\n%s%s" % (made, r.stdout[-2000:], r.stderr)):
        return {}
    debs = {name: found[0] for name, found in debs.items()}
    listed_by = {}
    for name, deb in debs.items():
        info = run(["dpkg-deb", "--info", deb]).stdout
        fields = dict(re.findall(r"^ ([A-Za-z-]+): (.*)$", info, re.M))
        res.check(fields.get("Package") == name and fields.get("Architecture") == "amd64",
                  "the package is %s for amd64" % name, info)
        depends = [d.strip().split()[0] for alt in fields.get("Depends", "").split(",") for d in alt.split("|")]
        # dpkg-shlibdeps found the libraries the programs link.
        wanted = ("libc6", "libleveldb1d", "libsystemd0") if name == "vornd" else ("libc6", "libqt5widgets5")
        res.check(all(lib in depends for lib in wanted), "%s depends on the libraries its programs link" % name,
                  fields.get("Depends"))
        res.check(fields.get("Conflicts") == "vorn" and fields.get("Replaces") == "vorn",
                  "%s replaces the single package vorn of earlier versions" % name, info)
        contents = run(["dpkg-deb", "--contents", deb]).stdout
        listed = {line.split()[-1].lstrip(".").lstrip("/") for line in contents.splitlines() if line.strip()}
        listed_by[name] = {p for p in listed if p and not p.endswith("/")}
        missing = [p for p in PACKAGE_FILES[name] if p not in listed]
        res.check(not missing, "%s holds its programs and files" % name, missing)
        owners = {line.split()[1] for line in contents.splitlines() if line.strip()}
        res.check(owners == {"root/root"}, "every file of %s belongs to root" % name, owners)
        r = run(["lintian", "--tag-display-limit", "0", deb])
        errors = [line for line in r.stdout.splitlines() if line.startswith("E:")]
        res.check(r.returncode in (0, 1) and not errors and "Traceback" not in r.stderr,
                  "lintian finds no error in %s" % name, "\n".join(errors) or r.stderr)
        if name == "vornd":
            res.check("postinst" in info and "conffiles" in info, "vornd has its postinst and conffiles", info)
            desktop = [d for d in depends if DESKTOP_LIBRARY.match(d)]
            res.check(depends and not desktop, "vornd depends on no Qt, X or desktop library", desktop)
    shared = listed_by["vornd"] & listed_by["vorn-qt"]
    res.check(not shared, "the two packages share no file", sorted(shared))
    # What the node's programs link, read from the programs themselves.
    tmp = tempfile.mkdtemp()
    try:
        run(["dpkg", "-x", debs["vornd"], tmp])
        for program in ("vornd", "vorn-cli", "vorn-tx"):
            r = run(["readelf", "-d", os.path.join(tmp, "usr/bin", program)])
            needed = re.findall(r"\(NEEDED\).*\[(.*)\]", r.stdout)
            desktop = [lib for lib in needed if DESKTOP_LIBRARY.match(lib) or lib.startswith("libQt")]
            res.check(r.returncode == 0 and needed and not desktop, "%s links no Qt, X or desktop library" % program,
                      desktop or r.stderr)
    finally:
        shutil.rmtree(tmp)
    return debs


def dpkg_status(package):
    r = run(["dpkg-query", "-W", "-f=${Status}", package])
    return r.stdout.strip() if r.returncode == 0 else ""


def check_install_and_removal(res, debs):
    """Installs both packages side by side on this machine (the test runs as
    root), then removes them one at a time, in both orders: each removal
    takes its own files and leaves the other package working. The service's
    user and /var/lib/vornd stay, as they do for an operator; a package left
    by an interrupted run is purged first."""
    if not res.check(os.geteuid() == 0, "the packages can be installed (the test runs as root)"):
        return
    foreign = [p for p in PACKAGES + ("vorn",) if "installed" in dpkg_status(p) and not installed_by_us(p)]
    if not res.check(not foreign, "no package of ours was installed here by someone else (it is not the test's to replace)",
                     foreign):
        return
    run(["dpkg", "--purge"] + list(PACKAGES))
    open(INSTALL_MARK, "w").close()
    try:
        install_and_remove(res, debs)
    finally:
        run(["dpkg", "--purge"] + list(PACKAGES))
        os.remove(INSTALL_MARK)


def install_and_remove(res, debs):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    checks = {
        "vornd": (["/usr/bin/vornd", "-version"], {}),
        "vorn-qt": (["/usr/bin/vorn-qt", "-version"], {"QT_QPA_PLATFORM": "offscreen"}),
    }

    def runs(name):
        args, extra = checks[name]
        r = run(args, env=dict(os.environ, **extra))
        return r.returncode == 0 and r.stdout.startswith("Vorn Core")

    for first, second in (("vorn-qt", "vornd"), ("vornd", "vorn-qt")):
        r = run(["dpkg", "-i", debs["vornd"], debs["vorn-qt"]], env=env)
        ok = r.returncode == 0 and all(dpkg_status(p) == "install ok installed" for p in PACKAGES)
        res.check(ok and runs("vornd") and runs("vorn-qt"), "vornd and vorn-qt install side by side and run",
                  r.stdout[-2000:] + r.stderr)
        if not ok:
            return
        user = run(["getent", "passwd", "vorn"]).stdout
        st = os.stat("/var/lib/vornd")
        res.check(":/var/lib/vornd:" in user and (st.st_mode & 0o7777) == 0o710,
                  "installing vornd makes the user vorn and /var/lib/vornd (0710)", user)
        for name in (first, second):
            files = [f for f in run(["dpkg-query", "-L", name]).stdout.splitlines() if os.path.isfile(f)]
            r = run(["dpkg", "--purge", name], env=env)
            left = [f for f in files if os.path.exists(f)]
            other = second if name == first else None
            ok = r.returncode == 0 and files and not left and dpkg_status(name) in ("", "unknown ok not-installed")
            what = "%s removes cleanly%s" % (name, (", %s still runs" % other) if other else "")
            res.check(ok and (other is None or runs(other)), what, left[:10] or (r.stdout + r.stderr))
        res.check(os.path.isdir("/var/lib/vornd"), "the data directory stays after purge")


# Present while this test has its packages installed: a run interrupted then
# left them, and the next run may purge them.
INSTALL_MARK = "/var/tmp/vorn-packaging-test.installed"


def installed_by_us(package):
    return os.path.exists(INSTALL_MARK)


def check_manual(res, build_dir, root):
    """The operator's manual names only options, commands, paths, topics and files that exist."""
    try:
        manual_check.check_manual(res, build_dir, root, sorted(operator_files.MANUAL_TITLES))
    except Exception:
        res.check(False, "the operator's manual can be checked against a running node", traceback.format_exc())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default="build")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    res = Result()
    tmp = tempfile.mkdtemp(prefix="vorn-pkg-")
    try:
        debs = check_packages(res, build_dir, os.path.join(tmp, "out"))
        if debs:
            # Both packages in one scratch root, as on a machine with both.
            root = os.path.join(tmp, "root")
            for name, deb in debs.items():
                r = run(["dpkg", "-x", deb, root])
                res.check(r.returncode == 0, "dpkg -x unpacks %s" % name, r.stderr)
            for program, option in (("vornd", "-version"), ("vorn-cli", "-version"), ("vorn-tx", "-help")):
                r = run([os.path.join(root, "usr/bin", program), option])
                res.check(r.returncode == 0 and r.stdout.startswith("Vorn Core"),
                          "%s %s runs from the unpacked package" % (program, option), r.stdout[:200] + r.stderr)
            r = run([os.path.join(root, "usr/bin/vorn-qt"), "-version"], env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
            res.check(r.returncode == 0 and r.stdout.startswith("Vorn Core"), "vorn-qt -version runs without a display",
                      r.stderr)
            check_man_pages(res, build_dir, root)
            check_example_conf(res, build_dir, root)
            check_completion(res, build_dir, root)
            desktop = os.path.join(root, "usr/share/applications/vorn-qt.desktop")
            r = run(["desktop-file-validate", desktop])
            res.check(r.returncode == 0 and not r.stdout.strip(), "desktop-file-validate accepts the desktop entry",
                      r.stdout + r.stderr)
            # The user vorn exists on the served machine only: the copy read
            # here switches to root instead.
            rotate = open(os.path.join(root, "etc/logrotate.d/vornd")).read()
            res.check("su vorn vorn" in rotate and "systemctl kill --kill-whom=main --signal=HUP vornd.service" in rotate,
                      "logrotate rotates as vorn and sends SIGHUP to vornd", rotate)
            copy = os.path.join(tmp, "logrotate-vornd")
            with open(copy, "w") as f:
                f.write(rotate.replace("su vorn vorn", "su root root"))
            r = run(["logrotate", "--debug", "--state", os.path.join(tmp, "logrotate.state"), copy])
            res.check(r.returncode == 0 and "error" not in r.stderr.lower(), "logrotate reads its file", r.stderr)
            check_unit(res, root)
            check_manual(res, build_dir, root)
            check_install_and_removal(res, debs)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("pkg: %d passed, %d failed" % (res.passed, res.failed))
    return 0 if res.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
