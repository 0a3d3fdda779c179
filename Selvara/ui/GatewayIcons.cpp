/*
 * Paints the tree's camera and stream icons and the window icon in code, at 16, 32 and 48 pixels.
 * Each public method hands a drawing lambda to paintedIcon, which runs it once per size on a
 * transparent pixmap scaled from a 16-unit grid. application reuses paintCamera under a smaller
 * transform, so both cameras share one shape.
 */
#include "GatewayIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace {

using Painting = std::function<void(QPainter&)>;

/// One image per size, each painted on a 16 x 16 grid scaled to the size.
QIcon paintedIcon(const Painting& paint) {
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Maps the 16-unit grid onto the pixmap: at 32 pixels the factor is 2, so the camera
        // body's 14 x 9 rectangle covers 28 x 18 pixels.
        painter.scale(size / 16.0, size / 16.0);
        paint(painter);
        // The painter must release the pixmap before the icon takes it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

/// A camera body with its lens and a viewfinder bump, inside the 16 x 16 grid.
void paintCamera(QPainter& painter, const QColor& body, const QColor& lens) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(body);
    painter.drawRoundedRect(QRectF(1, 4.5, 14, 9), 2, 2);
    painter.drawRect(QRectF(4, 2.5, 4, 2.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(8.5, 9), 3.4, 3.4);
    painter.setBrush(lens);
    painter.drawEllipse(QPointF(8.5, 9), 2.3, 2.3);
    painter.setBrush(QColor(255, 80, 60));
    painter.drawEllipse(QPointF(13, 6.5), 0.9, 0.9);
}

}  // namespace

QIcon GatewayIcons::camera() {
    return paintedIcon(
        [](QPainter& painter) { paintCamera(painter, QColor(70, 78, 90), QColor(40, 110, 200)); });
}

QIcon GatewayIcons::stream() {
    return paintedIcon([](QPainter& painter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(40, 150, 80));
        painter.drawEllipse(QRectF(1, 1, 14, 14));
        QPainterPath play;
        play.moveTo(6, 4.5);
        play.lineTo(12, 8);
        play.lineTo(6, 11.5);
        play.closeSubpath();
        painter.setBrush(Qt::white);
        painter.drawPath(play);
    });
}

QIcon GatewayIcons::application() {
    return paintedIcon([](QPainter& painter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(30, 90, 170));
        painter.drawRoundedRect(QRectF(0, 0, 16, 16), 3, 3);
        // save and restore keep the shrunk transform off the stand drawn afterwards.
        painter.save();
        painter.translate(2, 1);
        painter.scale(0.75, 0.75);
        // Under translate(2, 1) and scale 0.75, the body's x span 1 to 15 lands at 2.75 to 13.25
        // and its y span 4.5 to 13.5 at about 4.4 to 11.1, which leaves room for the stand drawn
        // at y 11 to 14.
        paintCamera(painter, QColor(235, 240, 245), QColor(30, 90, 170));
        painter.restore();
        painter.setBrush(QColor(235, 240, 245));
        painter.drawRect(QRectF(3, 13, 10, 1));
        painter.drawRect(QRectF(7.5, 11, 1, 2));
    });
}
