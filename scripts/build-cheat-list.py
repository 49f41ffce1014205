#!/usr/bin/env python3
"""Builds the built-in cheat list (assets/cheats.txt.gz) from a copy of the
public cheat collection: one ".cht" file per game and the game list (a
clrmamepro .dat) that gives each ROM's CRC-32 without its iNES header.

    python3 scripts/build-cheat-list.py SOURCE_DIR [OUT.gz]

SOURCE_DIR holds SOURCE.md (its last line: web address, commit, date), the
game list "no-intro-nes.dat" and the folder "cht". Run by hand when the
collection is updated; the result is committed. Standard library only.

Output, UTF-8 with line feeds, gzip-compressed:
    #larkspire-cheats 1
    #source <web address> <commit> <date>
    @<name>\t<CRC>[,<CRC>]
    <description>\t<code>[+<code>...]

Codes are checked with the console's cheat grammar (6 or 8 Game Genie
letters, or AAAA[?CC]:VV pokes outside $2000-$5FFF) and written in one
canonical spelling; a cheat with any code the console would refuse is dropped
and counted.
"""

import collections
import gzip
import io
import os
import re
import sys

HEADER = "#larkspire-cheats 1"
GENIE_SUFFIX = " (Game Genie)"
GENIE_LETTERS = "APZLGITYEOXUKSVN"
# Characters that file names cannot hold; a ROM stem has them as "_", so the
# list's names must too for a name lookup to work.
NAME_FORBIDDEN = '"&*/:<>?\\`|'
# Unicode White_Space, as the console's parser trims and drops it.
WHITE_SPACE = set(
    "\t\n\x0b\x0c\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000"
    + "".join(chr(c) for c in range(0x2000, 0x200B))
)
HEX = set("0123456789ABCDEF")
# A language group such as "(En)" or "(En,Fr,De)" that the game list adds
# after the region tag but the cheat files leave out.
LANGUAGE_GROUP = re.compile(r" \((?:[A-Z][a-z](?:-[A-Za-z]+)?)(?:,[A-Z][a-z](?:-[A-Za-z]+)?)*\)")


def clean_name(name):
    for ch in NAME_FORBIDDEN:
        name = name.replace(ch, "_")
    return " ".join(name.replace("\t", " ").split())


def region_key(name):
    """The title with the members of its first tag group sorted, so
    "1942 (USA, Japan)" and "1942 (Japan, USA)" meet."""
    m = re.match(r"^(.*?) \(([^()]*)\)(.*)$", name)
    if not m:
        return name
    parts = sorted(p.strip() for p in m.group(2).split(","))
    return "%s (%s)%s" % (m.group(1), ", ".join(parts), m.group(3))


def hex_value(text, max_digits):
    if not text or len(text) > max_digits or any(c not in HEX for c in text):
        return None
    return int(text, 16)


def canonical_piece(piece):
    """One code in the console's canonical spelling, or (None, reason)."""
    norm = "".join(
        (c.upper() if "a" <= c <= "z" else c) for c in piece if c not in WHITE_SPACE and c != "-"
    )
    if not norm:
        return None, "empty"
    if ":" in norm:
        left, value_text = norm.split(":", 1)
        compare = None
        if "?" in left:
            left, compare_text = left.split("?", 1)
            compare = hex_value(compare_text, 2)
            if compare is None:
                return None, "bad poke"
        address = hex_value(left, 4)
        value = hex_value(value_text, 2)
        if address is None or value is None:
            return None, "bad poke"
        if 0x2000 <= address <= 0x5FFF:
            return None, "register address"
        out = "%04X" % address
        if compare is not None:
            out += "?%02X" % compare
        return out + ":%02X" % value, None
    if len(norm) in (6, 8):
        if all(c in GENIE_LETTERS for c in norm):
            return norm, None
        return None, "bad letter"
    return None, "bad length"


def canonical_code(code):
    """The whole cheat text ("+"-joined codes) canonical, or (None, reason).
    Empty pieces are skipped as the console does; no code at all is refused."""
    out = []
    for piece in code.split("+"):
        piece = piece.strip("".join(WHITE_SPACE))
        if not piece:
            continue
        canon, why = canonical_piece(piece)
        if canon is None:
            return None, why
        out.append(canon)
    if not out:
        return None, "empty"
    return "+".join(out), None


def decode_text(data):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("cp1252", errors="replace")


def parse_cht(text):
    """The (description, code) pairs of a .cht file, in cheat number order."""
    values = {}
    for line in text.splitlines():
        m = re.match(r'^\s*(cheat(\d+)_(desc|code))\s*=\s*"(.*)"\s*$', line)
        if m:
            values.setdefault(int(m.group(2)), {})[m.group(3)] = m.group(4)
    return [(v.get("desc", ""), v.get("code", "")) for _, v in sorted(values.items())]


