#include "Clipboard.h"

#include <stdexcept>

namespace tabulo {

namespace {
thread_local Clipboard* current = nullptr;
}

CurrentClipboardScope::CurrentClipboardScope(Clipboard& clipboard)
    : previous_(current)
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
    requireOpen();
    for (auto& entry : entries_) {
        if (entry.first == format) {
            entry.second = std::move(data);
            return;
        }
    }
    entries_.emplace_back(format, std::move(data));
}

std::vector<int> Clipboard::formats() const
{
    std::vector<int> result;
    result.reserve(entries_.size());
    for (const auto& entry : entries_)
        result.push_back(entry.first);
    return result;
}

bool Clipboard::hasFormat(int format) const
{
    for (const auto& entry : entries_)
        if (entry.first == format)
            return true;
    return false;
}

QByteArray Clipboard::data(int format) const
{
    for (const auto& entry : entries_)
        if (entry.first == format)
            return entry.second;
    return {};
}

} // namespace tabulo
