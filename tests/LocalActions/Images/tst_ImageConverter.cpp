/*
 * Tests the image converter end to end on real files in temporary folders: conversion from every
 * source format to every writable one, quality clamping, output names beside the source, resizing
 * by a bound on the longer side, orientation records, first frames of animations, failures within
 * a batch, unsupported formats, relative paths, oversized header claims, non-regular files,
 * transparency and stopping. Helpers build fixtures byte by byte (Exif blocks, PNG chunks, a GIF,
 * headers claiming huge sizes) or encode them with Qt and HeifCodec, and read outputs back by
 * content. Two FileOperations doubles stand in for the disk where a write must fail or must not
 * happen. Memory helpers read the process's peak from /proc to bound what a conversion allocates.
 */
#include "../../Platform/PipeReleaser.h"
#include "LocalActions/Images/HeifCodec.h"
#include "LocalActions/Images/ImageConverter.h"
#include "LocalActions/Transfers/FileOperations.h"
#include "SecurityCore/PathNames.h"
#include "SecurityCore/PrivacyLog.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Left half red, right half blue, a green square in the top left corner: orientation and
// proportions show in a few pixels.
QImage sample(int width = 64, int height = 32)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Green where x < width/4 and y < height/4, red for the rest of the left half, blue on the
    // right: in the default 64 × 32, green covers 16 × 8 and blue starts at x 32.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, x < width / 4 && y < height / 4 ? qRgb(0, 200, 0)
                                 : x < width / 2                  ? qRgb(220, 20, 20)
                                                                  : qRgb(20, 20, 220));
    return image;
}

// Busy pixels, so that most of an encoded file is image data rather than headers.
QImage noisy(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed seed and a linear congruential step give the same pixels on every run, so encoded
    // bytes repeat between runs.
    quint32 state = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            image.setPixel(x, y, qRgb(int(state >> 24), int(state >> 16) & 0xff, (x + y) & 0xff));
        }
    return image;
}

// HEIC goes through HeifCodec at quality 90, and a failed encode gives empty bytes, which callers
// check for; every other format goes through QImageWriter, named by toRaw of the format, at
// quality 95.
QByteArray encodedSample(ImageFormat format, const QImage& image = sample())
{
    if (format == ImageFormat::heic)
        return HeifCodec::encode(image, 90).value_or(QByteArray());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, toRaw(format).toLatin1());
    writer.setQuality(95);
    writer.write(image);
    return bytes;
}

// Returns the path whether or not the write worked, so it can be nested inside
// QUrl::fromLocalFile; a file that cannot be opened is simply left unwritten.
QString write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// The whole file, or empty bytes when it cannot be opened.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads back what the converter wrote, by content; orientation tags are honoured, so a tag left in
// the output would show.
QImage readBack(const QString& path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    QImage image;
    if (reader.read(&image))
        return image;
    // When no Qt reader decodes the file, HeifCodec gets its raw bytes; an empty image comes back
    // if that fails too.
    return HeifCodec::read(contents(path), true).value_or(QImage());
}

// Names the format from the bytes rather than the extension, so a .png holding JPEG data would
// show; "heic" is reported when only HeifCodec can read the file, and an empty string when nothing
// can.
QString formatByContent(const QString& path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (reader.canRead())
        return QString::fromLatin1(reader.format());
    return HeifCodec::read(contents(path), true) ? QStringLiteral("heic") : QString();
}

// Compares each colour channel within the tolerance and ignores alpha, so lossy encoders and
// scaling can shift colours a little without failing a check.
bool near(QRgb a, QRgb b, int tolerance = 40)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The Exif block (a TIFF header and one directory) of an orientation.
QByteArray exifBlock(int orientation)
{
    // The orientation sits in the entry's four-byte value field: one byte of value, then three of
    // padding.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    tiff += QByteArray("\x01\0", 2);                     // one entry
    tiff += QByteArray("\x12\x01\x03\0\x01\0\0\0", 8); // Orientation, SHORT, 1
    tiff += char(orientation);
    tiff += QByteArray("\0\0\0", 3);
    tiff += QByteArray("\0\0\0\0", 4); // no next directory
    return tiff;
}

