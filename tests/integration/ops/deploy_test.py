#!/usr/bin/python3
"""Checks of deploy/: the Prometheus files with promtool, the Grafana dashboard, the Kubernetes
manifest and the Dockerfile, each against the others where they must agree.

Usage: deploy_test.py <repository folder>
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import yaml

ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.getcwd()
DEPLOY = os.path.join(ROOT, "deploy")
HERE = os.path.dirname(os.path.abspath(__file__))
FAMILIES = [
    "docker_container_up",
    "docker_container_cpu_percent",
    "docker_container_memory_bytes",
    "docker_running_containers",
    "docker_total_count",
]


def run(cmd, cwd=None):
    return subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)


def load_yaml_docs(path):
    with open(path) as f:
        return [d for d in yaml.safe_load_all(f) if d is not None]


class Prometheus(unittest.TestCase):
    def test_rules_pass_promtool_check(self):
        r = run(["promtool", "check", "rules", os.path.join(DEPLOY, "prometheus/hullwatch-rules.yml")])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("SUCCESS: 4 rules found", r.stdout)

    def test_alerts_fire_as_intended(self):
        r = run(["promtool", "test", "rules", "rules_test.yml"], cwd=HERE)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def check_config(self, name):
        # A copy, so that the rule file and the file_sd targets resolve as they do in place.
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copytree(os.path.join(DEPLOY, "prometheus"), tmp, dirs_exist_ok=True)
            return run(["promtool", "check", "config", os.path.join(tmp, name)])

    def test_plain_scrape_config_passes_promtool_check(self):
        # Also on a Prometheus built without Kubernetes discovery, like Debian's.
        r = self.check_config("prometheus.yml")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("SUCCESS: 1 rule files found", r.stdout)

    def test_kubernetes_scrape_config_passes_promtool_check(self):
        r = self.check_config("prometheus-kubernetes.yml")
        if r.returncode != 0 and "field kubernetes_sd_configs not found" in r.stdout + r.stderr:
            # ops_scrape still runs this job's relabelling, through file_sd.
            self.skipTest("this promtool is built without Kubernetes discovery")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("SUCCESS: 1 rule files found", r.stdout)

    def test_jobs_are_selected_by_the_rules(self):
        jobs = {}
        for name in ("prometheus.yml", "prometheus-kubernetes.yml"):
            with open(os.path.join(DEPLOY, "prometheus", name)) as f:
                jobs[name] = [j["job_name"] for j in yaml.safe_load(f)["scrape_configs"]]
        self.assertEqual(jobs["prometheus.yml"], ["hullwatch", "hullwatch-hosts"])
        self.assertEqual(jobs["prometheus-kubernetes.yml"], ["hullwatch-kubernetes"])
        for job in sum(jobs.values(), []):
            self.assertRegex(job, r"^hullwatch", "the alert rules select job=~\"hullwatch.*\"")


class Dashboard(unittest.TestCase):
    def setUp(self):
        path = os.path.join(DEPLOY, "grafana/hullwatch-dashboard.json")
        r = run(["/usr/bin/python3", "-m", "json.tool", path])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(path) as f:
            self.dash = json.load(f)

    def exprs(self):
        return [t["expr"] for p in self.dash["panels"] for t in p.get("targets", [])]

    def test_every_family_is_shown(self):
        exprs = " ".join(self.exprs())
        for family in FAMILIES:
            with self.subTest(family=family):
                self.assertRegex(exprs, r"\b" + family + r"\b")

    def test_the_exporters_own_health_is_shown(self):
        exprs = " ".join(self.exprs())
        for family in ("hullwatch_docker_up", "hullwatch_scrape_duration_seconds",
                       "process_resident_memory_bytes", "process_cpu_seconds_total"):
            with self.subTest(family=family):
                self.assertRegex(exprs, r"\b" + family + r"\b")

    def test_queries_name_only_known_families(self):
        for expr in self.exprs():
            for name in re.findall(r"\b(docker_[a-z_]+)\b", expr):
                with self.subTest(expr=expr):
                    self.assertIn(name, FAMILIES)

    def test_panels_use_the_datasource_variable_and_unique_ids(self):
        variables = {v["name"] for v in self.dash["templating"]["list"]}
        self.assertIn("datasource", variables)
        self.assertIn("instance", variables)
        ids = [p["id"] for p in self.dash["panels"]]
        self.assertEqual(len(ids), len(set(ids)))
        for p in self.dash["panels"]:
            for t in p["targets"]:
                with self.subTest(panel=p["title"]):
                    self.assertEqual(t["datasource"]["uid"], "${datasource}")
                    self.assertIn('instance=~"$instance"', t["expr"])


class Kubernetes(unittest.TestCase):
    def setUp(self):
        docs = load_yaml_docs(os.path.join(DEPLOY, "kubernetes/hullwatch.yaml"))
        self.by_kind = {d["kind"]: d for d in docs}
        self.assertEqual(set(self.by_kind), {"Namespace", "ConfigMap", "DaemonSet"})
        self.ds = self.by_kind["DaemonSet"]
        self.pod = self.ds["spec"]["template"]
        self.container = self.pod["spec"]["containers"][0]
        self.config = yaml.safe_load(self.by_kind["ConfigMap"]["data"]["hullwatch.yaml"])

    def mounts(self):
        return {m["mountPath"]: m for m in self.container["volumeMounts"]}

    def test_everything_sits_in_one_namespace(self):
        ns = self.by_kind["Namespace"]["metadata"]["name"]
        for kind in ("ConfigMap", "DaemonSet"):
            self.assertEqual(self.by_kind[kind]["metadata"]["namespace"], ns)

    def test_port_and_path_agree_across_config_container_probes_and_annotations(self):
        port = self.config["port"]
        self.assertEqual(self.config["address"], "0.0.0.0", "the kubelet and Prometheus probe the pod IP")
        ports = {p["name"]: p["containerPort"] for p in self.container["ports"]}
        notes = self.pod["metadata"]["annotations"]
        self.assertEqual(notes["prometheus.io/scrape"], "true")
        self.assertEqual(int(notes["prometheus.io/port"]), port)
        self.assertEqual(notes["prometheus.io/path"], self.config["metricsPath"])
        for probe in ("livenessProbe", "readinessProbe"):
            with self.subTest(probe=probe):
                get = self.container[probe]["httpGet"]
                self.assertEqual(get["path"], "/healthz")
                self.assertEqual(ports.get(get["port"], get["port"]), port)

    def test_socket_is_mounted_read_only_from_the_host(self):
        volumes = {v["name"]: v for v in self.pod["spec"]["volumes"]}
        mount = self.mounts()["/var/run/docker.sock"]
        self.assertTrue(mount["readOnly"])
        host = volumes[mount["name"]]["hostPath"]
        self.assertEqual(host["path"], "/var/run/docker.sock")
        self.assertEqual(host["type"], "Socket")

    def test_runs_unprivileged_with_the_socket_group(self):
        pod_sc = self.pod["spec"]["securityContext"]
        sc = self.container["securityContext"]
        self.assertTrue(pod_sc["runAsNonRoot"])
        self.assertNotEqual(pod_sc["runAsUser"], 0)
        self.assertTrue(pod_sc["supplementalGroups"], "the socket's group must be added")
        self.assertTrue(sc["readOnlyRootFilesystem"])
        self.assertFalse(sc["allowPrivilegeEscalation"])
        self.assertEqual(sc["capabilities"]["drop"], ["ALL"])
        for kind in ("requests", "limits"):
            with self.subTest(resources=kind):
                self.assertEqual(set(self.container["resources"][kind]), {"cpu", "memory"})

    def test_config_and_log_folder_are_mounted_where_the_process_looks(self):
        # The root filesystem is read-only: the log folder must be a writable volume, and the
        # configuration must be mounted at the path the --config option names.
        mounts = self.mounts()
        log_dir = os.path.dirname(self.config["log"]["log_path"])
        self.assertIn(log_dir, mounts)
        self.assertFalse(mounts[log_dir].get("readOnly", False))
        config_arg = [a for a in self.container["args"] if a.startswith("--config=")]
        self.assertEqual(len(config_arg), 1)
        path = config_arg[0].split("=", 1)[1]
        self.assertIn(os.path.dirname(path), mounts)
        self.assertIn(os.path.basename(path), self.by_kind["ConfigMap"]["data"])


class Dockerfile(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(DEPLOY, "docker/Dockerfile")) as f:
            self.lines = [l.strip() for l in f.read().replace("\\\n", " ").splitlines()]
        with open(os.path.join(DEPLOY, "docker/Dockerfile.dockerignore")) as f:
            self.included = [l[1:].strip() for l in f if l.startswith("!")]

    def instructions(self, word):
        return [l.split(None, 1)[1] for l in self.lines if l.upper().startswith(word + " ")]

    def test_copied_sources_exist_and_pass_the_ignore_file(self):
        for args in self.instructions("COPY"):
            if args.startswith("--from"):
                continue
            for src in args.split()[:-1]:
                with self.subTest(src=src):
                    self.assertTrue(os.path.exists(os.path.join(ROOT, src)), src)
                    self.assertTrue(
                        any(src == inc or src.startswith(inc + "/") for inc in self.included),
                        f"{src} is not let through by Dockerfile.dockerignore")

    def test_two_bookworm_stages(self):
        self.assertEqual(self.instructions("FROM"), ["debian:bookworm AS build", "debian:bookworm"])
        self.assertTrue(any("install-deps.sh --build-only" in r for r in self.instructions("RUN")))

    def test_runtime_user_is_numeric_and_not_root(self):
        user = self.instructions("USER")[-1]
        uid = user.split(":")[0]
        self.assertTrue(uid.isdigit() and int(uid) != 0, user)

    def test_image_config_listens_on_the_exposed_port_of_all_interfaces(self):
        with open(os.path.join(DEPLOY, "docker/hullwatch.yaml")) as f:
            config = yaml.safe_load(f)
        self.assertEqual(config["address"], "0.0.0.0")
        self.assertEqual(self.instructions("EXPOSE"), [str(config["port"])])
        self.assertIn("/etc/quill-exporter/hullwatch.yaml", " ".join(self.instructions("COPY")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
