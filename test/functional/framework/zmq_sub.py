"""ZeroMQ subscribers for the notification tests."""
import zmq


class ZmqSubscribers:
    """A ZeroMQ context and the SUB sockets made from it; leaving the block closes the sockets and the context."""

    def __init__(self):
        self.ctx = zmq.Context()
        self.sockets = []

    def subscribe(self, address, topics=(b"",), timeout_ms=1000):
        """A socket connected to the address and subscribed to the topics; a receive gives up after timeout_ms."""
        sub = self.ctx.socket(zmq.SUB)
        sub.setsockopt(zmq.RCVTIMEO, timeout_ms)
        for topic in topics:
            sub.setsockopt(zmq.SUBSCRIBE, topic)
        sub.connect(address)
        self.sockets.append(sub)
        return sub

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for sub in self.sockets:
            sub.close(linger=0)
        self.ctx.term()
        return False
