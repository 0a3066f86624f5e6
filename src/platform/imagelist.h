#pragma once

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QVector>

// A numbered set of pictures of one size, drawn from SVG files "<folder>/NN.svg" or named
// files, rendered crisply for any device pixel ratio.
class ImageList {
public:
    // files: resource paths of the pictures in index order.
    ImageList(QString id, QStringList files, QSize size);

    QString id() const { return id_; }
    int count() const { return int(files_.size()); }
    QSize size() const { return size_; }
    // Index outside the list: a null icon / image. Nothing is read or rendered before a
    // picture is first asked for or painted; images are rendered once per index and pixel
    // ratio, icons once per index and size, and then reused.
    QIcon icon(int index) const;
    QImage image(int index, qreal devicePixelRatio = 2.0) const;
    // A stable name for picture index of this list, used to embed it in documents.
    QString pictureName(int index) const;

    // The numbered files "<folder>/00.svg" … for count pictures.
    static QStringList numberedFiles(const QString& folder, int count);

private:
    QString id_;
    QStringList files_;
    QSize size_;
    mutable QHash<QPair<int, qreal>, QImage> rendered_;
    mutable QHash<int, QIcon> icons_;
};
