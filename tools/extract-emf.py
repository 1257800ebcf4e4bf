#!/usr/bin/python3
"""Dumps, for every worksheet of the given workbooks, the EMF that LibreOffice Calc puts in
its transferable for the sheet's used range, together with two reference rasters:

  <stem>-<n>.emf        the metafile bytes (what the server places on the clipboard)
  <stem>-<n>.clip.png   the transferable's own PNG of the range
  <stem>-<n>.ref.png    LibreOffice's own rasterisation of the same EMF's primitives,
                        stretched onto exactly the inner size of the picture Tabulo
                        writes of the range at the scale given (--scale, default 100),
                        the fair reference for our player. Its colours are the picture
                        on white; its alpha is only coverage.

Development tool only: run with the system Python, which has the UNO bridge
(/usr/bin/python3 tools/extract-emf.py [--scale N] [--drawings] OUTDIR WORKBOOK...).
With --drawings the range is widened to hold the sheet's drawings (charts, pictures, text
boxes), as the command line's --drawings has the server picture them.

With --time EMF... it instead prints how long LibreOffice's graphic provider takes to render
each metafile to a PNG (best of five; past half a megapixel it renders a shrunk picture), the figure bench_playback compares with. With [--scale N] --ref EMF...
it rewrites the <name>.ref.png beside each metafile, sized from the metafile's frame. Workbooks are opened hidden,
from a private copy, with macros never run, in a private headless office that is killed at the end.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def start_office():
    profile = tempfile.mkdtemp(prefix="tabulo-emf-profile-")
    pipe = "tabulo_emf_%d" % os.getpid()
    proc = subprocess.Popen([
        "soffice", "--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
        "-env:UserInstallation=file://" + profile,
        "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)  # soffice is a script that starts soffice.bin: kill the group
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(200):
        try:
            ctx = resolver.resolve(
                "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            return proc, profile, ctx
        except Exception:
            time.sleep(0.2)
    stop_office(proc)
    raise RuntimeError("office did not start")


def stop_office(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def flavour_bytes(transferable, prefix):
    for f in transferable.getTransferDataFlavors():
        if f.MimeType.startswith(prefix):
            try:
                data = transferable.getTransferData(f)
            except Exception as e:
                print("flavour %s refused: %s" % (f.MimeType, e), file=sys.stderr)
                return None
            return bytes(data.value if hasattr(data, "value") else data)
    return None


def emf_frame(emf):
    """The header's frame (0.01 mm, inclusive) as left, top, right, bottom."""
    import struct
    if len(emf) < 40:
        raise ValueError("metafile shorter than its header")
    return struct.unpack_from("<4i", emf, 24)


def provider_png(smgr, ctx, emf, path):
    """The graphic provider's PNG of the metafile and its pixel size."""
    provider = smgr.createInstanceWithContext("com.sun.star.graphic.GraphicProvider", ctx)
    stream = smgr.createInstanceWithArgumentsAndContext(
        "com.sun.star.io.SequenceInputStream", (uno.ByteSequence(emf),), ctx)
    graphic = provider.queryGraphic((prop("InputStream", stream),))
    # a relative URL would be resolved against the office's working folder, not ours
    provider.storeGraphic(graphic, (prop("URL", uno.systemPathToFileUrl(os.path.abspath(path))),
                                    prop("MimeType", "image/png")))
    return graphic.SizePixel.Width, graphic.SizePixel.Height


def picture_size(width_hmm, height_hmm, scale):
    """The inner size of the picture Tabulo writes of a range this size (1/100 mm) at a
    scale in per cent: the range's points rounded (halves to even, as Python's round
    does), then scaled and rounded again."""
    def length(hmm):
        return round(round(hmm * 72 / 2540) * scale / 100)
    return length(width_hmm), length(height_hmm)


