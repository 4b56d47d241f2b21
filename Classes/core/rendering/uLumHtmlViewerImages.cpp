/*
 * Turns one page image into the bytes of an image file and puts them on disk. SavePageImage drives
 * it: it makes an RGB32 copy stamped with the resolution, has EncodeGif, EncodeEmf or Qt's
 * QImageWriter build the complete file in memory, and touches the target only after that has
 * succeeded. The GIF and EMF encoders append their fields strictly in file order through the
 * little-endian helpers, so moving a line moves a field. The GIF pixel data goes through
 * WriteGifPixels, which chooses the LZW codes, and TGifCodeWriter, which packs them into bytes.
 */
#include "uLumErrors.h"
#include "uLumHtmlViewerImages_p.h"

#include <QBuffer>
#include <QImageWriter>
#include <QSaveFile>

#include <cmath>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Shifting makes the byte order independent of the machine: 0x1234 gives 34 12. Bits above the low
// 16 are dropped.
void AppendLE16(QByteArray &out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void AppendLE32(QByteArray &out, quint32 value)
{
    AppendLE16(out, value & 0xFFFF);
    AppendLE16(out, value >> 16);
}

// Overwrites bytes already present, so `out` must reach at least to `at` + 4.
void PutLE32(QByteArray &out, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = char((value >> (8 * i)) & 0xFF);
}

// A cube colour sits at index 36r + 6g + b, in steps of 51 from 0 to 255. With the 40 greys this
// makes exactly 256 entries, as many as an 8-bit index can address.
QList<QRgb> GifPalette()
{
    QList<QRgb> palette;
    palette.reserve(256);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                palette.append(qRgb(r * 51, g * 51, b * 51));
    // Rendered pages are mostly anti-aliased text: finer greys keep its edges smooth.
    for (int i = 1; i <= 40; ++i) {
        // Dividing by 41 leaves out both ends, since the cube already has black and white: i = 1
        // gives 6 and i = 40 gives 249.
        const int v = int(std::lround(i * 255.0 / 41.0));
        palette.append(qRgb(v, v, v));
    }
    return palette;
}

// Variable-length codes, least significant bit first, in data sub-blocks of up to 255 bytes.
class TGifCodeWriter
{
public:
    explicit TGifCodeWriter(QByteArray &out)
        : m_out(out)
    {}

    // At most 7 bits wait between calls, so a 12-bit code always fits in the 32-bit buffer.
    // Writing 256 in 9 bits emits 00 and keeps one set bit; 5 in 9 bits then emits 0B and keeps
    // two.
    void Write(int code, int size)
    {
        m_bits |= quint32(code) << m_count;
        m_count += size;
        while (m_count >= 8) {
            Byte(char(m_bits & 0xFF));
            m_bits >>= 8;
            m_count -= 8;
        }
    }

    // Must follow the last Write: it pads the remaining bits with zeros to a byte, sends the
    // partly filled block and adds the zero length that ends the image data.
    void Finish()
    {
        if (m_count > 0)
            Byte(char(m_bits & 0xFF));
        Flush();
        m_out.append('\0');
    }

private:
    void Byte(char b)
    {
        m_block.append(b);
        if (m_block.size() == 255)
            Flush();
    }

    void Flush()
    {
        // An empty block would be written as length 0, which a reader takes for the end of the
        // data.
        if (m_block.isEmpty())
            return;
        m_out.append(char(m_block.size()));
        m_out.append(m_block);
        m_block.clear();
    }

    QByteArray &m_out;
    QByteArray m_block;
    quint32 m_bits = 0;
    int m_count = 0;
};

// Needs one byte per pixel. `current` is the code of the longest run matched so far; a pixel that
// extends it to no known run causes the code to be written and the longer run to be stored. Four
// pixels of value 7 give 256 (clear), 7, 258, 7, 257 (end), where 258 stands for "7 7".
void WriteGifPixels(QByteArray &out, const QImage &indexed)
{
    constexpr int minCodeSize = 8;
    constexpr int clearCode = 1 << minCodeSize;
    constexpr int endCode = clearCode + 1;
    constexpr int maxCode = 4095;

    out.append(char(minCodeSize));
    TGifCodeWriter codes(out);
    std::unordered_map<quint32, int> table;
    int codeSize = minCodeSize + 1;
    int lastCode = endCode;
    codes.Write(clearCode, codeSize);

    int current = -1;
    for (int y = 0; y < indexed.height(); ++y) {
        const uchar *row = indexed.constScanLine(y);
        for (int x = 0; x < indexed.width(); ++x) {
            const int pixel = row[x];
            if (current < 0) {
                current = pixel;
                continue;
            }
            // A code needs at most 12 bits and a pixel 8, so prefix and pixel share one key
            // without collisions.
            const quint32 key = (quint32(current) << 8) | quint32(pixel);
            const auto found = table.find(key);
            if (found != table.end()) {
                current = found->second;
                continue;
            }
            codes.Write(current, codeSize);
            // Numbering starts at 258, after the 256 pixel values, the clear code and the end
            // code.
            table.emplace(key, ++lastCode);
            // The reader widens its codes as soon as the table holds a code that needs the next bit.
            if (lastCode >= (1 << codeSize) && codeSize < 12)
                ++codeSize;
            // Codes cannot exceed 12 bits, so a full table is started afresh. The clear code goes
            // out before `codeSize` is reset because the reader still expects the old width.
            if (lastCode == maxCode) {
                codes.Write(clearCode, codeSize);
                table.clear();
                codeSize = minCodeSize + 1;
                lastCode = endCode;
            }
            // The pixel that broke the match is not yet written; it starts the next run, also
            // after a clear.
            current = pixel;
        }
    }
    // Writes the run still pending at the end; `current` is negative here only when the image has
    // no pixels.
    if (current >= 0)
        codes.Write(current, codeSize);
    codes.Write(endCode, codeSize);
    codes.Finish();
}

} // namespace

