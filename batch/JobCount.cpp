#include "batch/JobCount.h"

#include <QFile>
#include <QThread>

#include <algorithm>

namespace tabulo {

int DefaultJobCount(int cores, std::optional<std::uint64_t> availableBytes)
{
    int jobs = std::clamp(cores, 1, MaxJobs);
    if (availableBytes)
        jobs = int(std::min<std::uint64_t>(std::uint64_t(jobs), *availableBytes / MemoryPerOffice));
    return std::max(jobs, 1);
}

namespace {

// A line of /proc/meminfo ("MemAvailable:", "MemTotal:") in bytes; nothing when it cannot
// be read.
std::optional<std::uint64_t> memInfoBytes(const char* key)
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return std::nullopt;
    // /proc files report size 0, which makes atEnd() true at once; readAll reads to the end.
    for (const QByteArray& line : meminfo.readAll().split('\n')) {
        if (!line.startsWith(key))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ok = false;
        const std::uint64_t kib = fields.value(1).toULongLong(&ok);
        if (!ok || fields.value(2) != "kB")
            return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> AvailableMemory()
{
    return memInfoBytes("MemAvailable:");
}

std::optional<std::uint64_t> MachineMemory()
{
    return memInfoBytes("MemTotal:");
}

int MachineJobCount()
{
    return DefaultJobCount(QThread::idealThreadCount(), AvailableMemory());
}

} // namespace tabulo
