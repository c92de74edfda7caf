// Makes the program icon's PNGs for the desktop's icon theme from its SVG, at build time:
//
//   kestro_svgtopng ICON.svg THEMEDIR SIZE...   writes THEMEDIR/<SIZE>x<SIZE>/apps/<name>.png

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

// Returns 2 for missing arguments or a bad size, 1 when the SVG cannot be read or a PNG cannot be
// written, and 0 otherwise. PNGs written before a failing size stay on disk.
int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: kestro_svgtopng ICON.svg THEMEDIR SIZE...\n");
        return 2;
    }
    QSvgRenderer renderer(args[1]);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "kestro_svgtopng: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    const QString name = QFileInfo(args[1]).completeBaseName();
    for (const QString& arg : args.mid(3)) {
        const int size = arg.toInt();
        // toInt gives 0 for text that is no number, so "48x48" ends the run here just as "0" or
        // "-1" does.
        if (size <= 0)
            return 2;
        QImage image(size, size, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels; what the SVG leaves unpainted comes out transparent
        // because of this fill.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        // The size fills both %2 places: 48 gives THEMEDIR/48x48/apps.
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args[2]).arg(size);
        const QString path = folder + u'/' + name + QStringLiteral(".png");
        if (!QDir().mkpath(folder) || !image.save(path, "PNG")) {
            std::fprintf(stderr, "kestro_svgtopng: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