def reference_png(smgr, ctx, emf, path, size):
    # The metafile's primitives are stretched onto exactly the picture's inner size, as our
    # player stretches the frame onto it: a reference only a pixel narrower drifts against
    # the picture across a wide sheet and costs SSIM on pictures that look the same. The
    # rasteriser takes whole dots per inch only: it renders at the nearest whole resolution
    # and the rest of the stretch (rounding, a fraction of a pixel) goes into the view's
    # object transformation. Its text does not follow a large object transformation (at
    # 96 dpi stretched to 72, text came out a third too large), so that part stays small.
    # Cairo surfaces stop at 32767 pixels a side: a long sheet is rendered in bands.
    width, height = size
    if width <= 0 or height <= 0:
        raise ValueError("empty picture")
    stream = smgr.createInstanceWithArgumentsAndContext(
        "com.sun.star.io.SequenceInputStream", (uno.ByteSequence(emf),), ctx)
    parser = smgr.createInstanceWithContext("com.sun.star.graphic.EmfTools", ctx)
    primitives = parser.getDecomposition(stream, "", ())
    left, top, right, bottom = primitive_range(primitives)
    frame_width, frame_height = right - left, bottom - top
    dpi = max(1, round(width * 2540.0 / frame_width))
    hmm_per_px = 2540.0 / dpi
    stretch = uno.createUnoStruct(
        "com.sun.star.geometry.AffineMatrix2D",
        width * hmm_per_px / (right - left), 0.0, -left * width * hmm_per_px / (right - left),
        0.0, height * hmm_per_px / (bottom - top), -top * height * hmm_per_px / (bottom - top))
    view = (prop("ObjectTransformation", stretch),)
    renderer = smgr.createInstanceWithContext("com.sun.star.graphic.Primitive2DTools", ctx)
    rows, row = [], 0
    while row < height:
        band = min(BAND_PIXELS, height - row)
        area = uno.createUnoStruct("com.sun.star.geometry.RealRectangle2D",
                                   0.0, row * hmm_per_px, width * hmm_per_px,
                                   (row + band) * hmm_per_px)
        bitmap = renderer.rasterize(primitives, view, dpi, dpi, area, 2_000_000_000)
        if bitmap is None:
            raise RuntimeError("the renderer gave no bitmap")
        w, h, rgba = rgba_rows(bitmap)
        if (w, h) != (width, band):
            raise RuntimeError("rendered %dx%d, asked for %dx%d" % (w, h, width, band))
        rows.append(rgba)
        row += band
    write_png(path, width, height, b"".join(rows))


def primitive_range(primitives):
    """The area the metafile's primitives cover, 1/100 mm: the frame they were made for."""
    left = top = float("inf")
    right = bottom = float("-inf")
    for p in primitives:
        r = p.getRange(())
        left, top = min(left, r.X1), min(top, r.Y1)
        right, bottom = max(right, r.X2), max(bottom, r.Y2)
    if not right > left or not bottom > top:
        raise ValueError("the metafile covers no area")
    return left, top, right, bottom


BAND_PIXELS = 16000

# How far a drawing may reach into a cell without taking it into the range (the server's
# own allowance, 1/100 mm).
UNSEEN_OVERHANG = 5


def last_starting_at_or_before(sheet, column, edge, first):
    """The last column (or row) from `first` on whose start lies at or before `edge`."""
    index = first
    while index < 16383:
        cell = sheet.getCellByPosition(index + 1, 0) if column else \
            sheet.getCellByPosition(0, index + 1)
        start = cell.Position.X if column else cell.Position.Y
        if start > edge:
            break
        index += 1
    return index


