/*
 * Keeps an in-process clipboard of data by numeric format, and makes one clipboard current per
 * thread. CurrentClipboardScope installs a clipboard for its thread and restores the previous one
 * when it ends, so scopes nest. Changes need open() first, and open() fails while the clipboard is
 * already open; reads need no opening. Delayed entries are rendered on their first read.
 */
#include "platform/Clipboard.h"

#include <stdexcept>

namespace tabulo {

namespace {
thread_local Clipboard* current = nullptr;
}

CurrentClipboardScope::CurrentClipboardScope(Clipboard& clipboard) : previous_(current)
{
    current = &clipboard;
}

CurrentClipboardScope::~CurrentClipboardScope()
{
    current = previous_;
}

Clipboard* currentClipboard()
{
    return current;
}

void Clipboard::open()
{
    if (open_)
        throw std::runtime_error("Cannot open clipboard: it is already open");
    open_ = true;
}

void Clipboard::close()
{
    // Closing a clipboard that is not open is allowed and has no further effect.
    open_ = false;
}

void Clipboard::requireOpen() const
{
    if (!open_)
        throw std::runtime_error("Cannot change the clipboard: it is not open");
}

void Clipboard::empty()
{
    requireOpen();
    entries_.clear();
}

void Clipboard::setData(int format, QByteArray data)
{
    place(format, std::move(data), nullptr);
}

void Clipboard::setDelayedData(int format, std::function<QByteArray()> render)
{
    place(format, {}, std::move(render));
}

void Clipboard::place(int format, QByteArray data, std::function<QByteArray()> render)
{
    requireOpen();
    // A format already present keeps its place and takes the new data or renderer. So formats()
    // lists each format once, in the order it was first placed.
    for (auto& entry : entries_) {
        if (entry.format == format) {
            entry.data = std::move(data);
            entry.render = std::move(render);
            return;
        }
    }
    entries_.push_back(Entry{format, std::move(data), std::move(render)});
}

std::vector<int> Clipboard::formats() const
{
    std::vector<int> result;
    result.reserve(entries_.size());
    for (const auto& entry : entries_)
        result.push_back(entry.format);
    return result;
}

bool Clipboard::hasFormat(int format) const
{
    for (const auto& entry : entries_)
        if (entry.format == format)
            return true;
    return false;
}

QByteArray Clipboard::data(int format) const
{
    for (const auto& entry : entries_) {
        if (entry.format != format)
            continue;
        if (entry.render) {
            // Taken out first, so a renderer that throws is not asked again.
            auto render = std::move(entry.render);
            entry.render = nullptr;
            try {
                entry.data = render();
            } catch (...) {
                // A renderer that throws leaves empty data. Since its renderer is gone, every
                // later read returns that empty array.
                entry.data.clear();
            }
        }
        return entry.data;
    }
    return {};
}

} // namespace tabulo
