/*
 * Turns an index into a picture by looking up its SVG path, then keeps the result in a mutable
 * hash, so the const getters fill their caches on first use. Icons and rendered images are cached
 * separately.
 */
#include "platform/imagelist.h"

#include "platform/svgicon.h"

#include <QPainter>
#include <QSvgRenderer>

ImageList::ImageList(QString id, QStringList files, QSize size)
    : id_(std::move(id)), files_(std::move(files)), size_(size) {}

QStringList ImageList::numberedFiles(const QString& folder, int count) {
    QStringList files;
    // Two digits, zero-padded: index 7 gives "07.svg", while 100 gives "100.svg".
    for (int i = 0; i < count; ++i)
        files << QStringLiteral("%1/%2.svg").arg(folder).arg(i, 2, 10, QLatin1Char('0'));
    return files;
}

QIcon ImageList::icon(int index) const {
    if (index < 0 || index >= files_.size())
        return QIcon();
    auto cached = icons_.find(index);
    if (cached == icons_.end())
        cached = icons_.insert(index, svgIcon(files_.at(index)));
    return *cached;
}

QImage ImageList::image(int index, qreal devicePixelRatio) const {
    if (index < 0 || index >= files_.size())
        return QImage();
    const auto key = qMakePair(index, devicePixelRatio);
    const auto cached = rendered_.constFind(key);
    if (cached != rendered_.constEnd())
        return *cached;
    QImage image(size_ * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would show through wherever the SVG paints
    // nothing.
    image.fill(Qt::transparent);
    QSvgRenderer renderer(files_.at(index));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    // Set after painting, which therefore works in raw pixels: 16x16 at ratio 2.0 is drawn as
    // 32x32, then shown at 16x16.
    image.setDevicePixelRatio(devicePixelRatio);
    rendered_.insert(key, image);
    return image;
}

QString ImageList::pictureName(int index) const {
    return QStringLiteral("picture:%1/%2").arg(id_).arg(index);
}
