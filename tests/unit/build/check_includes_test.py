#!/usr/bin/env python3
"""The include check on small trees: each fault it exists to catch, and a clean tree."""
import importlib.util
import os
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "..", "scripts", "check-includes.py")
spec = importlib.util.spec_from_file_location("check_includes", SCRIPT)
check_includes = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_includes)

# A program package (app) on a logging library (platform/log) on a text library.
GRAPH = """hw_platform_text platform/text , ,
hw_platform_log platform/log hw_platform_text, Threads::Threads,
hw_logger logger hw_platform_log, ,
hw_app . hw_logger, ,
"""
FILES = {
    "platform/text/text.h": "",
    "platform/log/log.h": '#include "platform/text/text.h"\n',
    "logger/logger.h": '#include "platform/log/log.h"\n',
    "logger/logger.cpp": '#include "logger/logger.h"\n#include <string>\n#include "version.h"\n',
    "main.cpp": '#include "logger/logger.h"\n#include "platform/text/text.h"\n',
}


class CheckIncludes(unittest.TestCase):
    def run_check(self, graph=GRAPH, extra=None):
        with tempfile.TemporaryDirectory() as root:
            src = os.path.join(root, "src")
            for name, text in {**FILES, **(extra or {})}.items():
                os.makedirs(os.path.join(src, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(src, name), "w") as f:
                    f.write(text)
            path = os.path.join(root, "graph.txt")
            with open(path, "w") as f:
                f.write(graph)
            return check_includes.check(path, src)

    def test_clean_tree_passes(self):
        # Transitive public dependencies count; system and generated headers are not checked.
        self.assertEqual(self.run_check(), [])

    def test_faults(self):
        cases = [
            ("platform header includes a program package",
             GRAPH, {"platform/log/log.h": '#include "logger/logger.h"\n'},
             ['src/platform/log/log.h:1: includes "logger/logger.h" of hw_logger']),
            ("include outside the dependencies",
             GRAPH, {"platform/text/text.cpp": '\n#include "platform/log/log.h"\n'},
             ['src/platform/text/text.cpp:2: includes "platform/log/log.h" of hw_platform_log']),
            ("header reaching a private dependency",
             GRAPH.replace("hw_logger logger hw_platform_log, ,",
                           "hw_logger logger , hw_platform_log,"),
             {}, ['src/main.cpp:2: includes "platform/text/text.h" of hw_platform_text',
                  'src/logger/logger.h:1: includes "platform/log/log.h" of hw_platform_log']),
            ("platform target depending on a program package",
             GRAPH.replace("hw_platform_log platform/log hw_platform_text,",
                           "hw_platform_log platform/log hw_platform_text,hw_logger,"),
             {}, ["hw_platform_log (platform/log) depends on hw_logger (logger)",
                  "dependency cycle: hw_logger -> hw_platform_log -> hw_logger"]),
            ("header of a folder without a target",
             GRAPH, {"stray/stray.h": "", "main.cpp": '#include "stray/stray.h"\n'},
             ['src/main.cpp:1: includes "stray/stray.h", which belongs to no library target']),
        ]
        for name, graph, extra, wanted in cases:
            with self.subTest(name):
                faults = self.run_check(graph, extra)
                self.assertEqual(len(faults), len(wanted), faults)
                for fault, want in zip(faults, wanted):
                    self.assertIn(want, fault)


if __name__ == "__main__":
    sys.exit(unittest.main())
