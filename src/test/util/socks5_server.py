#!/usr/bin/env python3
"""Scripted SOCKS5 proxy stand-in for the proxy client tests.

Listens on 127.0.0.1 on an ephemeral port, prints "port N", accepts one
connection and plays the steps given as arguments:
  recv:N     read exactly N bytes from the client and print "got HEX"
  send:HEX   send these bytes
  close      close the connection at once (the remaining steps are skipped)
After the last step it waits (bounded) for the client to close, then exits.
The whole run is bounded in time, so a forgotten server ends by itself.
"""
import socket
import sys

LIFETIME_SECONDS = 60


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def main():
    steps = sys.argv[1:]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(LIFETIME_SECONDS)
    print("port %d" % listener.getsockname()[1], flush=True)
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        return
    conn.settimeout(LIFETIME_SECONDS)
    try:
        for step in steps:
            kind, _, arg = step.partition(":")
            if kind == "recv":
                data = recv_exact(conn, int(arg))
                print("got %s" % data.hex(), flush=True)
            elif kind == "send":
                conn.sendall(bytes.fromhex(arg))
            elif kind == "close":
                conn.close()
                return
            else:
                raise SystemExit("unknown step %r" % step)
        # Stay silent until the client hangs up.
        while conn.recv(4096):
            pass
    except (socket.timeout, OSError):
        pass
    finally:
        conn.close()


if __name__ == "__main__":
    main()
