#include "LocalActions/Images/ImageConverter.h"
#include "LocalActions/Images/PngToJpeg.h"

#include "LocalActions/Files/FileNaming.h"
#include "LocalActions/Images/HeifCodec.h"
#include "SecurityCore/PathNames.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QIODevice>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>
#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Reason = ImageConverter::Reason;

bool stopped(const std::atomic<bool>* stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

// A source file, opened without waiting on whatever it is and judged by what was opened: only a
// regular file within the size bound is read, through this descriptor alone.
class SourceFile {
public:
    static std::expected<std::unique_ptr<SourceFile>, Reason> open(const QString& path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return std::unexpected(Reason::unreadable);
        std::unique_ptr<SourceFile> file(new SourceFile(fd));
        struct stat info {};
        if (::fstat(fd, &info) != 0)
            return std::unexpected(Reason::unreadable);
        if (!S_ISREG(info.st_mode))
            return std::unexpected(Reason::notAFile);
        if (info.st_size > ImageConverter::maximumFileSize)
            return std::unexpected(Reason::tooLarge);
        file->m_size = info.st_size;
        return file;
    }
    ~SourceFile() { ::close(m_fd); }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    int fd() const { return m_fd; }
    qint64 size() const { return m_size; }

private:
    explicit SourceFile(int fd)
        : m_fd(fd)
    {
    }
    int m_fd;
    qint64 m_size = 0;
};

// The source as a device of its own, at offsets of its own (several read the one descriptor);
// reading fails once the run is stopped, so that a decoder ends at its next read.
class SourceDevice final : public QIODevice {
public:
    SourceDevice(const SourceFile& file, const std::atomic<bool>* stop)
        : m_fd(file.fd())
        , m_size(file.size())
        , m_stop(stop)
    {
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    bool seek(qint64 position) override
    {
        if (position < 0 || !QIODevice::seek(position))
            return false;
        m_offset = position;
        return true;
    }

protected:
    qint64 readData(char* data, qint64 maximum) override
    {
        if (stopped(m_stop))
            return -1;
        for (;;) {
            const ssize_t n = ::pread(m_fd, data, size_t(maximum), off_t(m_offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_failed = true;
                return -1;
            }
            m_offset += n;
            return n;
        }
    }
    qint64 writeData(const char*, qint64) override { return -1; }

public:
    bool failed() const { return m_failed; }

private:
    int m_fd;
    qint64 m_size;
    qint64 m_offset = 0;
    const std::atomic<bool>* m_stop;
    bool m_failed = false;
};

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
// scan with the end-of-image marker. Read through in pieces, never held whole.
bool jpegComplete(SourceDevice& file)
{
    if (!file.seek(0))
        return false;
    bool scan = false;     // a scan has begun
    bool complete = false; // and an end-of-image marker follows the last one
    char previous = 0;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(piece.data(), piece.size());
        if (n < 0)
            return false;
        if (n == 0)
            return scan && complete;
        const char* at = piece.constData();
        const char* end = at + n;
        if (previous == '\xFF' && (*at == '\xDA' || *at == '\xD9')) {
            scan = scan || *at == '\xDA';
            complete = *at == '\xD9';
        }
        while ((at = static_cast<const char*>(std::memchr(at, 0xFF, size_t(end - at)))) && at + 1 < end) {
            if (at[1] == '\xDA') {
                scan = true;
                complete = false;
            } else if (at[1] == '\xD9') {
                complete = true;
            }
            ++at;
        }
        previous = end[-1];
    }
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

// Mirrored or flipped first, then turned a quarter clockwise, as Qt's readers apply them. A
// mirror or a half turn takes no second copy of the picture; only a quarter turn does.
void turn(QImage& image, QImageIOHandler::Transformations turns)
{
    if (turns & (QImageIOHandler::TransformationMirror | QImageIOHandler::TransformationFlip))
        image = std::move(image).mirrored(turns.testFlag(QImageIOHandler::TransformationMirror),
                                          turns.testFlag(QImageIOHandler::TransformationFlip));
    if (turns & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
}

// The memory this process may still take, as the system counts it: what it can give without
// swapping.
qint64 availableMemory()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : meminfo.readAll().split('\n'))
            if (line.startsWith("MemAvailable:"))
                return line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : LLONG_MAX;
}

// The size of a picture whose longer side is brought down to `maxPixels`; never enlarged.
QSize shrunkSize(QSize size, qint64 maxPixels)
{
    const int longer = std::max(size.width(), size.height());
    if (longer <= maxPixels)
        return size;
    const double scale = double(maxPixels) / double(longer);
    return QSize(std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))));
}

