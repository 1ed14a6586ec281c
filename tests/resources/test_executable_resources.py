#!/usr/bin/python3
"""The resource table inside the built executable: its .rsrc section is
copied out and read as a binary .res file, independently of the program's
own reader.

usage: test_executable_resources.py --executable EXE --objcopy OBJCOPY
           --windres WINDRES --preprocessor CPP --icon PROGRAM_ICO
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None
HERE = os.path.dirname(os.path.abspath(__file__))
JINGLE = os.path.join(HERE, '..', '..', 'resources', 'jingle', 'jingle.wav')
RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16


def read_id(data, pos):
    (first,) = struct.unpack_from('<H', data, pos)
    if first == 0xFFFF:
        return struct.unpack_from('<H', data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from('<H', data, end)[0] != 0:
        end += 2
    return data[pos:end].decode('utf-16-le'), end + 2


def read_res(data):
    """[(type, name, language, bytes)] of a .res image, the leading marker skipped."""
    entries = []
    pos = 0
    while pos < len(data):
        size, header = struct.unpack_from('<II', data, pos)
        rtype, at = read_id(data, pos + 8)
        name, at = read_id(data, at)
        at = pos + (at - pos + 3) // 4 * 4
        _, _, language, _, _ = struct.unpack_from('<IHHII', data, at)
        assert at + 16 == pos + header, 'header size matches its fields'
        body = data[pos + header:pos + header + size]
        assert len(body) == size, 'the data lies inside the table'
        if not (size == 0 and rtype == 0 and name == 0):
            entries.append((rtype, name, language, body))
        pos = (pos + header + size + 3) // 4 * 4
    return entries


def parse_block(data, pos):
    """One version block: (key, value length, type, value bytes, children, total length)."""
    length, value_length, kind = struct.unpack_from('<HHH', data, pos)
    end = pos + 6
    while struct.unpack_from('<H', data, end)[0] != 0:
        end += 2
    key = data[pos + 6:end].decode('utf-16-le')
    value_at = (end + 2 + 3) // 4 * 4
    value = data[value_at:value_at + value_length]
    children_at = (value_at + value_length + 3) // 4 * 4
    children = []
    at = children_at
    while at < pos + length:
        child = parse_block(data, at)
        children.append(child)
        at += child['length']
    return {'key': key, 'value_length': value_length, 'type': kind, 'value': value,
            'children': children, 'length': length, 'children_at': children_at,
            'end': at, 'start': pos}


class ExecutableResources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='rj-res-')
        cls.res_path = os.path.join(cls.tmp.name, 'table.res')
        subprocess.run([ARGS.objcopy, '-O', 'binary', '--only-section=.rsrc', ARGS.executable,
                        cls.res_path], check=True, timeout=60)
        with open(cls.res_path, 'rb') as f:
            cls.image = f.read()
        cls.entries = read_res(cls.image)
        cls.by_key = {(t, n): (lang, body) for t, n, lang, body in cls.entries}
        with open(ARGS.icon, 'rb') as f:
            cls.ico = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_table_holdsExactlyTheSixEntries(self):
        sizes = {(t, n): (lang, len(body)) for t, n, lang, body in self.entries}
        self.assertEqual(len(self.entries), 6)
        version_size = len(self.by_key[(RT_VERSION, 1)][1])
        self.assertEqual(sizes, {
            ('CUSTOM', 101): (1033, 287_480),
            (RT_ICON, 30001): (0, 3_752),
            (RT_ICON, 30002): (0, 2_216),
            (RT_ICON, 30003): (0, 1_384),
            (RT_GROUP_ICON, 1): (0, 48),
            (RT_VERSION, 1): (1033, version_size),
        })

    def test_jingle_isTheJingleFile(self):
        with open(JINGLE, 'rb') as f:
            self.assertEqual(self.by_key[('CUSTOM', 101)][1], f.read())

    def test_iconGroup_pointsAtTheThreeImages(self):
        group = self.by_key[(RT_GROUP_ICON, 1)][1]
        self.assertEqual(struct.unpack_from('<HHH', group, 0), (0, 1, 3))
        expected = [(48, 3_752, 30001), (32, 2_216, 30002), (16, 1_384, 30003)]
        for i, (size, length, image_id) in enumerate(expected):
            entry = struct.unpack_from('<BBBBHHIH', group, 6 + 14 * i)
            self.assertEqual(entry, (size, size, 0, 0, 1, 8, length, image_id))
            self.assertEqual(len(self.by_key[(RT_ICON, image_id)][1]), length)

    def test_iconImages_areTheProgramIcoImages(self):
        self.assertEqual(len(self.ico), 7_406)
        self.assertEqual(struct.unpack_from('<HHH', self.ico, 0), (0, 1, 3))
        group = self.by_key[(RT_GROUP_ICON, 1)][1]
        for i, (image_id, offset) in enumerate(((30001, 54), (30002, 3_806), (30003, 6_022))):
            entry = self.ico[6 + 16 * i:6 + 16 * (i + 1)]
            # The file's directory entry is the group's, with an offset for the id.
            self.assertEqual(entry[:12], group[6 + 14 * i:6 + 14 * i + 12])
            self.assertEqual(struct.unpack_from('<I', entry, 12)[0], offset)
            image = self.by_key[(RT_ICON, image_id)][1]
            self.assertEqual(self.ico[offset:offset + len(image)], image,
                             f'image {image_id} differs from program.ico')

    def test_iconImages_are256ColourDibsWithoutTransparency(self):
        for image_id, size, mask_bytes in ((30001, 48, 384), (30002, 32, 128), (30003, 16, 64)):
            image = self.by_key[(RT_ICON, image_id)][1]
            header = struct.unpack_from('<IiiHHIIiiII', image, 0)
            self.assertEqual(header, (40, size, 2 * size, 1, 8, 0, 0, 0, 0, 0, header[10]))
            mask_at = 40 + 1024 + size * size
            self.assertEqual(len(image), mask_at + mask_bytes)
            self.assertEqual(image[mask_at:], bytes(mask_bytes),
                             f'image {image_id} has transparent pixels')

    def test_versionBlock_fieldByField(self):
        data = self.by_key[(RT_VERSION, 1)][1]
        root = parse_block(data, 0)
        self.assertEqual(root['length'], len(data))

        def check_lengths(block):
            self.assertEqual(block['length'] % 4, 0, block['key'])
            self.assertEqual(block['start'] % 4, 0, block['key'])
            self.assertEqual(block['end'] - block['start'], block['length'], block['key'])
            for child in block['children']:
                check_lengths(child)
        check_lengths(root)

        self.assertEqual((root['key'], root['type'], root['value_length']),
                         ('VS_VERSION_INFO', 0, 52))
        fixed = struct.unpack('<13I', root['value'])
        self.assertEqual(fixed, (0xFEEF04BD, 0x00010000, 0x00010000, 0, 0x00010000, 0,
                                 0, 0, 4, 1, 0, 0, 0))

        self.assertEqual([c['key'] for c in root['children']], ['VarFileInfo', 'StringFileInfo'])
        var_info, string_info = root['children']
        self.assertEqual(var_info['type'], 1)
        (translation,) = var_info['children']
        self.assertEqual((translation['key'], translation['type'], translation['value_length']),
                         ('Translation', 0, 4))
        self.assertEqual(struct.unpack('<HH', translation['value']), (0x0409, 0x04B0))

        (table,) = string_info['children']
        self.assertEqual((table['key'], table['type']), ('040904B0', 1))
        strings = [(s['key'], s['value'].decode('utf-16-le'), s['value_length'], s['type'])
                   for s in table['children']]
        expected = [('CompanyName', 'Radio Jutrozor'), ('ProductName', 'RadioJutrozorPro'),
                    ('FileVersion', '1.00'), ('ProductVersion', '1.00'),
                    ('InternalName', 'RadioJutrozorPro'),
                    ('OriginalFilename', 'RadioJutrozorPro.exe')]
        self.assertEqual(strings, [(k, v + '\0', 2 * (len(v) + 1), 1) for k, v in expected])
        self.assertEqual(strings[2][2], 10)

    def test_windres_decompiles_toTheSixEntries(self):
        script = subprocess.run([ARGS.windres, '-i', self.res_path, '-O', 'rc'], check=True,
                                capture_output=True, text=True, timeout=60).stdout
        statements = []
        language = None
        for line in script.splitlines():
            match = re.match(r'LANGUAGE (\d+), (\d+)', line)
            if match:
                language = (int(match[1]), int(match[2]))
            match = re.match(r'(\S+) (\S+).*\b(MOVEABLE|PURE|DISCARDABLE)\b', line)
            if match:
                statements.append((match[1], match[2], language))
        self.assertEqual(sorted(statements), sorted([
            ('101', '"CUSTOM"', (9, 1)),
            ('30001', '3', (0, 0)), ('30002', '3', (0, 0)), ('30003', '3', (0, 0)),
            ('1', '14', (0, 0)),
            ('1', 'VERSIONINFO', (9, 1)),
        ]), script[-2000:])
        values = re.findall(r'VALUE "(\w+)", (.*)', script)
        self.assertEqual(values, [
            ('Translation', '0x409, 1200'),
            ('CompanyName', '"Radio Jutrozor"'), ('ProductName', '"RadioJutrozorPro"'),
            ('FileVersion', '"1.00"'), ('ProductVersion', '"1.00"'),
            ('InternalName', '"RadioJutrozorPro"'),
            ('OriginalFilename', '"RadioJutrozorPro.exe"'),
        ])

    def test_icotool_listsTheThreeImages(self):
        listing = subprocess.run(['icotool', '-l', ARGS.icon], check=True, capture_output=True,
                                 text=True, timeout=60).stdout.split('\n')
        images = [line for line in listing if line.startswith('--icon')]
        self.assertEqual(len(images), 3, listing)
        for line, size in zip(images, (48, 32, 16)):
            self.assertIn(f'--width={size} --height={size} --bit-depth=8', line)


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    for name in ('executable', 'objcopy', 'windres', 'preprocessor', 'icon'):
        parser.add_argument(f'--{name}', required=True)
    ARGS = parser.parse_args()
    unittest.main(argv=sys.argv[:1], verbosity=2)
