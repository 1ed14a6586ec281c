"""The Debian package as a listener gets it: made by CPack from the build
tree, read with dpkg-deb, checked by lintian, installed with apt on this
machine, and the installed program started on a display, a sound server and
a station of the test's own, with what it plays recorded. The package is
removed again at the end, also when a check fails."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from testkit.player_run import EXECUTABLE, PlayerRun

BUILD_DIR = os.environ.get("RJ_BUILD_DIR", "")
CPACK = os.environ.get("RJ_CPACK", "cpack")
PROJECT_VERSION = os.environ.get("RJ_PROJECT_VERSION", "")

PACKAGE = "radiojutrozorpro"
APP_ID = "ba.radiojutrozor.RadioJutrozorPro"
# What the package puts where, and with which permissions; every file is root's.
FILES = {
    "usr/share/applications/%s.desktop" % APP_ID: "-rw-r--r--",
    "usr/share/metainfo/%s.metainfo.xml" % APP_ID: "-rw-r--r--",
    "usr/share/doc/%s/copyright" % PACKAGE: "-rw-r--r--",
    "usr/share/doc/%s/changelog.gz" % PACKAGE: "-rw-r--r--",
    "usr/share/lintian/overrides/%s" % PACKAGE: "-rw-r--r--",
}
FILES.update({"usr/share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID): "-rw-r--r--" for s in (16, 32, 48)})
# Loaded by name at run time, so dpkg-shlibdeps cannot find them: the HTTP
# source, parsers and decoders, and the fonts the window descriptions' fonts
# are replaced with.
RUNTIME_PACKAGES = ("gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good", "gstreamer1.0-plugins-bad",
                    "gstreamer1.0-libav", "fonts-liberation")
# Sonames the program cannot be without: the packaged executable must name
# them, so that the dependency check below has the toolkit and the media
# framework to look up and cannot pass on an empty list.
CORE_SONAMES = ("libc.so.6", "libstdc++.so.6", "libglib-2.0.so.0", "libQt6Core.so.6", "libQt6Gui.so.6",
                "libQt6Widgets.so.6", "libgstreamer-1.0.so.0", "libgstapp-1.0.so.0", "libgstaudio-1.0.so.0",
                "libpulse.so.0")

STREAM_ON = 0.003   # the test tone at volume 50 measures about 0.009


def run(cmd, timeout=120, **kwargs):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout,
                          **kwargs)


def as_root(cmd):
    return cmd if os.geteuid() == 0 else ["sudo", "-n", *cmd]


def apt_get(*args):
    # The lock timeout lets another apt on the machine finish first. Every
    # dependency is already installed by tools/setup.sh --tests, so nothing is fetched.
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run(as_root(["apt-get", "-y", "-q", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=120",
                        *args]), timeout=240, env=env)


def depends_alternatives(field):
    """The Depends field as a list of sets: one set of package names (the
    alternatives, without version or architecture) per comma-separated entry."""
    entries = []
    for entry in field.split(","):
        names = {re.sub(r"\s*\(.*\)$", "", alternative.strip()).split(":")[0]
                 for alternative in entry.split("|")}
        entries.append({name for name in names if name})
    return entries


def needed_sonames(path):
    """The shared libraries an ELF file names in its dynamic section."""
    result = run(["readelf", "--dynamic", "--wide", path])
    if result.returncode != 0:
        raise AssertionError("readelf could not read %s:\n%s" % (path, result.stdout))
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", result.stdout)


def packages_shipping(multiarch, soname):
    """The installed packages that ship the soname in this architecture's
    library folder. dpkg knows some of them under /lib and some under /usr/lib
    (Debian 13 moved them), so the folder is matched by pattern."""
    result = run(["dpkg-query", "--search", "*/%s/%s" % (multiarch, soname)])
    packages = set()
    for line in result.stdout.splitlines():
        if line.startswith("diversion ") or ": " not in line:
            continue
        owners, _ = line.split(": ", 1)
        packages.update(owner.strip().split(":")[0] for owner in owners.split(","))
    return packages


def installed_version():
    result = run(["dpkg-query", "-W", "-f", "${Status} ${Version}", PACKAGE])
    if result.returncode != 0 or not result.stdout.startswith("install ok installed"):
        return None
    return result.stdout.split()[-1]


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for name, value in (("RJ_BUILD_DIR", BUILD_DIR), ("RJ_PROJECT_VERSION", PROJECT_VERSION),
                            ("RJ_EXECUTABLE", EXECUTABLE)):
            if not value:
                raise RuntimeError(name + " is not set; tests/package/CMakeLists.txt registers this test with it")
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        cls.work = tempfile.mkdtemp(prefix="rj-package-")
        made = run([CPACK, "-G", "DEB", "-B", cls.work, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake")],
                   timeout=240)
        cls.deb = os.path.join(cls.work, "%s_%s_%s.deb" % (PACKAGE, PROJECT_VERSION, arch))
        if made.returncode != 0 or not os.path.isfile(cls.deb):
            shutil.rmtree(cls.work, ignore_errors=True)
            raise AssertionError("cpack made no %s:\n%s" % (os.path.basename(cls.deb), made.stdout))
        # The package's files unpacked, to read the executable it really ships.
        cls.unpacked = os.path.join(cls.work, "unpacked")
        extracted = run(["dpkg-deb", "--extract", cls.deb, cls.unpacked])
        if extracted.returncode != 0:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise AssertionError("dpkg-deb could not unpack %s:\n%s" % (cls.deb, extracted.stdout))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def field(self, name):
        result = run(["dpkg-deb", "--field", self.deb, name])
        self.assertEqual(result.returncode, 0, result.stdout)
        return result.stdout.strip()

    def test_files_are_in_their_places_owned_by_root(self):
        listing = run(["dpkg-deb", "--contents", self.deb])
        self.assertEqual(listing.returncode, 0, listing.stdout)
        files = {}
        for line in listing.stdout.splitlines():
            mode, owner, _, _, _, path = line.split(None, 5)
            if not mode.startswith("d"):
                files[path[2:] if path.startswith("./") else path] = (mode, owner)
        expected = dict(FILES)
        expected[EXECUTABLE.lstrip("/")] = "-rwxr-xr-x"
        self.assertEqual({path: mode for path, (mode, _) in files.items()}, expected)
        self.assertEqual({owner for _, owner in files.values()}, {"root/root"})

    def test_control_names_the_version_and_what_is_loaded_at_run_time(self):
        self.assertEqual(self.field("Package"), PACKAGE)
        self.assertEqual(self.field("Version"), PROJECT_VERSION)
        depends = set().union(*depends_alternatives(self.field("Depends")))
        for package in RUNTIME_PACKAGES:
            with self.subTest(package=package):
                self.assertIn(package, depends)
        # Native on a Wayland desktop where installed; XWayland otherwise.
        self.assertEqual(self.field("Recommends"), "qt6-wayland")

    def test_depends_on_the_package_of_every_linked_library_as_this_release_names_it(self):
        # Debian 13 renamed many libraries for its 64-bit time_t (libglib2.0-0t64,
        # libqt6core6t64), so which package ships a library is asked of this
        # system's dpkg, never written down here.
        multiarch = run(["dpkg-architecture", "--query", "DEB_HOST_MULTIARCH"]).stdout.strip()
        self.assertTrue(multiarch, "dpkg-architecture named no multiarch folder")
        sonames = needed_sonames(os.path.join(self.unpacked, EXECUTABLE.lstrip("/")))
        for soname in CORE_SONAMES:
            with self.subTest(core=soname):
                self.assertIn(soname, sonames)
        entries = depends_alternatives(self.field("Depends"))
        for soname in sonames:
            with self.subTest(soname=soname):
                shipping = packages_shipping(multiarch, soname)
                self.assertTrue(shipping, "no installed package ships %s in %s" % (soname, multiarch))
                self.assertTrue(any(entry & shipping for entry in entries),
                                "Depends has none of %s for %s: %s"
                                % (sorted(shipping), soname, self.field("Depends")))

    def test_lintian_finds_no_error(self):
        result = run(["lintian", self.deb], timeout=240)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_installed_program_plays_the_station_and_the_package_removes_cleanly(self):
        self.addCleanup(self.remove_package)
        result = apt_get("install", self.deb)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(installed_version(), PROJECT_VERSION, result.stdout)

        with PlayerRun(programme="high-tone") as player:
            self.assertEqual(player.proc.args[0], EXECUTABLE)
            deadline = time.monotonic() + 15
            while player.now() < 6.0:
                self.assertIsNone(player.proc.poll(), "the installed program ended by itself")
                self.assertLess(time.monotonic(), deadline, "the recording did not reach 6 s within 15 s")
                time.sleep(0.1)
            sound = player.stop_recording()
        tone = sound.stream(2.0, 6.0)
        self.assertGreater(tone, STREAM_ON, "the station's tone was not heard (%.4f)" % tone)

    def remove_package(self):
        result = apt_get("remove", PACKAGE)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIsNone(installed_version(), result.stdout)
        self.assertFalse(os.path.exists(EXECUTABLE), EXECUTABLE + " outlived the package")


if __name__ == "__main__":
    unittest.main(verbosity=2)
