#include "LocalActions/Images/ImageConverter.h"
#include "LocalActions/Images/PngToJpeg.h"

#include "LocalActions/Files/FileNaming.h"
#include "LocalActions/Images/HeifCodec.h"
#include "SecurityCore/PathNames.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// Qt's writer name for each format it handles.
QByteArray qtFormat(ImageFormat format)
{
    switch (format) {
    case ImageFormat::png:
        return "png";
    case ImageFormat::jpeg:
        return "jpeg";
    case ImageFormat::tiff:
        return "tiff";
    case ImageFormat::webp:
        return "webp";
    case ImageFormat::heic:
        break;
    }
    return {};
}

// libjpeg fills a cut-off file with grey and calls it a success; a complete one ends its last
// scan with the end-of-image marker.
bool jpegComplete(const QByteArray& file)
{
    const qsizetype lastScan = file.lastIndexOf(QByteArrayView("\xFF\xDA", 2));
    return lastScan >= 0 && file.indexOf(QByteArrayView("\xFF\xD9", 2), lastScan) >= 0;
}

// The orientation an Exif block (a TIFF header and its first directory) records, 1 to 8; 1 (as
// stored) when it records none.
int exifOrientation(const QByteArray& tiff)
{
    if (tiff.size() < 8 || (!tiff.startsWith("II") && !tiff.startsWith("MM")))
        return 1;
    const bool little = tiff.startsWith("II");
    const auto number = [&](qsizetype at, int bytes) -> quint32 {
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i) {
            const quint32 byte = quint8(tiff.at(at + (little ? bytes - 1 - i : i)));
            value = (value << 8) | byte;
        }
        return value;
    };
    const qsizetype directory = number(4, 4);
    if (directory < 8 || directory + 2 > tiff.size())
        return 1;
    const qsizetype entries = number(directory, 2);
    for (qsizetype i = 0; i < entries; ++i) {
        const qsizetype entry = directory + 2 + i * 12;
        if (entry + 12 > tiff.size())
            break;
        if (number(entry, 2) == 0x0112 && number(entry + 2, 2) == 3) { // Orientation, SHORT
            const quint32 orientation = number(entry + 8, 2);
            return orientation >= 1 && orientation <= 8 ? int(orientation) : 1;
        }
    }
    return 1;
}

// The orientation a PNG's Exif chunk records (1 when none does), from the chunks' headers: only
// that chunk is read, wherever it lies.
int pngOrientation(QIODevice& file)
{
    if (!file.seek(0) || file.read(8) != QByteArrayView("\x89PNG\r\n\x1a\n", 8))
        return 1;
    for (;;) {
        const QByteArray header = file.read(8);
        if (header.size() < 8)
            return 1;
        const quint32 length = qFromBigEndian<quint32>(header.constData());
        const QByteArrayView type(header.constData() + 4, 4);
        if (type == "eXIf")
            return length <= 65535 ? exifOrientation(file.read(length)) : 1;
        if (type == "IEND" || !file.seek(file.pos() + qint64(length) + 4))
            return 1;
    }
}

// The turns an Exif orientation asks for, as Qt's readers name them.
QImageIOHandler::Transformations turnsFor(int orientation)
{
    switch (orientation) {
    case 2: return QImageIOHandler::TransformationMirror;
    case 3: return QImageIOHandler::TransformationRotate180;
    case 4: return QImageIOHandler::TransformationFlip;
    case 5: return QImageIOHandler::TransformationFlipAndRotate90;
    case 6: return QImageIOHandler::TransformationRotate90;
    case 7: return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8: return QImageIOHandler::TransformationRotate270;
    default: return QImageIOHandler::TransformationNone;
    }
}

// Mirrored or flipped first, then turned a quarter clockwise, as Qt's readers apply them.
QImage turned(const QImage& image, QImageIOHandler::Transformations turns)
{
    QImage out = image;
    if (turns & (QImageIOHandler::TransformationMirror | QImageIOHandler::TransformationFlip))
        out = out.mirrored(turns.testFlag(QImageIOHandler::TransformationMirror), turns.testFlag(QImageIOHandler::TransformationFlip));
    if (turns & QImageIOHandler::TransformationRotate90)
        out = out.transformed(QTransform().rotate(90));
    return out;
}

