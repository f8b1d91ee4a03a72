#!/usr/bin/python3
"""The deployment paths run for real on this machine: hullwatch with each shipped configuration,
as an unprivileged user that reaches the Docker socket only through its group, and scraped by a
real Prometheus server with the shipped scrape configuration, rules and dashboard queries.

A small Docker daemon stand-in on a unix socket in a temporary folder answers the Engine API
requests; nothing leaves the loopback interface.

Usage: scrape_test.py <hullwatch binary> <repository folder>
"""

import copy
import grp
import http.server
import json
import os
import pwd
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

import yaml

HULLWATCH = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "hullwatch"
ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.getcwd()
DEPLOY = os.path.join(ROOT, "deploy")

CONTAINERS = [
    {"Id": "4f1c2b3a9d0e" + "a" * 52, "Names": ["/web"], "Image": "nginx:1.25", "State": "running"},
    {"Id": "0123456789ab" + "b" * 52, "Names": ["/batch"], "Image": "busybox", "State": "exited"},
]
# Half a CPU of four, and 64 MiB.
STATS = {
    "cpu_stats": {
        "cpu_usage": {"total_usage": 3_000_000_000, "percpu_usage": [1, 1, 1, 1]},
        "system_cpu_usage": 108_000_000_000,
        "online_cpus": 4,
    },
    "precpu_stats": {
        "cpu_usage": {"total_usage": 2_500_000_000},
        "system_cpu_usage": 104_000_000_000,
    },
    "memory_stats": {"usage": 64 * 1024 * 1024},
}


class DaemonHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def address_string(self):
        return "unix"

    def log_message(self, *args):
        pass

    def answer(self, status, body, head=False):
        data = json.dumps(body).encode() if not isinstance(body, bytes) else body
        self.send_response(status)
        self.send_header("Api-Version", "1.41")
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if not head:
            self.wfile.write(data)

    def do_HEAD(self):
        self.answer(200, b"OK", head=True)

    def do_GET(self):
        path = urllib.parse.urlparse(self.path).path
        parts = path.strip("/").split("/")
        if parts == ["_ping"]:
            self.answer(200, b"OK")
        elif parts[1:] == ["containers", "json"]:
            self.answer(200, CONTAINERS)
        elif len(parts) == 4 and parts[1] == "containers" and parts[3] == "stats":
            if any(c["Id"] == parts[2] for c in CONTAINERS):
                self.answer(200, STATS)
            else:
                self.answer(404, {"message": "No such container: " + parts[2]})
        else:
            self.answer(404, {"message": "page not found"})


class FakeDaemon:
    def __init__(self, path):
        self.path = path
        self.server = socketserver.ThreadingUnixStreamServer(path, DaemonHandler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, timeout=10):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.status, r.read().decode()


def wait_for(what, probe, timeout=60):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
            if last:
                return last
        except OSError as e:
            last = e
        time.sleep(0.25)
    raise AssertionError(f"timed out waiting for {what}; last: {last}")


class Hullwatch:
    """One hullwatch process on its own configuration copy; stopped with SIGTERM."""

    def __init__(self, tmp, config_text, docker_host, prefix=()):
        self.port = free_port()
        self.log_path = os.path.join(tmp, "log", "exporter.log")
        config = yaml.safe_load(config_text) or {}
        self.metrics_path = config.get("metricsPath", "/metrics")
        # Only the address, the port and the log folder change: they are the machine's.
        config["address"] = "127.0.0.1"
        config["port"] = self.port
        config.setdefault("log", {})["log_path"] = self.log_path
        self.config_path = os.path.join(tmp, "hullwatch.yaml")
        with open(self.config_path, "w") as f:
            yaml.safe_dump(config, f)
        self.err_path = os.path.join(tmp, "stderr")
        self.out = open(os.path.join(tmp, "stdout"), "w")
        self.err = open(self.err_path, "w")
        env = {"PATH": "/usr/bin:/bin", "DOCKER_HOST": docker_host}
        self.proc = subprocess.Popen(
            [*prefix, HULLWATCH, "--config=" + self.config_path],
            stdout=self.out, stderr=self.err, env=env, cwd=tmp)
        self.url = f"http://127.0.0.1:{self.port}"
        wait_for("hullwatch to answer", lambda: self.proc.poll() is None and get(self.url + "/healthz"))

    def stderr(self):
        return read(self.err_path)

    def close(self):
        self.out.close()
        self.err.close()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise
        finally:
            self.close()


