// The program's icons, drawn from the SVG files in res/icons (built into the program): the
// three level images of the list, the program icon and the tray icon. Drawn at the size and
// pixel density they are shown at, so that they stay sharp on a high density screen.

#include "res/resources.h"

#include "res/resource.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>
#include <memory>

namespace {

const QString kProgramIcon = QStringLiteral(":/icons/Kestro.svg");
const QString kLevelIcons[] = {QStringLiteral(":/icons/information.svg"),
                               QStringLiteral(":/icons/warning.svg"),
                               QStringLiteral(":/icons/alert.svg")};

// An icon that draws its picture anew at whatever size and density it is asked for, keeping
// its proportions: a place of another shape (a tray's slot at some densities) gets the picture
// centred in it, not stretched to fill it.
class SvgIconEngine final : public QIconEngine {
public:
    explicit SvgIconEngine(std::shared_ptr<QSvgRenderer> renderer)
        : m_renderer(std::move(renderer)) {}

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        return Fitted(QRectF(QPointF(), QSizeF(size))).size().toSize();
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        m_renderer->render(painter, Fitted(rect));
    }
    // size is in device pixels; QIcon sets the density of what it hands out.
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        m_renderer->render(&painter, Fitted(QRectF(QPointF(), QSizeF(size))));
        painter.end();
        return QPixmap::fromImage(image);
    }
    QIconEngine* clone() const override { return new SvgIconEngine(m_renderer); }
    bool isNull() override { return !m_renderer->isValid(); }

private:
    // The largest rectangle of the picture's proportions in place, centred.
    QRectF Fitted(const QRectF& place) const {
        const QSizeF picture = m_renderer->viewBoxF().size();
        if (picture.isEmpty())
            return place;
        QRectF fitted(QPointF(), picture.scaled(place.size(), Qt::KeepAspectRatio));
        fitted.moveCenter(place.center());
        return fitted;
    }

    std::shared_ptr<QSvgRenderer> m_renderer;
};

QIcon SvgIcon(const QString& path) {
    return QIcon(new SvgIconEngine(std::make_shared<QSvgRenderer>(path)));
}

// The densest screen's pixels per logical pixel: a list row may move to any screen.
qreal DevicePixelRatio() {
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

} // namespace

QPixmap LoadResBitmap(unsigned id) {
    if (id != IDB_LEVELS)
        return {};
    // Drawn on transparency, not on the handheld bitmap's magenta: the edges of a drawing at
    // any density blend with what is under them, not with a mask colour.
    const qreal ratio = DevicePixelRatio();
    const int side = qRound(16 * ratio);
    QImage strip(side * 3, side, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    for (int i = 0; i < 3; ++i)
        QSvgRenderer(kLevelIcons[i]).render(&painter, QRectF(i * side, 0, side, side));
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(strip);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon LoadResIcon(unsigned id) {
    if (id == IDR_MAINFRAME || id == IDI_TRAYICON)
        return SvgIcon(kProgramIcon);
    return {};
}
