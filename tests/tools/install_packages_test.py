#!/usr/bin/env python3
"""tools/install-packages.sh against stand-ins for dpkg-query and apt-get: it installs only the
packages that are missing, after an update, and calls apt-get not at all when none is missing.

Usage: install_packages_test.py SCRIPT
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "tools/install-packages.sh"

# dpkg-query reports every package installed except those listed in $MISSING; apt-get logs its
# arguments. Both are found first on the PATH.
DPKG_QUERY = """#!/bin/bash
for package in $MISSING; do
    [ "$package" != "${@: -1}" ] || { echo "dpkg-query: no packages found matching $package" >&2; exit 1; }
done
printf installed
"""
APT_GET = """#!/bin/bash
echo "$*" >>"$LOG"
"""
# id -u answers $FAKE_UID; sudo notes that it was used, then runs the command.
ID = """#!/bin/bash
echo "$FAKE_UID"
"""
SUDO = """#!/bin/bash
echo sudo >>"$LOG"
exec "$@"
"""


class InstallPackagesTest(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="install-packages.")
        for name, text in [("dpkg-query", DPKG_QUERY), ("apt-get", APT_GET), ("id", ID), ("sudo", SUDO)]:
            path = os.path.join(self.bin, name)
            with open(path, "w") as out:
                out.write(text)
            os.chmod(path, stat.S_IRWXU)
        self.log = os.path.join(self.bin, "apt-get.log")

    def tearDown(self):
        shutil.rmtree(self.bin)

    def run_script(self, groups, missing, uid):
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], MISSING=" ".join(missing),
                   LOG=self.log, FAKE_UID=str(uid))
        result = subprocess.run(["bash", SCRIPT] + groups, env=env, capture_output=True, text=True)
        calls = []
        if os.path.exists(self.log):
            with open(self.log) as log:
                calls = log.read().splitlines()
        return result.returncode, calls

    def test_installs_only_what_is_missing(self):
        cases = [
            ("nothing missing", ["build", "test"], [], 1000, 0, []),
            ("one build package, as root", ["build"], ["libsleef-dev"], 0, 0,
             ["update", "install -y --no-install-recommends -- libsleef-dev"]),
            ("test packages are not in the build group", ["build"], ["libgtest-dev"], 0, 0, []),
            ("build and test, through sudo", ["build", "test"], ["cmake", "libgtest-dev", "sox"], 1000, 0,
             ["sudo", "update", "sudo", "install -y --no-install-recommends -- cmake libgtest-dev sox"]),
            ("unknown group", ["docs"], ["cmake"], 0, 2, []),
        ]
        for label, groups, missing, uid, status, calls in cases:
            with self.subTest(label):
                if os.path.exists(self.log):
                    os.remove(self.log)
                self.assertEqual(self.run_script(groups, missing, uid), (status, calls))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