QImage shrunk(const QImage& image, qint64 maxPixels)
{
    const QSize size = shrunkSize(image.size(), maxPixels);
    if (size == image.size())
        return image;
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Whether a picture of `stored` pixels, decoded at `decoded` with `bytesPerPixel`, is within the
// bound and fits in this computer's memory, told before anything is allocated; the reason when not.
std::optional<Reason> refusal(QSize stored, QSize decoded, int bytesPerPixel, bool quarterTurn)
{
    if (stored.isEmpty())
        return Reason::notAnImage;
    if (qint64(stored.width()) * stored.height() > ImageConverter::maximumPixels)
        return Reason::tooLarge;
    const qint64 pixels = qint64(decoded.width()) * decoded.height();
    // The decoded picture, its turned copy, and what the encoders take beside it.
    const qint64 needed = pixels * bytesPerPixel * (quarterTurn ? 2 : 1) + pixels * 4;
    if (needed > availableMemory())
        return Reason::tooLarge;
    return std::nullopt;
}

// The first image upright: the orientation its file records is applied, since no output carries
// that record over and would otherwise show the pixels turned as stored. With `maxPixels` it is
// shrunk, read at a smaller scale where the format can.
std::expected<QImage, Reason> readFirstImage(const SourceFile& source, std::optional<qint64> maxPixels,
                                             const std::atomic<bool>* stop)
{
    SourceDevice device(source, stop);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const auto failed = [&]() -> std::unexpected<Reason> {
        if (stopped(stop))
            return std::unexpected(Reason::stopped);
        return std::unexpected(device.failed() ? Reason::unreadable : Reason::notAnImage);
    };
    if (!reader.canRead()) {
        if (stopped(stop) || device.failed())
            return failed();
        const auto size = HeifCodec::size(source.fd());
        if (!size)
            return failed();
        // libheif turns the picture itself, into a copy.
        if (const auto refused = refusal(*size, *size, 4, true))
            return std::unexpected(*refused);
        auto image = HeifCodec::read(source.fd(), true);
        if (!image)
            return failed();
        return maxPixels ? shrunk(*image, *maxPixels) : *image;
    }
    const QByteArray format = reader.format();
    if (format == "jpeg") {
        SourceDevice whole(source, stop);
        if (!jpegComplete(whole))
            return std::unexpected(stopped(stop) ? Reason::stopped : whole.failed() ? Reason::unreadable : Reason::notAnImage);
    }
    QImageIOHandler::Transformations turns = reader.transformation();
    // Qt reads no orientation from a PNG's Exif chunk, which viewers honour.
    if (format == "png") {
        SourceDevice chunks(source, stop);
        turns = turnsFor(pngOrientation(chunks));
    }
    const QSize stored = reader.size();
    QSize decoded = stored;
    if (maxPixels && format == "jpeg" && stored.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        decoded = shrunkSize(stored, *maxPixels);
        if (decoded != stored)
            reader.setScaledSize(decoded);
    }
    if (stored.isValid()) {
        const QImage::Format pixelFormat = reader.imageFormat();
        const int bytesPerPixel = pixelFormat == QImage::Format_Invalid ? 4 : std::max(1, QImage::toPixelFormat(pixelFormat).bitsPerPixel() / 8);
        if (const auto refused = refusal(stored, decoded, bytesPerPixel, turns & QImageIOHandler::TransformationRotate90))
            return std::unexpected(*refused);
    }
    // Qt's own limit, by default 128 MB, would refuse a phone's 48-megapixel photo; what the file
    // claims was judged above, and this bounds a reader that tells no size before decoding.
    reader.setAllocationLimit(int((ImageConverter::maximumPixels * 8) >> 20));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return failed();
    if (maxPixels)
        image = shrunk(image, *maxPixels);
    turn(image, turns);
    return image;
}

// A colour weighted by its alpha over white.
inline int onWhite(int value, int alpha)
{
    return (value * alpha + 255 * (255 - alpha) + 127) / 255;
}

inline quint16 onWhite16(quint32 value, quint32 alpha)
{
    return quint16((value * alpha + 65535u * (65535u - alpha) + 32767u) / 65535u);
}

// For a format without transparency: the picture composed on white, in place, where the writers
// would drop the alpha and keep colours nobody sees (black, mostly).
void composeOnWhite(QImage& image)
{
    if (!image.hasAlphaChannel())
        return;
    if (image.format() == QImage::Format_Indexed8) {
        QList<QRgb> colours = image.colorTable();
        for (QRgb& c : colours)
            c = qRgb(onWhite(qRed(c), qAlpha(c)), onWhite(qGreen(c), qAlpha(c)), onWhite(qBlue(c), qAlpha(c)));
        image.setColorTable(colours);
        return;
    }
    if (image.format() == QImage::Format_RGBA64 || image.format() == QImage::Format_RGBA64_Premultiplied) {
        image.convertTo(QImage::Format_RGBA64);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgba64*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgba64 c = line[x];
                line[x] = qRgba64(onWhite16(c.red(), c.alpha()), onWhite16(c.green(), c.alpha()),
                                  onWhite16(c.blue(), c.alpha()), 65535);
            }
        }
        image.reinterpretAsFormat(QImage::Format_RGBX64);
        return;
    }
    image.convertTo(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            line[x] = qRgb(onWhite(qRed(c), qAlpha(c)), onWhite(qGreen(c), qAlpha(c)), onWhite(qBlue(c), qAlpha(c)));
        }
    }
    image.reinterpretAsFormat(QImage::Format_RGB32);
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

