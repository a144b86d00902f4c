#!/usr/bin/python3
"""A seeded soak of the real wobblefen-server: workers mix storage, lane and connection abuse
against it while the controller stops it (SIGTERM) or kills it (-9) at random moments and restarts
it, checking after each restart and every few hundred operations what issue-free behaviour owes.

Exit 0 when clean; otherwise the seed, the failing operation and a reproduction, and exit 1.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import threading
import time
import traceback
from collections import deque

# The driver runs from the source tree, which it leaves as it found it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import database  # noqa: E402
from checks import Probe, Resources, check_storage  # noqa: E402
from fake_model import FakeModelService  # noqa: E402
from families import FAMILIES, SKIPPED  # noqa: E402
from operations import OPERATIONS, Failure, Interrupted, Worker  # noqa: E402
from server_process import LIMITS, ServerProcess  # noqa: E402
from shadow import Account  # noqa: E402

ACCOUNTS_PER_WORKER = 3
# Each worker runs one of the families (floods, held connections, clients reading nothing) about
# this often, and plain operations between them.
FAMILY_EVERY_SECONDS = 20
# No operation takes this long on a sound server (the longest, a flood beside honest clients, takes
# about ten seconds); one that does has met a server that holds it, and fails at once.
OPERATION_SECONDS = 60


class Soak:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.folder = database.make_folder()
        self.store = database.open_store(args.engine, self.folder)
        self.tls_files = make_certificate(self.folder) if args.tls else None
        # Over TLS the model service speaks TLS too, when the server can be made to trust it.
        trust = trusting_only(self.folder, self.tls_files[0]) if args.tls else None
        self.fake = FakeModelService(self.tls_files if trust else None)
        self.sanitized = sanitized(args.server)
        # Under an address-space limit, as a container or strict overcommit gives: what the server
        # reserves must not outgrow what it was sent. A sanitizer's shadow memory needs far more.
        limit = 0 if self.sanitized else args.address_space_mib
        self.server = ServerProcess(args.server, self.folder, self.store.settings(), self.tls_files,
                                    self.fake.base_url, address_space_mib=limit)
        self.server.wrap = trust or []
        # The gauge of the server's heap, which the memory checks read; a sanitizer build has its own
        # allocator, and its memory is not judged.
        if not self.sanitized:
            self.server.preload.append(os.path.abspath(args.heap_gauge))
        self.server.preload += [os.path.abspath(p) for p in args.preload]
        self.lock = threading.Condition()
        self.paused = False
        self.busy = 0  # workers inside an operation
        self.disturbance = 0  # bumped whenever the soak itself stops or kills the server
        self.down = False  # the soak stopped or killed it and has not started it again yet
        self.failure = None
        self.running = True
        self.ops = 0
        self.counts = {}
        self.recent = deque(maxlen=12)
        self.under_way = {}  # worker -> the operation it is in
        self.op_started = {}  # worker -> when the operation it is in began, while it is in one
        self.restarts = {"SIGTERM": 0, "kill -9": 0}
        self.checks = 0
        self.resources = Resources(not self.sanitized)
        if self.sanitized:
            print("soak: a sanitizer build: resident memory is sampled, not judged", flush=True)
        self.cleaned = False

    # -- workers ------------------------------------------------------------------------------

    def worker(self, index, accounts):
        rng = random.Random("%d/%d" % (self.args.seed, index))

        def chosen(table):
            return [(op, weight) for op, weight in table if op.__name__ not in self.args.without
                    and (not self.args.only or op.__name__ in self.args.only)]

        plain, families = chosen(OPERATIONS), chosen(FAMILIES)
        # Staggered, so that the workers' families seldom run at once.
        next_family = time.monotonic() + FAMILY_EVERY_SECONDS * (index + 1) / (self.args.workers + 1)
        current = [""]
        epoch = [0]

        def log(text):
            current[0] = "w%d %.1fs %s" % (index, time.monotonic() - self.t0, text)
            self.recent.append(current[0])
            self.under_way[index] = current[0]

        w = Worker(rng, accounts, self.server, self.args.tls, self.fake, log, source="127.0.0.%d" % (10 + index),
                   disturbed=lambda: self.disturbance != epoch[0] or self.down)
        while True:
            with self.lock:
                while (self.paused or self.down) and self.running:
                    self.lock.wait()
                if not self.running:
                    return
                self.busy += 1
                epoch[0] = self.disturbance
                self.op_started[index] = time.monotonic()
            table = plain
            if families and (not plain or time.monotonic() >= next_family):
                table = families
                next_family = time.monotonic() + rng.uniform(0.5, 1.5) * FAMILY_EVERY_SECONDS
            op = rng.choices([op for op, _ in table], [weight for _, weight in table])[0]
            done = True
            try:
                done = op(w) is not SKIPPED
            except Interrupted as e:
                if epoch[0] == self.disturbance and not self.down and self.running:
                    self.fail_from_worker("it broke off with nothing to explain it: %s" % e, current[0])
            except Failure as e:
                self.fail_from_worker(str(e), current[0])
            except Exception:
                self.fail_from_worker("the driver broke: " + traceback.format_exc(), current[0])
            finally:
                with self.lock:
                    self.op_started.pop(index, None)
                    self.busy -= 1
                    if done:
                        self.ops += 1
                        self.counts[op.__name__] = self.counts.get(op.__name__, 0) + 1
                    self.lock.notify_all()

    def fail_from_worker(self, message, op):
        with self.lock:
            if self.failure is None:
                self.failure = (message, op)
            self.running = False
            self.lock.notify_all()

    def pause(self):
        with self.lock:
            self.paused = True
        while True:
            self.watchdog()
            with self.lock:
                if not self.busy or not self.running:
                    return
                self.lock.wait(0.5)

    def watchdog(self):
        """An operation that has not ended in its bound is a failure now, not at the test's timeout."""
        bound = OPERATION_SECONDS * (3 if self.sanitized else 1)
        now = time.monotonic()
        with self.lock:
            late = [(index, now - started) for index, started in self.op_started.items() if now - started > bound]
        if late and self.running:
            index, took = late[0]
            self.record_failure("an operation has not ended after %.0f s (at most %d s): the server holds it" % (
                took, bound), self.under_way.get(index, "?"))

    def resume(self):
        with self.lock:
            self.paused = False
            self.lock.notify_all()

    # -- the controller -----------------------------------------------------------------------

    def run(self):
        self.t0 = time.monotonic()
        if not self.start_server("at the start"):
            return self.report()
        labels = ["%d-%d" % (self.args.seed, i) for i in range(self.args.workers * ACCOUNTS_PER_WORKER)]
        made = [Account(*a) for a in database.add_accounts(self.store, labels + ["%d-probe" % self.args.seed])]
        accounts, self.accounts = made[:-1], made[:-1]
        self.probe = Probe(made[-1], self.args.tls, self.fake)
        threading.Thread(target=self.sample_memory, daemon=True).start()
        try:
            # A first check before any work: the descriptors and memory the rest is compared with.
            self.check("at the start")
        except Failure as e:
            self.record_failure(str(e), "check")
            return self.report()
        # The round's time is the workers': the start and the first check are not part of it.
        deadline = time.monotonic() + self.args.seconds
        threads = [threading.Thread(target=self.worker, daemon=True,
                                    args=(i, accounts[i * ACCOUNTS_PER_WORKER:(i + 1) * ACCOUNTS_PER_WORKER]))
                   for i in range(self.args.workers)]
        for t in threads:
            t.start()
        try:
            while time.monotonic() < deadline and self.running:
                span = self.rng.uniform(2, 7)
                self.watch(span, deadline)
                if not self.running or time.monotonic() >= deadline:
                    break
                # A restart every `restart_every` seconds on average; a check (and its probe) between
                # any two.
                if self.rng.random() * self.args.restart_every < span:
                    # SIGTERM and kill -9 by turns, so that a short round meets both.
                    self.restart(kill=sum(self.restarts.values()) % 2 == 1)
                else:
                    self.pause()
                    if not self.running:
                        break
                    self.check("after %d operations" % self.ops)
                    self.resume()
            if self.running:
                self.pause()
                self.check("at the end")
                self.stop_server("at the end")
        except Failure as e:
            self.record_failure(str(e), "check")
        finally:
            with self.lock:
                self.running = False
                self.lock.notify_all()
            for t in threads:
                t.join(10)
        return self.report()

    def watch(self, seconds, deadline):
        """Lets the workers run, watching that the server stays up."""
        until = min(deadline, time.monotonic() + seconds)
        while time.monotonic() < until and self.running:
            self.watchdog()
            status = self.server.exited()
            if status is not None:
                self.record_failure("the server exited unexpectedly (status %s)" % describe_exit(status),
                                    "under way when it died (the cause may be one just before):\n    " + "\n    ".join(self.under_way.values()))
                return
            time.sleep(0.1)
        if self.failure and self.failure[0] != "recorded":
            message, op = self.failure
            # A worker's broken connection is most often the server's death: tell that first.
            time.sleep(0.5)
            status = self.server.exited()
            if status is not None and not self.server.expected_end:
                self.record_failure("the server exited unexpectedly (status %s); a worker saw: %s" %
                                    (describe_exit(status), message),
                                    "under way when it died (the cause may be one just before):\n    " + "\n    ".join(self.under_way.values()))
            else:
                self.record_failure(message, op)

    def sample_memory(self):
        """Resident memory on a timer, whatever the workers are doing."""
        while self.running:
            if self.server.exited() is None:
                self.resources.on_timer(self.server)
            time.sleep(0.5)

    def start_server(self, when):
        """Starts the server; a start that fails is the run's failure, reported as any other."""
        try:
            self.server.start()
        except RuntimeError as e:
            self.record_failure("the server did not start %s: %s" % (when, e), "a start of the server")
            return False
        self.resources.new_life()
        return True

    def restart(self, kill):
        how = "kill -9" if kill else "SIGTERM"
        # Writes of the controller's own arriving as it comes, beside the workers' work, at a
        # random moment of both: what of them was acknowledged must be there after the restart.
        writers, acknowledged = self.probe.writes_under_way(self.server.port, self.rng)
        time.sleep(self.rng.uniform(0.05, 0.5))
        with self.lock:
            self.disturbance += 1
            self.down = True
        if kill:
            self.server.kill()
        else:
            self.stop_server("on SIGTERM with work under way")
        for t in writers:
            t.join(30)
        self.pause()
        if not self.running:
            return
        self.restarts[how] += 1
        if not self.start_server("after %s" % how):
            return
        try:
            self.probe.verify_acknowledged(self.server.port, list(acknowledged), how)
        except Failure as e:
            self.record_failure("after %s and a restart: %s" % (how, e), "check")
            return
        for account in self.accounts:
            for slot in account.slots():
                slot.server_restarted()
        with self.lock:
            self.down = False
            self.lock.notify_all()
        self.check("after %s and a restart" % how)
        self.resume()

    def stop_server(self, when):
        started = time.monotonic()
        status = self.server.stop(timeout=30)
        took = time.monotonic() - started
        if status != 0:
            raise Failure("the server's exit %s was %s, not 0\n%s" % (when, describe_exit(status), self.server.log_tail()))
        # The grace ends the work under way; a sanitizer build is given longer to wind down.
        most = LIMITS["shutdownGraceSeconds"] + (20 if self.sanitized else 7)
        if took > most:
            raise Failure("the server took %.1f s to end %s; its grace is %d s" % (
                took, when, LIMITS["shutdownGraceSeconds"]))
        self.check_sanitizer()

    def check(self, when):
        if self.server.exited() is not None:
            raise Failure("the server is down %s (status %s)" % (when, describe_exit(self.server.exited())))
        started = time.monotonic()
        try:
            check_storage(self.store, self.accounts)
            stored = time.monotonic()
            self.resources.check(self.server, self.probe)
        except Failure as e:
            raise Failure("%s: %s" % (when, e))
        self.check_sanitizer()
        self.checks += 1
        if self.args.verbose:
            print("soak: %5.0fs check %s (storage %.1f s, probe %.1f s: %s): %d ops, %s" % (
                time.monotonic() - self.t0, when, stored - started, time.monotonic() - stored,
                self.resources.timing, self.ops,
                self.resources.summary()), flush=True)

    def check_sanitizer(self):
        report = self.server.sanitizer_report()
        if report:
            raise Failure("the sanitizer reported:\n" + report)

    def record_failure(self, message, op):
        with self.lock:
            if self.failure and self.failure[0] == "recorded":
                return  # the first failure is the one to tell; what follows may be its consequence
            self.failure = ("recorded", (message, op))
            self.running = False
            self.lock.notify_all()

    def report(self):
        a = self.args
        elapsed = time.monotonic() - self.t0
        transport = "tls" if a.tls else "plain"
        print("soak server %s %s seed %d: %.0f s, %d operations, %d checks, restarts %s" % (
            a.engine, transport, a.seed, elapsed, self.ops, self.checks, self.restarts), flush=True)
        print("  operations: " + ", ".join("%s %d" % kv for kv in sorted(self.counts.items())))
        print("  resources: " + self.resources.summary())
        failure = self.failure
        if failure and failure[0] != "recorded":
            failure = ("recorded", failure)
        if not failure:
            self.cleanup()
            return 0
        message, op = failure[1]
        sanitizer = self.server.sanitizer_report()
        print("\nSOAK FAILURE after %.0f s (seed %d, %s, %s)" % (elapsed, a.seed, a.engine, transport))
        print("  what: " + message)
        print("  operation: " + op)
        print("  the last operations:\n    " + "\n    ".join(self.recent))
        if sanitizer:
            print("  sanitizer report:\n" + sanitizer)
        print("  server log tail:\n    " + "\n    ".join(self.server.log_tail(30).splitlines()))
        seconds = max(60, int(elapsed) + 30)
        choices = "".join(" --without " + w for w in a.without) + "".join(" --only " + o for o in a.only)
        print("  reproduce: scripts/soak --part server --server %s --engine %s --%s --seed %d --seconds %d "
              "--workers %d --restart-every %g%s" % (a.server, a.engine, transport, a.seed, seconds, a.workers,
                                                    a.restart_every, choices))
        gauge = " --heap-gauge " + os.path.abspath(a.heap_gauge) if a.heap_gauge else ""
        preload = "".join(" --preload " + os.path.abspath(p) for p in a.preload)
        print("  or: %s --server %s%s%s --engine %s --%s --seed %d --seconds %d --workers %d --restart-every %g%s" % (
            os.path.abspath(__file__), a.server, gauge, preload, a.engine, transport, a.seed, seconds, a.workers,
            a.restart_every, choices))
        if a.discard_folder:
            self.cleanup()
        else:
            print("  (server folder kept: %s)" % self.folder)
            self.cleanup(keep=True)
        return 1

    def cleanup(self, keep=False):
        """Ends what the soak started; once, however the run ends."""
        if self.cleaned:
            return
        self.cleaned = True
        if self.server.exited() is None:
            self.server.kill()
        self.fake.stop()
        self.store.close()
        if not keep:
            shutil.rmtree(self.folder, ignore_errors=True)


