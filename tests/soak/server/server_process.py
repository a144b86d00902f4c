"""The real wobblefen-server binary in a process of its own: its settings, start, stop (SIGTERM),
kill -9, whether it is up, its log, its descriptors and resident memory from /proc, and the bytes its
heap holds from the soak's gauge preloaded into it."""

import json
import os
import re
import resource
import signal
import socket
import subprocess
import threading
import time

# What a sanitizer build writes when it finds a fault.
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: UndefinedBehavior",
                   "ERROR: ThreadSanitizer", "AddressSanitizer:DEADLYSIGNAL")

# Small enough that a soak reaches them; the file and size caps stay the server's own.
STORAGE = {"syncBytesPerAccount": 5 * 1024 * 1024, "memeBackupFilesPerAccount": 8,
           "memeBackupBytesPerAccount": 24 * 1024 * 1024}
# Deadlines with room for a sanitizer build on a busy machine; a short grace, so that SIGTERM ends
# the work under way within a round.
# Each worker and each crowd of the soak's clients comes from a loopback address of its own, so the
# per-address limit is small enough for an operation to reach.
LIMITS = {"shutdownGraceSeconds": 3, "bodyTimeoutSeconds": 120, "idleTimeoutSeconds": 30,
          "connectionsPerAddress": 32}


class ServerProcess:
    def __init__(self, binary, folder, database_settings, tls_files=None, models_url=None, address_space_mib=0):
        self.binary = binary
        self.address_space = address_space_mib * 1024 * 1024
        self.folder = folder
        self.log_path = os.path.join(folder, "server.log")
        self.process = None
        self.port = None
        self.expected_end = False
        settings = {"address": "127.0.0.1", "port": 0, "database": database_settings, "limits": LIMITS,
                    "storage": STORAGE}
        if tls_files:
            settings["tls"] = {"certificate": tls_files[0], "key": tls_files[1]}
        if models_url:
            settings["models"] = {"baseUrl": models_url, "main": "soak-main", "librarian": "soak-librarian",
                                  "vision": "soak-vision", "requestsPerMinute": 100000,
                                  "laneTimeoutSeconds": 20}
        self.settings_path = os.path.join(folder, "settings.json")
        with open(self.settings_path, "w") as f:
            json.dump(settings, f)
        self.starts = 0
        self.wrap = []  # a command the binary runs under (it must exec it, keeping the pid)
        self.preload = []  # libraries preloaded into the server alone (the heap gauge, a planted fault)

    def start(self, timeout=60):
        env = dict(os.environ)
        env.setdefault("ASAN_OPTIONS", "abort_on_error=0:detect_leaks=1")
        env["WOBBLEFEN_SERVER_MODELS_API_KEY"] = "soak-key"
        self.log = open(self.log_path, "ab")
        self.log.write(b"\n===== start %d =====\n" % (self.starts + 1))
        self.log.flush()
        limit = self.address_space

        def limited():
            if limit:
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        # Through env, so that what runs the server first (the namespace's wrap) loads none of them.
        preload = ["env", "LD_PRELOAD=" + ":".join(self.preload)] if self.preload else []
        self.process = subprocess.Popen(self.wrap + preload + [self.binary, "--config", self.settings_path],
                                        stdout=subprocess.PIPE, stderr=self.log, env=env, preexec_fn=limited)
        self.starts += 1
        self.expected_end = False
        found = {}

        def read_address():
            for line in self.process.stdout:
                m = re.search(rb"https?://127\.0\.0\.1:(\d+)/", line)
                if m:
                    found["port"] = int(m.group(1))
                    break
            # Keep the pipe drained.
            for _ in self.process.stdout:
                pass

        threading.Thread(target=read_address, daemon=True).start()
        deadline = time.monotonic() + timeout
        while "port" not in found:
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the server did not start (exit %s)\n%s" % (self.process.poll(), self.log_tail()))
            time.sleep(0.02)
        self.port = found["port"]

    def exited(self):
        """The exit status when it ended, else None."""
        return None if self.process is None else self.process.poll()

    def stop(self, timeout=30):
        """SIGTERM, and the exit it owes: 0 within the grace period and a little more."""
        self.expected_end = True
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return "hung"

    def kill(self):
        self.expected_end = True
        self.process.kill()
        self.process.wait()

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.process.pid))

    def resident_mib(self):
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
        return 0.0

    def heap_mib(self, timeout=10):
        """MiB the server has allocated and not freed, from the heap gauge (heap_gauge.cpp)."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
            s.bind("")  # an abstract address of the kernel's choosing, for the answer
            s.settimeout(timeout)
            s.sendto(b"?", "\0wobblefen-soak-heap-%d" % self.process.pid)
            in_use, _ = s.recv(64).split()
        return int(in_use) / (1024.0 * 1024.0)

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def log_tail(self, lines=40):
        return "\n".join(self.log_text().splitlines()[-lines:])

    def sanitizer_report(self):
        text = self.log_text()
        for mark in SANITIZER_MARKS:
            at = text.find(mark)
            if at >= 0:
                return text[max(0, at - 200) : at + 4000]
        return None