// An EXIF block with the orientation `orientation` (6: "turn 90° clockwise to display"), put
// right after the start marker.
QByteArray withOrientation(const QByteArray& jpeg, int orientation)
{
    const QByteArray payload = QByteArray("Exif\0\0", 6) + exifBlock(orientation);
    // The segment length counts its own two bytes and the payload, but not the FF E1 marker; it is
    // written big-endian, high byte first.
    const int length = int(payload.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    // Inserted right after the first two bytes, the JPEG start marker, so the record comes before
    // every segment the encoder wrote.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// A PNG chunk: length, type, data and CRC.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    // CRC-32 as PNG uses it, taken over type and data but not the length, computed bit by bit: (0u
    // - (crc & 1u)) is all ones only when the low bit is set, so the polynomial is XORed in just
    // then.
    const QByteArray typed = type + data;
    quint32 crc = 0xffffffffu;
    for (const char byte : typed) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xffffffffu;
    QByteArray chunk;
    // PNG stores numbers big-endian, the most significant byte first.
    const auto bigEndian = [&chunk](quint32 value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk += char((value >> shift) & 0xff);
    };
    bigEndian(quint32(data.size()));
    chunk += typed;
    bigEndian(crc);
    return chunk;
}

// A PNG with an Exif chunk of the orientation right after its header chunk.
QByteArray pngWithOrientation(const QByteArray& png, int orientation)
{
    // The 8 signature bytes, then the IHDR chunk's 4 length, 4 type, 13 data and 4 CRC bytes, 25
    // in all, so the eXIf chunk lands second.
    constexpr qsizetype afterHeader = 8 + 25; // the signature, then IHDR
    return png.left(afterHeader) + pngChunk("eXIf", exifBlock(orientation)) + png.mid(afterHeader);
}

// The turn a viewer gives pixels stored with the orientation, to show them upright.
QTransform displayTurn(int orientation)
{
    // Orientations 3, 6 and 8 map to turns of 180°, 90° and 270°, and any other value to none; the
    // tests store pixels with the inverse turn, so a viewer's turn restores the upright picture.
    return QTransform().rotate(orientation == 3 ? 180 : orientation == 6 ? 90 : orientation == 8 ? 270 : 0);
}

// Two 2×2 frames, red then blue, each pixel coded after a clear code so the codes stay 3 bits.
QByteArray twoFrameGif()
{
    QByteArray gif("GIF89a\x02\0\x02\0\x81\0\0", 13); // 2×2, global table of 4 colours
    gif += QByteArray("\xff\0\0\0\0\xff\0\0\0\0\0\0", 12);  // red, blue, black, black
    // Each call appends one whole frame of four pixels, all of the given colour index.
    auto frame = [&](int colour) {
        gif += QByteArray("\x21\xf9\x04\0\x0a\0\0\0", 8); // graphic control: 0.1 s
        gif += QByteArray("\x2c\0\0\0\0\x02\0\x02\0\0", 10);
        gif += char(2); // minimum code size
        // With a minimum code size of 2, GIF's clear code is 4 and its end code 5; a clear before
        // each pixel keeps the code table from growing, so every code stays 3 bits wide: four
        // clear and colour pairs, then the end code, nine codes in all.
        QList<int> codes;
        for (int i = 0; i < 4; ++i)
            codes << 4 << colour;
        codes << 5;
        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        // Codes are packed least significant bit first: each goes above the bits still pending,
        // and whole bytes leave from the bottom. Nine 3-bit codes make 27 bits, three full bytes
        // in the loop and three bits left over for a fourth byte.
        for (int code : codes) {
            bits |= quint32(code) << count;
            count += 3;
            while (count >= 8) {
                data += char(bits & 0xff);
                bits >>= 8;
                count -= 8;
            }
        }
        if (count > 0)
            data += char(bits & 0xff);
        // The data goes out as a single sub-block: its length byte, the bytes, then a zero-length
        // block that ends it.
        gif += char(data.size());
        gif += data;
        gif += char(0);
    };
    // Colour index 0, red in the table, for the first frame, then index 1, blue.
    frame(0);
    frame(1);
    // The GIF trailer byte ends the file.
    gif += char(0x3b);
    return gif;
}

// The disk, with one way to make the final write fail.
class DiskWithFailingCreate final : public FileOperations {
public:
    // Zero passes every create through to the real disk; any other value is returned as that error
    // number and nothing is written.
    int failWith = 0;
    bool exists(const QString& path) const override { return m_disk.exists(path); }
    bool isDirectory(const QString& path) const override { return m_disk.isDirectory(path); }
    bool isFile(const QString& path) const override { return m_disk.isFile(path); }
    QString canonicalPath(const QString& path) const override { return m_disk.canonicalPath(path); }
    FileResult createFile(const QString& path, const QByteArray& bytes) override
    {
        if (failWith)
            return std::unexpected(FileError{failWith});
        return m_disk.createFile(path, bytes);
    }
    FileResult copyItem(const QString& from, const QString& to) override { return m_disk.copyItem(from, to); }
    FileResult moveItem(const QString& from, const QString& to) override { return m_disk.moveItem(from, to); }
    FileResult trashItem(const QString& path) override { return m_disk.trashItem(path); }

private:
    DiskFileOperations m_disk;
};

// The disk to read from; files to be created are only noted, never written.
class DiskNotingCreates final : public FileOperations {
public:
    // Paths the converter asked to create, in order of the calls.
    QStringList created;
    bool exists(const QString& path) const override { return m_disk.exists(path); }
    bool isDirectory(const QString& path) const override { return m_disk.isDirectory(path); }
    bool isFile(const QString& path) const override { return m_disk.isFile(path); }
    QString canonicalPath(const QString& path) const override { return m_disk.canonicalPath(path); }
    FileResult createFile(const QString& path, const QByteArray&) override
    {
        // Reports success, so the converter goes on as if the file were written, while the disk
        // stays unchanged.
        created << path;
        return {};
    }
    // Copy, move and trash fail as they would on a read-only file system.
    FileResult copyItem(const QString&, const QString&) override { return std::unexpected(FileError{EROFS}); }
    FileResult moveItem(const QString&, const QString&) override { return std::unexpected(FileError{EROFS}); }
    FileResult trashItem(const QString&) override { return std::unexpected(FileError{EROFS}); }

private:
    DiskFileOperations m_disk;
};

// A few hundred bytes of PNG whose header claims `width` × `height` RGB pixels, holding two rows.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // IHDR data: width and height as big-endian 32-bit numbers, then the five one-byte fields
    // named on the next line.
    QByteArray header;
    for (const quint32 value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += char((value >> shift) & 0xff);
    header += QByteArray("\x08\x02\0\0\0", 5); // 8 bits, RGB, deflate, no filter, not interlaced
    // Two rows of zeros, each a filter byte plus three bytes per pixel: 60000 wide gives 2 ×
    // 180001 = 360002 bytes, which compress to a small IDAT, so the file is tiny while claiming a
    // huge picture.
    const QByteArray rows(2 * (1 + qsizetype(width) * 3), '\0');
    // qCompress puts a four-byte big-endian length before the zlib stream; dropping it leaves what
    // an IDAT chunk holds.
    const QByteArray zlib = qCompress(rows, 9).mid(4); // without Qt's length prefix
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlib) + pngChunk("IEND", {});
}

// A JPEG whose frame header claims `width` × `height`.
QByteArray jpegClaiming(int width, int height)
{
    QByteArray jpeg = encodedSample(ImageFormat::jpeg);
    // If the encoder wrote no FF C0 frame header there is nothing to patch, and the empty result
    // fails the caller's non-empty check.
    const qsizetype frame = jpeg.indexOf(QByteArrayView("\xFF\xC0", 2));
    if (frame < 0)
        return {};
    // After the marker come a two-byte length and a one-byte precision, so height sits at offsets
    // 5 and 6 and width at 7 and 8, each a big-endian 16-bit value; 65000 fits in that field.
    jpeg[frame + 5] = char(height >> 8);
    jpeg[frame + 6] = char(height & 0xff);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width & 0xff);
    return jpeg;
}

// The process's memory as the system counts it, in KiB: "VmRSS" now, "VmHWM" at its peak.
qint64 memoryKiB(const char* key)
{
    // Linux's status file has a line for each value: the key with its colon, whitespace, then a
    // number in kB.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The key passed in carries its colon, and one more character is skipped; the rest is trimmed
    // and cut at the first space, leaving the number. A missing file or key gives -1.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key)) + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The peak from here on is measured from what the process holds now.
bool resetPeakMemory()
{
    // Writing 5 to clear_refs makes Linux reset the peak resident size it reports to the current
    // size; a failed open or write returns false, and the caller then returns -1.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// How much more memory than now the process held at most while `work` ran, in MiB; what the
// allocator kept of earlier work is given back first, or `work` would reuse it unseen.
template <typename Work>
qint64 peakGrowthMiB(Work&& work)
{
    ::malloc_trim(0);
    // Without the reset, VmHWM would hold the largest size the process reached at any earlier
    // point in the test run.
    if (!resetPeakMemory())
        return -1;
    const qint64 before = memoryKiB("VmRSS:");
    work();
    // Growth in KiB, truncated to whole MiB: a peak 50000 KiB above the starting size gives 48.
    return (memoryKiB("VmHWM:") - before) / 1024;
}

// Busy pixels of a photo's size, made fast: gradients with grain.
QImage photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Fixed seed for repeatable pixels; scanlines are written directly, which is faster than
    // setPixel on 48 megapixels. Red follows x and green follows y, each plus a grain of 0 to 7
    // from the generator's top three bits, and blue ramps along the diagonal.
    quint32 state = 99;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = int(state >> 29);
            line[x] = qRgb(std::min(255, x * 250 / width + grain), std::min(255, y * 250 / height + grain), (x + y) * 255 / (width + height));
        }
    }
    return image;
}

// Turns one conversion into text that compares and prints: the written file's name, the missing
// format, "unreadable", or "writeFailed" for any other kind of error.
QString describe(const std::expected<QUrl, ImageConverter::ConversionError>& result)
{
    if (result)
        return QStringLiteral("written:") + QFileInfo(result->toLocalFile()).fileName();
    if (const auto* unavailable = std::get_if<ImageConverter::FormatUnavailable>(&result.error()))
        return QStringLiteral("formatUnavailable:") + toRaw(unavailable->format);
    if (std::holds_alternative<ImageConverter::Unreadable>(result.error()))
        return QStringLiteral("unreadable");
    return QStringLiteral("writeFailed");
}

// Text for each reason, so lists of reasons compare and print readably; a value outside the switch
// gives an empty string.
QString reasonName(ImageConverter::Reason reason)
{
    using R = ImageConverter::Reason;
    switch (reason) {
    case R::formatUnavailable: return QStringLiteral("formatUnavailable");
    case R::notAFile: return QStringLiteral("notAFile");
    case R::unreadable: return QStringLiteral("unreadable");
    case R::notAnImage: return QStringLiteral("notAnImage");
    case R::tooLarge: return QStringLiteral("tooLarge");
    case R::diskFull: return QStringLiteral("diskFull");
    case R::writeFailed: return QStringLiteral("writeFailed");
    case R::stopped: return QStringLiteral("stopped");
    }
    return {};
}