// The first image upright: the orientation its file records is applied, since no output carries
// that record over and would otherwise show the pixels turned as stored.
std::optional<QImage> readFirstImage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray contents = file.readAll();
    file.close();

    QBuffer buffer;
    buffer.setData(contents);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    if (reader.canRead()) {
        if (reader.format() == "jpeg" && !jpegComplete(contents))
            return std::nullopt;
        const bool png = reader.format() == "png";
        QImage image;
        if (!reader.read(&image) || image.isNull())
            return std::nullopt;
        // Qt reads no orientation from a PNG's Exif chunk, which viewers honour.
        if (png)
            return turned(image, turnsFor(pngOrientation(buffer)));
        return image;
    }
    return HeifCodec::read(contents, true);
}

// Whether a file needs no turn to show upright, as far as its PNG chunks tell (the stream reads
// nothing else).
bool storedUpright(const QString& path)
{
    QFile file(path);
    return !file.open(QIODevice::ReadOnly) || pngOrientation(file) == 1;
}

constexpr int dotsPerMeter72 = 2835; // 72 dots per inch

// The pixels and their colour space alone: a decoded image carries the source's text chunks and
// comments, which the writers would copy. The result reads the same pixel memory, without a copy,
// so `image` must outlive it.
QImage withoutMetadata(const QImage& image)
{
    QImage bare(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format());
    if (bare.isNull())
        return bare;
    if (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono
        || image.format() == QImage::Format_MonoLSB)
        bare.setColorTable(image.colorTable());
    bare.setColorSpace(image.colorSpace());
    // 72 dots per inch, as the streamed road writes: a new image would take the screen's.
    bare.setDotsPerMeterX(dotsPerMeter72);
    bare.setDotsPerMeterY(dotsPerMeter72);
    return bare;
}