def configmap_config():
    with open(os.path.join(DEPLOY, "kubernetes/hullwatch.yaml")) as f:
        for doc in yaml.safe_load_all(f):
            if doc and doc["kind"] == "ConfigMap":
                return doc["data"]["hullwatch.yaml"]
    raise AssertionError("no ConfigMap in the manifest")


def read(path):
    with open(path) as f:
        return f.read()


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="hw-ops-")
        os.chmod(self.tmp, 0o755)
        self.socket = os.path.join(self.tmp, "docker.sock")
        self.daemon = FakeDaemon(self.socket)
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.proc.poll() is None:
                p.proc.kill()
                p.proc.wait()
            p.close()
        self.daemon.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, config_text, sub="hw", prefix=()):
        folder = os.path.join(self.tmp, sub)
        os.makedirs(folder, exist_ok=True)
        hw = Hullwatch(folder, config_text, "unix://" + self.socket, prefix)
        self.procs.append(hw)
        return hw


class ShippedConfigurations(Base):
    CASES = [
        ("example for the systemd unit", lambda: read(os.path.join(ROOT, "packaging/hullwatch.yaml"))),
        ("container image", lambda: read(os.path.join(DEPLOY, "docker/hullwatch.yaml"))),
        ("Kubernetes ConfigMap", configmap_config),
    ]

    def test_each_is_read_without_complaint_and_serves(self):
        for name, text in self.CASES:
            with self.subTest(config=name):
                hw = self.start(text(), sub=name.replace(" ", "_"))
                status, body = get(hw.url + hw.metrics_path)
                self.assertEqual(status, 200)
                self.assertIn("docker_total_count 2", body)
                self.assertIn("docker_running_containers 1", body)
                self.assertIn('docker_container_cpu_percent{id="4f1c2b3a9d0e",name="web"} 50', body)
                self.assertEqual(hw.stop(), 0)
                err = hw.stderr()
                self.assertIn("Loaded config file from: " + hw.config_path, err)
                self.assertNotIn("Failed to parse config file", err)
                self.assertNotIn("unknown log level", read(hw.log_path))
                self.assertIn("[INFO]", read(hw.log_path))


@unittest.skipUnless(os.geteuid() == 0, "needs root to run as another user")
class SocketThroughGroup(Base):
    """What the unit does with DynamicUser and SupplementaryGroups=docker, shown with setpriv."""

    def setUp(self):
        super().setUp()
        self.user = pwd.getpwnam("nobody")
        try:
            self.gid = grp.getgrnam("docker").gr_gid
        except KeyError:
            self.skipTest("no docker group")
        # As dockerd leaves it: root-owned, group docker, no access for others.
        os.chown(self.socket, 0, self.gid)
        os.chmod(self.socket, 0o660)

    def start_as_nobody(self, groups, sub):
        folder = os.path.join(self.tmp, sub)
        os.makedirs(folder)
        os.chown(folder, self.user.pw_uid, self.user.pw_gid)
        prefix = ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}",
                  *groups, "--no-new-privs", "--"]
        return self.start(read(os.path.join(ROOT, "packaging/hullwatch.yaml")), sub, prefix)

    def test_group_member_reads_the_socket_and_others_are_refused(self):
        cases = [
            ("in the docker group", [f"--groups={self.gid}"], "docker_total_count 2",
             "\nhullwatch_docker_up 1\n", None),
            ("without it", ["--clear-groups"], "docker_total_count 0", "\nhullwatch_docker_up 0\n",
             "permission denied while trying to connect to the Docker daemon socket"),
        ]
        for name, groups, count, up, complaint in cases:
            with self.subTest(user=name):
                hw = self.start_as_nobody(groups, name.replace(" ", "_"))
                _, body = get(hw.url + "/metrics")
                self.assertIn(count, body)
                self.assertIn(up, body)
                self.assertEqual(hw.stop(), 0)
                if complaint:
                    self.assertIn(complaint, hw.stderr())
                self.assertEqual(os.stat(hw.log_path).st_uid, self.user.pw_uid)


