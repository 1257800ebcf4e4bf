#include "platform/emf/EmfPlayer.h"

#include "platform/emf/EmfReader.h"

#include <QPainter>

namespace tabulo::emf {

EmfPlayer::EmfPlayer(const QByteArray& bytes) : bytes_(bytes) {}
EmfPlayer::~EmfPlayer() = default;

void EmfPlayer::play(QPainter&, const QRectF&)
{
    // First cut: walks and validates the records; drawing comes next.
    EmfReader reader(bytes_);
    EmfRecord record;
    while (reader.next(record)) {
    }
}

} // namespace tabulo::emf