// The same text as reasonName, or "written" for a success; ImageConverter::reasonOf maps an error
// to its reason.
QString reasonOf(const std::expected<QUrl, ImageConverter::ConversionError>& result)
{
    return result ? QStringLiteral("written") : reasonName(ImageConverter::reasonOf(result.error()));
}

QStringList reasonNames(const QList<ImageConverter::Reason>& reasons)
{
    QStringList out;
    for (const auto reason : reasons)
        out << reasonName(reason);
    return out;
}

QStringList names(const QList<QUrl>& urls)
{
    QStringList out;
    for (const QUrl& url : urls)
        out << QFileInfo(url.toLocalFile()).fileName();
    return out;
}

} // namespace

// Lets ImageFormat travel in QTest data columns and through QFETCH.
Q_DECLARE_METATYPE(ImageFormat)

class ImageConverterTest : public QObject {
    Q_OBJECT

private slots:
    void writesWhatThisSystemOffers();
    void convertsBetweenFormats_data();
    void convertsBetweenFormats();
    void roundTripsHeic();
    void clampsQuality_data();
    void clampsQuality();
    void namesOutputsBeside_data();
    void namesOutputsBeside();
    void resizes_data();
    void resizes();
    void showsAPhotoAsItsSourceShows_data();
    void showsAPhotoAsItsSourceShows();
    void takesTheFirstFrame();
    void failsAloneInABatch();
    void refusesAFormatItCannotWrite();
    void reportsAFailedWrite();
    void refusesARelativePath_data();
    void refusesARelativePath();
    void tellsFormatsByExtension_data();
    void tellsFormatsByExtension();
    void convertsAndResizesAPhonesPhoto_data();
    void convertsAndResizesAPhonesPhoto();
    void refusesWhatNoCameraMakes_data();
    void refusesWhatNoCameraMakes();
    void readsOnlyRegularFiles_data();
    void readsOnlyRegularFiles();
    void composesTransparencyOnWhite_data();
    void composesTransparencyOnWhite();
    void turnsAPngWithoutASecondCopy();
    void shortensANameTooLongForANumber_data();
    void shortensANameTooLongForANumber();
    void aStoppedRunWritesNothing();

private:
    // The real disk, for the tests that inject no fault.
    DiskFileOperations m_disk;
};

// The filtered list equals writable only if writable holds nothing extra, repeated or out of the
// declared order.
void ImageConverterTest::writesWhatThisSystemOffers()
{
    const QList<ImageFormat> writable = ImageConverter::writableFormats();
    // In the declared order, each one usable (the pair test below writes with every one of them).
    QList<ImageFormat> ordered;
    for (ImageFormat format : imageFormatCases)
        if (writable.contains(format))
            ordered << format;
    QCOMPARE(writable, ordered);
    // HEIC is offered exactly when the codec can encode it.
    QCOMPARE(ImageConverter::canWrite(ImageFormat::heic), HeifCodec::canEncode());
    // This build installs every encoder.
    QCOMPARE(writable.size(), 5);
}

// One row per source case and writable target, so the table follows whatever this build can write.
void ImageConverterTest::convertsBetweenFormats_data()
{
    QTest::addColumn<ImageFormat>("from");
    QTest::addColumn<ImageFormat>("to");
    for (ImageFormat from : imageFormatCases)
        for (ImageFormat to : ImageConverter::writableFormats())
            QTest::addRow("%s to %s", qPrintable(toRaw(from)), qPrintable(toRaw(to))) << from << to;
}

void ImageConverterTest::convertsBetweenFormats()
{
    QFETCH(ImageFormat, from);
    QFETCH(ImageFormat, to);

    QTemporaryDir dir;
    const QByteArray source = encodedSample(from);
    QVERIFY(!source.isEmpty());
    const QString path = write(dir.filePath(QStringLiteral("picture.") + fileExtension(from)), source);

    const auto result = ImageConverter().convert(QUrl::fromLocalFile(path), to, 90, std::nullopt, m_disk);
    QVERIFY2(result, qPrintable(describe(result)));
    const QString output = result->toLocalFile();
    // The output lands in the source's folder, with the target's extension and bytes that decode
    // as the target format.
    QCOMPARE(QFileInfo(output).dir().path(), QFileInfo(path).dir().path());
    QCOMPARE(PathNames::extension(output), fileExtension(to));
    QCOMPARE(formatByContent(output), toRaw(to));
    QCOMPARE(contents(path), source); // the source is untouched

    const QImage image = readBack(output);
    QCOMPARE(image.size(), QSize(64, 32));
    // In the 64 × 32 sample, (2, 2) lies in the 16 × 8 green corner, (24, 24) in the red left
    // half, and (60, 28) in the blue right half.
    QVERIFY(near(image.pixel(2, 2), qRgb(0, 200, 0)));
    QVERIFY(near(image.pixel(24, 24), qRgb(220, 20, 20)));
    QVERIFY(near(image.pixel(60, 28), qRgb(20, 20, 220)));
}

void ImageConverterTest::roundTripsHeic()
{
    QTemporaryDir dir;
    const QImage original = sample(257, 131); // odd sizes: the HEVC coder works in blocks
    const QString png = write(dir.filePath(QStringLiteral("odd.png")), encodedSample(ImageFormat::png, original));
    const auto heic = ImageConverter().convert(QUrl::fromLocalFile(png), ImageFormat::heic, 100, std::nullopt, m_disk);
    QVERIFY(heic);
    QCOMPARE(names({*heic}), QStringList{"odd.heic"});
    // Converting the HEIC back to PNG gives "odd 2.png", because odd.png, the first source, is
    // still in the folder.
    const auto back = ImageConverter().convert(*heic, ImageFormat::png, 100, std::nullopt, m_disk);
    QVERIFY(back);
    QCOMPARE(names({*back}), QStringList{"odd 2.png"});
    const QImage image = readBack(back->toLocalFile());
    QCOMPARE(image.size(), original.size());
    // A tolerance of 24, tighter than the default, at three points, the last near the bottom right
    // corner of the odd-sized picture.
    for (QPoint p : {QPoint(5, 5), QPoint(100, 100), QPoint(250, 125)})
        QVERIFY2(near(image.pixel(p), original.pixel(p), 24), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
}

// For lossy formats, an out-of-range quality must give bytes identical to those of the nearest
// bound and different from those at 60, which shows the setting reaches the encoder; PNG and TIFF
// must ignore quality, and -1 skips the difference check.
void ImageConverterTest::clampsQuality_data()
{
    QTest::addColumn<ImageFormat>("format");
    QTest::addColumn<qint64>("quality");
    QTest::addColumn<qint64>("sameAs");
    QTest::addColumn<qint64>("differentFrom");

    for (ImageFormat format : {ImageFormat::jpeg, ImageFormat::webp, ImageFormat::heic}) {
        QTest::addRow("%s 0 is 1", qPrintable(toRaw(format))) << format << qint64(0) << qint64(1) << qint64(60);
        QTest::addRow("%s -5 is 1", qPrintable(toRaw(format))) << format << qint64(-5) << qint64(1) << qint64(60);
        QTest::addRow("%s 150 is 100", qPrintable(toRaw(format))) << format << qint64(150) << qint64(100) << qint64(60);
    }
    for (ImageFormat format : {ImageFormat::png, ImageFormat::tiff})
        QTest::addRow("%s ignores quality", qPrintable(toRaw(format))) << format << qint64(5) << qint64(100) << qint64(-1);
}

void ImageConverterTest::clampsQuality()
{
    QFETCH(ImageFormat, format);
    QFETCH(qint64, quality);
    QFETCH(qint64, sameAs);
    QFETCH(qint64, differentFrom);

    QTemporaryDir dir;
    const QUrl source = QUrl::fromLocalFile(write(dir.filePath(QStringLiteral("s.png")), encodedSample(ImageFormat::png, sample(96, 64))));
    // Each call writes another output beside the source (s.jpg, then s 2.jpg and so on), and only
    // the returned file's bytes are compared, so equal inputs must encode to equal bytes.
    auto bytesAt = [&](qint64 q) {
        const auto result = ImageConverter().convert(source, format, q, std::nullopt, m_disk);
        return result ? contents(result->toLocalFile()) : QByteArray();
    };
    const QByteArray clamped = bytesAt(quality);
    QVERIFY(!clamped.isEmpty());
    QCOMPARE(clamped, bytesAt(sameAs));
    if (differentFrom >= 0)
        QVERIFY(clamped != bytesAt(differentFrom));
}

// present lists names taken before the run; a trailing slash makes that name a folder instead of a
// file.
void ImageConverterTest::namesOutputsBeside_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<ImageFormat>("format");
    QTest::addColumn<QString>("expected");

    QTest::newRow("jpg to png") << "photo.jpg" << QStringList() << ImageFormat::png << "photo.png";
    // Same format as the source: the source holds the plain name, so numbering starts at 2.
    QTest::newRow("png to png keeps the source") << "photo.png" << QStringList() << ImageFormat::png << "photo 2.png";
    QTest::newRow("taken names skipped") << "photo.jpg" << QStringList{"photo.png", "photo 2.png"} << ImageFormat::png
                                         << "photo 3.png";
    QTest::newRow("jpeg gets jpg") << "scan.tiff" << QStringList() << ImageFormat::jpeg << "scan.jpg";
    QTest::newRow("only the last extension goes") << "a.b.png" << QStringList() << ImageFormat::webp << "a.b.webp";
    QTest::newRow("a folder takes the name too") << "pic.png" << QStringList{"pic.heic/"} << ImageFormat::heic
                                                 << "pic 2.heic";
}

