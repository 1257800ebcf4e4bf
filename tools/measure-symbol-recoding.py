#!/usr/bin/python3
"""Measures which character of OpenSymbol the office draws for each code of the faces it
recodes (Symbol, Wingdings, Wingdings 2, Wingdings 3, Webdings, MT Extra, Monotype Sorts),
and writes the tables as C++ for the metafile player (platform/emf/SymbolRecodingTables.inc).

It writes one metafile of its own: a grid of cells, each one text record of one character:
every code 0x21..0xFF of each face in the symbol character set and again in the ordinary
set, then every character OpenSymbol has and those of the blocks the office's recoding may
reach outside it (drawn there by the office's glyph fallback), in OpenSymbol. The office
renders the whole grid at once (its graphic renderer, as tools/extract-emf.py makes
references); each face's cell is matched to the candidate whose ink is alike (glyphs compared
by their ink from its top left corner, a pixel's shift and a small difference allowed). A
code the office draws as a missing glyph, or like no candidate, stays as it came; a face
whose codes draw alike in both sets is one the office recodes in any set.

  /usr/bin/python3 tools/measure-symbol-recoding.py platform/emf/SymbolRecodingTables.inc

Run with the system Python, which has the UNO bridge, and python3-numpy (a development
package only: tools/install-deps does not bring it); it starts a private headless office.
Nothing of the office's own sources is read: the tables are what the installed office draws.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fixtures", "emf"))
from fixture_office import extract  # noqa: E402

FACES = ["Symbol", "Wingdings", "Wingdings 2", "Wingdings 3", "Webdings", "MT Extra", "Monotype Sorts"]
CODES = range(0x21, 0x100)
CELL = 64
EM = 30
COLUMNS = 64
SYMBOL_CHARSET = 2
ANSI_CHARSET = 0
# Past this share of the ink of both, a cell is no drawing of that character.
MATCH_TOLERANCE = 0.12
OPEN_SYMBOL = "/usr/share/fonts/truetype/libreoffice/opens___.ttf"


def open_symbol_characters():
    """The characters OpenSymbol holds, as fontconfig lists them."""
    out = subprocess.run(["fc-query", "--format", "%{charset}", OPEN_SYMBOL], capture_output=True, text=True,
                         check=True).stdout
    chars = []
    for part in out.split():
        first, _, last = part.partition("-")
        chars += range(int(first, 16), int(last or first, 16) + 1)
    return [c for c in chars if c > 0x20 and not 0xF000 <= c <= 0xF0FF]


# Where the office's recoding may land outside OpenSymbol, to be drawn by its glyph fallback
# in another face: symbols, arrows, shapes, dingbats and the letters around them.
OTHER_BLOCKS = [(0xA1, 0x17F), (0x370, 0x3FF), (0x2000, 0x2BFF), (0x3000, 0x303F)]


def candidate_characters():
    own = open_symbol_characters()
    others = [c for first, last in OTHER_BLOCKS for c in range(first, last + 1) if c not in set(own)]
    return own + others


def record(kind, body):
    return struct.pack("<II", kind, 8 + len(body)) + body


def log_font(face, charset):
    name = face.encode("utf-16-le")[:62].ljust(64, b"\0")
    return struct.pack("<iiiiiBBBBBBBB", -EM, 0, 0, 0, 400, 0, 0, 0, charset, 0, 0, 0, 0) + name


def text_out(x, y, char):
    units = struct.pack("<H", char)
    units += b"\0\0"
    off_string = 76
    off_dx = off_string + len(units)
    body = struct.pack("<iiii", x, y - EM, x + CELL, y + CELL)           # bounds
    body += struct.pack("<Iff", 1, 1.0, 1.0)                             # GM_COMPATIBLE
    body += struct.pack("<iiIII", x, y, 1, off_string, 0)                # reference, 1 char, options
    body += struct.pack("<iiii", 0, 0, -1, -1)                           # no rectangle
    body += struct.pack("<I", off_dx) + units + struct.pack("<i", CELL)
    return record(84, body)


def metafile(cells, width, height):
    """cells: (face, charset, character) in grid order."""
    records = [record(22, struct.pack("<I", 24)),                        # TA_BASELINE
               record(18, struct.pack("<I", 1))]                         # TRANSPARENT
    # A frame around the whole grid, so that the renderer's range is the grid's.
    records.append(record(43, struct.pack("<iiii", 0, 0, width - 1, height - 1)))
    handles = {}
    for i, (face, charset, char) in enumerate(cells):
        key = (face, charset)
        if key not in handles:
            handles[key] = len(handles) + 1
            records.append(record(82, struct.pack("<I", handles[key]) + log_font(face, charset)))
        records.append(record(37, struct.pack("<I", handles[key])))
        x, y = (i % COLUMNS) * CELL, (i // COLUMNS) * CELL
        records.append(text_out(x + 16, y + 42, char))
    records.append(record(14, struct.pack("<III", 0, 16, 20)))
    mm = (width * 254 // 960, height * 254 // 960)
    frame = (0, 0, width * 2540 // 96 - 1, height * 2540 // 96 - 1)
    body_size = sum(len(r) for r in records)
    header_body = struct.pack("<iiii", 0, 0, width - 1, height - 1) + struct.pack("<iiii", *frame)
    header_body += struct.pack("<IIIIHHIIIiiii", 0x464D4520, 0x10000, 0, len(records) + 1, len(handles) + 1, 0, 0,
                               0, 0, width, height, *mm)
    header_body += struct.pack("<IIIii", 0, 0, 0, mm[0] * 1000, mm[1] * 1000)
    header = record(1, header_body)
    emf = bytearray(header + b"".join(records))
    struct.pack_into("<I", emf, 48, len(emf))
    return bytes(emf)


def read_png(path):
    data = open(path, "rb").read()
    pos, idat = 8, b""
    while pos < len(data):
        n, = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, _, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    channels = {6: 4, 2: 3, 0: 1}[colour]
    raw, stride = zlib.decompress(idat), width * channels
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b, c = prev[x], (prev[x - channels] if x >= channels else 0)
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line[0::channels]))  # the red channel is enough for black on white
        prev = line
    return rows


def cells_of(rows, count):
    """Each cell's ink (0 white, 255 black) moved to the cell's top left corner, and where
    its ink began. The renderer's range is not exactly the grid's, so cells drift by a
    pixel or two across the grid: glyphs are compared by their ink, not their place."""
    grid = 255 - numpy.array([numpy.frombuffer(row, dtype=numpy.uint8) for row in rows], dtype=numpy.int32)
    out = numpy.zeros((count, CELL, CELL), dtype=numpy.int32)
    tops = numpy.zeros(count, dtype=numpy.int32)
    sizes = numpy.zeros((count, 2), dtype=numpy.int32)
    for index in range(count):
        x, y = (index % COLUMNS) * CELL, (index // COLUMNS) * CELL
        ink = grid[y + 3:y + CELL - 3, x + 3:x + CELL - 3]
        rows_inked = numpy.nonzero(ink.max(axis=1) > 40)[0]
        columns_inked = numpy.nonzero(ink.max(axis=0) > 40)[0]
        if len(rows_inked) == 0:
            continue
        top, left = rows_inked[0], columns_inked[0]
        part = ink[top:, left:]
        out[index, :part.shape[0], :part.shape[1]] = part
        tops[index] = top
        sizes[index] = (rows_inked[-1] - top, columns_inked[-1] - left)
    return out, tops, sizes


def best_match(cell, top, size, candidates, tops, sizes, ink):
    """The candidate drawn most like the cell (of its size and at its height within two
    pixels, a pixel's shift allowed), and how far it is, as a share of the ink of both."""
    near = numpy.nonzero((numpy.abs(tops - top) <= 2) & (numpy.abs(sizes - size).max(axis=1) <= 2))[0]
    if len(near) == 0:
        return None, 1.0
    pool = candidates[near]
    best, best_distance = None, None
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            shifted = numpy.roll(numpy.roll(cell, dy, axis=0), dx, axis=1)
            distance = numpy.abs(pool - shifted).sum(axis=(1, 2))
            i = int(distance.argmin())
            if best_distance is None or distance[i] < best_distance:
                best, best_distance = int(near[i]), int(distance[i])
    return best, best_distance / max(1, int(cell.sum()) + int(ink[best]))


def main():
    target = sys.argv[1]
    candidates = candidate_characters()
    cells = [(face, SYMBOL_CHARSET, 0xF000 + code) for face in FACES for code in CODES]
    # The same codes in the ordinary set: a face the office recodes whatever the set draws
    # them alike.
    first_ordinary = len(cells)
    cells += [(face, ANSI_CHARSET, 0xF000 + code) for face in FACES for code in CODES]
    first_candidate = len(cells)
    cells += [("OpenSymbol", 0, char) for char in candidates]
    # a character no installed face holds: the office's missing glyph
    cells.append(("OpenSymbol", 0, 0xE000))
    rows_count = (len(cells) + COLUMNS - 1) // COLUMNS
    # a cell's margin right and below: the last column and row drift the most
    width, height = (COLUMNS + 1) * CELL, (rows_count + 1) * CELL
    emf = metafile(cells, width, height)
    work = tempfile.mkdtemp(prefix="tabulo-symbol-recoding-")
    png = os.path.join(work, "grid.png")
    proc, profile, ctx = extract.start_office()
    try:
        extract.reference_png(ctx.ServiceManager, ctx, emf, png, (width, height))
        inks, tops, sizes = cells_of(read_png(png), len(cells))
    finally:
        extract.stop_office(proc)
        shutil.rmtree(profile, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    missing = inks[-1]
    drawn, drawn_tops, drawn_sizes = inks[first_candidate:-1], tops[first_candidate:-1], sizes[first_candidate:-1]
    drawn_ink = drawn.sum(axis=(1, 2))

    def is_missing(cell):
        return numpy.abs(cell - missing).sum() <= 0.05 * max(1, int(cell.sum()) + int(missing.sum()))

    # Characters no face holds are drawn as the missing glyph: no candidate.
    for i in range(len(drawn)):
        if is_missing(drawn[i]):
            drawn_tops[i] = -100
    tables, unmatched, any_set = {}, {}, {}
    for f, face in enumerate(FACES):
        table = []
        for k, code in enumerate(CODES):
            index = f * len(CODES) + k
            cell = inks[index]
            if cell.sum() < 255:
                table.append(0x0020)  # the office draws nothing there
                continue
            if is_missing(cell):
                table.append(0)
                continue
            i, distance = best_match(cell, tops[index], sizes[index], drawn, drawn_tops, drawn_sizes, drawn_ink)
            if i is None or distance > MATCH_TOLERANCE:
                unmatched.setdefault(face, []).append(code)
                table.append(0)
            else:
                table.append(candidates[i])
        tables[face] = table
        symbol_set = inks[f * len(CODES):(f + 1) * len(CODES)]
        ordinary = inks[first_ordinary + f * len(CODES):first_ordinary + (f + 1) * len(CODES)]
        alike = sum(1 for a, b in zip(symbol_set, ordinary) if numpy.abs(a - b).sum() <= 0.05 * max(1, a.sum() + b.sum()))
        any_set[face] = alike >= 0.9 * len(CODES)
    write_tables(target, tables, any_set)
    for face, codes in unmatched.items():
        print("%s: %d codes drawn like no OpenSymbol character: %s" % (
            face, len(codes), " ".join("%02X" % c for c in codes)), file=sys.stderr)


def write_tables(path, tables, any_set):
    with open(path, "w") as out:
        out.write("// Generated by tools/measure-symbol-recoding.py from what the installed office draws; do\n"
                  "// not edit, measure again. For each face, the OpenSymbol character the office draws for\n"
                  "// each code 0x21..0xFF (0: the office draws it as it came, a missing glyph's box), and\n"
                  "// whether it recodes the face in any character set or only in the symbol set.\n\n")
        out.write("struct SymbolRecodingTable {\n    const char* face;\n    bool anySet;\n"
                  "    char16_t characters[%d];\n};\n\n" % len(CODES))
        out.write("constexpr SymbolRecodingTable kSymbolRecodingTables[] = {\n")
        for face, table in tables.items():
            out.write("    {\"%s\", %s, {\n" % (face, "true" if any_set[face] else "false"))
            for i in range(0, len(table), 8):
                out.write("        " + " ".join("0x%04X," % c for c in table[i:i + 8]) + "\n")
            out.write("    }},\n")
        out.write("};\n")


if __name__ == "__main__":
    main()
