#pragma once

#include <QByteArray>

#include <functional>
#include <utility>
#include <vector>

namespace tabulo {

// The clipboard formats the capture knows by number.
enum ClipboardFormat : int {
    ClipboardBitmap = 2,
    ClipboardMetafilePicture = 3,
    ClipboardDib = 8,
    ClipboardEnhancedMetafile = 14,
    // A format of ours, numbered among the ones a program registers: the office's print of
    // the range, a one-page PDF of the range's size, placed when the office copies no
    // picture of the range.
    ClipboardPrintedRange = 0xC001,
};

// A clipboard private to one run: typed entries kept in the order they were placed.
// The desktop clipboard is never touched, so the user's clipboard survives a run.
class Clipboard {
public:
    // Open/close bracket access; opening an open clipboard is an error, as on the desktop.
    void open();
    void close();
    bool isOpen() const { return open_; }

    // Removes every entry; needs the clipboard open.
    void empty();
    // Places an entry (replacing one of the same format, which keeps its place); needs it open.
    void setData(int format, QByteArray data);
    // Places an entry whose data is made only when it is first read (delayed rendering: a
    // server offers formats that are costly to make, and a reader usually takes only the
    // first). A renderer that fails gives empty data. Emptying drops it unrendered.
    void setDelayedData(int format, std::function<QByteArray()> render);

    // The formats in the order they were placed.
    std::vector<int> formats() const;
    bool hasFormat(int format) const;
    // The data of a format; empty when absent.
    QByteArray data(int format) const;

private:
    struct Entry {
        int format;
        mutable QByteArray data;
        mutable std::function<QByteArray()> render;
    };
    void requireOpen() const;
    void place(int format, QByteArray data, std::function<QByteArray()> render);
    bool open_ = false;
    std::vector<Entry> entries_;
};

// The run's clipboard as seen by a server. The automation call that copies a selection
// ("Selection.Copy") carries no clipboard, as on the desktop, so a run makes its private
// clipboard the current one of its thread for as long as it drives the server:
//
//     Clipboard clipboard;
//     CurrentClipboardScope scope(clipboard);
//     ... server calls; a copy places its data on `clipboard` ...
//
// Scopes nest: leaving one restores the clipboard that was current before it. A copy made
// while no clipboard is current fails with an error instead of touching anything.
class CurrentClipboardScope {
public:
    explicit CurrentClipboardScope(Clipboard& clipboard);
    ~CurrentClipboardScope();
    CurrentClipboardScope(const CurrentClipboardScope&) = delete;
    CurrentClipboardScope& operator=(const CurrentClipboardScope&) = delete;

private:
    Clipboard* previous_;
};

// The clipboard current on the calling thread, or null when none is.
Clipboard* currentClipboard();

} // namespace tabulo
