// The program's icons, drawn here rather than shipped as images: the three level images of
// the list, the program icon and the tray icon. Shapes only, no text, so they look the same
// whatever fonts the machine has.

#include "res/resources.h"

#include "res/resource.h"

#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kMagenta(255, 0, 255);

void DrawInformation(QPainter& p, int x) {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(x + 1.5, 1.5, 13, 10), 3, 3);
    bubble.moveTo(x + 4, 11.5);
    bubble.lineTo(x + 3, 15);
    bubble.lineTo(x + 8, 11.5);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(Qt::white);
    p.drawPath(bubble.simplified());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 70, 200));
    p.drawRect(x + 7, 3, 2, 2); // the dot of the i
    p.drawRect(x + 7, 6, 2, 4); // its stem
}

void DrawWarning(QPainter& p, int x) {
    QPolygonF triangle{QPointF(x + 8, 1), QPointF(x + 15, 14.5), QPointF(x + 1, 14.5)};
    p.setPen(QPen(QColor(90, 70, 0), 1));
    p.setBrush(QColor(255, 210, 0));
    p.drawPolygon(triangle);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRect(x + 7, 5, 2, 5);
    p.drawRect(x + 7, 11, 2, 2);
}

void DrawAlert(QPainter& p, int x) {
    p.setPen(QPen(QColor(120, 0, 0), 1));
    p.setBrush(QColor(220, 20, 20));
    p.drawEllipse(QRectF(x + 1, 1, 14, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(x + 7, 4, 2, 6);
    p.drawRect(x + 7, 11, 2, 2);
}

// A watching eye on a dark blue disc: the program and its tray icon.
QPixmap DrawProgramIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 16.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 50, 110));
    p.drawEllipse(QRectF(0.5 * s, 0.5 * s, 15 * s, 15 * s));
    QPainterPath eye;
    eye.moveTo(2 * s, 8 * s);
    eye.quadTo(8 * s, 1.5 * s, 14 * s, 8 * s);
    eye.quadTo(8 * s, 14.5 * s, 2 * s, 8 * s);
    p.setBrush(Qt::white);
    p.drawPath(eye);
    p.setBrush(QColor(230, 140, 0));
    p.drawEllipse(QPointF(8 * s, 8 * s), 2.6 * s, 2.6 * s);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(8 * s, 8 * s), 1.2 * s, 1.2 * s);
    return pixmap;
}

} // namespace

QPixmap LoadResBitmap(unsigned id) {
    if (id != IDB_LEVELS)
        return {};
    QPixmap strip(48, 16);
    strip.fill(kMagenta);
    QPainter p(&strip);
    DrawInformation(p, 0);
    DrawWarning(p, 16);
    DrawAlert(p, 32);
    return strip;
}

QIcon LoadResIcon(unsigned id) {
    QIcon icon;
    if (id == IDR_MAINFRAME) {
        icon.addPixmap(DrawProgramIcon(32));
        icon.addPixmap(DrawProgramIcon(16));
    } else if (id == IDI_TRAYICON) {
        icon.addPixmap(DrawProgramIcon(16));
    }
    return icon;
}
