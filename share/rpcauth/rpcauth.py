#!/usr/bin/env python3
"""Makes an -rpcauth line for vorn.conf: the user name, a random salt and the
HMAC-SHA-256 of the password keyed with that salt, so that the configuration
never holds the password itself.

  python3 rpcauth.py USER            a new random password, printed once
  python3 rpcauth.py USER PASSWORD   the given password ("-" reads it from stdin)
  python3 rpcauth.py USER --json     the same as JSON
"""
import argparse
import base64
import hmac
import json
import secrets
import sys


def rpcauth_line(user, password, salt=None):
    salt = salt if salt is not None else secrets.token_hex(16)
    digest = hmac.new(salt.encode(), password.encode(), "sha256").hexdigest()
    return "rpcauth=%s:%s$%s" % (user, salt, digest)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("user")
    parser.add_argument("password", nargs="?", help='leave out for a random one; "-" reads one line from stdin')
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    if ":" in args.user:
        parser.error("the user name cannot hold ':'")
    password = args.password
    if password == "-":
        password = sys.stdin.readline().rstrip("\n")
    elif password is None:
        password = base64.urlsafe_b64encode(secrets.token_bytes(32)).decode().rstrip("=")
    line = rpcauth_line(args.user, password)
    if args.json:
        print(json.dumps({"username": args.user, "password": password, "rpcauth": line[len("rpcauth="):]}))
        return
    print("String to be appended to vorn.conf:")
    print(line)
    print("Your password:")
    print(password)


if __name__ == "__main__":
    main()
