#pragma once

// Page images as files: the encoders behind TLumHtmlViewer::SaveAsImage. Qt writes PNG, JPEG and
// BMP itself and TIFF through its image-format plugins; GIF and EMF have no writer on Linux, so the
// two small ones here fill the gap.

#include "uLumTypes.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace Lum {

// TIFF, PNG, JPEG, BMP, GIF and EMF.
bool IsPageImageFormat(TFileFormat format);

// Writes the page `image` to `fileName` in `format`, recording `dotsPerInch` as its resolution,
// whole or not at all. JPEG is written at quality 80, TIFF with LZW compression. Throws EFileError
// when the file cannot be written or no writer of the format is installed.
void SavePageImage(const QImage &image, int dotsPerInch, const QString &fileName, TFileFormat format);

// A GIF89a file of `image`: one frame, every pixel mapped to the nearest colour of a fixed palette
// (the 216 colours of the 6 × 6 × 6 cube and 40 more greys), LZW-coded.
QByteArray EncodeGif(const QImage &image);

// An enhanced metafile of `image` as one 24-bit bitmap stretched over the frame: a header, one
// EMR_STRETCHDIBITS record and EMR_EOF. The frame is the image's size at `dotsPerInch`.
QByteArray EncodeEmf(const QImage &image, int dotsPerInch);

} // namespace Lum
