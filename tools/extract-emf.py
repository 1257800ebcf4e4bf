#!/usr/bin/python3
"""Dumps, for every worksheet of the given workbooks, the EMF that LibreOffice Calc puts in
its transferable for the sheet's used range, together with two reference rasters:

  <stem>-<n>.emf        the metafile bytes (what the server places on the clipboard)
  <stem>-<n>.clip.png   the transferable's own PNG of the range
  <stem>-<n>.ref.png    LibreOffice's playback of the same EMF through its graphic
                        provider (96 dpi), the fair reference for our player

Development tool only: run with the system Python, which has the UNO bridge
(/usr/bin/python3 tools/extract-emf.py OUTDIR WORKBOOK...).

With --time EMF... it instead prints how long LibreOffice takes to render each metafile to
a PNG through its graphic provider (best of five), the figure bench_playback compares with. Workbooks are opened hidden,
read-only, with macros never run, in a private headless office that is killed at the end.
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


def reference_png(smgr, ctx, emf, path):
    provider = smgr.createInstanceWithContext("com.sun.star.graphic.GraphicProvider", ctx)
    stream = smgr.createInstanceWithArgumentsAndContext(
        "com.sun.star.io.SequenceInputStream", (uno.ByteSequence(emf),), ctx)
    graphic = provider.queryGraphic((prop("InputStream", stream),))
    provider.storeGraphic(graphic, (prop("URL", uno.systemPathToFileUrl(path)),
                                    prop("MimeType", "image/png")))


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
                reference_png(smgr, ctx, emf, os.path.join(out, "t.png"))
                elapsed = time.perf_counter() - start
                best = elapsed if best is None else min(best, elapsed)
            print("%-48s %9.1f ms" % (os.path.basename(path), best * 1000))
            sys.stdout.flush()
        shutil.rmtree(out, ignore_errors=True)
    finally:
        stop_office(proc)
        shutil.rmtree(profile, ignore_errors=True)


def main():
    if sys.argv[1] == "--time":
        time_renders(sys.argv[2:])
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    proc, profile, ctx = start_office()
    try:
        smgr = ctx.ServiceManager
        desktop = smgr.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        for book in sys.argv[2:]:
            stem = os.path.splitext(os.path.basename(book))[0]
            args = (prop("Hidden", True), prop("ReadOnly", True),
                    prop("MacroExecutionMode", 0), prop("UpdateDocMode", 0))
            try:
                doc = desktop.loadComponentFromURL(
                    uno.systemPathToFileUrl(os.path.abspath(book)), "_blank", 0, args)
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
                controller.setActiveSheet(sheet)
                cursor = sheet.createCursor()
                cursor.gotoStartOfUsedArea(False)
                cursor.gotoEndOfUsedArea(True)
                addr = cursor.getRangeAddress()
                rng = sheet.getCellRangeByPosition(
                    addr.StartColumn, addr.StartRow, addr.EndColumn, addr.EndRow)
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
                try:
                    reference_png(smgr, ctx, emf, base + ".ref.png")
                except Exception as e:
                    print("no reference for %s: %s" % (base, e), file=sys.stderr)
                size = rng.Size
                print("%s\t%d\t%s\t%dx%d\t%d" % (os.path.basename(book), i + 1, sheet.getName(),
                                                 size.Width, size.Height, len(emf)))
                sys.stdout.flush()
            doc.close(True)
    finally:
        stop_office(proc)
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