void ImageConverterTest::namesOutputsBeside()
{
    QFETCH(QString, source);
    QFETCH(QStringList, present);
    QFETCH(ImageFormat, format);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const auto sourceFormat = ImageConverter::formatForExtension(source);
    QVERIFY(sourceFormat);
    const QByteArray sourceBytes = encodedSample(*sourceFormat);
    const QString path = write(dir.filePath(source), sourceBytes);
    for (const QString& name : present) {
        if (name.endsWith(QLatin1Char('/')))
            QDir(dir.path()).mkdir(name.chopped(1));
        else
            write(dir.filePath(name), "taken");
    }
    const auto result = ImageConverter().convert(QUrl::fromLocalFile(path), format, 80, std::nullopt, m_disk);
    QCOMPARE(describe(result), QStringLiteral("written:") + expected);
    // The source and every planted file keep their bytes, so a taken name is never written over.
    QCOMPARE(contents(path), sourceBytes);
    for (const QString& name : present)
        if (!name.endsWith(QLatin1Char('/')))
            QCOMPARE(contents(dir.filePath(name)), QByteArray("taken"));
}

// maxPixels bounds the longer side and the other side scales in proportion: 333 × 100 at 100 gives
// 100 × 30. An output in the source's own format needs " 2", while a different extension, such as
// .jpg for .jpeg, is free.
void ImageConverterTest::resizes_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qint64>("maxPixels");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<QString>("expectedFormat");
    QTest::addColumn<QSize>("expectedSize");

    QTest::newRow("wide") << "wide.png" << QSize(400, 100) << qint64(100) << "wide 2.png" << "png" << QSize(100, 25);
    QTest::newRow("tall jpeg") << "tall.jpeg" << QSize(90, 300) << qint64(150) << "tall.jpg" << "jpeg" << QSize(45, 150);
    QTest::newRow("rounding") << "r.webp" << QSize(333, 100) << qint64(100) << "r 2.webp" << "webp" << QSize(100, 30);
    QTest::newRow("within the bound still writes") << "small.png" << QSize(50, 20) << qint64(100) << "small 2.png"
                                                   << "png" << QSize(50, 20);
    QTest::newRow("capital TIFF stays tiff") << "scan.TIFF" << QSize(200, 200) << qint64(64) << "scan.tiff" << "tiff"
                                             << QSize(64, 64);
    QTest::newRow("heic") << "h.heic" << QSize(120, 60) << qint64(60) << "h 2.heic" << "heic" << QSize(60, 30);
    // Each format's other spellings are that format.
    QTest::newRow("tif stays tiff") << "scan.tif" << QSize(200, 100) << qint64(64) << "scan.tiff" << "tiff" << QSize(64, 32);
    QTest::newRow("heif stays heic") << "h.heif" << QSize(120, 60) << qint64(60) << "h.heic" << "heic" << QSize(60, 30);
    QTest::newRow("jfif stays jpeg") << "cam.jfif" << QSize(120, 60) << qint64(60) << "cam.jpg" << "jpeg" << QSize(60, 30);
    QTest::newRow("jpe stays jpeg") << "cam.JPE" << QSize(120, 60) << qint64(60) << "cam.jpg" << "jpeg" << QSize(60, 30);
    QTest::newRow("unknown extension writes png") << "pic.bmp" << QSize(80, 40) << qint64(40) << "pic.png" << "png"
                                                  << QSize(40, 20);
}

void ImageConverterTest::resizes()
{
    QFETCH(QString, source);
    QFETCH(QSize, size);
    QFETCH(qint64, maxPixels);
    QFETCH(QString, expectedName);
    QFETCH(QString, expectedFormat);
    QFETCH(QSize, expectedSize);

    QTemporaryDir dir;
    const ImageFormat format = ImageConverter::formatForExtension(source).value_or(ImageFormat::png);
    QByteArray bytes;
    // BMP has no ImageFormat, so Qt's bmp writer makes this source; the converter must still read
    // it and write PNG.
    if (source.endsWith(QLatin1String(".bmp"))) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, "bmp").write(sample(size.width(), size.height()));
    } else {
        bytes = encodedSample(format, sample(size.width(), size.height()));
    }
    const QString path = write(dir.filePath(source), bytes);
    const auto result = ImageConverter().run(FileOperation::resizeImage(maxPixels), {QUrl::fromLocalFile(path)}, m_disk);
    QVERIFY(result.failed.isEmpty());
    QCOMPARE(names(result.produced), QStringList{expectedName});
    const QString output = result.produced.first().toLocalFile();
    QCOMPARE(formatByContent(output), expectedFormat);
    const QImage image = readBack(output);
    QCOMPARE(image.size(), expectedSize);
    // Top left stays green and bottom right blue after scaling; a tolerance of 60 allows for
    // colours blended at the edges.
    QVERIFY(near(image.pixel(0, 0), qRgb(0, 200, 0), 60));
    QVERIFY(near(image.pixel(image.width() - 1, image.height() - 1), qRgb(20, 20, 220), 60));
}

// Each orientation on JPEG, TIFF and PNG sources, converted to every writable format, both whole
// and halved.
void ImageConverterTest::showsAPhotoAsItsSourceShows_data()
{
    QTest::addColumn<ImageFormat>("from");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<ImageFormat>("to");
    QTest::addColumn<bool>("resized");
    // A PNG to JPEG goes its own road, which must turn it too.
    for (ImageFormat from : {ImageFormat::jpeg, ImageFormat::tiff, ImageFormat::png})
        for (int orientation : {3, 6, 8})
            for (ImageFormat to : ImageConverter::writableFormats())
                for (bool resized : {false, true})
                    QTest::addRow("%s %d to %s%s", qPrintable(toRaw(from)), orientation, qPrintable(toRaw(to)),
                                  resized ? ", resized" : "")
                        << from << orientation << to << resized;
}

