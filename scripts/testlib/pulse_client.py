"""What tests ask of a sound server through its pulse protocol, whichever server
answers it (PulseAudio, or PipeWire's pulse server). Mixed into the private servers,
which give `env`, `pactl(*args, check=...)` and `wait_for(what, ready, timeout)`."""
import subprocess


class PulseClient:
    def record(self, source):
        """A recording from source by parec; stop it with testlib.lines.stop."""
        return subprocess.Popen(["parec", "-d", source, "--raw"], env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def source_state(self, source):
        for line in self.pactl("list", "sources", "short").stdout.splitlines():
            fields = line.split("\t")
            if len(fields) >= 5 and fields[1] == source:
                return fields[4]
        return None

    def wait_source_state(self, source, state, timeout=10):
        self.wait_for(f"{source} {state}", lambda: self.source_state(source) == state, timeout)

    def describe(self):
        """The server's own view, for a failure's message: its default source, its sources
        and its recording streams."""
        default = self.pactl("get-default-source", check=False).stdout.strip()
        sources = self.pactl("list", "sources", "short", check=False).stdout
        outputs = self.pactl("list", "source-outputs", "short", check=False).stdout
        clients = self.pactl("list", "clients", "short", check=False).stdout
        return (f"the server's default source: {default}\nits sources:\n{sources}"
                f"its recording streams:\n{outputs}its clients:\n{clients}")
