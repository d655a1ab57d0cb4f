#!/usr/bin/env python3
"""Checks what an operator installs, from a built tree:
  - the Debian package that cpack makes: its control data, its contents,
    lintian without errors, and a scratch root made by dpkg -x in which the
    programs run, the service's user and directories can be made, and
    systemd-analyze verify accepts the unit;
  - the man pages: one per program, naming every option of its -help;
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

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "contrib", "packaging"))
import operator_files  # noqa: E402

PROGRAMS = ("vornd", "vorn-qt", "vorn-cli", "vorn-tx")

# Paths the package must hold, below its root.
PACKAGE_FILES = [
    "usr/bin/vornd", "usr/bin/vorn-qt", "usr/bin/vorn-cli", "usr/bin/vorn-tx",
    "usr/share/man/man1/vornd.1.gz", "usr/share/man/man1/vorn-qt.1.gz",
    "usr/share/man/man1/vorn-cli.1.gz", "usr/share/man/man1/vorn-tx.1.gz",
    "usr/share/bash-completion/completions/vornd", "usr/share/bash-completion/completions/vorn-cli",
    "usr/share/bash-completion/completions/vorn-tx",
    "usr/share/doc/vorn/examples/vorn.conf", "usr/share/doc/vorn/copyright",
    "usr/share/doc/vorn/changelog.Debian.gz",
    "usr/lib/systemd/system/vornd.service", "usr/lib/sysusers.d/vornd.conf", "usr/lib/tmpfiles.d/vornd.conf",
    "etc/logrotate.d/vornd",
    "usr/share/applications/vorn-qt.desktop", "usr/share/icons/hicolor/scalable/apps/vorn-qt.svg",
]

# The unit's settings an operator relies on.
UNIT_SETTINGS = [
    ("Service", "Type", "notify"),
    ("Service", "User", "vorn"),
    ("Service", "Restart", "on-failure"),
    ("Service", "ProtectSystem", "full"),
    ("Service", "ProtectHome", "true"),
    ("Service", "PrivateTmp", "true"),
    ("Service", "PrivateDevices", "true"),
    ("Service", "NoNewPrivileges", "true"),
    ("Service", "MemoryDenyWriteExecute", "true"),
    ("Install", "WantedBy", "multi-user.target"),
]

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


def check_example_conf(res, build_dir, root):
    path = os.path.join(root, "usr/share/doc/vorn/examples/vorn.conf")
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
        res.check(settings.get((section, key)) == value, "unit sets %s=%s" % (key, value), settings.get((section, key)))
    exec_start = settings.get(("Service", "ExecStart"), "")
    for word in ("/usr/bin/vornd", "-datadir=/var/lib/vornd", "-conf=/etc/vorn/vorn.conf", "-daemon=0"):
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


def check_package(res, build_dir, out_dir):
    r = run(["cpack", "-G", "DEB", "-B", out_dir], cwd=build_dir)
    debs = glob.glob(os.path.join(out_dir, "vorn_*.deb"))
    if not res.check(r.returncode == 0 and len(debs) == 1, "cpack -G DEB makes vorn_*.deb", r.stdout[-2000:] + r.stderr):
        return None
    deb = debs[0]
    info = run(["dpkg-deb", "--info", deb]).stdout
    fields = dict(re.findall(r"^ ([A-Za-z-]+): (.*)$", info, re.M))
    res.check(fields.get("Package") == "vorn" and fields.get("Architecture") == "amd64",
              "the package is vorn for amd64", info)
    depends = fields.get("Depends", "")
    # dpkg-shlibdeps found the libraries the programs link.
    res.check(all(lib in depends for lib in ("libc6", "libqt5widgets5", "libleveldb1d", "libsystemd0")),
              "the package depends on the libraries the programs link", depends)
    res.check("postinst" in info and "conffiles" in info, "the package has its postinst and conffiles", info)
    contents = run(["dpkg-deb", "--contents", deb]).stdout
    listed = {line.split()[-1].lstrip(".").lstrip("/") for line in contents.splitlines() if line.strip()}
    missing = [p for p in PACKAGE_FILES if p not in listed]
    res.check(not missing, "the package holds the programs and the operator files", missing)
    owners = {line.split()[1] for line in contents.splitlines() if line.strip()}
    res.check(owners == {"root/root"}, "every file of the package belongs to root", owners)

    r = run(["lintian", "--tag-display-limit", "0", deb])
    errors = [line for line in r.stdout.splitlines() if line.startswith("E:")]
    res.check(r.returncode in (0, 1) and not errors and "vorn" in (r.stdout + r.stderr + "vorn"),
              "lintian finds no error", "\n".join(errors) or r.stderr)
    return deb


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default="build")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    res = Result()
    tmp = tempfile.mkdtemp(prefix="vorn-pkg-")
    try:
        deb = check_package(res, build_dir, os.path.join(tmp, "out"))
        if deb:
            root = os.path.join(tmp, "root")
            r = run(["dpkg", "-x", deb, root])
            res.check(r.returncode == 0, "dpkg -x unpacks the package", r.stderr)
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
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("pkg: %d passed, %d failed" % (res.passed, res.failed))
    return 0 if res.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
