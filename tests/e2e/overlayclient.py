"""Clients of the overlay server for the e2e tests and the benchmark: a WebSocket reader that
keeps every message, stamped, and a plain HTTP GET."""
import http.client
import json
import threading
import time

import websocket

from harness import wait_until


class Socket:
    """A WebSocket client that reads on a thread of its own and keeps what it got, stamped."""

    def __init__(self, port, address="127.0.0.1"):
        self.ws = websocket.create_connection("ws://%s:%d/ws" % (address, port), timeout=10)
        self.messages = []
        self.lock = threading.Lock()
        self.closed = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        try:
            while True:
                text = self.ws.recv()
                if not text:
                    break
                with self.lock:
                    self.messages.append((time.monotonic(), json.loads(text)))
        except Exception:
            pass
        self.closed = True

    def of_type(self, kind, since=0.0):
        with self.lock:
            return [(t, m) for t, m in self.messages if m.get("type") == kind and t >= since]

    def first_state(self, condition, since=0.0, timeout=10):
        found = []

        def look():
            found[:] = [(t, m) for t, m in self.of_type("state", since) if condition(m)][:1]
            return bool(found)

        return found[0] if wait_until(look, timeout) else None

    def close(self):
        try:
            self.ws.close()
        except Exception:
            pass
        self.thread.join(5)


def get(port, path, method="GET", address="127.0.0.1"):
    connection = http.client.HTTPConnection(address, port, timeout=10)
    try:
        connection.request(method, path)
        response = connection.getresponse()
        return response.status, response.getheader("Content-Type"), response.read()
    finally:
        connection.close()