def range_holding_drawings(sheet, addr):
    """The used range grown to hold the sheet's drawings, as the server grows it; a sheet
    with drawings and no cells is pictured as its drawings alone."""
    page = sheet.getDrawPage()
    area = None
    for i in range(page.getCount()):
        shape = page.getByIndex(i)
        pos, size = shape.getPosition(), shape.getSize()
        box = (pos.X, pos.Y, pos.X + size.Width, pos.Y + size.Height)
        if box[2] <= 0 or box[3] <= 0:
            continue
        area = box if area is None else (min(area[0], box[0]), min(area[1], box[1]),
                                         max(area[2], box[2]), max(area[3], box[3]))
    if area is None:
        return addr.StartColumn, addr.StartRow, addr.EndColumn, addr.EndRow
    left = max(0, area[0] + UNSEEN_OVERHANG)
    top = max(0, area[1] + UNSEEN_OVERHANG)
    right = max(left, area[2] - 1 - UNSEEN_OVERHANG)
    bottom = max(top, area[3] - 1 - UNSEEN_OVERHANG)
    c0 = last_starting_at_or_before(sheet, True, left, 0)
    r0 = last_starting_at_or_before(sheet, False, top, 0)
    c1 = last_starting_at_or_before(sheet, True, right, c0)
    r1 = last_starting_at_or_before(sheet, False, bottom, r0)
    empty = (addr.StartColumn, addr.StartRow, addr.EndColumn) == (0, 0, 0) and addr.EndRow <= 1 \
        and sheet.getCellByPosition(0, 0).getType().value == "EMPTY" \
        and sheet.getCellByPosition(0, addr.EndRow).getType().value == "EMPTY"
    if not empty:
        c0, r0 = min(c0, addr.StartColumn), min(r0, addr.StartRow)
        c1, r1 = max(c1, addr.EndColumn), max(r1, addr.EndRow)
    return c0, r0, c1, r1


def rgba_rows(bitmap):
    """A rendering bitmap of 8-bit components, blue, green, red, alpha first, as top-down
    RGBA rows (the bridge has no image library, and the graphic provider cannot take it)."""
    size = bitmap.getSize()
    width, height = size.Width, size.Height
    tags = tuple(bitmap.getComponentTags())
    counts = tuple(bitmap.getComponentBitCounts())
    step = bitmap.getBitsPerPixel() // 8
    if tags[:3] != (3, 2, 1) or any(c != 8 for c in counts) or step < 4:
        raise RuntimeError("unexpected bitmap layout %r %r" % (tags, counts))
    rect = uno.createUnoStruct("com.sun.star.geometry.IntegerRectangle2D", 0, 0, width, height)
    data, layout = bitmap.getData(None, rect)
    data = bytes(data.value if hasattr(data, "value") else data)
    stride = layout.ScanLineStride
    packed = bytearray(width * height * step)
    for y in range(height):
        # scan lines come bottom-up, as in a device-independent bitmap
        row = height - 1 - y
        packed[y * width * step:(y + 1) * width * step] = \
            data[row * stride:row * stride + width * step]
    rgba = bytearray(width * height * 4)
    rgba[0::4] = packed[2::step]
    rgba[1::4] = packed[1::step]
    rgba[2::4] = packed[0::step]
    rgba[3::4] = packed[3::step]
    return width, height, bytes(rgba)


def write_png(path, width, height, pixels, channels=4):
    """Pixels row by row, 8 bits a channel: RGBA (4 channels) or grey (1)."""
    import struct
    import zlib
    stride = width * channels
    rows = b"".join(b"\0" + pixels[y * stride:(y + 1) * stride] for y in range(height))
    colour_type = {1: 0, 4: 6}[channels]

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 6)))
        f.write(chunk(b"IEND", b""))


def regenerate_references(paths, scale):
    proc, profile, ctx = start_office()
    try:
        smgr = ctx.ServiceManager
        for path in paths:
            try:
                emf = open(path, "rb").read()
                # the frame is inclusive: one past its right edge is the range's width
                left, top, right, bottom = emf_frame(emf)
                size = picture_size(right + 1 - left, bottom + 1 - top, scale)
                reference_png(smgr, ctx, emf, os.path.splitext(path)[0] + ".ref.png", size)
            except Exception as e:
                print("no reference for %s: %s" % (path, e), file=sys.stderr)
    finally:
        stop_office(proc)
        shutil.rmtree(profile, ignore_errors=True)


