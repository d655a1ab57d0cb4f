"""A test peer speaking the version-1 transport to a node on 127.0.0.1."""
import io
import socket
import struct
import threading
import time

from .messages import (
    MSG_BLOCK, MSG_WITNESS_FLAG, REGTEST_MAGIC, CBlockHeader, deser_headers, deser_inv,
    msg_frame, ser_getheaders, ser_headers, ser_inv, sha256d, version_payload,
)
from .util import wait_until


class P2PPeer:
    """Connects, handshakes, answers pings and records what the node sends.

    Received messages are kept in self.messages (command -> list of payloads);
    inv, headers and block announcements are decoded into self.block_announcements.
    Blocks handed to send_block are served when the node asks for them with getdata.
    """

    def __init__(self, port, start_height=0, timeout=30, sock=None, version=None):
        """With sock, speaks over an accepted connection; version False sends no "version" now, else that payload."""
        self.sock = sock or socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.settimeout(None)
        self.timeout = timeout
        self.lock = threading.Lock()
        self.messages = {}
        self.block_announcements = []
        self.served = {}
        self.closed = False
        self.disconnected = False
        self._reader = threading.Thread(target=self._read_loop, daemon=True)
        self._reader.start()
        if version is not False:
            self.send("version", version if version is not None else version_payload(start_height))

    # -- sending ---------------------------------------------------------------
    def send(self, command, payload=b""):
        self.sock.sendall(msg_frame(command, payload))

    def handshake(self):
        wait_until(lambda: self.count("version") > 0, self.timeout, what="version")
        self.send("verack")
        wait_until(lambda: self.count("verack") > 0, self.timeout, what="verack")

    def ping(self, nonce=0x5EED):
        self.send("ping", struct.pack("<Q", nonce))
        wait_until(lambda: struct.pack("<Q", nonce) in self.payloads("pong"), self.timeout, what="pong")

    def sync_with_ping(self):
        """Every message sent before has been processed by the node once its pong arrives."""
        self.ping(int(time.time() * 1000) & 0xFFFFFFFFFFFF)

    def send_headers(self, headers):
        self.send("headers", ser_headers(headers))

    def send_inv_blocks(self, hashes):
        self.send("inv", ser_inv([(MSG_BLOCK, h) for h in hashes]))

    def send_block(self, block):
        """Announces the block by its header and serves it when asked; or sends it outright when unrequested."""
        with self.lock:
            self.served[block.hash()] = block
        self.send_headers([block])

    def push_block(self, block):
        self.send("block", block.serialize())

    def send_getheaders(self, locator, stop=0):
        self.send("getheaders", ser_getheaders(locator, stop))

    # -- receiving -------------------------------------------------------------
    def count(self, command):
        with self.lock:
            return len(self.messages.get(command, []))

    def payloads(self, command):
        with self.lock:
            return list(self.messages.get(command, []))

    def announced(self, block_hash):
        with self.lock:
            return block_hash in self.block_announcements

    def wait_for_announcement(self, block_hash):
        wait_until(lambda: self.announced(block_hash), self.timeout, what="announcement of %064x" % block_hash)

    def wait_for_disconnect(self):
        wait_until(lambda: self.disconnected, self.timeout, what="disconnection by the node")

    def close(self):
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def _recv_exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise EOFError
            buf += chunk
        return buf

    def _read_loop(self):
        try:
            while True:
                header = self._recv_exact(24)
                if header[:4] != REGTEST_MAGIC:
                    raise ValueError("bad start bytes")
                command = header[4:16].rstrip(b"\x00").decode()
                length, checksum = struct.unpack("<I4s", header[16:24])
                payload = self._recv_exact(length)
                if sha256d(payload)[:4] != checksum:
                    raise ValueError("bad checksum")
                self._on_message(command, payload)
        except (EOFError, OSError, ValueError):
            pass
        self.disconnected = True

    def _on_message(self, command, payload):
        with self.lock:
            self.messages.setdefault(command, []).append(payload)
        if command == "ping":
            self.send("pong", payload)
        elif command == "inv":
            with self.lock:
                self.block_announcements += [h for t, h in deser_inv(io.BytesIO(payload)) if t & ~MSG_WITNESS_FLAG == MSG_BLOCK]
        elif command == "headers":
            with self.lock:
                self.block_announcements += [h.hash() for h in deser_headers(io.BytesIO(payload))]
        elif command == "getdata":
            for t, h in deser_inv(io.BytesIO(payload)):
                with self.lock:
                    block = self.served.get(h) if t & ~MSG_WITNESS_FLAG == MSG_BLOCK else None
                if block is not None:
                    self.push_block(block)
        elif command == "getheaders":
            pass


class P2PListener:
    """A socket on 127.0.0.1 (free port) that a node opens outbound connections to."""

    def __init__(self, timeout=30):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.server.settimeout(timeout)
        self.port = self.server.getsockname()[1]

    def accept(self):
        """The next connection from the node, as a peer that has not sent its "version" yet."""
        sock, _ = self.server.accept()
        return P2PPeer(0, sock=sock, version=False)

    def close(self):
        self.server.close()


__all__ = ["P2PPeer", "P2PListener", "CBlockHeader"]