// Keep this list in step with SavePageImage, which throws for a format it has no branch for.
bool IsPageImageFormat(TFileFormat format)
{
    switch (format) {
    case TFileFormat::ffSfTiff:
    case TFileFormat::ffSfPng:
    case TFileFormat::ffSfJpeg:
    case TFileFormat::ffSfBmp:
    case TFileFormat::ffSfGif:
    case TFileFormat::ffSfEmf:
        return true;
    default:
        return false;
    }
}

QByteArray EncodeGif(const QImage &image)
{
    // Built on the first call and shared by later ones.
    static const QList<QRgb> palette = GifPalette();
    const QImage indexed
        = image.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_Indexed8, palette);

    QByteArray out("GIF89a");
    AppendLE16(out, quint32(indexed.width()));
    AppendLE16(out, quint32(indexed.height()));
    // A global table of 256 colours of 8 bits each; no background, square pixels.
    out.append(char(0xF7));
    out.append('\0');
    out.append('\0');
    // The flags byte F7 announces 256 entries, so 768 bytes must follow; a shorter palette would
    // be filled up with black.
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < palette.size() ? palette[i] : qRgb(0, 0, 0);
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    // The image descriptor: one frame at the origin, as large as the screen, with no colour table
    // of its own and no interlacing.
    out.append(',');
    AppendLE16(out, 0);
    AppendLE16(out, 0);
    AppendLE16(out, quint32(indexed.width()));
    AppendLE16(out, quint32(indexed.height()));
    out.append('\0');
    WriteGifPixels(out, indexed);
    out.append(';');
    return out;
}

