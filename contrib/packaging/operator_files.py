#!/usr/bin/env python3
"""Makes the files an operator installs beside the programs from the programs
themselves, so that they list exactly what the build accepts:

  operator_files.py conf VORND OUT
      an example vorn.conf: every option of "vornd -help", commented, with its
      help text, grouped by help section, then the network sections;
  operator_files.py man HELP2MAN PROGRAM SUMMARY OUT.gz
      PROGRAM's man page, by help2man from its -help, compressed; the version is the last
      word of the first line of -version (of -help for vorn-tx, which has no
      -version), the name that of the program file;
  operator_files.py completion NAME PROGRAM OUT [--rpc-from VORND VORN_CLI]
      a bash completion of NAME's options (and, for vorn-tx, its commands);
      with --rpc-from, also the RPC command names that "help" of a throw-away
      regtest node started from VORND lists, asked through VORN_CLI.
"""
import argparse
import gzip
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

# Networks of the configuration file, as the sections that select them.
NETWORK_SECTIONS = (
    ("main", "the main network"),
    ("test", "the test network (-testnet)"),
    ("signet", "the signet (-signet)"),
    ("regtest", "the regression test network (-regtest)"),
)

# Options that mean nothing in a configuration file: they print and exit, or
# name the file being read.
COMMAND_LINE_ONLY = {"?", "version", "conf", "help-debug"}


class Option:
    def __init__(self, spec, section):
        self.spec = spec  # as -help shows it, e.g. "-dbcache=<n>"
        self.section = section
        self.text = []

    @property
    def name(self):
        """The option's name without its dash and parameter ("dbcache")."""
        return self.spec.lstrip("-").split("=", 1)[0]

    @property
    def param(self):
        return self.spec.split("=", 1)[1] if "=" in self.spec else ""

    @property
    def help(self):
        return " ".join(self.text)


def parse_help(text):
    """Sections of a program's -help, in order: [(heading, [Option])]."""
    sections = []
    current = None
    for line in text.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            # A heading ends with a colon; the version and usage lines above the
            # first one are no section.
            if line.endswith(":") and not line.startswith("Usage"):
                sections.append((line[:-1], []))
            current = None
            continue
        if not sections:
            continue
        if line.startswith("  ") and not line.startswith("   "):
            current = Option(line.strip(), sections[-1][0])
            sections[-1][1].append(current)
        elif current is not None:
            current.text.append(line.strip())
    return [(heading, options) for heading, options in sections if options]