// The longer side brought down to `maxPixels`; never enlarged.
QImage shrunk(const QImage& image, qint64 maxPixels)
{
    const int longer = std::max(image.width(), image.height());
    if (longer <= maxPixels)
        return image;
    const double scale = double(maxPixels) / double(longer);
    const int width = std::max(1, int(std::lround(image.width() * scale)));
    const int height = std::max(1, int(std::lround(image.height() * scale)));
    return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

int percentOf(qint64 quality)
{
    const double fraction = std::clamp(double(quality) / 100.0, 0.01, 1.0);
    return int(std::lround(fraction * 100.0));
}

std::optional<QByteArray> encoded(const QImage& image, ImageFormat format, qint64 quality)
{
    const int percent = percentOf(quality);
    if (format == ImageFormat::heic)
        return HeifCodec::encode(image, percent);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, qtFormat(format));
    if (isLossy(format))
        writer.setQuality(percent);
    // Huffman tables made for this image: a smaller file at the same quality.
    if (format == ImageFormat::jpeg)
        writer.setOptimizedWrite(true);
    if (!writer.write(image) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace

ImageConverter::ImageConverter()
    : m_logger(PrivacyLog::logger(QStringLiteral("ImageConverter")))
{
}

ImageConverter::ImageConverter(QList<ImageFormat> writable)
    : m_writable(std::move(writable))
    , m_logger(PrivacyLog::logger(QStringLiteral("ImageConverter")))
{
}

QList<ImageFormat> ImageConverter::writableFormats()
{
    QList<ImageFormat> found;
    for (ImageFormat format : imageFormatCases)
        if (canWrite(format))
            found.append(format);
    return found;
}

bool ImageConverter::canWrite(ImageFormat format)
{
    // The plug-ins and encoders a process can load do not change while it runs: each format is
    // asked about once, and alone, so that a conversion to jpeg loads neither every image plug-in
    // (listing Qt's writable formats loads them all) nor the HEIC encoders.
    static std::mutex mutex;
    static std::array<std::optional<bool>, imageFormatCases.size()> known;
    const auto index = size_t(std::find(imageFormatCases.begin(), imageFormatCases.end(), format) - imageFormatCases.begin());
    if (index >= known.size())
        return false;
    std::lock_guard lock(mutex);
    if (!known[index]) {
        if (format == ImageFormat::heic) {
            known[index] = HeifCodec::canEncode();
        } else {
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            known[index] = QImageWriter(&buffer, qtFormat(format)).canWrite();
        }
    }
    return *known[index];
}

std::optional<ImageFormat> ImageConverter::formatForExtension(const QString& path)
{
    const QString extension = PathNames::extension(path).toLower();
    for (ImageFormat format : imageFormatCases)
        if (extension == fileExtension(format) || extension == toRaw(format))
            return format;
    return std::nullopt;
}

std::expected<QUrl, ImageConverter::ConversionError>
ImageConverter::convert(const QUrl& source, ImageFormat format, qint64 quality, std::optional<qint64> maxPixels,
                        FileOperations& fileOperations) const
{
    if (m_writable && !m_writable->contains(format))
        return std::unexpected(FormatUnavailable{format});
    // Only an absolute path has a folder to write beside: a relative one would put the output
    // wherever the current folder, or none ("/"), happens to lead.
    const std::optional<QString> checked = checkedLocalPath(source);
    const QString path = checked.value_or(QString());
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    auto store = [&](const QByteArray& bytes) -> std::expected<QUrl, ConversionError> {
        const QUrl output = FileNaming::uniqueURL(QUrl::fromLocalFile(folder),
                                                  PathNames::baseName(PathNames::lastComponent(path)),
                                                  fileExtension(format), fileOperations);
        // Created only when the name is still free; a failed write leaves nothing behind.
        if (!fileOperations.createFile(output.toLocalFile(), bytes)) {
            m_logger.error(QStringLiteral("Encoding failed for %1").arg(PrivacyLog::redact(source)));
            return std::unexpected(WriteFailed{});
        }
        return output;
    };
    // The commonest conversion streams, without the whole image in memory; what it does not take
    // goes the general road below. The stream has a JPEG encoder of its own, so it needs no answer
    // from the platform's (asking loads every image plug-in).
    // A PNG to be turned upright goes the general road, which turns it.
    if (checked && format == ImageFormat::jpeg && !maxPixels && storedUpright(path))
        if (const auto bytes = PngToJpeg::convert(path, percentOf(quality)))
            return store(*bytes);
    if (!canWrite(format))
        return std::unexpected(FormatUnavailable{format});
    if (!checked)
        return std::unexpected(Unreadable{});

    auto image = readFirstImage(path);
    if (!image)
        return std::unexpected(Unreadable{});
    if (maxPixels) {
        if (*maxPixels < 1)
            return std::unexpected(Unreadable{});
        image = shrunk(*image, *maxPixels);
    }
    const QImage bare = withoutMetadata(*image);
    if (bare.isNull())
        return std::unexpected(Unreadable{});

    const auto bytes = encoded(bare, format, quality);
    if (!bytes) {
        m_logger.error(QStringLiteral("Encoding failed for %1").arg(PrivacyLog::redact(source)));
        return std::unexpected(WriteFailed{});
    }
    return store(*bytes);
}

ImageConverter::RunResult ImageConverter::run(const FileOperation& operation, const QList<QUrl>& files,
                                              FileOperations& fileOperations) const
{
    RunResult result;
    for (const QUrl& file : files) {
        std::expected<QUrl, ConversionError> converted;
        if (const auto* conversion = operation.conversion()) {
            converted = convert(file, conversion->format, conversion->quality, std::nullopt, fileOperations);
        } else {
            const auto* resize = operation.resize();
            const ImageFormat own = formatForExtension(file.toLocalFile()).value_or(ImageFormat::png);
            converted = convert(file, own, resizeQuality, resize->maxPixels, fileOperations);
        }
        if (converted)
            result.produced.append(*converted);
        else
            result.failed.append(file);
    }
    return result;
}
