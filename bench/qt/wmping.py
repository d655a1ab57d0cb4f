#!/usr/bin/env python3
"""The window manager's ping (_NET_WM_PING) to one window, as a probe of its client's event loop.

A ping is a WM_PROTOCOLS ClientMessage sent to the window; the client answers by sending the same message to the
root window, which this probe listens to (SubstructureNotify, as a window manager's selection also lets through).
One ping is out at a time: the next leaves INTERVAL after the last answer (or at once if the answer took longer).
Each line written is "<CLOCK_MONOTONIC seconds when sent> <round trip in ms>"; a ping still unanswered when the
probe stops is written with the time it had waited. Runs until SIGTERM or SIGINT, or for --seconds.
With --name instead of --window, the probe first waits for a window whose title starts with NAME among those the
window manager manages (_NET_CLIENT_LIST, which it sets when the window is mapped), so that it can be started before
the program: its first answer tells when the window was up.

Uses libxcb through ctypes (vorn-qt's X connection needs the same library), so it needs no Python module:
    DISPLAY=:99 bench/qt/wmping.py --window 0x1a00007 --out pings.txt [--interval 0.02]
    DISPLAY=:99 bench/qt/wmping.py --name "Vorn Core - " --out pings.txt
"""
import argparse
import ctypes
import ctypes.util
import os
import select
import signal
import struct
import sys
import time

XCB_CLIENT_MESSAGE = 33
XCB_CW_EVENT_MASK = 1 << 11
XCB_EVENT_MASK_STRUCTURE_NOTIFY = 1 << 17
XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY = 1 << 19


class PropertyReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("format", ctypes.c_uint8), ("sequence", ctypes.c_uint16),
                ("length", ctypes.c_uint32), ("type", ctypes.c_uint32), ("bytes_after", ctypes.c_uint32),
                ("value_len", ctypes.c_uint32)]


class ScreenIterator(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_uint32)), ("rem", ctypes.c_int), ("index", ctypes.c_int)]


class Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]


class AtomReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("pad0", ctypes.c_uint8), ("sequence", ctypes.c_uint16),
                ("length", ctypes.c_uint32), ("atom", ctypes.c_uint32)]


def load_xcb():
    xcb = ctypes.CDLL(ctypes.util.find_library("xcb") or "libxcb.so.1")
    xcb.xcb_connect.restype = ctypes.c_void_p
    xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
    xcb.xcb_connection_has_error.argtypes = [ctypes.c_void_p]
    xcb.xcb_get_setup.restype = ctypes.c_void_p
    xcb.xcb_get_setup.argtypes = [ctypes.c_void_p]
    xcb.xcb_setup_roots_iterator.restype = ScreenIterator
    xcb.xcb_setup_roots_iterator.argtypes = [ctypes.c_void_p]
    xcb.xcb_intern_atom.restype = Cookie
    xcb.xcb_intern_atom.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint16, ctypes.c_char_p]
    xcb.xcb_intern_atom_reply.restype = ctypes.POINTER(AtomReply)
    xcb.xcb_intern_atom_reply.argtypes = [ctypes.c_void_p, Cookie, ctypes.c_void_p]
    xcb.xcb_change_window_attributes.restype = Cookie
    xcb.xcb_change_window_attributes.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                                                 ctypes.POINTER(ctypes.c_uint32)]
    xcb.xcb_send_event.restype = Cookie
    xcb.xcb_send_event.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_char_p]
    xcb.xcb_get_property.restype = Cookie
    xcb.xcb_get_property.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32,
                                     ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32]
    xcb.xcb_get_property_reply.restype = ctypes.POINTER(PropertyReply)
    xcb.xcb_get_property_reply.argtypes = [ctypes.c_void_p, Cookie, ctypes.c_void_p]
    xcb.xcb_get_property_value.restype = ctypes.c_void_p
    xcb.xcb_get_property_value.argtypes = [ctypes.c_void_p]
    xcb.xcb_get_property_value_length.restype = ctypes.c_int
    xcb.xcb_get_property_value_length.argtypes = [ctypes.c_void_p]
    xcb.xcb_flush.argtypes = [ctypes.c_void_p]
    xcb.xcb_get_file_descriptor.argtypes = [ctypes.c_void_p]
    xcb.xcb_poll_for_event.restype = ctypes.c_void_p
    xcb.xcb_poll_for_event.argtypes = [ctypes.c_void_p]
    return xcb


