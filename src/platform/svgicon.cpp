#include "platform/svgicon.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <memory>

namespace {

// What the copies of one icon share: the file, its default size once read, and the pixmaps
// rendered so far.
struct SvgSource {
    QString file;
    QSize defaultSize; // invalid until the file has been read
    bool valid = true;
    QHash<quint64, QPixmap> pixmaps; // by width, height, mode and state
    // The parsed file between reading its size and the first rendering, which usually follow
    // each other; dropped after a rendering, so idle icons keep only their pixmaps.
    std::unique_ptr<QSvgRenderer> renderer;
};

class SvgIconEngine : public QIconEngine {
public:
    explicit SvgIconEngine(std::shared_ptr<SvgSource> source) : source_(std::move(source)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        const QPixmap pm = pixmap(rect.size() * ratio, mode, state);
        painter->drawPixmap(rect, pm);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        QSize actual = defaultSize();
        if (!actual.isEmpty())
            actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const quint64 key = (quint64(quint32(size.width()) & 0xffffff) << 40) |
                            (quint64(quint32(size.height()) & 0xffffff) << 16) |
                            (quint64(mode) << 8) | quint64(state);
        const auto cached = source_->pixmaps.constFind(key);
        if (cached != source_->pixmaps.constEnd())
            return *cached;
        QPixmap result;
        if (mode == QIcon::Normal) {
            result = render(size);
        } else if (mode == QIcon::Active) {
            result = pixmap(size, QIcon::Normal, state);
        } else {
            const QPixmap normal = pixmap(size, QIcon::Normal, state);
            result = normal;
            if (!normal.isNull() && qobject_cast<QApplication*>(QCoreApplication::instance())) {
                QStyleOption option;
                option.palette = QGuiApplication::palette();
                const QPixmap generated =
                    QApplication::style()->generatedIconPixmap(mode, normal, &option);
                if (!generated.isNull())
                    result = generated;
            }
        }
        source_->pixmaps.insert(key, result);
        return result;
    }

    QString key() const override { return QStringLiteral("TolvaneSvgIconEngine"); }
    QIconEngine* clone() const override { return new SvgIconEngine(source_); }
    bool isNull() override { return defaultSize().isEmpty(); }

    // A drawing scales to any size: no fixed sizes are offered, so a window icon is made in
    // every size the window system asks for.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {}; }

private:
    // Parses the file unless it is parsed already, and notes its validity and default size.
    QSvgRenderer* load() {
        if (!source_->renderer) {
            source_->renderer = std::make_unique<QSvgRenderer>(source_->file);
            source_->valid = source_->renderer->isValid();
            source_->defaultSize = source_->valid ? source_->renderer->defaultSize() : QSize();
        }
        return source_->renderer.get();
    }

    QSize defaultSize() {
        if (source_->valid && !source_->defaultSize.isValid())
            load();
        return source_->defaultSize;
    }

    QPixmap render(const QSize& size) {
        QSvgRenderer* renderer = load();
        const auto drop = qScopeGuard([this] { source_->renderer.reset(); });
        if (!source_->valid)
            return QPixmap();
        QSize actual = source_->defaultSize;
        if (!actual.isEmpty())
            actual.scale(size, Qt::KeepAspectRatio);
        if (actual.isEmpty())
            return QPixmap();
        QImage image(actual, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer->render(&painter);
        painter.end();
        return QPixmap::fromImage(image);
    }

    std::shared_ptr<SvgSource> source_;
};

} // namespace

QIcon svgIcon(const QString& file) {
    auto source = std::make_shared<SvgSource>();
    source->file = file;
    return QIcon(new SvgIconEngine(std::move(source)));
}
