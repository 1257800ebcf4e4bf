#!/usr/bin/python3
"""The checking client's verdict on one answer of bench/service/soak.sh:

    soak_check.py ANSWER.zip WORKBOOK-NAME

prints "ok WORKSHEETS" when the answer is a ZIP whose report.json names the workbook sent,
counts at least one worksheet and every one of them written, and holds each picture the report
names (a report can say written of a picture the ZIP lacks only through a fault worth seeing);
otherwise "fail REASON" on one line.
"""
import json
import sys
import zipfile


def verdict(path, name):
    try:
        with zipfile.ZipFile(path) as answer:
            names = set(answer.namelist())
            if "report.json" not in names:
                return "fail no report.json in the answer"
            report = json.loads(answer.read("report.json"))
            broken = answer.testzip()
            if broken:
                return "fail damaged entry %s" % broken
    except (zipfile.BadZipFile, OSError, ValueError) as error:
        return "fail not a ZIP with a report: %s" % error
    books = report.get("workbooks", [])
    if len(books) != 1 or books[0].get("path") != name:
        return "fail the report names %s, not %s" % ([b.get("path") for b in books], name)
    sheets = books[0].get("worksheets", [])
    if not sheets or report.get("worksheets") != len(sheets):
        return "fail the report counts %s worksheets and lists %d" % (report.get("worksheets"), len(sheets))
    for sheet in sheets:
        if not sheet.get("written"):
            return "fail worksheet %s not written: %s" % (sheet.get("name"), sheet.get("reason", "no reason"))
        if sheet.get("file") not in names:
            return "fail worksheet %s written as %s, missing from the ZIP" % (sheet.get("name"), sheet.get("file"))
    if report.get("written") != len(sheets) or report.get("notWritten") != 0:
        return "fail the report's totals: written %s, not written %s of %d" % (
            report.get("written"), report.get("notWritten"), len(sheets))
    return "ok %d" % len(sheets)


print(verdict(sys.argv[1], sys.argv[2]).replace("\n", " "))
