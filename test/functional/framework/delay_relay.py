"""A relay between two nodes on 127.0.0.1 that delays each direction of every connection through it.

A node told to connect to relay.port reaches the target port through it; every chunk read from either side is
written to the other side delay ± jitter seconds later, in the order read. The relay accepts a bounded number of
connections and stops by itself after its lifetime (closing everything), or when stop() is called."""
import collections
import random
import socket
import threading
import time

CHUNK = 65536


class _Direction:
    """Copies src to dst, each chunk held until its delivery time."""

    def __init__(self, relay, src, dst, rng):
        self.relay, self.src, self.dst, self.rng = relay, src, dst, rng
        self.queue = collections.deque()
        self.ready = threading.Condition()
        self.closed = False
        self.last_delivery = 0.0
        self.threads = [threading.Thread(target=self._read, daemon=True), threading.Thread(target=self._write, daemon=True)]
        for t in self.threads:
            t.start()

    def _read(self):
        try:
            while not self.relay.stopped():
                data = self.src.recv(CHUNK)
                if not data:
                    break
                delay = max(0.0, self.relay.delay + self.rng.uniform(-self.relay.jitter, self.relay.jitter))
                with self.ready:
                    # TCP keeps the order: a chunk is never delivered before the one read earlier.
                    self.last_delivery = max(self.last_delivery, time.monotonic() + delay)
                    self.queue.append((self.last_delivery, data))
                    self.ready.notify()
        except OSError:
            pass
        with self.ready:
            self.closed = True
            self.ready.notify()

    def _write(self):
        try:
            while True:
                with self.ready:
                    while not self.queue and not self.closed and not self.relay.stopped():
                        self.ready.wait(0.2)
                    if not self.queue:
                        break
                    due, data = self.queue[0]
                    wait = due - time.monotonic()
                    if wait > 0:
                        self.ready.wait(min(wait, 0.2))
                        continue
                    self.queue.popleft()
                if self.relay.stopped():
                    break
                self.dst.sendall(data)
        except OSError:
            pass
        # The other side learns of the end once everything read before it was delivered.
        for s in (self.dst, self.src):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class DelayRelay:
    def __init__(self, target_port, delay, jitter=0.0, lifetime=300.0, max_connections=8, seed=0):
        self.target_port = target_port
        self.delay, self.jitter = delay, jitter
        self.max_connections = max_connections
        self.deadline = time.monotonic() + lifetime
        self.rng = random.Random(seed)
        self._stop = threading.Event()
        self._sockets = []
        self._lock = threading.Lock()
        self.connections = 0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(max_connections)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def stopped(self):
        if not self._stop.is_set() and time.monotonic() > self.deadline:
            self._stop.set()
        return self._stop.is_set()

    def _accept(self):
        while not self.stopped():
            try:
                downstream, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            if self.connections >= self.max_connections:
                downstream.close()
                continue
            try:
                upstream = socket.create_connection(("127.0.0.1", self.target_port), timeout=10)
            except OSError:
                downstream.close()
                continue
            self.connections += 1
            for s in (downstream, upstream):
                s.settimeout(None)
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self._lock:
                self._sockets += [downstream, upstream]
            _Direction(self, downstream, upstream, random.Random(self.rng.random()))
            _Direction(self, upstream, downstream, random.Random(self.rng.random()))
        self._close_all()

    def _close_all(self):
        try:
            self.listener.close()
        except OSError:
            pass
        with self._lock:
            sockets, self._sockets = self._sockets, []
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def stop(self):
        self._stop.set()
        self._thread.join(5)
        self._close_all()