@unittest.skipUnless(shutil.which("prometheus"), "no prometheus server")
class PrometheusScrape(Base):
    """The shipped scrape configuration, rules and dashboard against a real Prometheus server."""

    def setUp(self):
        super().setUp()
        self.hw = self.start(read(os.path.join(ROOT, "packaging/hullwatch.yaml")))
        with open(os.path.join(DEPLOY, "prometheus/prometheus.yml")) as f:
            self.config = yaml.safe_load(f)
        # One server runs the jobs of both shipped files.
        with open(os.path.join(DEPLOY, "prometheus/prometheus-kubernetes.yml")) as f:
            self.config["scrape_configs"] += yaml.safe_load(f)["scrape_configs"]
        self.prom_dir = os.path.join(self.tmp, "prometheus")
        os.makedirs(os.path.join(self.prom_dir, "targets"))
        shutil.copy(os.path.join(DEPLOY, "prometheus/hullwatch-rules.yml"), self.prom_dir)
        self.pod_annotations = self.daemonset_annotations()

    def daemonset_annotations(self):
        with open(os.path.join(DEPLOY, "kubernetes/hullwatch.yaml")) as f:
            for doc in yaml.safe_load_all(f):
                if doc and doc["kind"] == "DaemonSet":
                    return doc["spec"]["template"]["metadata"]
        raise AssertionError("no DaemonSet in the manifest")

    def adapt(self):
        """Points each job at the running hullwatch, keeping everything else as shipped."""
        target = f"127.0.0.1:{self.hw.port}"
        config = copy.deepcopy(self.config)
        config["global"]["scrape_interval"] = "1s"
        config["global"]["evaluation_interval"] = "1s"
        jobs = {j["job_name"]: j for j in config["scrape_configs"]}
        for job in jobs.values():
            job["scrape_timeout"] = "1s"  # may not exceed the interval
        jobs["hullwatch"]["static_configs"] = [{"targets": [target]}]

        with open(os.path.join(DEPLOY, "prometheus/targets/hullwatch-hosts.yml")) as f:
            groups = yaml.safe_load(f)
        for g in groups:
            g["targets"] = [target]
        with open(os.path.join(self.prom_dir, "targets/hullwatch-hosts.yml"), "w") as f:
            yaml.safe_dump(groups, f)

        # Debian's server has no Kubernetes discovery, so hand the relabelling the labels that
        # discovery would give the DaemonSet's pod, plus a pod of something else.
        meta = self.pod_annotations
        pod = {
            "__meta_kubernetes_pod_name": "hullwatch-x7k2p",
            "__meta_kubernetes_pod_node_name": "node-1",
        }
        for k, v in meta["labels"].items():
            pod["__meta_kubernetes_pod_label_" + k.replace(".", "_").replace("/", "_")] = v
        for k, v in meta["annotations"].items():
            pod["__meta_kubernetes_pod_annotation_" + k.replace(".", "_").replace("/", "_")] = v
        # The pod listens on the annotated port; here that is the test's port.
        pod["__meta_kubernetes_pod_annotation_prometheus_io_port"] = str(self.hw.port)
        other = dict(pod, __meta_kubernetes_pod_label_app_kubernetes_io_name="something-else",
                     __meta_kubernetes_pod_name="other")
        k8s = jobs["hullwatch-kubernetes"]
        del k8s["kubernetes_sd_configs"]
        pods_file = os.path.join(self.prom_dir, "pods.yml")
        with open(pods_file, "w") as f:
            yaml.safe_dump([{"targets": ["127.0.0.1:8080"], "labels": pod},
                            {"targets": ["127.0.0.2:8080"], "labels": other}], f)
        k8s["file_sd_configs"] = [{"files": [pods_file]}]

        path = os.path.join(self.prom_dir, "prometheus.yml")
        with open(path, "w") as f:
            yaml.safe_dump(config, f)
        return path

    def api(self, path, **params):
        query = urllib.parse.urlencode(params)
        _, body = get(f"{self.prom_url}/api/v1/{path}" + ("?" + query if query else ""))
        data = json.loads(body)
        self.assertEqual(data["status"], "success", body)
        return data["data"]

    def test_every_job_is_up_rules_load_and_dashboard_queries_answer(self):
        config = self.adapt()
        port = free_port()
        self.prom_url = f"http://127.0.0.1:{port}"
        log = open(os.path.join(self.prom_dir, "prometheus.log"), "w")
        prom = subprocess.Popen(
            ["prometheus", "--config.file=" + config, "--storage.tsdb.path=" + self.prom_dir + "/tsdb",
             f"--web.listen-address=127.0.0.1:{port}"],
            stdout=log, stderr=subprocess.STDOUT)
        try:
            def all_up():
                if prom.poll() is not None:
                    raise AssertionError("prometheus ended: " + read(log.name))
                active = self.api("targets")["activeTargets"]
                return len(active) == 3 and all(t["health"] == "up" for t in active) and active
            try:
                active = wait_for("three healthy targets", all_up, timeout=90)
            except AssertionError:
                if prom.poll() is None:
                    print(json.dumps(self.api("targets"), indent=1), file=sys.stderr)
                raise
            by_job = {t["labels"]["job"]: t for t in active}
            self.assertEqual(set(by_job), {"hullwatch", "hullwatch-hosts", "hullwatch-kubernetes"})
            self.assertEqual(by_job["hullwatch-hosts"]["labels"]["env"], "production")
            pod = by_job["hullwatch-kubernetes"]
            self.assertEqual(pod["labels"]["node"], "node-1")
            self.assertEqual(pod["labels"]["pod"], "hullwatch-x7k2p")
            self.assertEqual(pod["scrapeUrl"], f"{self.hw.url}/metrics")

            rules = [r for g in self.api("rules")["groups"] for r in g["rules"]]
            self.assertEqual(sorted(r["name"] for r in rules),
                             ["DockerContainerNotRunning", "HullwatchDockerDown", "HullwatchScrapeSlow",
                              "HullwatchTargetDown"])
            self.assertTrue(all(r["health"] == "ok" for r in rules), rules)

            with open(os.path.join(DEPLOY, "grafana/hullwatch-dashboard.json")) as f:
                dash = json.load(f)
            for panel in dash["panels"]:
                for t in panel["targets"]:
                    expr = t["expr"].replace("$instance", ".*")
                    with self.subTest(panel=panel["title"], expr=expr):
                        result = wait_for(expr, lambda: self.api("query", query=expr)["result"], 30)
                        self.assertTrue(result)
            # The stopped container shows as not running in every job.
            down = self.api("query", query="docker_container_up == 0")["result"]
            self.assertEqual({r["metric"]["job"] for r in down}, set(by_job))
            self.assertEqual({r["metric"]["name"] for r in down}, {"/batch"})
        finally:
            prom.send_signal(signal.SIGTERM)
            try:
                prom.wait(timeout=30)
            except subprocess.TimeoutExpired:
                prom.kill()
                prom.wait()
            log.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
