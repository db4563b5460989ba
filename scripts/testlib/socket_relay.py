"""A unix socket that relays each connection to another one, as a bus proxy does: its own
socket file stays whatever happens to the bus behind it; a client that connects while the
bus is gone is let in and closed at once."""
import os
import selectors
import socket
import threading


class SocketRelay:
    def __init__(self, path, target):
        self.path = path
        self.target = target
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        selector = selectors.DefaultSelector()
        selector.register(self.listener, selectors.EVENT_READ)
        peers = {}
        while not self.stopped.is_set():
            for key, _ in selector.select(0.2):
                if key.fileobj is self.listener:
                    client, _ = self.listener.accept()
                    upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    try:
                        upstream.connect(self.target)
                    except OSError:
                        client.close()
                        upstream.close()
                        continue
                    peers[client], peers[upstream] = upstream, client
                    selector.register(client, selectors.EVENT_READ)
                    selector.register(upstream, selectors.EVENT_READ)
                    continue
                side = key.fileobj
                try:
                    data = side.recv(65536)
                except OSError:
                    data = b""
                if data:
                    peers[side].sendall(data)
                    continue
                other = peers.pop(side)
                peers.pop(other, None)
                for end in (side, other):
                    selector.unregister(end)
                    end.close()
        for end in peers:
            end.close()
        self.listener.close()

    def stop(self):
        self.stopped.set()
        self.thread.join()
        os.unlink(self.path)
