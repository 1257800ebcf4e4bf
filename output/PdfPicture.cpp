/*
 * Renders a painting callback into an in-memory one-page PDF and passes the finished bytes to the
 * sink in one write, so a failing page setup or paint throws before the sink gets anything.
 */
#include "output/PdfPicture.h"

#include "output/SaveFile.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <stdexcept>

namespace tabulo {

void WritePdf(const QSize& size, const QString& title, const std::function<void(QPainter&)>& paint, ByteSink& sink)
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Tabulo"));
        writer.setTitle(title);
        // At 72 dots per inch one painter unit is one point, matching the page size given in
        // points.
        writer.setResolution(72);
        const QPageSize page(QSizeF(size), QPageSize::Point, QString(), QPageSize::ExactMatch);
        if (!writer.setPageLayout(QPageLayout(page, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0))))
            throw std::runtime_error("The PDF page cannot take the picture's size");
        QPainter painter;
        if (!painter.begin(&writer))
            throw std::runtime_error("The PDF cannot be started");
        paint(painter);
        if (!painter.end())
            throw std::runtime_error("The PDF cannot be finished");
    }
    sink.write(bytes.constData(), std::size_t(bytes.size()));
}

} // namespace tabulo
