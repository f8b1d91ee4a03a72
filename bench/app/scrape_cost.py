#!/usr/bin/env python3
"""Whole-process cost of scrapes of the real program against the fake daemon.

   scrape_cost.py <build dir> [other hullwatch binary ...]

Each binary (the build's own first, then the others, e.g. an older build for comparison) is run
in turn against the same fake daemon, and measured from /proc as a whole process:
  - CPU time (user + system) per scrape at N = 100 containers, no delay, and per daemon request
    (5 + 2N requests per scrape);
  - scrapes per second at N = 100 with wrk at 1 and 8 connections;
  - wall time of one scrape with every statistics answer delayed 1 s, for N = 1 ... 1000;
  - threads at rest and the most seen during a scrape of N = 1000 (delayed);
  - resident memory after start, after one scrape of 100, after 1,000 scrapes of 100 one after
    another, after the wrk runs, and the peak (VmHWM) of a fresh process over one scrape of 1000.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def proc_status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


class Fake:
    def __init__(self, fake_bin, workdir):
        self.bin = fake_bin
        self.dir = os.path.join(workdir, "daemon")
        self.proc = None

    def start(self, containers, delay_ms=0):
        """delay_ms delays statistics answers only, as a real daemon's wait for its next sample."""
        self.stop()
        self.proc = subprocess.Popen(
            [self.bin, "--dir", self.dir, "--containers", str(containers),
             "--stats-delay-ms", str(delay_ms)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.proc.stdout.readline()  # printed once listening

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()
            self.proc = None

    @property
    def host(self):
        return "unix://" + os.path.join(self.dir, "docker.sock")


class Exporter:
    def __init__(self, binary, workdir, docker_host):
        self.port = free_port()
        cfg = os.path.join(workdir, f"hw-{self.port}.yaml")
        with open(cfg, "w") as f:
            f.write(f"address: 127.0.0.1\nport: {self.port}\nlog:\n  level: warn\n"
                    f"  log_path: {workdir}/hw-{self.port}.log\n")
        env = dict(os.environ, DOCKER_HOST=docker_host)
        self.proc = subprocess.Popen([binary, f"--config={cfg}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.url = f"http://127.0.0.1:{self.port}/metrics"
        for _ in range(400):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.1).close()
                break
            except OSError:
                time.sleep(0.025)
        time.sleep(0.2)

    @property
    def pid(self):
        return self.proc.pid

    def scrape(self):
        with urllib.request.urlopen(self.url, timeout=120) as r:
            return r.read()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def wrk_rate(url, conns, secs=5):
    if not shutil.which("wrk"):
        return "no wrk"
    out = subprocess.run(["wrk", f"-t{min(conns, 2)}", f"-c{conns}", f"-d{secs}s", url],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("Requests/sec:"):
            return f"{float(line.split()[1]):.1f}"
    return "?"


def measure(binary, fake, workdir):
    r = {}
    fake.start(100)
    ex = Exporter(binary, workdir, fake.host)
    r["rss start (MiB)"] = proc_status(ex.pid, "VmRSS") / 1024
    ex.scrape()
    r["rss after 1 scrape of 100 (MiB)"] = proc_status(ex.pid, "VmRSS") / 1024
    for _ in range(20):  # warm
        ex.scrape()
    n = 200
    c0, t0 = cpu_seconds(ex.pid), time.monotonic()
    for _ in range(n):
        ex.scrape()
    c1, t1 = cpu_seconds(ex.pid), time.monotonic()
    per = (c1 - c0) / n
    r["cpu per scrape N=100 (ms)"] = per * 1e3
    r["cpu per daemon request (us)"] = per / 205 * 1e6
    r["wall per scrape N=100 (ms)"] = (t1 - t0) / n * 1e3
    done = n + 21
    while done < 1000:
        ex.scrape()
        done += 1
    r["rss after 1000 scrapes of 100 (MiB)"] = proc_status(ex.pid, "VmRSS") / 1024
    r["scrapes/s wrk -c1"] = wrk_rate(ex.url, 1)
    r["scrapes/s wrk -c8"] = wrk_rate(ex.url, 8)
    r["rss after wrk (MiB)"] = proc_status(ex.pid, "VmRSS") / 1024
    ex.stop()

    for count in (1, 10, 100, 500, 1000):
        fake.start(count, delay_ms=1000)
        ex = Exporter(binary, workdir, fake.host)
        ex.scrape() if count == 1 else None  # negotiate once
        rest = proc_status(ex.pid, "Threads")
        peak = [rest]
        stop = threading.Event()

        def watch():
            while not stop.is_set():
                peak[0] = max(peak[0], proc_status(ex.pid, "Threads"))
                time.sleep(0.02)

        w = threading.Thread(target=watch)
        w.start()
        t0 = time.monotonic()
        ex.scrape()
        r[f"latency N={count}, 1 s delay (s)"] = time.monotonic() - t0
        stop.set()
        w.join()
        if count == 1000:
            r["threads at rest"] = rest
            r["threads during scrape N=1000"] = peak[0]
        ex.stop()

    fake.start(1000)
    ex = Exporter(binary, workdir, fake.host)
    ex.scrape()
    r["peak rss over one scrape of 1000 (MiB)"] = proc_status(ex.pid, "VmHWM") / 1024
    ex.stop()
    fake.stop()
    return r


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    binaries = [os.path.join(build, "src/hullwatch")] + sys.argv[2:]
    fake_bin = os.path.join(build, "tests/support/fake-dockerd")
    for b in binaries + [fake_bin]:
        if not os.access(b, os.X_OK):
            sys.exit(f"scrape_cost: build {b} first")
    with tempfile.TemporaryDirectory() as workdir:
        fake = Fake(fake_bin, workdir)
        results = []
        try:
            for b in binaries:
                print(f"measuring {b} ...", file=sys.stderr, flush=True)
                results.append(measure(b, fake, workdir))
        finally:
            fake.stop()
    keys = list(results[0].keys())
    width = max(len(k) for k in keys)
    labels = ["this build"] + [b[-14:] for b in binaries[1:]]
    print(f"{'':{width}}  " + "  ".join(f"{label:>14}" for label in labels))
    for k in keys:
        cells = []
        for res in results:
            v = res.get(k, "")
            cells.append(f"{v:>14.2f}" if isinstance(v, float) else f"{v!s:>14}")
        print(f"{k:{width}}  " + "  ".join(cells))


if __name__ == "__main__":
    main()
