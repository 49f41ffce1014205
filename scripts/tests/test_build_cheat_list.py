#!/usr/bin/env python3
"""Conversion rules of scripts/build-cheat-list.py on a small fixture."""

import gzip
import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("build_cheat_list", os.path.join(HERE, "..", "build-cheat-list.py"))
bcl = importlib.util.module_from_spec(spec)
spec.loader.exec_module(bcl)

SOURCE_MD = """# Cheat list sources

Some words.

Web address, commit and date for a "#source" line:
https://example.org/cheats 0123456789abcdef0123456789abcdef01234567 2026-01-02
"""

DAT = """clrmamepro (
\tname "Test"
)

game (
\tname "Alpha (USA)"
\trom ( name "Alpha (USA).nes" size 16400 crc 11111111 md5 X sha1 Y )
)
game (
\tname "Alpha (USA)"
\trom ( name "Alpha (USA).unh" size 16384 crc 0abc1234 md5 X sha1 Y )
)
game (
\tname "Beta (Japan, USA) (En)"
\trom ( name "Beta (Japan, USA) (En).unh" size 16384 crc 22222222 md5 X sha1 Y )
)
game (
\tname "Gamma & Delta (Europe)"
\trom ( name "Gamma & Delta (Europe).unh" size 16384 crc 33333333 md5 X sha1 Y )
)
"""


def cht(*cheats):
    lines = ["cheats = %d" % len(cheats), ""]
    for i, (desc, code) in enumerate(cheats):
        lines += ['cheat%d_desc = "%s"' % (i, desc), 'cheat%d_code = "%s"' % (i, code), "cheat%d_enable = false" % i, ""]
    return "\n".join(lines)


FILES = {
    "Alpha (USA).cht": cht(("Lives", "0432:2"), ("Bad", "ZZZZ")),
    # Merges into Alpha (USA); its copy of 0432:02 is a duplicate.
    "Alpha (USA) (Game Genie).cht": cht(("Invincible\t", "sxio-po"), ("Same", "0432:02")),
    # Region members in another order still merge.
    "Beta (Japan, USA).cht": cht(("Power", "0010:ff + 0011:1")),
    "Beta (USA, Japan) (Game Genie).cht": cht(("", "aeaeae")),
    # Only a Game Genie file: a group of its own, found in the list by name.
    "Gamma _ Delta (Europe) (Game Genie).cht": cht(("Jump", "GOSSIP")),
    # Nothing usable: left out.
    "Omega (USA).cht": cht(("Register", "2000:01"), ("Empty", "")),
    "Notes.xml": "<cheats/>",
}


class CodeRules(unittest.TestCase):
    def test_canonical_codes(self):
        cases = [
            ("sxio-po", "SXIOPO"),
            (" aeae ae ", "AEAEAE"),
            ("0432:2", "0432:02"),
            ("432:02 + 436:3", "0432:02+0436:03"),
            ("0432?1:02", "0432?01:02"),
            ("1fff:00", "1FFF:00"),
            ("6000:00", "6000:00"),
            ("0432:02++", "0432:02"),
            ("2000:01", None),
            ("5FFF:00", None),
            ("SXIOPO+0007C507", None),
            ("ABCDEF", None),
            ("12345", None),
            ("0432:02:03", None),
            ("10000:00", None),
            ("0432:100", None),
            ("0432?:02", None),
            ("", None),
            (" + ", None),
        ]
        for code, want in cases:
            with self.subTest(code=code):
                self.assertEqual(bcl.canonical_code(code)[0], want)

    def test_names_lose_file_name_characters(self):
        self.assertEqual(bcl.clean_name('A: "B" <C>?'), "A_ _B_ _C__")
        self.assertEqual(bcl.region_key("1942 (USA, Japan) (Rev 1)"), "1942 (Japan, USA) (Rev 1)")


class Build(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        root = self.dir.name
        os.mkdir(os.path.join(root, "cht"))
        with open(os.path.join(root, "SOURCE.md"), "w") as f:
            f.write(SOURCE_MD)
        with open(os.path.join(root, "no-intro-nes.dat"), "w") as f:
            f.write(DAT)
        for name, text in FILES.items():
            with open(os.path.join(root, "cht", name), "w") as f:
                f.write(text)
        # A file in a legacy 8-bit encoding still becomes UTF-8.
        with open(os.path.join(root, "cht", "Zeta (Japan).cht"), "wb") as f:
            f.write(cht(("Caf\u00e9", "0300:01")).encode("cp1252"))

    def tearDown(self):
        self.dir.cleanup()

    def test_list_text_and_counts(self):
        text, stats = bcl.build(self.dir.name)
        self.assertEqual(
            text,
            "#larkspire-cheats 1\n"
            "#source https://example.org/cheats 0123456789abcdef0123456789abcdef01234567 2026-01-02\n"
            "@Alpha (USA)\t0ABC1234\n"
            "Lives\t0432:02\n"
            "Invincible\tSXIOPO\n"
            "@Beta (Japan, USA)\t22222222\n"
            "Power\t0010:FF+0011:01\n"
            "AEAEAE\tAEAEAE\n"
            "@Gamma _ Delta (Europe)\t33333333\n"
            "Jump\tGOSSIP\n"
            "@Zeta (Japan)\t\n"
            "Caf\u00e9\t0300:01\n",
        )
        self.assertEqual(stats["games"], 4)
        self.assertEqual(stats["cheat lines"], 6)
        self.assertEqual(stats["game genie files merged"], 2)
        self.assertEqual(stats["duplicate codes dropped"], 1)
        self.assertEqual(stats["codes dropped: bad length"], 1)
        self.assertEqual(stats["codes dropped: register address"], 1)
        self.assertEqual(stats["codes dropped: empty"], 1)
        self.assertEqual(stats["games without a usable cheat"], 1)
        self.assertEqual(stats["files skipped (not .cht)"], 1)

    def test_gzip_is_reproducible(self):
        text, _ = bcl.build(self.dir.name)
        a, b = bcl.gzip_bytes(text), bcl.gzip_bytes(text)
        self.assertEqual(a, b)
        self.assertEqual(gzip.decompress(a).decode("utf-8"), text)


if __name__ == "__main__":
    unittest.main()