class Pinger:
    def __init__(self, window):
        self.xcb = load_xcb()
        self.libc = ctypes.CDLL(None)
        self.libc.free.argtypes = [ctypes.c_void_p]
        self.conn = self.xcb.xcb_connect(None, None)
        if not self.conn or self.xcb.xcb_connection_has_error(self.conn):
            raise RuntimeError("no X connection to %r" % os.environ.get("DISPLAY"))
        self.root = self.xcb.xcb_setup_roots_iterator(self.xcb.xcb_get_setup(self.conn)).data[0]
        self.window = window
        self.atoms = {}
        self.protocols = self.atom(b"WM_PROTOCOLS")
        self.ping_atom = self.atom(b"_NET_WM_PING")
        mask = ctypes.c_uint32(XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY)
        self.xcb.xcb_change_window_attributes(self.conn, self.root, XCB_CW_EVENT_MASK, ctypes.byref(mask))
        self.xcb.xcb_flush(self.conn)
        self.fd = self.xcb.xcb_get_file_descriptor(self.conn)
        # The ping's timestamp field carries a number of ours, told apart from any other ping.
        self.serial = 0x40000000

    def atom(self, name):
        if name in self.atoms:
            return self.atoms[name]
        reply = self.xcb.xcb_intern_atom_reply(self.conn, self.xcb.xcb_intern_atom(self.conn, 0, len(name), name), None)
        if not reply:
            raise RuntimeError("no atom " + name.decode())
        value = reply.contents.atom
        self.libc.free(reply)
        self.atoms[name] = value
        return value

    def property(self, window, name):
        """The property's value as bytes (empty when the window has none or is gone)."""
        cookie = self.xcb.xcb_get_property(self.conn, 0, window, self.atom(name), 0, 0, 1 << 16)
        reply = self.xcb.xcb_get_property_reply(self.conn, cookie, None)
        if not reply:
            return b""
        try:
            return ctypes.string_at(self.xcb.xcb_get_property_value(reply),
                                    self.xcb.xcb_get_property_value_length(reply))
        finally:
            self.libc.free(reply)

    def find(self, prefix, stop, poll=0.002):
        """Waits for a managed window whose title starts with prefix, and pings it from then on; False if stopped."""
        wanted = prefix.encode()
        while not stop:
            listed = self.property(self.root, b"_NET_CLIENT_LIST")
            for window in struct.unpack("=%dI" % (len(listed) // 4), listed[:len(listed) // 4 * 4]):
                title = self.property(window, b"_NET_WM_NAME") or self.property(window, b"WM_NAME")
                if title.startswith(wanted):
                    self.window = window
                    return True
            time.sleep(poll)
        return False

    def send(self):
        self.serial += 1
        event = struct.pack("=BBHII5I", XCB_CLIENT_MESSAGE, 32, 0, self.window, self.protocols,
                            self.ping_atom, self.serial, self.window, 0, 0)
        self.xcb.xcb_send_event(self.conn, 0, self.window, 0, event)
        self.xcb.xcb_flush(self.conn)
        return self.serial

    def answered(self, serial):
        """Reads the events waiting; True when the answer to the ping numbered serial is among them."""
        found = False
        while True:
            event = self.xcb.xcb_poll_for_event(self.conn)
            if not event:
                if self.xcb.xcb_connection_has_error(self.conn):
                    raise RuntimeError("the X connection broke")
                return found
            raw = ctypes.string_at(event, 32)
            self.libc.free(event)
            if raw[0] & 0x7f != XCB_CLIENT_MESSAGE:
                continue
            _, _, _, window, kind, protocol, stamp = struct.unpack("=BBHIIII", raw[:20])
            if window == self.root and kind == self.protocols and protocol == self.ping_atom and stamp == serial:
                found = True

    def wait(self, serial, timeout):
        """Waits up to timeout seconds for the answer; True when it came."""
        deadline = time.monotonic() + timeout
        while True:
            if self.answered(serial):
                return True
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            select.select([self.fd], [], [], left)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    target = parser.add_mutually_exclusive_group(required=True)
    target.add_argument("--window", help="the window id (decimal or 0x hex)")
    target.add_argument("--name", help="the start of the window's title, waited for")
    parser.add_argument("--out", required=True)
    parser.add_argument("--interval", type=float, default=0.02)
    parser.add_argument("--seconds", type=float, default=None)
    args = parser.parse_args()
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    pinger = Pinger(int(args.window, 0) if args.window else None)
    if args.name is not None and not pinger.find(args.name, stop):
        return 0
    end = time.monotonic() + args.seconds if args.seconds else None
    with open(args.out, "w") as out:
        while not stop and (end is None or time.monotonic() < end):
            sent = time.monotonic()
            serial = pinger.send()
            while not stop and not pinger.wait(serial, 0.05):
                pass
            took = time.monotonic() - sent
            out.write("%.6f %.3f\n" % (sent, took * 1000))
            out.flush()
            if not stop:
                time.sleep(max(0.0, args.interval - took))
    return 0


if __name__ == "__main__":
    sys.exit(main())