def time_renders(paths):
    proc, profile, ctx = start_office()
    try:
        smgr = ctx.ServiceManager
        out = tempfile.mkdtemp(prefix="tabulo-emf-time-")
        for path in paths:
            emf = open(path, "rb").read()
            best = None
            for _ in range(5):
                start = time.perf_counter()
                # the provider's own render and PNG, at its capped size for large sheets
                provider_png(smgr, ctx, emf, os.path.join(out, "t.png"))
                elapsed = time.perf_counter() - start
                best = elapsed if best is None else min(best, elapsed)
            print("%-48s %9.1f ms" % (os.path.basename(path), best * 1000))
            sys.stdout.flush()
        shutil.rmtree(out, ignore_errors=True)
    finally:
        stop_office(proc)
        shutil.rmtree(profile, ignore_errors=True)


def main():
    args = sys.argv[1:]
    scale = 100
    drawings = False
    while args[:1] in (["--scale"], ["--drawings"]):
        if args[0] == "--drawings":
            drawings = True
            args = args[1:]
        else:
            scale = float(args[1])
            args = args[2:]
    if args[0] == "--time":
        time_renders(args[1:])
        return
    if args[0] == "--ref":
        regenerate_references(args[1:], scale)
        return
    out = os.path.abspath(args[0])
    os.makedirs(out, exist_ok=True)
    proc, profile, ctx = start_office()
    try:
        smgr = ctx.ServiceManager
        desktop = smgr.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        for book in args[1:]:
            stem = os.path.splitext(os.path.basename(book))[0]
            # not read-only: a read-only document refuses to show its hidden sheets
            args = (prop("Hidden", True),
                    prop("MacroExecutionMode", 0), prop("UpdateDocMode", 0))
            # a private copy, as Tabulo opens them: the office leaves lock files beside what
            # it opens, also read-only, and a killed office never removes them
            copy = os.path.join(profile, "copy-" + os.path.basename(book))
            shutil.copyfile(book, copy)
            try:
                doc = desktop.loadComponentFromURL(
                    uno.systemPathToFileUrl(copy), "_blank", 0, args)
            except Exception as e:
                print("skip %s: %s" % (book, e), file=sys.stderr)
                continue
            if doc is None or not hasattr(doc, "getSheets"):
                print("skip %s: not a spreadsheet" % book, file=sys.stderr)
                continue
            controller = doc.getCurrentController()
            sheets = doc.getSheets()
            for i in range(sheets.getCount()):
                sheet = sheets.getByIndex(i)
                # a hidden sheet is pictured as Tabulo's server pictures it, shown: the
                # office's copy of a sheet left hidden has other column widths than its
                # range's size, and the picture was stretched to a size it was not made for
                if not sheet.IsVisible:
                    sheet.IsVisible = True
                controller.setActiveSheet(sheet)
                cursor = sheet.createCursor()
                cursor.gotoStartOfUsedArea(False)
                cursor.gotoEndOfUsedArea(True)
                addr = cursor.getRangeAddress()
                bounds = (addr.StartColumn, addr.StartRow, addr.EndColumn, addr.EndRow)
                if drawings:
                    bounds = range_holding_drawings(sheet, addr)
                rng = sheet.getCellRangeByPosition(*bounds)
                controller.select(rng)
                t = controller.getTransferable()
                base = os.path.join(out, "%s-%d" % (stem, i + 1))
                emf = flavour_bytes(t, "application/x-openoffice-emf")
                png = flavour_bytes(t, "image/png")
                if emf is None:
                    print("no emf: %s sheet %d" % (book, i + 1), file=sys.stderr)
                    continue
                with open(base + ".emf", "wb") as f:
                    f.write(emf)
                if png:
                    with open(base + ".clip.png", "wb") as f:
                        f.write(png)
                size = rng.Size
                try:
                    reference_png(smgr, ctx, emf, base + ".ref.png",
                                  picture_size(size.Width, size.Height, scale))
                except Exception as e:
                    print("no reference for %s: %s" % (base, e), file=sys.stderr)
                print("%s\t%d\t%s\t%dx%d\t%d" % (os.path.basename(book), i + 1, sheet.getName(),
                                                 size.Width, size.Height, len(emf)))
                sys.stdout.flush()
            doc.close(True)
    finally:
        stop_office(proc)
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