// A photo stored turned, with a record of how to show it (as phones store portraits), comes out
// as every viewer showed the source: upright, since no output carries that record. Converted or
// resized, the outputs of one photo agree.
void ImageConverterTest::showsAPhotoAsItsSourceShows()
{
    QFETCH(ImageFormat, from);
    QFETCH(int, orientation);
    QFETCH(ImageFormat, to);
    QFETCH(bool, resized);

    const QImage upright = sample(480, 120);
    // Pixels are stored turned back by the inverse of the display turn, so showing them with the
    // record restores upright: for 6 or 8, the 480 × 120 picture is stored as 120 × 480.
    const QImage stored = upright.transformed(displayTurn(orientation).inverted());
    QByteArray source;
    if (from == ImageFormat::jpeg) {
        source = withOrientation(encodedSample(ImageFormat::jpeg, stored), orientation);
    } else if (from == ImageFormat::png) {
        source = pngWithOrientation(encodedSample(ImageFormat::png, stored), orientation);
    } else {
        QBuffer buffer(&source);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "tiff");
        // TIFF gets its record through Qt's writer, with 3, 6 and 8 mapped to the same turns as in
        // displayTurn.
        writer.setTransformation(orientation == 3 ? QImageIOHandler::TransformationRotate180
                                 : orientation == 6 ? QImageIOHandler::TransformationRotate90
                                                    : QImageIOHandler::TransformationRotate270);
        QVERIFY(writer.write(stored));
    }
    QTemporaryDir dir;
    const QString path = write(dir.filePath(QStringLiteral("portrait.") + fileExtension(from)), source);
    if (from != ImageFormat::png) { // Qt reads no orientation from a PNG
        QImageReader check(path);
        check.setAutoTransform(true);
        QCOMPARE(check.read().size(), upright.size()); // the fixture carries its record
    }

    // 240 is half the longer side, 480, so a resized output is half size and the sample points
    // scale by 0.5.
    const auto result = ImageConverter().convert(QUrl::fromLocalFile(path), to, 95,
                                                 resized ? std::optional<qint64>(240) : std::nullopt, m_disk);
    QVERIFY2(result, qPrintable(describe(result)));
    // Read back honouring any record left in the output, which would turn it again.
    const QImage image = readBack(result->toLocalFile());
    const double scale = resized ? 0.5 : 1.0;
    QCOMPARE(image.size(), upright.size() * scale);
    for (const QPoint p : {QPoint(20, 10), QPoint(100, 100), QPoint(200, 20), QPoint(300, 100), QPoint(460, 10)}) {
        const QPoint at = (QPointF(p) * scale).toPoint();
        QVERIFY2(near(image.pixel(at), upright.pixel(p)),
                 qPrintable(QStringLiteral("%1,%2: %3").arg(at.x()).arg(at.y()).arg(image.pixel(at), 0, 16)));
    }
}

void ImageConverterTest::takesTheFirstFrame()
{
    QTemporaryDir dir;
    const QString path = write(dir.filePath(QStringLiteral("anim.gif")), twoFrameGif());
    QImageReader check(path);
    // Qt must see both frames, or the test would pass on a picture that was never animated.
    QCOMPARE(check.imageCount(), 2);

    const auto result = ImageConverter().run(FileOperation::convertImage(ImageFormat::png, 100),
                                             {QUrl::fromLocalFile(path)}, m_disk);
    // Only the first frame reaches the PNG: red, index 0, not the second frame's blue.
    QCOMPARE(names(result.produced), QStringList{"anim.png"});
    QImageReader reader(result.produced.first().toLocalFile());
    QCOMPARE(reader.imageCount(), 1);
    const QImage image = reader.read();
    QCOMPARE(image.size(), QSize(2, 2));
    QCOMPARE(QColor(image.pixel(1, 1)), QColor(255, 0, 0));
}

// Every kind of failure in one run, with good files at both ends: each bad file fails on its own
// and the run goes on.
void ImageConverterTest::failsAloneInABatch()
{
    QTemporaryDir dir;
    const QByteArray jpeg = encodedSample(ImageFormat::jpeg);
    const QByteArray png = encodedSample(ImageFormat::png);
    const QByteArray heic = encodedSample(ImageFormat::heic);
    // Cutting a third off a noisy 400 × 300 JPEG ends the file inside its image data.
    const QByteArray noisyJpeg = encodedSample(ImageFormat::jpeg, noisy(400, 300));
    const QList<QUrl> files{
        QUrl::fromLocalFile(write(dir.filePath("one.png"), png)),
        QUrl::fromLocalFile(write(dir.filePath("notes.txt"), "just some words\n")),
        QUrl::fromLocalFile(write(dir.filePath("cut.jpg"), noisyJpeg.left(noisyJpeg.size() * 2 / 3))),
        QUrl::fromLocalFile(write(dir.filePath("cut.png"), png.left(png.size() / 2))),
        QUrl::fromLocalFile(write(dir.filePath("cut.heic"), heic.left(heic.size() / 2))),
        QUrl::fromLocalFile(write(dir.filePath("noise.png"), QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(500, '\x5a'))),
        QUrl::fromLocalFile(write(dir.filePath("empty.webp"), QByteArray())),
        QUrl::fromLocalFile(dir.filePath("vanished.png")),
        QUrl::fromLocalFile(write(dir.filePath("two.jpg"), jpeg)),
    };
    const auto result = ImageConverter().run(FileOperation::convertImage(ImageFormat::webp, 70), files, m_disk);
    // Results keep input order: only the file that does not exist is unreadable, and every other
    // bad one is notAnImage.
    QCOMPARE(names(result.produced), (QStringList{"one.webp", "two.webp"}));
    QCOMPARE(names(result.failed),
             (QStringList{"notes.txt", "cut.jpg", "cut.png", "cut.heic", "noise.png", "empty.webp", "vanished.png"}));
    // empty.webp appears in the listing below as a source, not an output; the failed inputs leave
    // no .webp of their own.
    QCOMPARE(reasonNames(result.reasons), (QStringList{"notAnImage", "notAnImage", "notAnImage", "notAnImage", "notAnImage",
                                                       "notAnImage", "unreadable"}));
    // Nothing half-written is left for the failed ones.
    QCOMPARE(QDir(dir.path()).entryList({"*.webp"}, QDir::Files), (QStringList{"empty.webp", "one.webp", "two.webp"}));
}

void ImageConverterTest::refusesAFormatItCannotWrite()
{
    QTemporaryDir dir;
    const QList<QUrl> files{QUrl::fromLocalFile(write(dir.filePath("a.png"), encodedSample(ImageFormat::png))),
                            QUrl::fromLocalFile(write(dir.filePath("b.jpg"), encodedSample(ImageFormat::jpeg)))};
    // A converter given its writable formats with WebP left out, so asking for WebP fails before
    // any file is touched.
    const ImageConverter withoutWebp({ImageFormat::png, ImageFormat::jpeg, ImageFormat::heic, ImageFormat::tiff});
    QCOMPARE(describe(withoutWebp.convert(files.first(), ImageFormat::webp, 80, std::nullopt, m_disk)),
             QStringLiteral("formatUnavailable:webp"));
    const auto result = withoutWebp.run(FileOperation::convertImage(ImageFormat::webp, 80), files, m_disk);
    // Every file in the batch fails, nothing is produced, and the folder still holds only the two
    // sources.
    QCOMPARE(result.failed, files);
    QVERIFY(result.produced.isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"a.png", "b.jpg"}));
    // Formats it still writes are not affected.
    QVERIFY(withoutWebp.convert(files.first(), ImageFormat::jpeg, 80, std::nullopt, m_disk));
    // Nor does the streamed PNG to JPEG, with an encoder of its own, write what may not be.
    const ImageConverter withoutJpeg({ImageFormat::png, ImageFormat::heic, ImageFormat::tiff, ImageFormat::webp});
    QCOMPARE(describe(withoutJpeg.convert(files.first(), ImageFormat::jpeg, 80, std::nullopt, m_disk)),
             QStringLiteral("formatUnavailable:jpeg"));
}

