#pragma once

#include <QByteArray>
#include <QRectF>

class QPainter;

namespace tabulo::emf {

// Plays the records of an EMF onto a painter so that the header's frame fills a target
// rectangle. Throws MetafileError on a malformed record; records it does not know are
// skipped and counted (TABULO_EMF_DEBUG=1 prints the counts to stderr).
class EmfPlayer {
public:
    explicit EmfPlayer(const QByteArray& bytes);
    ~EmfPlayer();
    EmfPlayer(const EmfPlayer&) = delete;
    EmfPlayer& operator=(const EmfPlayer&) = delete;

    void play(QPainter& painter, const QRectF& target);

private:
    const QByteArray& bytes_;
};

} // namespace tabulo::emf