def program_output(args):
    env = dict(os.environ)
    # vorn-qt prints its help without a display.
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    r = subprocess.run(args, capture_output=True, text=True, timeout=120, env=env, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        sys.exit("%s failed (exit %d): %s" % (" ".join(args), r.returncode, r.stderr.strip()))
    return r.stdout


def wrap_comment(text, width=78):
    lines = []
    line = "#"
    for word in text.split():
        if len(line) + 1 + len(word) > width and line != "#":
            lines.append(line)
            line = "#"
        line += " " + word
    lines.append(line)
    return lines


def example_value(option):
    """The value shown after "name=": the default the help text names, else the parameter."""
    m = re.search(r"\(default: ([^\s,;()]+)[,)]", option.help)
    # The default of a compound value ("<[permissions@]addr>") is that of a
    # part of it.
    if m and not any(c in option.param for c in "[@"):
        return m.group(1)
    if option.param:
        return option.param
    return "1"


def make_conf(vornd):
    text = program_output([vornd, "-help"])
    version = text.splitlines()[0].strip()
    sections = parse_help(text)
    out = [
        "# Example configuration file of vornd and vorn-qt, made from the -help of",
        "# %s." % version,
        "#",
        "# The service reads /etc/vorn/vorn.conf; a node started by hand reads",
        "# vorn.conf in its data directory (~/.vorn/vorn.conf), or the file that",
        "# -conf=<file> names. Each line sets one option of the command line without",
        "# its dash: \"name=value\". Remove the \"#\" in front of a line to set it.",
        "# A boolean option is set with name=1 and unset with name=0 (or noname=1).",
        "# Options in a network's section below apply to that network only; some",
        "# (such as the ports and addresses to listen on) are read only there when",
        "# the node does not run on the main network.",
        "",
    ]
    for heading, options in sections:
        out.append("#" * 78)
        out.append("# " + heading)
        out.append("#" * 78)
        out.append("")
        for option in options:
            out.extend(wrap_comment(option.spec + ": " + option.help))
            if option.name in COMMAND_LINE_ONLY:
                out.append("# (command line only)")
            else:
                out.append("#%s=%s" % (option.name, example_value(option)))
            out.append("")
    out.append("#" * 78)
    out.append("# Network sections")
    out.append("#" * 78)
    for section, what in NETWORK_SECTIONS:
        out.append("")
        out.append("# Options for %s only." % what)
        out.append("[%s]" % section)
    return "\n".join(out) + "\n"


# --- bash completion ---------------------------------------------------------

COMPLETION_TEMPLATE = r"""# bash completion for {name}, made from its -help ({version}).
# shellcheck shell=bash

_{func}() {{
    local cur prev words cword
    # "=" joins a word: "-conf=x" stays one (bash-completion splits only "--").
    _init_completion -n = || return

    local options='{options}'
    local commands='{commands}'
    local file_options='{file_options}'
    local dir_options='{dir_options}'

    # "-option=value": bash replaces only the value, which is what _filedir
    # completes from $cur.
    if [[ $cur == -*=* ]]; then
        prev=${{cur%%=*}}
        cur=${{cur#*=}}
        if [[ " $dir_options " == *" $prev "* ]]; then
            _filedir -d
        elif [[ " $file_options " == *" $prev "* ]]; then
            _filedir
        fi
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ ${{COMPREPLY-}} == *= ]] && compopt -o nospace
        return
    fi
{command_part}}}
complete -F _{func} {name}
"""

# vorn-cli: the first word that is no option is the RPC command; "help" takes
# another command's name.
CLI_COMMAND_PART = r"""
    local i command=""
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            command=${words[i]}
            break
        fi
    done
    if [[ -z $command || ( $command == help && $i -eq $((cword - 1)) ) ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
"""

# vorn-tx: after the transaction, any number of commands; those taking a value
# end in "=".
TX_COMMAND_PART = r"""
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
"""


def completion_words(sections):
    options, commands, file_options, dir_options = [], [], [], []
    for _, opts in sections:
        for option in opts:
            word = option.spec.split("=", 1)[0]
            takes_value = "=" in option.spec
            if "(" in word:  # an optional value, "replaceable(=N)"
                word = word.split("(", 1)[0]
                takes_value = False
            if word.startswith("-"):
                options.append(word + ("=" if takes_value else ""))
                param = option.param.lower()
                if "dir" in param:
                    dir_options.append(word)
                elif "file" in param or "path" in param:
                    file_options.append(word)
            else:
                commands.append(word + ("=" if takes_value else ""))
    return options, commands, file_options, dir_options


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rpc_command_names(vornd, vorn_cli):
    """The commands "help" of a fresh regtest node lists (wallet ones included)."""
    datadir = tempfile.mkdtemp(prefix="vorn-rpc-names-")
    port = free_port()
    common = ["-regtest", "-datadir=" + datadir, "-rpcport=%d" % port]
    node = subprocess.Popen(
        [vornd] + common + ["-listen=0", "-listenonion=0", "-dnsseed=0", "-connect=0", "-upnp=0",
                            "-discover=0", "-printtoconsole=0", "-server"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        r = subprocess.run([vorn_cli] + common + ["-rpcwait", "help"],
                           capture_output=True, text=True, timeout=180)
        if r.returncode != 0:
            sys.exit("vorn-cli help failed: %s" % r.stderr.strip())
        names = []
        for line in r.stdout.splitlines():
            if line and not line.startswith("=="):
                names.append(line.split()[0])
        subprocess.run([vorn_cli] + common + ["stop"], capture_output=True, timeout=60)
        node.wait(timeout=120)
    finally:
        if node.poll() is None:
            node.kill()
            node.wait()
        shutil.rmtree(datadir, ignore_errors=True)
    if not names:
        sys.exit("help listed no RPC command")
    return sorted(set(names))


def make_completion(name, program, rpc_from):
    text = program_output([program, "-help"])
    version = text.splitlines()[0].strip()
    options, commands, file_options, dir_options = completion_words(parse_help(text))
    command_part = ""
    if rpc_from:
        commands = rpc_command_names(*rpc_from)
        command_part = CLI_COMMAND_PART
    elif commands:
        command_part = TX_COMMAND_PART
    return COMPLETION_TEMPLATE.format(
        name=name, version=version, func=name.replace("-", "_"),
        options=" ".join(sorted(options)), commands=" ".join(commands),
        file_options=" ".join(file_options), dir_options=" ".join(dir_options),
        command_part=command_part)


# Where the operator's manual is installed (package vornd), and the pages of
# it each program's man page points to.
MANUAL_DIR = "/usr/share/doc/vornd"
MANUAL_PAGES = {
    "vornd": ("service.md", "json-rpc.md", "rest.md", "zmq.md", "tor.md", "reduce-resources.md"),
    "vorn-qt": ("json-rpc.md", "tor.md", "reduce-resources.md"),
    "vorn-cli": ("json-rpc.md", "service.md"),
    "vorn-tx": ("json-rpc.md",),
}
MANUAL_TITLES = {
    "service.md": "running vornd as a system service: the unit, logs, upgrades, wallet backups",
    "json-rpc.md": "the JSON-RPC interface: authentication, batches, error codes",
    "rest.md": "the REST interface: every path and format",
    "zmq.md": "ZMQ notifications: topics, message parts, sequence numbers",
    "tor.md": "Tor: the onion service and the proxy",
    "reduce-resources.md": "reducing memory and disk use",
}


def see_also(name):
    """help2man's include text: the manual's pages for this program."""
    lines = ["[SEE ALSO]", "The operator's manual, in %s (package vornd):" % MANUAL_DIR]
    for page in MANUAL_PAGES[name]:
        lines += [".TP", "%s/%s" % (MANUAL_DIR, page), MANUAL_TITLES[page]]
    others = [p for p in ("vornd", "vorn-qt", "vorn-cli", "vorn-tx") if p != name]
    lines += [".PP", ", ".join(r"\fB%s\fR(1)" % p for p in others)]
    return "\n".join(lines) + "\n"


def make_man(help2man, program, summary, out):
    name = os.path.basename(program)
    version_option = "-help" if name == "vorn-tx" else "-version"
    version = program_output([program, version_option]).splitlines()[0].split()[-1]
    env = dict(os.environ)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    include = out + ".include"
    with open(include, "w", encoding="utf-8") as f:
        f.write(see_also(name))
    try:
        page = subprocess.run([help2man, "--no-info", "--help-option=-help", "--version-string=" + version,
                               "--name=" + summary, "--include=" + include, program],
                              check=True, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120).stdout
    finally:
        os.remove(include)
    # No name or time in the header: the same page compresses to the same bytes.
    with open(out + ".tmp", "wb") as f:
        f.write(gzip.compress(page, compresslevel=9, mtime=0))
    os.replace(out + ".tmp", out)


def write_if_changed(path, content):
    """Keeps the file's time when nothing changed, so that nothing after it reruns."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                os.utime(path)
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="what", required=True)
    conf = sub.add_parser("conf")
    conf.add_argument("vornd")
    conf.add_argument("out")
    comp = sub.add_parser("completion")
    comp.add_argument("name")
    comp.add_argument("program")
    comp.add_argument("out")
    comp.add_argument("--rpc-from", nargs=2, metavar=("VORND", "VORN_CLI"))
    man = sub.add_parser("man")
    man.add_argument("help2man")
    man.add_argument("program")
    man.add_argument("summary")
    man.add_argument("out")
    args = parser.parse_args()
    if args.what == "man":
        make_man(args.help2man, args.program, args.summary, args.out)
        return
    if args.what == "conf":
        content = make_conf(args.vornd)
    else:
        content = make_completion(args.name, args.program, args.rpc_from)
    write_if_changed(args.out, content)


if __name__ == "__main__":
    main()