void ImageConverterTest::reportsAFailedWrite()
{
    QTemporaryDir dir;
    // The name holds a word that must never reach the log, which checks the redaction.
    const QString path = write(dir.filePath(QStringLiteral("Secret Plans.jpg")), encodedSample(ImageFormat::jpeg));
    DiskWithFailingCreate disk;
    // ENOSPC on the final create, so the encoded bytes never reach the disk.
    disk.failWith = ENOSPC;
    PrivacyLog::Capture capture;
    QCOMPARE(describe(ImageConverter().convert(QUrl::fromLocalFile(path), ImageFormat::png, 80, std::nullopt, disk)),
             QStringLiteral("writeFailed"));
    const auto entries = capture.entries(QStringLiteral("ImageConverter"));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().type, QtCriticalMsg);
    QCOMPARE(entries.first().message,
             QStringLiteral("Encoding failed for ") + PrivacyLog::redact(QUrl::fromLocalFile(path)));
    QVERIFY(!entries.first().message.contains(QLatin1String("Secret")));
    // The failed create leaves nothing beside the source.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"Secret Plans.jpg"});
    // The user is told why.
    const auto run = ImageConverter().run(FileOperation::convertImage(ImageFormat::png, 80), {QUrl::fromLocalFile(path)}, disk);
    // In a run, a full disk is reported as diskFull, while another error such as EACCES is
    // reported as writeFailed.
    QCOMPARE(reasonNames(run.reasons), QStringList{"diskFull"});
    disk.failWith = EACCES;
    QCOMPARE(reasonOf(ImageConverter().convert(QUrl::fromLocalFile(path), ImageFormat::png, 80, std::nullopt, disk)),
             QStringLiteral("writeFailed"));
}

// A path that is not absolute names no folder to write into: the file is refused, however the
// current folder would resolve it, and nothing is written (an output once landed in "/").
void ImageConverterTest::refusesARelativePath_data()
{
    // Relative paths of several shapes, including a URL with no scheme at all.
    QTest::addColumn<QUrl>("source");
    QTest::addColumn<ImageFormat>("format");
    QTest::addColumn<int>("maxPixels"); // 0 for none

    QTest::newRow("a bare name, png to jpeg") << QUrl::fromLocalFile("photo.png") << ImageFormat::jpeg << 0;
    QTest::newRow("a bare name, png to png") << QUrl::fromLocalFile("photo.png") << ImageFormat::png << 0;
    QTest::newRow("a bare name, resized") << QUrl::fromLocalFile("photo.png") << ImageFormat::png << 16;
    QTest::newRow("through the current folder") << QUrl::fromLocalFile("./photo.png") << ImageFormat::jpeg << 0;
    QTest::newRow("through a folder") << QUrl::fromLocalFile("sub/photo.png") << ImageFormat::tiff << 0;
    QTest::newRow("a URL without a scheme") << QUrl("photo.png") << ImageFormat::jpeg << 0;
}

void ImageConverterTest::refusesARelativePath()
{
    QFETCH(QUrl, source);
    QFETCH(ImageFormat, format);
    QFETCH(int, maxPixels);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    write(dir.filePath(QStringLiteral("photo.png")), encodedSample(ImageFormat::png));
    write(dir.filePath(QStringLiteral("sub/photo.png")), encodedSample(ImageFormat::png));
    const QString before = QDir::currentPath();
    // The current folder is moved to where photo.png and sub/photo.png both exist, so a converter
    // that resolved against it would find a real file.
    QVERIFY(QDir::setCurrent(dir.path()));
    DiskNotingCreates disk;
    const auto result = ImageConverter().convert(source, format, 80,
                                                 maxPixels ? std::optional<qint64>(maxPixels) : std::nullopt, disk);
    // Restored before any check, so a failing comparison cannot leave the working folder changed
    // for later tests.
    QVERIFY(QDir::setCurrent(before));
    // Joined into one string so that a failure prints every path the converter tried to create.
    QCOMPARE(disk.created.join(u','), QString());
    QCOMPARE(describe(result), QStringLiteral("unreadable"));
}

void ImageConverterTest::tellsFormatsByExtension_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("format");

    QTest::newRow("jpg") << "/a/b.jpg" << "jpeg";
    QTest::newRow("JPEG") << "/a/b.JPEG" << "jpeg";
    QTest::newRow("Tiff") << "/a/b.Tiff" << "tiff";
    QTest::newRow("heic") << "/a/b.heic" << "heic";
    QTest::newRow("tif") << "/a/b.tif" << "tiff";
    QTest::newRow("TIF") << "/a/b.TIF" << "tiff";
    QTest::newRow("jpe") << "/a/b.jpe" << "jpeg";
    QTest::newRow("jfif") << "/a/b.jfif" << "jpeg";
    QTest::newRow("heif") << "/a/b.heif" << "heic";
    QTest::newRow("HEIF") << "/a/b.HEIF" << "heic";
    QTest::newRow("webp") << "/a/b.webp" << "webp";
    // No format for .gif, for a name without a dot, or for a name made only of a dot and an
    // extension.
    QTest::newRow("gif") << "/a/b.gif" << "";
    QTest::newRow("no extension") << "/a/png" << "";
    QTest::newRow("dot file") << "/a/.png" << "";
}

void ImageConverterTest::tellsFormatsByExtension()
{
    QFETCH(QString, path);
    QFETCH(QString, format);

    const auto found = ImageConverter::formatForExtension(path);
    // Compared through the raw name, with an empty string standing for no format.
    QCOMPARE(found ? toRaw(*found) : QString(), format);
}

// A phone's 48-megapixel photo (8064 × 6048): beyond Qt's default allocation limit, within what
// any camera makes; read at a smaller scale when shrunk.
void ImageConverterTest::convertsAndResizesAPhonesPhoto_data()
{
    QTest::addColumn<ImageFormat>("format");
    QTest::addColumn<qint64>("maxPixels"); // 0: converted
    QTest::addColumn<QSize>("expected");
    // 8064 × 6048 shrunk to a longer side of 2048: 6048 × 2048 / 8064 = 1536.
    QTest::newRow("shrunk") << ImageFormat::jpeg << qint64(2048) << QSize(2048, 1536);
    QTest::newRow("to JPEG") << ImageFormat::jpeg << qint64(0) << QSize(8064, 6048);
}

