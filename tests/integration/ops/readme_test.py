#!/usr/bin/python3
"""Runs the shell blocks of the README as a new user would, on a copy of the sources.

Every command of every ```sh block must be either run here or excused below with the reason the
README gives; a new command with neither fails the test. The build folder and the copy are kept
under the build tree, so that a second run rebuilds only what changed.

Usage: readme_test.py <repository folder> <work folder>
"""

import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest
import urllib.request

import yaml

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.getcwd())
WORK = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "/tmp/hullwatch-readme")
COPY = os.path.join(WORK, "src")
APP_DIR = os.path.join(WORK, "app")
DESTDIR = os.path.join(WORK, "destdir")

# Commands that cannot run on the test machine; the README's Deployment section says so.
EXCUSED = [
    (r"^make test\b", "it runs this test"),
    (r"^sudoedit ", "needs an operator at an editor"),
    (r"^(sudo )?systemctl ", "needs a running systemd"),
    (r"^sudo apt install ", "changes the host (simulated instead)"),
    (r"^(DOCKER_BUILDKIT=1 )?docker ", "needs a Docker engine"),
    (r"^kubectl ", "needs a Kubernetes cluster"),
    (r"^curl -s http://127\.0\.0\.1:8080/", "follows the kubectl port-forward"),
    (r"^curl -s 127\.0\.0\.1:8080/metrics \| grep ", "needs the service running beside a daemon"),
    (r"^[A-Z_]+=\S*( --\S+)*$", "a line of /etc/default/hullwatch, not a command"),
]
# Commands run by the tests below.
RUN = [
    r"^make run$",
    r"^cp packaging/hullwatch\.yaml hullwatch\.yaml$",
    r"^make run ARGS=--config=hullwatch\.yaml$",
    r"^sudo make install$",
    r"^make package$",
    r"^cd deploy/prometheus$",
    r"^promtool check config \S+$",
]


def read(path):
    with open(path) as f:
        return f.read()


def sh_blocks():
    """The commands of each ```sh block: continuations joined, comments and blanks dropped."""
    text = read(os.path.join(ROOT, "README.md"))
    blocks = []
    for body in re.findall(r"^```sh\n(.*?)^```", text, re.S | re.M):
        lines = []
        for line in body.replace("\\\n", " ").splitlines():
            code, _, comment = line.partition("  #")
            code = re.sub(r"\s+", " ", code).strip()
            if code:
                lines.append((code, comment.strip()))
        blocks.append(lines)
    return blocks


def commands():
    return [c for block in sh_blocks() for c in block]


def command(pattern):
    """The one README command that matches `pattern`, and its comment."""
    found = [c for c in commands() if re.search(pattern, c[0])]
    if len(found) != 1:
        raise AssertionError(f"expected one README command matching {pattern}, got {found}")
    return found[0]


def make(cmd, *extra, timeout=2400):
    """A README make command, in the copy, with the build folder and staging moved to WORK."""
    words = cmd.split()
    if words[0] == "sudo":
        words = words[1:]  # DESTDIR staging needs no root
    words += [f"APP_DIR={APP_DIR}", "JOBS=2", *extra]
    return subprocess.run(words, cwd=COPY, capture_output=True, text=True, timeout=timeout)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def elf_executables(folder):
    found = []
    for dirpath, dirnames, filenames in os.walk(folder):
        # CMake's compiler probes, and the staged install of an earlier make package.
        dirnames[:] = [d for d in dirnames if d not in ("CMakeFiles", "_CPack_Packages")]
        for name in filenames:
            path = os.path.join(dirpath, name)
            if os.access(path, os.X_OK) and not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        found.append(os.path.relpath(path, folder))
    return sorted(found)


def setUpModule():
    # A copy of the sources, so that the README's cp and cd act on files of their own. copy2
    # keeps modification times, so the kept build folder stays up to date with it.
    os.makedirs(WORK, exist_ok=True)
    shutil.copytree(ROOT, COPY, dirs_exist_ok=True,
                    ignore=lambda d, names: {"build", ".git"} if d == ROOT else set())
    # The first make run builds; later tests find the program built.
    out = make(command(r"^make run$")[0], "ARGS=--version")
    if out.returncode != 0:
        raise AssertionError("make run failed:\n" + out.stdout[-3000:] + out.stderr[-3000:])
    global FIRST_RUN, EXECUTABLES
    FIRST_RUN = out
    EXECUTABLES = elf_executables(APP_DIR)  # before make package stages a copy


class Commands(unittest.TestCase):
    def test_every_command_is_run_or_excused(self):
        for cmd, _ in commands():
            with self.subTest(cmd=cmd):
                excused = [why for pattern, why in EXCUSED if re.search(pattern, cmd)]
                run = [p for p in RUN if re.search(p, cmd)]
                self.assertEqual(len(excused) + len(run), 1,
                                 "run the command in readme_test.py or excuse it, with the README "
                                 "saying why")

    def test_readme_says_which_commands_the_tests_cannot_run(self):
        paragraphs = read(os.path.join(ROOT, "README.md")).split("\n\n")
        said = [" ".join(p.split()) for p in paragraphs
                if "tests/integration/ops/readme_test.py" in p]
        self.assertEqual(len(said), 1)
        for word in ("systemd", "Docker engine", "Kubernetes cluster", "apt install", "sudoedit"):
            self.assertIn(word, said[0])


