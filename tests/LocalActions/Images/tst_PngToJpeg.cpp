/*
 * Checks the streamed PNG-to-JPEG conversion, PngToJpeg::convert on an open descriptor, against a
 * reference built from Qt's reader and JPEG writer. Input PNGs are written directly with libpng
 * from a PngShape, so each case controls colour type, depth, interlacing and colour chunks
 * exactly. The first test requires the same decoded pixels, image format, colour space and
 * byte-identical ICC profile as the reference. Other tests check that some shapes and any damaged
 * or missing file make the streamed call return nothing, while ImageConverter still converts those
 * shapes. The last test requires ImageConverter to write byte-identical files from a streamed copy
 * and an interlaced copy of the same pixels.
 */
#include "LocalActions/Images/ImageConverter.h"
#include "LocalActions/Images/PngToJpeg.h"
#include "LocalActions/Transfers/FileOperations.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

namespace {

// A PNG written with libpng itself, so that its colour type, depth, interlacing and colour chunks
// are exactly the case's.
struct PngShape {
    // The defaults give a 96 by 64, 8-bit RGB image with no transparency and no colour chunks;
    // each data row overrides only the fields it names with designated initialisers.
    int width = 96;
    int height = 64;
    // One of libpng's PNG_COLOR_TYPE_ values; channels() maps it to samples per pixel for the row
    // stride.
    int colourType = PNG_COLOR_TYPE_RGB;
    // Bits per sample: 16 makes writePng store two bytes per sample and swap them, and for a
    // palette it also caps the entries at 1 << depth, so 4 gives 16.
    int depth = 8;
    bool interlaced = false;
    // For a palette this gives every entry its own alpha; for grey or RGB it marks one value, 40,
    // as transparent.
    bool transparency = false; // a tRNS chunk
    // Grey entries run from 255 down to 0 with equal channels; otherwise the palette is coloured.
    bool greyPalette = false;  // every colour of the palette a grey
    bool srgb = false;
    // Zero or below writes no gAMA chunk.
    double gamma = 0;            // a gAMA chunk with this file gamma
    // Used only when it holds exactly eight values; any other count writes no cHRM chunk.
    QList<double> chromaticities; // a cHRM chunk: white, red, green and blue, x and y of each
    // Empty writes no iCCP chunk.
    QByteArray profile;          // an iCCP chunk
};

// The ICC profile Qt generates for Display P3, embedded directly by some rows and used as the base
// of unreadableProfile.
QByteArray displayP3()
{
    return QColorSpace(QColorSpace::DisplayP3).iccProfile();
}

// A profile whose header and tag table pass libpng's checks but whose red colourant is no XYZ
// value: Qt cannot read it.
QByteArray unreadableProfile()
{
    QByteArray icc = displayP3();
    // Reads the big-endian 32-bit number at a byte offset, as all ICC header and tag-table numbers
    // are stored.
    const auto be32 = [&](qsizetype at) {
        return quint32(quint8(icc[at])) << 24 | quint32(quint8(icc[at + 1])) << 16 | quint32(quint8(icc[at + 2])) << 8
               | quint32(quint8(icc[at + 3]));
    };
    // The ICC header takes 128 bytes, then comes a 4-byte tag count, then one 12-byte entry per
    // tag: signature, data offset, data size.
    for (quint32 tag = 0, count = be32(128); tag < count; ++tag) {
        const qsizetype entry = 132 + qsizetype(tag) * 12;
        // Overwrites the first four bytes of the rXYZ data, its type signature, with four other
        // bytes, so the profile keeps its size and every offset while the red colourant no longer
        // reads as XYZ.
        if (icc.mid(entry, 4) == "rXYZ")
            icc.replace(qsizetype(be32(entry + 4)), 4, "junk");
    }
    return icc;
}

// The colour profile a JPEG carries, its APP2 pieces put together; empty for none.
QByteArray profileOf(const QByteArray& jpeg)
{
    QByteArray profile;
    // Starts at 2 to step over the two-byte start-of-image marker.
    qsizetype at = 2;
    // Stops at the end of the data or at any byte that does not begin a marker.
    while (at + 4 <= jpeg.size() && quint8(jpeg[at]) == 0xFF) {
        const quint8 marker = quint8(jpeg[at + 1]);
        if (marker == 0xDA) // the image data follows: no more headers
            break;
        // The big-endian length counts its own two bytes, so the payload is length - 2 bytes and
        // the next marker sits at at + 2 + length.
        const qsizetype length = quint8(jpeg[at + 2]) << 8 | quint8(jpeg[at + 3]);
        const QByteArray segment = jpeg.mid(at + 4, length - 2);
        // Only APP2 segments signed ICC_PROFILE are taken; mid(14) skips the 12-byte signature and
        // the chunk number and chunk count bytes, and chunks are joined in the order they appear.
        if (marker == 0xE2 && segment.startsWith(QByteArrayView("ICC_PROFILE\0", 12)))
            profile += segment.mid(14);
        at += 2 + length;
    }
    return profile;
}

// Samples per pixel: a palette pixel is one index, and the default branch covers RGB with alpha.
int channels(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

// Returns false if the file cannot be opened, if libpng reports an error, or if closing fails; on
// success the file holds exactly the chunks the shape asks for.
bool writePng(const QString& path, const PngShape& shape)
{
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on any error after this point, so the structs are freed and the file
    // closed before failing.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(shape.width), png_uint_32(shape.height), shape.depth, shape.colourType,
                 shape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette and alphas are built for every shape but handed to libpng only for a palette or
    // a tRNS chunk.
    std::vector<png_color> palette(256);
    std::vector<png_byte> alphas(256);
    for (int i = 0; i < 256; ++i) {
        // For example, entry 10 is (245, 245, 245) in the grey palette and (10, 245, 70) in the
        // coloured one.
        palette[size_t(i)] = shape.greyPalette ? png_color{png_byte(255 - i), png_byte(255 - i), png_byte(255 - i)}
                                               : png_color{png_byte(i), png_byte(255 - i), png_byte((i * 7) & 0xff)};
        // Entry i gets alpha i, so index 0 is fully transparent and 255 opaque.
        alphas[size_t(i)] = png_byte(i);
    }
    if (shape.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette.data(), std::min(256, 1 << shape.depth));
    if (shape.transparency) {
        // Zero-initialised, so for RGB the transparent colour is (40, 0, 0) and for grey it is
        // level 40.
        png_color_16 grey{};
        grey.gray = 40;
        grey.red = 40;
        // For a palette libpng gets one alpha per entry; for other types the count is 0 and only
        // the single colour counts.
        png_set_tRNS(png, info, alphas.data(), shape.colourType == PNG_COLOR_TYPE_PALETTE ? std::min(256, 1 << shape.depth) : 0,
                     &grey);
    }
    if (shape.srgb)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (shape.gamma > 0)
        png_set_gAMA(png, info, shape.gamma);
    // The order is white x and y, then red, green and blue, matching png_set_cHRM's parameters.
    if (shape.chromaticities.size() == 8) {
        const QList<double>& c = shape.chromaticities;
        png_set_cHRM(png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    }
    if (!shape.profile.isEmpty())
        png_set_iCCP(png, info, "profile", 0, reinterpret_cast<png_const_bytep>(shape.profile.constData()),
                     png_uint_32(shape.profile.size()));
    // The info chunks must be written before any transformation is set and before the rows.
    png_write_info(png, info);
    // PNG stores 16-bit samples big-endian; the buffer's two-byte samples are swapped as they are
    // written.
    if (shape.depth == 16)
        png_set_swap(png);
    const int bytes = shape.depth == 16 ? 2 : 1;
    // Bytes per row: the default 96 pixels × 3 channels × 1 byte is 288.
    const size_t stride = size_t(shape.width) * size_t(channels(shape.colourType)) * size_t(bytes);
    std::vector<png_byte> image(stride * size_t(shape.height));
    // A fixed seed, so every run writes the same pixels and results stay comparable between runs.
    quint32 state = 7;
    for (int y = 0; y < shape.height; ++y)
        for (size_t i = 0; i < stride; ++i) {
            // A linear congruential step; its top three bits, state >> 29, add a grain of 0 to 7
            // to the gradient.
            state = state * 1664525u + 1013904223u;
            // Gradients with grain, and the alpha and palette indices busy too.
            image[size_t(y) * stride + i] = png_byte((int(i) * 3 + y * 2 + int(state >> 29)) & 0xff);
        }
    // Row pointers into one contiguous buffer; png_write_image handles interlace passes itself.
    std::vector<png_bytep> rows(size_t(shape.height));
    for (int y = 0; y < shape.height; ++y)
        rows[size_t(y)] = image.data() + size_t(y) * stride;
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // A failing fclose counts as failure because buffered bytes may not have reached the file.
    return std::fclose(file) == 0;
}

// The streamed road on a file, as the converter opens it.
std::optional<QByteArray> streamedRoad(const QString& path, int quality, int orientation = 1)
{
    // Opened read-only with O_CLOEXEC; a path that cannot be opened gives nullopt, as does a
    // refusal from convert.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Uses the converter's own pixel cap, so this matches what ImageConverter would do with the
    // descriptor, which is closed after the call either way.
    auto result = PngToJpeg::convert(fd, quality, orientation, ImageConverter::maximumPixels);
    ::close(fd);
    return result;
}

// A colour seen over white: weighted by its alpha.
QRgb overWhite(QRgb c)
{
    // Blends each channel toward 255 by the missing alpha, rounding with +127: value 0 at alpha
    // 128 gives (0 + 255 × 127 + 127) / 255 = 127; the result is opaque.
    const auto mix = [&](int v) { return (v * qAlpha(c) + 255 * (255 - qAlpha(c)) + 127) / 255; };
    return qRgb(mix(qRed(c)), mix(qGreen(c)), mix(qBlue(c)));
}

// What the general road makes of the file: Qt's reader, the pixels and colour space alone, seen
// over white, Qt's JPEG writer with optimised tables.
QByteArray generalRoad(const QString& path, int quality)
{
    QImageReader reader(path);
    // Qt picks the decoder from the bytes, not from the file name.
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    // A palette image is flattened by blending its colour table, not each pixel.
    if (image.format() == QImage::Format_Indexed8) {
        QList<QRgb> colours = image.colorTable();
        for (QRgb& c : colours)
            c = overWhite(c);
        image.setColorTable(colours);
    } else if (image.hasAlphaChannel()) {
        image.convertTo(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, overWhite(image.pixel(x, y)));
        image.convertTo(QImage::Format_RGB32);
    }
    // bare shares image's pixel buffer, so image must outlive the write; both are locals of this
    // function.
    QImage bare(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format());
    if (image.format() == QImage::Format_Indexed8)
        bare.setColorTable(image.colorTable());
    bare.setColorSpace(image.colorSpace());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    // Optimised Huffman tables make the reference small; the streamed file may be at most 64 bytes
    // larger.
    writer.setOptimizedWrite(true);
    // An empty result means the writer failed, which the test checks before comparing.
    return writer.write(bare) ? bytes : QByteArray();
}

// Decodes with Qt's JPEG reader; a failed decode gives a null image.
QImage decoded(const QByteArray& jpeg)
{
    return QImage::fromData(jpeg, "jpeg");
}

} // namespace

// Registers PngShape so it can be a QTest data column.
Q_DECLARE_METATYPE(PngShape)

class PngToJpegTest : public QObject {
    Q_OBJECT
private slots:
    void sameResultAsTheGeneralRoad_data();
    void sameResultAsTheGeneralRoad();
    void othersGoTheGeneralRoad_data();
    void othersGoTheGeneralRoad();
    void aDamagedFileIsLeftToTheGeneralRoad();
    void bothRoadsWriteTheSameFile_data();
    void bothRoadsWriteTheSameFile();
};

void PngToJpegTest::sameResultAsTheGeneralRoad_data()
{
    QTest::addColumn<PngShape>("shape");
    QTest::addColumn<int>("quality");
    // Qualities 80, 100 and 1 cover the usual setting and both ends of the range.
    QTest::newRow("colour") << PngShape{} << 80;
    QTest::newRow("colour, best quality") << PngShape{} << 100;
    QTest::newRow("colour, worst quality") << PngShape{} << 1;
    QTest::newRow("with alpha") << PngShape{.colourType = PNG_COLOR_TYPE_RGB_ALPHA} << 80;
    QTest::newRow("with a transparent colour") << PngShape{.transparency = true} << 80;
    QTest::newRow("grey") << PngShape{.colourType = PNG_COLOR_TYPE_GRAY} << 80;
    QTest::newRow("palette") << PngShape{.colourType = PNG_COLOR_TYPE_PALETTE} << 80;
    QTest::newRow("palette with transparency") << PngShape{.colourType = PNG_COLOR_TYPE_PALETTE, .transparency = true} << 80;
    QTest::newRow("palette of greys") << PngShape{.colourType = PNG_COLOR_TYPE_PALETTE, .greyPalette = true} << 80;
    QTest::newRow("palette of 16 greys") << PngShape{.colourType = PNG_COLOR_TYPE_PALETTE, .depth = 4, .greyPalette = true} << 80;
    QTest::newRow("palette of greys with transparency")
        << PngShape{.colourType = PNG_COLOR_TYPE_PALETTE, .transparency = true, .greyPalette = true} << 80;
    // Colour information: the profile written is the one the general road decides on, whichever
    // chunks the file has.
    const QList<double> srgbPrimaries{0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
    // Differs from srgbPrimaries only in the green primary, so these rows describe a colour space
    // other than sRGB.
    const QList<double> widePrimaries{0.3127, 0.329, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
    QTest::newRow("sRGB") << PngShape{.srgb = true} << 80;
    QTest::newRow("sRGB with its gamma and primaries")
        << PngShape{.srgb = true, .gamma = 0.45455, .chromaticities = srgbPrimaries} << 80;
    QTest::newRow("gamma and primaries, as ImageMagick writes them")
        << PngShape{.gamma = 0.45455, .chromaticities = srgbPrimaries} << 80;
    QTest::newRow("gamma alone") << PngShape{.gamma = 1.0 / 1.8} << 80;
    QTest::newRow("primaries alone") << PngShape{.chromaticities = widePrimaries} << 80;
    QTest::newRow("gamma and primaries of their own")
        << PngShape{.gamma = 1.0 / 2.6, .chromaticities = widePrimaries} << 80;
    // A blue y of zero, which describes no colour space; the streamed result must still match the
    // reference.
    QTest::newRow("primaries that make no colour space")
        << PngShape{.gamma = 0.45455, .chromaticities = {0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.0}} << 80;
    QTest::newRow("grey in sRGB") << PngShape{.colourType = PNG_COLOR_TYPE_GRAY, .srgb = true} << 80;
    QTest::newRow("grey with gamma and primaries")
        << PngShape{.colourType = PNG_COLOR_TYPE_GRAY, .gamma = 0.45455, .chromaticities = srgbPrimaries} << 80;
    QTest::newRow("palette with gamma and primaries")
        << PngShape{.colourType = PNG_COLOR_TYPE_PALETTE, .gamma = 0.45455, .chromaticities = srgbPrimaries} << 80;
    QTest::newRow("palette of greys in sRGB")
        << PngShape{.colourType = PNG_COLOR_TYPE_PALETTE, .greyPalette = true, .srgb = true} << 80;
    QTest::newRow("an embedded profile") << PngShape{.profile = displayP3()} << 80;
    QTest::newRow("an embedded profile beside gamma and primaries")
        << PngShape{.gamma = 1.0 / 1.8, .chromaticities = widePrimaries, .profile = displayP3()} << 80;
    // Odd and uneven sizes, and a single pixel, exercise row and edge handling.
    QTest::newRow("several bands, odd size") << PngShape{.width = 131, .height = 333} << 75;
    QTest::newRow("one row per band's end") << PngShape{.width = 40, .height = 193} << 75;
    QTest::newRow("one pixel") << PngShape{.width = 1, .height = 1} << 80;
}

void PngToJpegTest::sameResultAsTheGeneralRoad()
{
    QFETCH(PngShape, shape);
    QFETCH(int, quality);
    // Each row writes into a fresh temporary folder, removed when the test function returns.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.png"));
    QVERIFY(writePng(path, shape));
    const auto streamed = streamedRoad(path, quality);
    QVERIFY(streamed);
    const QByteArray reference = generalRoad(path, quality);
    QVERIFY(!reference.isEmpty());
    // Both files are decoded by Qt, so the comparisons concern pixels after JPEG decoding, not the
    // encoded bytes.
    const QImage ours = decoded(*streamed), theirs = decoded(reference);
    QVERIFY(!ours.isNull());
    QCOMPARE(ours.size(), QSize(shape.width, shape.height));
    QCOMPARE(ours.format(), theirs.format()); // grey stays grey, colour stays colour
    QCOMPARE(ours.colorSpace(), theirs.colorSpace());
    QCOMPARE(profileOf(*streamed), profileOf(reference)); // byte for byte
    QVERIFY(ours == theirs); // the very same pixels
    // Allows the streamed file at most 64 bytes more than the optimised reference.
    QVERIFY(streamed->size() <= reference.size() + 64);
}

// Shapes the streamed conversion refuses: interlacing, 16-bit samples, grey with any transparency,
// grey below 8 bits, and a profile Qt cannot parse.
void PngToJpegTest::othersGoTheGeneralRoad_data()
{
    QTest::addColumn<PngShape>("shape");
    QTest::newRow("interlaced") << PngShape{.interlaced = true};
    QTest::newRow("16 bits") << PngShape{.depth = 16};
    QTest::newRow("grey with a transparent value") << PngShape{.colourType = PNG_COLOR_TYPE_GRAY, .transparency = true};
    QTest::newRow("grey with alpha") << PngShape{.colourType = PNG_COLOR_TYPE_GRAY_ALPHA};
    QTest::newRow("grey of 4 bits") << PngShape{.colourType = PNG_COLOR_TYPE_GRAY, .depth = 4};
    QTest::newRow("a profile Qt cannot read") << PngShape{.profile = unreadableProfile()};
    QTest::newRow("a profile Qt cannot read, beside gamma")
        << PngShape{.gamma = 0.45455, .profile = unreadableProfile()};
}

void PngToJpegTest::othersGoTheGeneralRoad()
{
    QFETCH(PngShape, shape);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.png"));
    QVERIFY(writePng(path, shape));
    // The streamed call must refuse the shape before the converter is asked.
    QVERIFY(!streamedRoad(path, 80));
    // The converter still converts it.
    DiskFileOperations disk;
    // The full converter at quality 80 on the real disk; its result is the URL of the JPEG it
    // wrote.
    const auto result = ImageConverter().convert(QUrl::fromLocalFile(path), ImageFormat::jpeg, 80, std::nullopt, disk);
    QVERIFY(result);
    const QImage image(result->toLocalFile(), "jpeg");
    // Only the size is checked, since these inputs take a different path from the reference.
    QCOMPARE(image.size(), QSize(shape.width, shape.height));
}

void PngToJpegTest::aDamagedFileIsLeftToTheGeneralRoad()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.png"));
    // 300 by 400 makes the file large enough that cutting it in half lands inside the image data.
    QVERIFY(writePng(path, PngShape{.width = 300, .height = 400}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The whole file is read once; each cut below truncates it through the same handle.
    const QByteArray whole = file.readAll();
    // Half the file cuts into the image data, 40 bytes end just past the 8-byte signature and
    // 25-byte header chunk, and 8 bytes leave only the signature.
    for (qsizetype keep : {whole.size() / 2, qsizetype(40), qsizetype(8)}) {
        QVERIFY(file.resize(keep));
        QVERIFY(!streamedRoad(path, 80)); // nothing half-made, no thread left waiting
    }
    // A path that does not exist fails at open, before conversion.
    QVERIFY(!streamedRoad(dir.filePath(QStringLiteral("missing.png")), 80));
    // Replaces the contents with bytes that are not a PNG at all.
    QVERIFY(file.resize(0) && file.write("not a PNG at all") > 0);
    file.close();
    QVERIFY(!streamedRoad(path, 80));
}

// The same pixels, streamed and through the general road (which an interlaced file takes): the
// same JPEG, density and colour profile included.
void PngToJpegTest::bothRoadsWriteTheSameFile_data()
{
    // Rows covering colour, grey, alpha, palette transparency and colour chunks, each written both
    // plainly and interlaced.
    QTest::addColumn<PngShape>("shape");
    QTest::newRow("colour") << PngShape{};
    QTest::newRow("grey") << PngShape{.colourType = PNG_COLOR_TYPE_GRAY};
    // Transparent areas come out white on both.
    QTest::newRow("with alpha") << PngShape{.colourType = PNG_COLOR_TYPE_RGB_ALPHA};
    QTest::newRow("with a transparent colour") << PngShape{.transparency = true};
    QTest::newRow("palette with transparency") << PngShape{.colourType = PNG_COLOR_TYPE_PALETTE, .transparency = true};
    QTest::newRow("palette of greys with transparency")
        << PngShape{.colourType = PNG_COLOR_TYPE_PALETTE, .transparency = true, .greyPalette = true};
    QTest::newRow("gamma and primaries")
        << PngShape{.gamma = 0.45455, .chromaticities = {0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06}};
}

void PngToJpegTest::bothRoadsWriteTheSameFile()
{
    QFETCH(PngShape, shape);
    QTemporaryDir dir;
    // Two folders let both inputs share the name p.png, so only their interlacing differs.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("streamed")) && QDir(dir.path()).mkdir(QStringLiteral("general")));
    const QString streamed = dir.filePath(QStringLiteral("streamed/p.png"));
    const QString general = dir.filePath(QStringLiteral("general/p.png"));
    QVERIFY(writePng(streamed, shape));
    // The interlaced copy makes ImageConverter take the general road, as the next two checks
    // confirm.
    shape.interlaced = true;
    QVERIFY(writePng(general, shape));
    QVERIFY(streamedRoad(streamed, 80));
    QVERIFY(!streamedRoad(general, 80));
    DiskFileOperations disk;
    const auto fromStream = ImageConverter().convert(QUrl::fromLocalFile(streamed), ImageFormat::jpeg, 80, std::nullopt, disk);
    const auto fromGeneral = ImageConverter().convert(QUrl::fromLocalFile(general), ImageFormat::jpeg, 80, std::nullopt, disk);
    QVERIFY(fromStream && fromGeneral);
    QFile a(fromStream->toLocalFile()), b(fromGeneral->toLocalFile());
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray ours = a.readAll(), theirs = b.readAll();
    // Comparing the first 20 bytes as hex first shows a header difference readably before the
    // whole-file check.
    QCOMPARE(ours.left(20).toHex(' '), theirs.left(20).toHex(' ')); // the header, density included
    QVERIFY(ours == theirs);
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(PngToJpegTest)
#include "tst_PngToJpeg.moc"