void ImageConverterTest::convertsAndResizesAPhonesPhoto()
{
    QFETCH(ImageFormat, format);
    QFETCH(qint64, maxPixels);
    QFETCH(QSize, expected);
    // Static, so both rows share one 48-megapixel source that is encoded once; the folder lives
    // until the program exits.
    static QTemporaryDir dir;
    static const QString path = [] {
        return write(dir.filePath(QStringLiteral("phone48.jpg")), encodedSample(ImageFormat::jpeg, photo(8064, 6048)));
    }();
    // With 0, the file is converted to JPEG at quality 80 beside a JPEG source; otherwise it is
    // resized, which keeps the source's format.
    const auto result = ImageConverter().run(maxPixels ? FileOperation::resizeImage(maxPixels)
                                                       : FileOperation::convertImage(format, 80),
                                             {QUrl::fromLocalFile(path)}, m_disk);
    QCOMPARE(reasonNames(result.reasons), QStringList());
    QCOMPARE(result.produced.size(), 1);
    const QString output = result.produced.first().toLocalFile();
    QImageReader reader(output);
    // 0 lifts Qt's allocation limit, which the full-size output would exceed.
    reader.setAllocationLimit(0);
    QCOMPARE(reader.size(), expected);
    QCOMPARE(QString::fromLatin1(reader.format()), toRaw(format));
    if (maxPixels) {
        // Read scaled, and shrunk as well as from the whole picture.
        const QImage image = reader.read();
        QImageReader whole(path);
        whole.setAllocationLimit(0);
        // The reference is the whole picture read at full size and then smooth-scaled to the
        // expected size; three points are checked at tolerance 16, one near the far corner.
        const QImage reference = whole.read().scaled(expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        for (const QPoint p : {QPoint(10, 10), QPoint(1000, 700), QPoint(2030, 1520)})
            QVERIFY2(near(image.pixel(p), reference.pixel(p), 16),
                     qPrintable(QStringLiteral("%1,%2: %3 %4").arg(p.x()).arg(p.y()).arg(image.pixel(p), 0, 16).arg(reference.pixel(p), 0, 16)));
    }
    // Removed, so the other row finds the same free name and the disk never holds two large
    // outputs at once.
    QFile::remove(output);
}

// A file whose header claims more pixels than any camera makes is refused from that claim, at
// once, before anything is allocated, on every road; one that claims a picture within the bound
// but holds a few rows of it costs memory for what it holds.
void ImageConverterTest::refusesWhatNoCameraMakes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<ImageFormat>("format");
    QTest::addColumn<qint64>("maxPixels"); // 0: converted
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("withinMs");
    // 60000 × 60000 is 3.6 billion pixels in a file under 2000 bytes, so any large allocation
    // could only come from acting on the header.
    const QByteArray huge = pngClaiming(60000, 60000);
    QTest::newRow("60000 square PNG to JPEG") << huge << "x.png" << ImageFormat::jpeg << qint64(0) << "tooLarge" << 100;
    QTest::newRow("60000 square PNG to PNG") << huge << "x.png" << ImageFormat::png << qint64(0) << "tooLarge" << 100;
    QTest::newRow("60000 square PNG to HEIC") << huge << "x.png" << ImageFormat::heic << qint64(0) << "tooLarge" << 100;
    QTest::newRow("60000 square PNG shrunk") << huge << "x.png" << ImageFormat::png << qint64(1000) << "tooLarge" << 100;
    const QByteArray large = pngClaiming(30000, 30000);
    QTest::newRow("30000 square PNG to JPEG") << large << "x.png" << ImageFormat::jpeg << qint64(0) << "tooLarge" << 100;
    QTest::newRow("30000 square PNG to WebP") << large << "x.png" << ImageFormat::webp << qint64(0) << "tooLarge" << 100;
    QTest::newRow("a JPEG claiming 65000 square") << jpegClaiming(65000, 65000) << "x.jpg" << ImageFormat::png << qint64(0)
                                                  << "tooLarge" << 100;
    QTest::newRow("a JPEG claiming 65000 square, shrunk")
        << jpegClaiming(65000, 65000) << "x.jpg" << ImageFormat::jpeg << qint64(500) << "tooLarge" << 100;
    // 16000 square counts as within the bound; holding two rows of data, it fails as notAnImage
    // and is allowed 3000 ms to decode what is there.
    const QByteArray claimsLittle = pngClaiming(16000, 16000);
    QTest::newRow("16000 square PNG with two rows, to JPEG")
        << claimsLittle << "x.png" << ImageFormat::jpeg << qint64(0) << "notAnImage" << 3000;
    QTest::newRow("16000 square PNG with two rows, shrunk")
        << claimsLittle << "x.png" << ImageFormat::png << qint64(1000) << "notAnImage" << 3000;
}

void ImageConverterTest::refusesWhatNoCameraMakes()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, name);
    QFETCH(ImageFormat, format);
    QFETCH(qint64, maxPixels);
    QFETCH(QString, reason);
    QFETCH(int, withinMs);
    QVERIFY(!file.isEmpty());
    // The fixtures stay tiny, so time and memory show what the converter does with the header's
    // claim.
    QVERIFY(file.size() < 2000);
    QTemporaryDir dir;
    const QUrl source = QUrl::fromLocalFile(write(dir.filePath(name), file));
    std::expected<QUrl, ImageConverter::ConversionError> result;
    QElapsedTimer clock;
    // The clock starts inside the measured work, so it covers only the conversion.
    const qint64 growth = peakGrowthMiB([&] {
        clock.start();
        result = ImageConverter().convert(source, format, 80, maxPixels ? std::optional(maxPixels) : std::nullopt, m_disk);
    });
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(reasonOf(result), reason);
    // Peak growth must stay under 256 MiB, far below what a decoded 3.6-gigapixel picture would
    // take.
    QVERIFY2(elapsed <= withinMs, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
    // What the file holds, not what it claims: its decoded rows and the library's own buffers.
    QVERIFY2(growth >= 0 && growth < 256, qPrintable(QStringLiteral("%1 MiB").arg(growth)));
    // No output, whole or partial, is left beside the source.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{name});
}

// A pipe, a device, a folder under an image's name: nothing is waited on and nothing read past a
// bound; the file fails at once, saying so, and the next one is converted.
void ImageConverterTest::readsOnlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a pipe nobody writes to") << "fifo" << "notAFile";
    QTest::newRow("a link to an endless device") << "zero" << "notAFile";
    QTest::newRow("a link to an empty device") << "null" << "notAFile";
    QTest::newRow("a folder") << "folder" << "notAFile";
    // A dangling link is reported as unreadable and a text file as notAnImage, unlike the
    // non-regular cases.
    QTest::newRow("a dangling link") << "dangling" << "unreadable";
    QTest::newRow("a file of no picture") << "text" << "notAnImage";
}

void ImageConverterTest::readsOnlyRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.png"));
    // By row, x.png becomes a pipe, a link to a device, a folder, a dangling link or a text file.
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "zero")
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    else if (kind == "null")
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
    else if (kind == "folder")
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("x.png")));
    else if (kind == "dangling")
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere.png")), path));
    else
        write(path, "just some words\n");
    // A good PNG after it, which must still be converted.
    const QString next = write(dir.filePath(QStringLiteral("y.png")), encodedSample(ImageFormat::png));

    // Only the pipe row gets a PipeReleaser for the pipe's path, made before the runs and kept
    // until the test ends.
    std::optional<PipeReleaser> releaser;
    if (kind == "fifo")
        releaser.emplace(path, 3000);
    // Four runs: converted to JPEG and to PNG, each with no bound and with a bound of 16; each
    // must report its one reason, produce its one output and finish within 100 ms.
    for (const ImageFormat format : {ImageFormat::jpeg, ImageFormat::png}) {
        for (const qint64 maxPixels : {qint64(0), qint64(16)}) {
            QElapsedTimer clock;
            clock.start();
            const auto result = ImageConverter().run(maxPixels ? FileOperation::resizeImage(maxPixels)
                                                               : FileOperation::convertImage(format, 80),
                                                     {QUrl::fromLocalFile(path), QUrl::fromLocalFile(next)}, m_disk);
            const qint64 elapsed = clock.elapsed();
            QCOMPARE(reasonNames(result.reasons), QStringList{reason});
            QCOMPARE(result.produced.size(), 1);
            // Removed so that each run's output takes the same free name.
            QFile::remove(result.produced.first().toLocalFile());
            QVERIFY2(elapsed < 100, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        }
    }
}

// A format without transparency gets the picture as it is seen: over white. Seen through, half
// seen through, and not at all, on every road (the streamed PNG, Qt's readers, libheif).
void ImageConverterTest::composesTransparencyOnWhite_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("PNG, 8 bits") << "png8";
    QTest::newRow("PNG, 16 bits") << "png16";
    QTest::newRow("PNG with a palette") << "palette";
    QTest::newRow("WebP") << "webp";
    QTest::newRow("TIFF") << "tiff";
    QTest::newRow("HEIC") << "heic";
}