def sanitized(binary):
    """Whether the server binary is a sanitizer build (it links the sanitizer's runtime)."""
    with open(binary, "rb") as f:
        return b"libasan.so" in f.read()


def describe_exit(status):
    if isinstance(status, int) and status < 0:
        return "killed by %s" % signal.Signals(-status).name
    return str(status)


def make_certificate(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
    return cert, key


def trusting_only(folder, certificate):
    """A command that runs the server in a mount namespace of its own whose system certificate
    folder holds only the soak's certificate, so that it trusts the fake model service as an
    operator's machine trusts a real one. None where namespaces are not to be had (not root)."""
    ca = os.path.join(folder, "ca")
    os.makedirs(ca, exist_ok=True)
    shutil.copy(certificate, ca)
    if subprocess.run(["openssl", "rehash", ca], capture_output=True).returncode != 0:
        return None
    wrap = ["unshare", "-m", "--propagation", "private", "sh", "-c",
            'mount --bind "$0" /etc/ssl/certs && exec "$@"', ca]
    if subprocess.run(wrap + ["true"], capture_output=True).returncode != 0:
        print("soak: no private mount namespace here; the model service speaks plain HTTP", flush=True)
        return None
    return wrap


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--server", required=True, help="the wobblefen-server binary")
    p.add_argument("--heap-gauge", metavar="LIBRARY",
                   help="the heap gauge (heap_gauge.cpp's library) to preload into a release build, whose memory "
                        "the soak judges by it")
    p.add_argument("--preload", action="append", default=[], metavar="LIBRARY",
                   help="also preload this library into the server (to plant a fault from outside its code)")
    p.add_argument("--discard-folder", action="store_true",
                   help="remove the server's folder on a failure too (for a round meant to fail)")
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--engine", choices=["sqlite", "postgres"], default="sqlite")
    tls = p.add_mutually_exclusive_group()
    tls.add_argument("--tls", action="store_true")
    tls.add_argument("--plain", dest="tls", action="store_false")
    p.add_argument("--workers", type=int, default=4)
    names = [op.__name__ for op, _ in OPERATIONS + FAMILIES]
    p.add_argument("--without", action="append", default=[], metavar="OPERATION", choices=names,
                   help="leave this operation out (to look past a fault already known)")
    p.add_argument("--only", action="append", default=[], metavar="OPERATION", choices=names,
                   help="only these operations (to reproduce)")
    p.add_argument("--restart-every", type=float, default=40, metavar="SECONDS",
                   help="mean time between restarts (longer for a slow sanitizer build)")
    p.add_argument("--address-space-mib", type=int, default=2900, metavar="MIB",
                   help="the server's address-space limit (0: none; a sanitizer build runs without)")
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args()
    if not args.heap_gauge and not sanitized(args.server):
        p.error("--heap-gauge is needed to judge a release build's memory")
    # A stop from outside (a test's timeout, Ctrl+C) still ends the server and the cluster.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))
    soak = Soak(args)
    try:
        code = soak.run()
    finally:
        soak.cleanup(keep=True)
    sys.exit(code)


if __name__ == "__main__":
    main()