// Record sizes are worked out before anything is written, because the header and each record state
// their own. For a 2 × 2 image the rows take 8 bytes each, the bitmap record 80 + 40 + 16 = 136
// and the file 108 + 136 + 20 = 264. The image must have at least one pixel each way, as `width -
// 1` and `height - 1` are unsigned.
QByteArray EncodeEmf(const QImage &image, int dotsPerInch)
{
    constexpr quint32 emrHeader = 1;
    constexpr quint32 emrEof = 14;
    constexpr quint32 emrStretchDIBits = 81;
    constexpr quint32 headerSize = 108;
    constexpr quint32 stretchFixedSize = 80;
    constexpr quint32 bitmapInfoSize = 40;
    constexpr quint32 eofSize = 20;

    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const quint32 width = quint32(rgb.width());
    const quint32 height = quint32(rgb.height());
    // Bitmap rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and are stored in
    // 16.
    const quint32 stride = (width * 3 + 3) & ~3u;
    const quint32 bitsSize = stride * height;
    const quint32 stretchSize = stretchFixedSize + bitmapInfoSize + bitsSize;
    const quint32 total = headerSize + stretchSize + eofSize;
    // A resolution of zero or less falls back to 96, which also keeps the divisions below valid.
    const double dpi = dotsPerInch > 0 ? dotsPerInch : 96;
    const quint32 widthMm = quint32(std::lround(width * 25.4 / dpi));
    const quint32 heightMm = quint32(std::lround(height * 25.4 / dpi));

    QByteArray out;
    out.reserve(qsizetype(total));

    // The reference device is the page itself: its pixels and its size in millimetres, so that the
    // frame comes out at the page's size.
    AppendLE32(out, emrHeader);
    AppendLE32(out, headerSize);
    // Bounds are inclusive pixel positions, hence the - 1.
    for (quint32 v : {0u, 0u, width - 1, height - 1})
        AppendLE32(out, v);
    // The frame is in hundredths of a millimetre, also inclusive: 816 pixels at 96 dpi are 21590
    // units, written as 21589.
    for (quint32 v : {0u, 0u, quint32(std::lround(width * 2540.0 / dpi)) - 1,
                      quint32(std::lround(height * 2540.0 / dpi)) - 1})
        AppendLE32(out, v);
    AppendLE32(out, 0x464D4520); // " EMF"
    AppendLE32(out, 0x00010000);
    AppendLE32(out, total);
    AppendLE32(out, 3); // records
    AppendLE16(out, 1); // handles: only the reserved index 0
    AppendLE16(out, 0);
    AppendLE32(out, 0); // no description
    AppendLE32(out, 0);
    AppendLE32(out, 0); // no palette
    AppendLE32(out, width);
    AppendLE32(out, height);
    AppendLE32(out, widthMm);
    AppendLE32(out, heightMm);
    AppendLE32(out, 0); // no pixel format, not OpenGL
    AppendLE32(out, 0);
    AppendLE32(out, 0);
    // The device size again, in micrometres, derived from the rounded millimetres so that both
    // fields agree.
    AppendLE32(out, widthMm * 1000);
    AppendLE32(out, heightMm * 1000);

    AppendLE32(out, emrStretchDIBits);
    AppendLE32(out, stretchSize);
    for (quint32 v : {0u, 0u, width - 1, height - 1})
        AppendLE32(out, v);
    for (quint32 v : {0u, 0u, 0u, 0u, width, height})
        AppendLE32(out, v); // destination x, y; source x, y, width, height
    // Offsets count from the start of this record: the bitmap header at 80, the pixels at 120.
    AppendLE32(out, stretchFixedSize);
    AppendLE32(out, bitmapInfoSize);
    AppendLE32(out, stretchFixedSize + bitmapInfoSize);
    AppendLE32(out, bitsSize);
    AppendLE32(out, 0); // DIB_RGB_COLORS
    AppendLE32(out, 0x00CC0020); // SRCCOPY
    AppendLE32(out, width);
    AppendLE32(out, height);

    const quint32 pixelsPerMetre = quint32(std::lround(dpi / 0.0254));
    AppendLE32(out, bitmapInfoSize);
    AppendLE32(out, width);
    AppendLE32(out, height); // positive: rows from the bottom up
    AppendLE16(out, 1);
    AppendLE16(out, 24);
    AppendLE32(out, 0); // BI_RGB
    AppendLE32(out, bitsSize);
    AppendLE32(out, pixelsPerMetre);
    AppendLE32(out, pixelsPerMetre);
    AppendLE32(out, 0);
    AppendLE32(out, 0);

    const qsizetype bitsAt = out.size();
    // The zero fill supplies the row padding, which the loop below never writes.
    out.resize(bitsAt + qsizetype(bitsSize), '\0');
    for (quint32 y = 0; y < height; ++y) {
        // The first row stored is the bottom row of the image, to match the positive height in the
        // bitmap header.
        const uchar *src = rgb.constScanLine(int(height - 1 - y));
        char *dst = out.data() + bitsAt + qsizetype(y * stride);
        for (quint32 x = 0; x < width; ++x) {
            // Qt holds red, green, blue and the bitmap wants blue first: (10, 20, 30) is stored as
            // 30, 20, 10.
            dst[3 * x] = char(src[3 * x + 2]);
            dst[3 * x + 1] = char(src[3 * x + 1]);
            dst[3 * x + 2] = char(src[3 * x]);
        }
    }

    AppendLE32(out, emrEof);
    AppendLE32(out, eofSize);
    AppendLE32(out, 0); // no palette entries
    AppendLE32(out, 16); // where they would start
    AppendLE32(out, eofSize);
    // Sets the file-size field at offset 48, after two words, two rectangles, the signature and
    // the version, from the actual length.
    PutLE32(out, 48, quint32(out.size()));
    return out;
}

