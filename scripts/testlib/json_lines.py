"""Talks to a bridge process over its JSON-lines protocol."""
import json
import subprocess

from testlib.lines import LineReader, stop


class BridgeProcess:
    def __init__(self, argv, env=None, stderr=None, explain_silence=None):
        """explain_silence: called when no line comes in time, says what may be why."""
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=stderr)
        self.reader = LineReader(self.proc.stdout)
        self.events = []  # events seen while waiting for replies
        self.explain_silence = explain_silence

    # Hooks for a caller that shows the lines as they cross the pipes.
    def line_of(self, request):
        return json.dumps(request)

    def sent(self, line):
        pass

    def received(self, line):
        pass

    def next(self, timeout=10.0):
        line = self.reader.next(timeout)
        if line is None:
            why = f" ({self.explain_silence()})" if self.explain_silence else ""
            raise AssertionError("no line from the bridge in time" + why)
        self.received(line)
        return json.loads(line)

    def send(self, request_id, cmd, params=None):
        request = {"id": request_id, "cmd": cmd}
        if params is not None:
            request["params"] = params
        line = self.line_of(request)
        self.sent(line)
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def reply(self, request_id, timeout=10.0):
        """The reply to request_id; events before it are kept in self.events."""
        while True:
            line = self.next(timeout)
            if line.get("id") == request_id:
                return line
            self.events.append(line)

    def request(self, request_id, cmd, params=None, timeout=10.0):
        self.send(request_id, cmd, params)
        return self.reply(request_id, timeout)

    def event(self, timeout=10.0):
        """The next event, first from those already seen."""
        if self.events:
            return self.events.pop(0)
        return self.next(timeout)

    def close_input(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=30)

    def stop(self):
        stop(self.proc)