void ImageConverterTest::composesTransparencyOnWhite()
{
    QFETCH(QString, kind);
    // Left third seen through (a dark colour nobody sees), middle half-transparent blue, right
    // opaque red.
    const QRgb hidden = qRgba(7, 0, 0, 0), halfBlue = qRgba(0, 0, 255, 128), red = qRgba(230, 20, 20, 255);
    // The fully transparent colour keeps a red of 7, so an output that dropped alpha instead of
    // composing over white would show near black.
    QImage image(96, 48, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, x < 32 ? hidden : x < 64 ? halfBlue : red);
    QByteArray bytes;
    // kind.left(4) gives the webp, tiff and heic extensions; the PNG kinds set logo.png below.
    QString name = QStringLiteral("logo.") + kind.left(4);
    if (kind == "png8") {
        bytes = encodedSample(ImageFormat::png, image);
        name = QStringLiteral("logo.png");
    } else if (kind == "png16") {
        // A source with 16 bits per channel.
        bytes = encodedSample(ImageFormat::png, image.convertToFormat(QImage::Format_RGBA64));
        name = QStringLiteral("logo.png");
    } else if (kind == "palette") {
        QImage indexed(96, 48, QImage::Format_Indexed8);
        // Indexed pixels, with the alpha carried in the palette itself.
        indexed.setColorTable({hidden, halfBlue, red});
        for (int y = 0; y < indexed.height(); ++y)
            for (int x = 0; x < indexed.width(); ++x)
                indexed.setPixel(x, y, x < 32 ? 0 : x < 64 ? 1 : 2);
        bytes = encodedSample(ImageFormat::png, indexed);
        name = QStringLiteral("logo.png");
    } else if (kind == "webp") {
        bytes = encodedSample(ImageFormat::webp, image);
    } else if (kind == "tiff") {
        bytes = encodedSample(ImageFormat::tiff, image);
    } else {
        bytes = encodedSample(ImageFormat::heic, image);
    }
    QVERIFY(!bytes.isEmpty());
    QTemporaryDir dir;
    const QString path = write(dir.filePath(name), bytes);
    const auto result = ImageConverter().convert(QUrl::fromLocalFile(path), ImageFormat::jpeg, 95, std::nullopt, m_disk);
    QVERIFY2(result, qPrintable(describe(result)));
    const QImage jpeg = readBack(result->toLocalFile());
    QCOMPARE(jpeg.size(), image.size());
    // Sampled on the middle row at x 16, 48 and 80, one point inside each third.
    const auto at = [&](int x) { return jpeg.pixel(x, 24); };
    QVERIFY2(near(at(16), qRgb(255, 255, 255), 12), qPrintable(QString::number(at(16), 16)));
    // Blue at alpha 128 over white: red and green become 255 × (1 − 128/255) ≈ 127, and blue stays
    // 255.
    QVERIFY2(near(at(48), qRgb(127, 127, 255), 16), qPrintable(QString::number(at(48), 16)));
    QVERIFY2(near(at(80), red, 16), qPrintable(QString::number(at(80), 16)));
}

// A PNG turned by its orientation record streams to JPEG holding the picture once, as stored: no
// second, turned copy beside the decoded one.
void ImageConverterTest::turnsAPngWithoutASecondCopy()
{
    QTemporaryDir dir;
    const QSize size(3000, 2000);
    const QByteArray png = encodedSample(ImageFormat::png, photo(size.width(), size.height()));
    const QString upright = write(dir.filePath(QStringLiteral("upright.png")), png);
    const QString turned = write(dir.filePath(QStringLiteral("turned.png")), pngWithOrientation(png, 6));
    const auto convert = [&](const QString& path) {
        const auto result = ImageConverter().convert(QUrl::fromLocalFile(path), ImageFormat::jpeg, 80, std::nullopt, m_disk);
        QVERIFY2(result, qPrintable(describe(result)));
        // Orientation 6 turns the 3000 × 2000 picture into 2000 × 3000.
        QCOMPARE(readBack(result->toLocalFile()).size(), path == turned ? size.transposed() : size);
    };
    // The two peaks are measured one after the other, each from a reset, so the turned run is
    // compared against the same work without the turn.
    const qint64 plain = peakGrowthMiB([&] { convert(upright); });
    const qint64 withTurn = peakGrowthMiB([&] { convert(turned); });
    QVERIFY(plain >= 0 && withTurn >= 0);
    // The picture as stored, three bytes a pixel, and a little more.
    const qint64 stored = qint64(size.width()) * size.height() * 3 / (1024 * 1024);
    QVERIFY2(withTurn <= plain + stored + 8, qPrintable(QStringLiteral("%1 MiB, %2 MiB without the turn").arg(withTurn).arg(plain)));
}

// A name at the file system's limit leaves no room for " 2": the new name gives way, keeping its
// extension, rather than the file failing.
void ImageConverterTest::shortensANameTooLongForANumber_data()
{
    QTest::addColumn<QString>("name");
    // 250 letters plus .png make 254 bytes and 251 make 255; adding " 2" would pass the 255-byte
    // limit in both.
    QTest::newRow("254 bytes") << QString(250, u'n') + ".png";
    QTest::newRow("255 bytes") << QString(251, u'n') + ".png";
    // Each of these characters takes three bytes in UTF-8, so shortening must cut whole
    // characters, not bytes.
    QTest::newRow("255 bytes of wide characters") << u'n' + QString(83, QChar(0x5F71)) + ".png";
}

void ImageConverterTest::shortensANameTooLongForANumber()
{
    QFETCH(QString, name);
    QVERIFY(name.toUtf8().size() <= 255);
    QTemporaryDir dir;
    const QString path = write(dir.filePath(name), encodedSample(ImageFormat::png));
    // A PNG resized to PNG needs a numbered name because the source holds the plain one; 64 × 32
    // bounded at 16 gives 16 × 8.
    const auto result = ImageConverter().run(FileOperation::resizeImage(16), {QUrl::fromLocalFile(path)}, m_disk);
    QCOMPARE(reasonNames(result.reasons), QStringList());
    QCOMPARE(result.produced.size(), 1);
    const QString made = result.produced.first().fileName();
    QVERIFY2(made.endsWith(QLatin1String(" 2.png")), qPrintable(made));
    QVERIFY(made.toUtf8().size() <= 255);
    // Dropping " 2.png" must leave a prefix of the original name, so the name was shortened and
    // not otherwise changed.
    QVERIFY(name.startsWith(made.chopped(6)));
    QCOMPARE(readBack(result.produced.first().toLocalFile()).size(), QSize(16, 8));
}

void ImageConverterTest::aStoppedRunWritesNothing()
{
    QTemporaryDir dir;
    const QList<QUrl> files{QUrl::fromLocalFile(write(dir.filePath("a.png"), encodedSample(ImageFormat::png))),
                            QUrl::fromLocalFile(write(dir.filePath("b.jpg"), encodedSample(ImageFormat::jpeg)))};
    // Three operations, each run with a fresh converter and a fresh stop.
    for (const FileOperation& operation : {FileOperation::convertImage(ImageFormat::jpeg, 80),
                                           FileOperation::convertImage(ImageFormat::webp, 80), FileOperation::resizeImage(8)}) {
        ImageConverter converter;
        // The stop is requested before the run starts, so every file meets it.
        auto stop = std::make_shared<ImageConverter::Stop>();
        converter.setStop(stop);
        stop->request();
        const auto result = converter.run(operation, files, m_disk);
        // Both files report stopped, and the folder still holds only the two sources.
        QCOMPARE(reasonNames(result.reasons), (QStringList{"stopped", "stopped"}));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"a.png", "b.jpg"}));
    }
}

QTEST_GUILESS_MAIN(ImageConverterTest)
#include "tst_ImageConverter.moc"