void SavePageImage(const QImage &image, int dotsPerInch, const QString &fileName, TFileFormat format)
{
    QImage page = image.convertToFormat(QImage::Format_RGB32);
    // Qt keeps resolution in dots per metre: 96 dpi becomes 3780.
    const int dotsPerMetre = int(std::lround(dotsPerInch / 0.0254));
    page.setDotsPerMeterX(dotsPerMetre);
    page.setDotsPerMeterY(dotsPerMetre);

    QByteArray encoded;
    if (format == TFileFormat::ffSfGif) {
        encoded = EncodeGif(page);
    } else if (format == TFileFormat::ffSfEmf) {
        encoded = EncodeEmf(page, dotsPerInch);
    } else {
        QByteArray qtFormat;
        switch (format) {
        case TFileFormat::ffSfTiff:
            qtFormat = "tiff";
            break;
        case TFileFormat::ffSfPng:
            qtFormat = "png";
            break;
        case TFileFormat::ffSfJpeg:
            qtFormat = "jpeg";
            break;
        case TFileFormat::ffSfBmp:
            qtFormat = "bmp";
            break;
        default:
            throw EFileError(u"\"%1\" is not an image format"_s.arg(GetFileFormatName(format)));
        }
        // Checked before encoding so that an absent plugin, as may happen with TIFF, is reported
        // by format name.
        if (!QImageWriter::supportedImageFormats().contains(qtFormat))
            throw EFileError(
                u"No %1 image writer is installed"_s.arg(QString::fromLatin1(qtFormat).toUpper()));
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, qtFormat);
        if (format == TFileFormat::ffSfJpeg)
            writer.setQuality(80);
        // For Qt's TIFF writer, 1 selects LZW and 0 no compression.
        if (format == TFileFormat::ffSfTiff)
            writer.setCompression(1);
        if (!writer.write(page))
            throw EFileError(u"Cannot encode \"%1\": %2"_s.arg(fileName, writer.errorString()));
    }

    // The checks run in this order so that a failed open or a short write never reaches commit,
    // and a file already under that name stays as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(encoded) != encoded.size() || !file.commit())
        throw EFileError(u"Cannot write \"%1\": %2"_s.arg(fileName, file.errorString()));
}

} // namespace Lum