int percentOf(qint64 quality)
{
    const double fraction = std::clamp(double(quality) / 100.0, 0.01, 1.0);
    return int(std::lround(fraction * 100.0));
}

// Encoders are not interrupted: Qt's writers leave a row behind when a write fails, libheif and
// libwebp have no way to be told. A quit waits for them a moment, then leaves them to the
// process's end.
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
    // Each format's usual spellings, as cameras, phones and other programs name their files.
    static const QHash<QString, ImageFormat> spellings{
        {QStringLiteral("png"), ImageFormat::png},   {QStringLiteral("jpg"), ImageFormat::jpeg},
        {QStringLiteral("jpeg"), ImageFormat::jpeg}, {QStringLiteral("jpe"), ImageFormat::jpeg},
        {QStringLiteral("jfif"), ImageFormat::jpeg}, {QStringLiteral("jfi"), ImageFormat::jpeg},
        {QStringLiteral("jif"), ImageFormat::jpeg},  {QStringLiteral("heic"), ImageFormat::heic},
        {QStringLiteral("heif"), ImageFormat::heic}, {QStringLiteral("hif"), ImageFormat::heic},
        {QStringLiteral("tif"), ImageFormat::tiff},  {QStringLiteral("tiff"), ImageFormat::tiff},
        {QStringLiteral("webp"), ImageFormat::webp},
    };
    const QString extension = PathNames::extension(path).toLower();
    if (const auto found = spellings.constFind(extension); found != spellings.cend())
        return *found;
    for (ImageFormat format : imageFormatCases)
        if (extension == fileExtension(format) || extension == toRaw(format))
            return format;
    return std::nullopt;
}

ImageConverter::Reason ImageConverter::reasonOf(const ConversionError& error)
{
    if (std::holds_alternative<FormatUnavailable>(error))
        return Reason::formatUnavailable;
    if (const auto* unreadable = std::get_if<Unreadable>(&error))
        return unreadable->reason;
    return std::get<WriteFailed>(error).reason;
}