def parse_dat(text):
    """Game name -> CRC-32s of its header-less (".unh") ROM entries."""
    crcs = collections.defaultdict(list)
    name = None
    for line in text.splitlines():
        m = re.match(r'^\s*name "(.*)"\s*$', line)
        if m:
            name = m.group(1)
            continue
        m = re.search(r'rom \( name "(.*?)" .*?crc ([0-9A-Fa-f]{8})', line)
        if m and name is not None and m.group(1).lower().endswith(".unh"):
            crc = m.group(2).upper()
            if crc not in crcs[name]:
                crcs[name].append(crc)
    return crcs


class CrcIndex:
    """Finds a cheat file's game in the game list: by exact name, then
    without the list's language groups, then with the region tag's members
    in any order."""

    def __init__(self, dat):
        self.exact = {}
        self.loose = collections.defaultdict(list)
        self.regions = collections.defaultdict(list)
        for name, crcs in dat.items():
            key = clean_name(name)
            self.exact.setdefault(key, [])
            self.exact[key] += [c for c in crcs if c not in self.exact[key]]
            bare = LANGUAGE_GROUP.sub("", key)
            self.loose[bare] += [c for c in crcs if c not in self.loose[bare]]
            rk = region_key(bare)
            self.regions[rk] += [c for c in crcs if c not in self.regions[rk]]

    def find(self, name):
        for table, key in ((self.exact, name), (self.loose, name), (self.regions, region_key(name))):
            if table.get(key):
                return list(table[key])
        return []


def read_source_line(source_md):
    lines = [l.strip() for l in source_md.splitlines() if l.strip()]
    for i, line in enumerate(lines):
        if line.lower().startswith("web address, commit and date") and i + 1 < len(lines):
            parts = lines[i + 1].split()
            if len(parts) == 3:
                return "#source " + " ".join(parts)
    raise ValueError("SOURCE.md: no line with web address, commit and date")


def build(source_dir):
    """Returns (text, stats)."""
    stats = collections.Counter()
    with open(os.path.join(source_dir, "SOURCE.md"), encoding="utf-8") as f:
        source_line = read_source_line(f.read())
    with open(os.path.join(source_dir, "no-intro-nes.dat"), "rb") as f:
        index = CrcIndex(parse_dat(decode_text(f.read())))

    cht_dir = os.path.join(source_dir, "cht")
    files = {}
    for entry in sorted(os.listdir(cht_dir)):
        if not entry.endswith(".cht"):
            stats["files skipped (not .cht)"] += 1
            continue
        with open(os.path.join(cht_dir, entry), "rb") as f:
            files[clean_name(entry[: -len(".cht")])] = parse_cht(decode_text(f.read()))

    # A Game Genie file joins the plain file of its game: same name, else the
    # same title with the region tag's members in another order.
    plain = {n: n for n in files if not n.endswith(GENIE_SUFFIX)}
    plain_by_region = {}
    for n in sorted(plain):
        plain_by_region.setdefault(region_key(n), n)
    groups = collections.OrderedDict((n, [n]) for n in sorted(plain))
    for n in sorted(files):
        if not n.endswith(GENIE_SUFFIX):
            continue
        base = n[: -len(GENIE_SUFFIX)]
        target = plain.get(base) or plain_by_region.get(region_key(base))
        if target:
            groups[target].append(n)
            stats["game genie files merged"] += 1
        else:
            groups.setdefault(base, []).append(n)

    out = [HEADER, source_line]
    for name in sorted(groups):
        cheats = []
        seen = set()
        for file_name in groups[name]:
            for desc, code in files[file_name]:
                stats["cheats read"] += 1
                canon, why = canonical_code(code)
                if canon is None:
                    stats["codes dropped: " + why] += 1
                    continue
                if canon in seen:
                    stats["duplicate codes dropped"] += 1
                    continue
                seen.add(canon)
                desc = " ".join(desc.replace("\t", " ").split()) or canon
                cheats.append("%s\t%s" % (desc, canon))
        if not cheats:
            stats["games without a usable cheat"] += 1
            continue
        crcs = index.find(name)
        stats["games"] += 1
        stats["games with %d CRCs" % len(crcs)] += 1
        stats["cheat lines"] += len(cheats)
        out.append("@%s\t%s" % (name, ",".join(crcs)))
        out.extend(cheats)
    return "\n".join(out) + "\n", stats


def gzip_bytes(text):
    buf = io.BytesIO()
    # No name and no time in the gzip header, so a rebuild is byte-identical.
    with gzip.GzipFile(filename="", mode="wb", fileobj=buf, compresslevel=9, mtime=0) as gz:
        gz.write(text.encode("utf-8"))
    return buf.getvalue()


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[4], file=sys.stderr)
        return 2
    text, stats = build(argv[1])
    data = gzip_bytes(text)
    out = argv[2] if len(argv) == 3 else os.path.join(os.path.dirname(__file__), "..", "assets", "cheats.txt.gz")
    with open(out, "wb") as f:
        f.write(data)
    for key in sorted(stats):
        print("%s: %d" % (key, stats[key]))
    print("lines: %d" % text.count("\n"))
    print("inflated bytes: %d" % len(text.encode("utf-8")))
    print("compressed bytes: %d" % len(data))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