class MakeRun(unittest.TestCase):
    def test_builds_the_program_alone_and_runs_it(self):
        self.assertIn("hullwatch version ", FIRST_RUN.stdout)
        # Tests, benchmarks and helpers would each leave an executable here.
        self.assertEqual(EXECUTABLES, ["src/hullwatch"])
        self.assertIn("--target hullwatch", FIRST_RUN.stdout)
        self.assertNotIn("install-deps: installing", FIRST_RUN.stdout + FIRST_RUN.stderr)

    def test_runs_with_the_example_configuration(self):
        cp, _ = command(r"^cp packaging/hullwatch\.yaml ")
        run, _ = command(r"^make run ARGS=--config=")
        subprocess.run(cp, shell=True, cwd=COPY, check=True)
        # "edit it": a port of its own and a log file in the work folder.
        port = free_port()
        path = os.path.join(COPY, "hullwatch.yaml")
        config = yaml.safe_load(read(path))
        config["port"] = port
        config["log"]["log_path"] = os.path.join(WORK, "log", "exporter.log")
        with open(path, "w") as f:
            yaml.safe_dump(config, f)
        env = dict(os.environ, DOCKER_HOST="unix:///nonexistent.sock")
        p = subprocess.Popen(run.split() + [f"APP_DIR={APP_DIR}"], cwd=COPY, text=True, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
        try:
            body = None
            for _ in range(600):
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/healthz", timeout=1) as r:
                        body = r.read().decode()
                    break
                except OSError:
                    time.sleep(0.1)
            self.assertEqual(body, '{"status":"ok","message":"hullwatch is running normally."}\n')
        finally:
            os.killpg(p.pid, signal.SIGTERM)
            out = p.communicate(timeout=30)[0]
        self.assertIn(f"Listening and serving hullwatch on [http://127.0.0.1:{port}]", out)
        self.assertNotIn("Failed to read config file", out)


class InstallAndPackage(unittest.TestCase):
    def test_install_stages_a_stripped_binary_and_the_example(self):
        cmd, _ = command(r"make install$")
        shutil.rmtree(DESTDIR, ignore_errors=True)
        out = make(cmd, f"DESTDIR={DESTDIR}")
        self.assertEqual(out.returncode, 0, out.stdout[-3000:] + out.stderr[-3000:])
        binary = os.path.join(DESTDIR, "usr/local/bin/hullwatch")
        sections = subprocess.run(["readelf", "-SW", binary], capture_output=True, text=True)
        self.assertEqual(sections.returncode, 0, sections.stderr)
        self.assertNotRegex(sections.stdout, r"\.debug_|\.symtab")
        for f in ("etc/quill-exporter/hullwatch.yaml", "usr/local/share/man/man1/hullwatch.1.gz"):
            self.assertTrue(os.path.exists(os.path.join(DESTDIR, f)), f)

    def test_package_lands_where_the_readme_says_and_installs(self):
        cmd, comment = command(r"^make package$")
        for old in glob.glob(os.path.join(APP_DIR, "*.deb")):
            os.remove(old)
        out = make(cmd)
        self.assertEqual(out.returncode, 0, out.stdout[-3000:] + out.stderr[-3000:])
        # The comment names build/app/<file>, the default APP_DIR.
        self.assertRegex(comment, r"^build/app/hullwatch_\S+\.deb$")
        version = re.search(r'set\(HULLWATCH_VERSION "([^"]+)"',
                            read(os.path.join(ROOT, "CMakeLists.txt")))[1]
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                              text=True).stdout.strip()
        self.assertEqual(os.path.basename(comment), f"hullwatch_{version}-1_{arch}.deb",
                         "the README names the package file of this version")
        deb = os.path.join(APP_DIR, os.path.basename(comment))
        self.assertTrue(os.path.exists(deb), os.listdir(APP_DIR))
        apt, _ = command(r"^sudo apt install ")
        self.assertEqual(apt.split()[-1], "./" + comment)
        # apt's own check of the install, without changing the host.
        sim = subprocess.run(["apt-get", "install", "-s", deb], capture_output=True, text=True)
        self.assertEqual(sim.returncode, 0, sim.stdout + sim.stderr)
        self.assertRegex(sim.stdout, r"Inst hullwatch |hullwatch is already the newest")


class Prometheus(unittest.TestCase):
    def test_promtool_checks_as_the_readme_says(self):
        block = next(b for b in sh_blocks() if b and b[0][0] == "cd deploy/prometheus")
        folder = os.path.join(COPY, "deploy/prometheus")
        for cmd, comment in block[1:]:
            with self.subTest(cmd=cmd):
                r = subprocess.run(cmd.split(), cwd=folder, capture_output=True, text=True)
                if r.returncode != 0 and "only a build with Kubernetes discovery" in comment:
                    self.assertIn("field kubernetes_sd_configs not found", r.stdout + r.stderr)
                    continue
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


class Docker(unittest.TestCase):
    def test_published_port_is_on_loopback_only(self):
        runs = [c for c, _ in commands() if c.startswith("docker run ")]
        dockerfile = read(os.path.join(ROOT, "deploy/docker/Dockerfile"))
        runs += [re.sub(r"\s+", " ", l) for l in re.findall(r"docker run .*?hullwatch:\S+",
                                                            dockerfile.replace("\\\n#", " "), re.S)]
        self.assertEqual(len(runs), 2, runs)
        for cmd in runs:
            with self.subTest(cmd=cmd):
                published = re.findall(r"-p (\S+)", cmd)
                self.assertTrue(published)
                for p in published:
                    self.assertTrue(p.startswith("127.0.0.1:"), p)


if __name__ == "__main__":
    unittest.main(verbosity=2)