void ImageConverter::Stop::request()
{
    const std::lock_guard lock(m_writing);
    m_requested.store(true);
}

std::expected<QUrl, ImageConverter::ConversionError>
ImageConverter::convert(const QUrl& source, ImageFormat format, qint64 quality, std::optional<qint64> maxPixels,
                        FileOperations& fileOperations) const
{
    if (m_writable && !m_writable->contains(format))
        return std::unexpected(FormatUnavailable{format});
    const std::atomic<bool>* stop = m_stop ? m_stop->flag() : nullptr;
    if (stopped(stop))
        return std::unexpected(Unreadable{Reason::stopped});
    // Only an absolute path has a folder to write beside: a relative one would put the output
    // wherever the current folder, or none ("/"), happens to lead.
    const std::optional<QString> checked = checkedLocalPath(source);
    if (!checked)
        return std::unexpected(Unreadable{Reason::unreadable});
    const QString path = *checked;
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    auto store = [&](const QByteArray& bytes) -> std::expected<QUrl, ConversionError> {
        QUrl output;
        int failure = 0;
        // A name taken between the look and the write is looked for again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            output = FileNaming::uniqueURL(QUrl::fromLocalFile(folder), PathNames::baseName(PathNames::lastComponent(path)),
                                           fileExtension(format), fileOperations);
            // Created only when the name is still free; a failed write leaves nothing behind.
            const auto write = [&] {
                const FileResult written = fileOperations.createFile(output.toLocalFile(), bytes);
                failure = written ? 0 : written.error().code;
            };
            if (m_stop && !m_stop->unlessRequested(write))
                return std::unexpected(WriteFailed{Reason::stopped});
            if (!m_stop)
                write();
            if (failure != EEXIST)
                break;
        }
        if (failure) {
            m_logger.error(QStringLiteral("Encoding failed for %1").arg(PrivacyLog::redact(source)));
            return std::unexpected(WriteFailed{failure == ENOSPC || failure == EDQUOT ? Reason::diskFull : Reason::writeFailed});
        }
        return output;
    };

    std::expected<QImage, Reason> image = std::unexpected(Reason::notAnImage);
    {
        const auto opened = SourceFile::open(path);
        if (!opened)
            return std::unexpected(Unreadable{opened.error()});
        const SourceFile& file = **opened;
        // The commonest conversion streams, without the whole image in memory; what it does not
        // take goes the general road below. The stream has a JPEG encoder of its own, so it needs
        // no answer from the platform's (asking loads every image plug-in).
        if (format == ImageFormat::jpeg && !maxPixels) {
            SourceDevice chunks(file, stop);
            const int orientation = pngOrientation(chunks);
            if (const auto bytes = PngToJpeg::convert(file.fd(), percentOf(quality), orientation, maximumPixels, stop))
                return store(*bytes);
        }
        if (stopped(stop))
            return std::unexpected(Unreadable{Reason::stopped});
        if (!canWrite(format))
            return std::unexpected(FormatUnavailable{format});
        if (maxPixels && *maxPixels < 1)
            return std::unexpected(Unreadable{Reason::notAnImage});
        // The source is closed once read, before the long part: encoding.
        image = readFirstImage(file, maxPixels, stop);
    }
    if (!image)
        return std::unexpected(Unreadable{image.error()});
    if (format == ImageFormat::jpeg)
        composeOnWhite(*image);
    const QImage bare = withoutMetadata(*image);
    if (bare.isNull())
        return std::unexpected(Unreadable{Reason::notAnImage});

    const auto bytes = encoded(bare, format, quality);
    if (stopped(stop))
        return std::unexpected(WriteFailed{Reason::stopped});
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
        if (converted) {
            result.produced.append(*converted);
        } else {
            result.failed.append(file);
            result.reasons.append(reasonOf(converted.error()));
        }
    }
    return result;
}
