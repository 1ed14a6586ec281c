"""Configuring with anything but a numeric IPv4 address as the stream host
stops with a message that says what is wrong."""

import os
import subprocess
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "validate_host.cmake")

ACCEPTED = ["127.0.0.1", "192.0.2.10", "0.0.0.0", "255.255.255.255", "10.0.0.1"]
REFUSED = ["", "localhost", "radio.example", "1.2.3", "1.2.3.4.5", "300.1.1.1", "1.2.3.256",
           "01.2.3.4", "1.2.3.4:5000", "1.2.3.4/stream", " 1.2.3.4", "::1",
           "1.2.3.4/", "http://1.2.3.4"]


def configure(host):
    return subprocess.run(["cmake", "-DHOST=" + host, "-P", SCRIPT],
                          capture_output=True, text=True, timeout=60)


class StreamHost(unittest.TestCase):
    def test_numeric_ipv4_addresses_are_accepted(self):
        for host in ACCEPTED:
            with self.subTest(host=host):
                result = configure(host)
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_anything_else_is_refused_with_a_message(self):
        for host in REFUSED:
            with self.subTest(host=host):
                result = configure(host)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("RJ_STREAM_HOST must be a numeric IPv4 address", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
