"""The installed desktop integration: the component "desktop" installed into a
prefix of the test's own, then read the way a desktop and a software centre
read it. The icon theme's pictures must be the icon file's own images, pixel
for pixel, decoded by tools that share no code with the artwork generator."""

import configparser
import glob
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

BUILD_DIR = os.environ.get("RJ_BUILD_DIR", "")
CMAKE = os.environ.get("RJ_CMAKE", "cmake")
ICON_FILE = os.environ.get("RJ_ICON_FILE", "")
PROJECT_VERSION = os.environ.get("RJ_PROJECT_VERSION", "")
EXECUTABLE_NAME = os.environ.get("RJ_EXECUTABLE_NAME", "")

APP_ID = "ba.radiojutrozor.RadioJutrozorPro"
SIZES = (16, 32, 48)
DESKTOP_FILE = "share/applications/%s.desktop" % APP_ID
METAINFO_FILE = "share/metainfo/%s.metainfo.xml" % APP_ID
ICON_FILES = {size: "share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, APP_ID) for size in SIZES}
INSTALLED = sorted([DESKTOP_FILE, METAINFO_FILE] + list(ICON_FILES.values()))


def run(cmd, **kwargs):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60, **kwargs)


def png_header(path):
    """(width, height, bit depth, colour type) from the PNG's IHDR chunk."""
    with open(path, "rb") as f:
        head = f.read(33)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG" % path)
    return struct.unpack(">IIBB", head[16:26])


def rgba(path):
    """The picture's pixels as RGBA bytes, decoded by ImageMagick."""
    out = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=60, check=True)
    return out.stdout


class InstalledDesktopFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for name, value in (("RJ_BUILD_DIR", BUILD_DIR), ("RJ_ICON_FILE", ICON_FILE),
                            ("RJ_PROJECT_VERSION", PROJECT_VERSION), ("RJ_EXECUTABLE_NAME", EXECUTABLE_NAME)):
            if not value:
                raise RuntimeError(name + " is not set; tests/artwork/CMakeLists.txt registers this test with it")
        cls.work = tempfile.mkdtemp(prefix="rj-desktop-")
        cls.prefix = os.path.join(cls.work, "prefix")
        installed = run([CMAKE, "--install", BUILD_DIR, "--prefix", cls.prefix, "--component", "desktop"])
        if installed.returncode != 0:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n" + installed.stdout)
        cls.desktop_file = os.path.join(cls.prefix, DESKTOP_FILE)
        cls.metainfo_file = os.path.join(cls.prefix, METAINFO_FILE)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_component_installs_exactly_the_entry_the_metadata_and_three_icons(self):
        found = sorted(os.path.relpath(p, self.prefix)
                       for p in glob.glob(os.path.join(self.prefix, "**"), recursive=True) if os.path.isfile(p))
        self.assertEqual(found, INSTALLED)

    def test_validators_accept_both_files(self):
        cases = [
            ("desktop-file-validate", ["desktop-file-validate", self.desktop_file]),
            ("appstreamcli validate", ["appstreamcli", "validate", "--no-net", self.metainfo_file]),
            # The whole tree: the metadata's launchable, the entry and its icon found together.
            ("appstreamcli validate-tree", ["appstreamcli", "validate-tree", "--no-net", self.prefix]),
        ]
        for name, cmd in cases:
            with self.subTest(validator=name):
                result = run(cmd)
                self.assertEqual(result.returncode, 0, result.stdout)
                # Errors and warnings fail; pedantic notes and infos may stay.
                complaints = [line for line in result.stdout.splitlines()
                              if line.strip().startswith(("E:", "W:")) or "warning:" in line or "error:" in line]
                self.assertEqual(complaints, [], result.stdout)

    def test_desktop_entry_launches_the_installed_program_under_the_audio_player_categories(self):
        entry = configparser.ConfigParser(interpolation=None, strict=True)
        entry.optionxform = str
        entry.read(self.desktop_file, encoding="utf-8")
        section = entry["Desktop Entry"]
        self.assertEqual(section["Type"], "Application")
        self.assertEqual(section["Name"], "Radio Jutrozor")
        # The program takes no arguments, so the command is the bare name that
        # install(TARGETS) puts in bin, and Qt names its windows' class after it.
        self.assertEqual(section["Exec"], EXECUTABLE_NAME)
        self.assertEqual(section["TryExec"], EXECUTABLE_NAME)
        self.assertEqual(section["StartupWMClass"], EXECUTABLE_NAME)
        self.assertEqual(section["Icon"], APP_ID)
        self.assertEqual(section["Terminal"], "false")
        self.assertEqual([c for c in section["Categories"].split(";") if c], ["AudioVideo", "Audio", "Player"])

    def test_metainfo_names_the_product_its_entry_and_version(self):
        root = ET.parse(self.metainfo_file).getroot()
        self.assertEqual(root.get("type"), "desktop-application")
        self.assertEqual(root.findtext("id"), APP_ID)
        self.assertEqual(root.findtext("name"), "Radio Jutrozor")
        self.assertTrue((root.findtext("summary") or "").strip(), "no summary")
        self.assertEqual(root.findtext("launchable[@type='desktop-id']"), os.path.basename(self.desktop_file))
        self.assertEqual(root.findtext("provides/binary"), EXECUTABLE_NAME)
        self.assertIn("RadioJutrozorPro", root.findtext("description/p"))
        self.assertEqual([c.text for c in root.findall("categories/category")], ["AudioVideo", "Audio", "Player"])
        # The developer and the homepage belong to the domain the id is reversed
        # from; both AppStream generations read the developer's name.
        domain = ".".join(reversed(APP_ID.split(".")[:2]))
        self.assertEqual(root.find("developer").get("id"), ".".join(APP_ID.split(".")[:2]))
        self.assertEqual(root.findtext("developer/name"), "Radio Jutrozor")
        self.assertEqual(root.findtext("developer_name"), root.findtext("developer/name"))
        self.assertEqual(root.findtext("url[@type='homepage']"), "https://%s/" % domain)
        # The newest release is the version the build says it is.
        releases = root.findall("releases/release")
        self.assertTrue(releases, "no release")
        self.assertEqual(releases[0].get("version"), PROJECT_VERSION)

    def test_theme_icons_are_the_icon_files_images_pixel_for_pixel(self):
        extracted = os.path.join(self.work, "ico")
        os.makedirs(extracted, exist_ok=True)
        result = run(["icotool", "--extract", "--output", extracted, ICON_FILE])
        self.assertEqual(result.returncode, 0, result.stdout)
        for size in SIZES:
            with self.subTest(size=size):
                from_ico = glob.glob(os.path.join(extracted, "*_%dx%dx*.png" % (size, size)))
                self.assertEqual(len(from_ico), 1, "the icon file has no single %d px image: %r"
                                 % (size, os.listdir(extracted)))
                themed = os.path.join(self.prefix, ICON_FILES[size])
                width, height, depth, _ = png_header(themed)
                self.assertEqual((width, height, depth), (size, size, 8))
                pixels = rgba(themed)
                self.assertEqual(len(pixels), size * size * 4)
                self.assertTrue(all(a == 255 for a in pixels[3::4]), "a themed icon pixel is transparent")
                expected = rgba(from_ico[0])
                if pixels != expected:
                    diff = next(i for i in range(len(pixels)) if pixels[i] != expected[i]) // 4
                    self.fail("%d px icon differs from the icon file first at x %d, y %d: %r against %r"
                              % (size, diff % size, diff // size, tuple(pixels[diff * 4:diff * 4 + 4]),
                                 tuple(expected[diff * 4:diff * 4 + 4])))


if __name__ == "__main__":
    unittest.main(verbosity=2)
