#pragma once

#include <QByteArrayView>
#include <QtEndian>

#include <cstdint>

namespace tabulo {

// Little-endian reads from bytes that come from users' files. Callers check has() before
// they read; a read past the end still gives 0 rather than touching memory it does not own.
class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(QByteArrayView bytes) : bytes_(bytes) {}

    qint64 size() const { return bytes_.size(); }
    bool has(qint64 at, qint64 length) const
    {
        return at >= 0 && length >= 0 && at <= size() && length <= size() - at;
    }
    quint8 u8(qint64 at) const { return has(at, 1) ? quint8(bytes_[at]) : 0; }
    quint16 u16(qint64 at) const { return has(at, 2) ? qFromLittleEndian<quint16>(bytes_.data() + at) : 0; }
    quint32 u32(qint64 at) const { return has(at, 4) ? qFromLittleEndian<quint32>(bytes_.data() + at) : 0; }
    quint64 u64(qint64 at) const { return has(at, 8) ? qFromLittleEndian<quint64>(bytes_.data() + at) : 0; }
    QByteArrayView slice(qint64 at, qint64 length) const
    {
        return has(at, length) ? bytes_.sliced(at, length) : QByteArrayView();
    }

private:
    QByteArrayView bytes_;
};

} // namespace tabulo
