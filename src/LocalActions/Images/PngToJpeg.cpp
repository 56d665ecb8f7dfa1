#include "LocalActions/Images/PngToJpeg.h"

#include <QColorSpace>
#include <QFile>
#include <QPointF>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <png.h>

namespace PngToJpeg {
namespace {

constexpr int bandRows = 64;
constexpr int bandCount = 3; // one being decoded, one being encoded, one spare

// What the decoder found in the header.
struct Layout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int components = 0; // 1 grey, 3 RGB: what the encoder is given
    // How libpng hands the rows over: as they are encoded, as RGBA to be composed on white, or as
    // palette indices looked up in `colours` (composed on white already).
    enum class Rows { direct, rgba, indexed } rows = Rows::direct;
    // A palette of greys only (once composed) is written as grey, as Qt writes it.
    std::array<std::array<unsigned char, 3>, 256> colours{};
    size_t rowBytes() const { return size_t(width) * (rows == Rows::rgba ? 4 : rows == Rows::indexed ? 1 : size_t(components)); }
    size_t stride() const { return size_t(width) * size_t(components); }
};

// A colour weighted by its alpha over white, as the general road composes it.
inline unsigned char onWhite(unsigned value, unsigned alpha)
{
    return static_cast<unsigned char>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// A row as libpng gave it (`raw`) in the form the encoder takes (`out`); the same buffer for rows
// that need no change.
void finishRow(const Layout& layout, const unsigned char* raw, unsigned char* out)
{
    switch (layout.rows) {
    case Layout::Rows::direct:
        break;
    case Layout::Rows::rgba:
        for (png_uint_32 x = 0; x < layout.width; ++x) {
            const unsigned char* p = raw + size_t(x) * 4;
            unsigned char* q = out + size_t(x) * 3;
            q[0] = onWhite(p[0], p[3]);
            q[1] = onWhite(p[1], p[3]);
            q[2] = onWhite(p[2], p[3]);
        }
        break;
    case Layout::Rows::indexed:
        if (layout.components == 1) {
            for (png_uint_32 x = 0; x < layout.width; ++x)
                out[x] = layout.colours[raw[x]][0];
        } else {
            for (png_uint_32 x = 0; x < layout.width; ++x)
                std::memcpy(out + size_t(x) * 3, layout.colours[raw[x]].data(), 3);
        }
        break;
    }
}

bool stopped(const std::atomic<bool>* stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

// Bands of rows handed from the decoding thread to the encoding one.
struct Bands {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<unsigned char>> buffers;
    std::vector<int> rows;     // rows filled in each band
    int produced = 0;          // bands filled so far
    int consumed = 0;          // bands encoded so far
    bool failed = false;       // the decoder stopped on a damaged file
    bool cancelled = false;    // the encoder stopped
};

struct PngError {
    std::jmp_buf jump;
};

void pngError(png_structp png, png_const_charp)
{
    std::longjmp(static_cast<PngError*>(png_get_error_ptr(png))->jump, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// A point Qt takes for a chromaticity: x within 0 and 1, y above 0 and at most 1, together at
// most 1.
bool validChromaticity(const double (&xy)[2])
{
    return xy[0] >= 0.0 && xy[0] <= 1.0 && xy[1] > 0.0 && xy[1] <= 1.0 && xy[0] + xy[1] <= 1.0;
}

// Reads the header and sets up the transformations; false when this road does not take the file.
// Runs under the caller's setjmp.
bool prepare(png_structp png, png_infop info, Layout& layout, qint64 maximumPixels)
{
    png_read_info(png, info);
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &layout.width, &layout.height, &depth, &colour, &interlace, nullptr, nullptr);
    // The size is judged from the header, before anything is allocated; the general road refuses
    // what this one does not take by the same bound.
    if (interlace != PNG_INTERLACE_NONE || layout.width == 0 || layout.height == 0 || layout.width > JPEG_MAX_DIMENSION
        || layout.height > JPEG_MAX_DIMENSION || qint64(layout.width) * qint64(layout.height) > maximumPixels)
        return false;
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS);
    switch (colour) {
    case PNG_COLOR_TYPE_GRAY:
        // Grey with a transparent value is read as colour on the general road.
        if (depth != 8 || transparency)
            return false;
        layout.components = 1;
        break;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGB_ALPHA:
        if (depth != 8)
            return false;
        if (transparency)
            png_set_tRNS_to_alpha(png);
        layout.components = 3;
        if (transparency || colour == PNG_COLOR_TYPE_RGB_ALPHA)
            layout.rows = Layout::Rows::rgba;
        break;
    case PNG_COLOR_TYPE_PALETTE: {
        png_colorp palette = nullptr;
        int entries = 0;
        if (!png_get_PLTE(png, info, &palette, &entries) || entries < 1 || entries > 256)
            return false;
        png_bytep alphas = nullptr;
        int transparent = 0;
        if (transparency)
            png_get_tRNS(png, info, &alphas, &transparent, nullptr);
        bool grey = true;
        for (int i = 0; i < entries; ++i) {
            const unsigned alpha = alphas && i < transparent ? alphas[i] : 255u;
            auto& c = layout.colours[size_t(i)];
            c = {onWhite(palette[i].red, alpha), onWhite(palette[i].green, alpha), onWhite(palette[i].blue, alpha)};
            grey = grey && c[0] == c[1] && c[1] == c[2];
        }
        png_set_packing(png);
        layout.rows = Layout::Rows::indexed;
        layout.components = grey ? 1 : 3;
        break;
    }
    default:
        return false;
    }
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == layout.rowBytes();
}

// The colour profile the general road writes for the file, decided as Qt's PNG reader decides the
// image's colour space: an embedded profile first, then the sRGB chunk, then gamma with the
// primaries of the cHRM chunk (sRGB's where it has none, or none that make a colour space); no
// gamma, no profile. The pixels are never corrected, on either road. Empty for none; nothing for
// a profile Qt cannot read, which the general road decides about itself. Qt writes no profile into
// a grey JPEG. Getters only: nothing here jumps.
std::optional<QByteArray> colourProfile(png_structp png, png_infop info, const Layout& layout)
{
    if (png_get_valid(png, info, PNG_INFO_iCCP)) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep data = nullptr;
        png_uint_32 length = 0;
        if (!png_get_iCCP(png, info, &name, &compression, &data, &length) || !data)
            return std::nullopt;
        const QColorSpace embedded =
            QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(data), qsizetype(length)));
        if (!embedded.isValid())
            return std::nullopt;
        return layout.components == 1 ? QByteArray() : embedded.iccProfile();
    }
    if (layout.components == 1)
        return QByteArray();
    if (png_get_valid(png, info, PNG_INFO_sRGB))
        return QColorSpace(QColorSpace::SRgb).iccProfile();
    double fileGamma = 0;
    if (!png_get_gAMA(png, info, &fileGamma) || !(float(fileGamma) > 0.0f))
        return QByteArray();
    const float gamma = 1.0f / float(fileGamma);
    double white[2], red[2], green[2], blue[2];
    if (png_get_cHRM(png, info, &white[0], &white[1], &red[0], &red[1], &green[0], &green[1], &blue[0], &blue[1])
        && validChromaticity(white) && validChromaticity(red) && validChromaticity(green) && validChromaticity(blue))
        return QColorSpace(QPointF(white[0], white[1]), QPointF(red[0], red[1]), QPointF(green[0], green[1]),
                           QPointF(blue[0], blue[1]), QColorSpace::TransferFunction::Gamma, gamma)
            .iccProfile();
    return QColorSpace(QColorSpace::Primaries::SRgb, QColorSpace::TransferFunction::Gamma, gamma).iccProfile();
}

// Decodes every row into the bands; on a damaged file, or once stopped, marks them failed. Plain
// data only between the jump and its target.
void decodeRows(png_structp png, Bands& bands, const Layout& layout, const std::atomic<bool>* stop)
{
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::vector<unsigned char> raw(layout.rows == Layout::Rows::direct ? 0 : layout.rowBytes());
    if (setjmp(error->jump)) {
        std::lock_guard lock(bands.mutex);
        bands.failed = true;
        bands.changed.notify_all();
        return;
    }
    const png_uint_32 height = layout.height;
    const int total = int((height + bandRows - 1) / bandRows);
    for (int band = 0; band < total; ++band) {
        unsigned char* buffer;
        {
            std::unique_lock lock(bands.mutex);
            bands.changed.wait(lock, [&] { return bands.cancelled || band - bands.consumed < bandCount; });
            if (bands.cancelled)
                return;
            if (stopped(stop)) {
                bands.failed = true;
                bands.changed.notify_all();
                return;
            }
            buffer = bands.buffers[size_t(band % bandCount)].data();
        }
        const int rows = int(std::min<png_uint_32>(bandRows, height - png_uint_32(band) * bandRows));
        const size_t stride = layout.stride();
        for (int r = 0; r < rows; ++r) {
            unsigned char* row = buffer + size_t(r) * stride;
            png_read_row(png, raw.empty() ? row : raw.data(), nullptr);
            if (!raw.empty())
                finishRow(layout, raw.data(), row);
        }
        std::lock_guard lock(bands.mutex);
        bands.rows[size_t(band % bandCount)] = rows;
        bands.produced = band + 1;
        bands.changed.notify_all();
    }
}

// Decodes the whole picture, as stored, into `pixels`; false on a damaged file or once stopped.
// Plain data only between the jump and its target.
bool decodeWhole(png_structp png, const Layout& layout, std::vector<unsigned char>& pixels, const std::atomic<bool>* stop)
{
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::vector<unsigned char> raw(layout.rows == Layout::Rows::direct ? 0 : layout.rowBytes());
    if (setjmp(error->jump))
        return false;
    const size_t stride = layout.stride();
    for (png_uint_32 y = 0; y < layout.height; ++y) {
        if (y % bandRows == 0 && stopped(stop))
            return false;
        unsigned char* row = pixels.data() + size_t(y) * stride;
        png_read_row(png, raw.empty() ? row : raw.data(), nullptr);
        if (!raw.empty())
            finishRow(layout, raw.data(), row);
    }
    return true;
}

// Where each shown pixel lies in the picture as stored, for an Exif orientation: shown (x, y) is
// stored (x0 + x * dxx + y * dxy, y0 + x * dyx + y * dyy).
struct Turn {
    bool swapsSides = false;
    long x0 = 0, dxx = 1, dxy = 0;
    long y0 = 0, dyx = 0, dyy = 1;
};

Turn turnFor(int orientation, long width, long height)
{
    switch (orientation) {
    case 2: return {false, width - 1, -1, 0, 0, 0, 1};        // mirrored
    case 3: return {false, width - 1, -1, 0, height - 1, 0, -1}; // half a turn
    case 4: return {false, 0, 1, 0, height - 1, 0, -1};       // flipped
    case 5: return {true, 0, 0, 1, 0, 1, 0};                  // transposed
    case 6: return {true, 0, 0, 1, height - 1, -1, 0};        // a quarter clockwise
    case 7: return {true, width - 1, 0, -1, height - 1, -1, 0}; // transversed
    case 8: return {true, width - 1, 0, -1, 0, 1, 0};         // a quarter anticlockwise
    default: return {};
    }
}

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// The coefficients of the whole image, which the encoder keeps for its optimised Huffman tables.
// These stand in for the library's own whole-image block arrays, through its memory manager's
// methods; every other allocation stays the library's. The memory is mapped at once but filled
// only as rows are encoded, a megabyte or more at a time (faulting in the pages one at a time
// costs more than encoding them): a file that claims a large picture and holds little costs
// little.
struct BlockArray {
    JDIMENSION blocksPerRow = 0;
    JDIMENSION rowCount = 0;
    JBLOCKARRAY rows = nullptr; // the row pointers, followed by the blocks
    void* memory = MAP_FAILED;
    size_t size = 0;
    size_t filled = 0; // bytes from the start of the blocks known to be in memory
};

struct BlockArrays {
    BlockArray arrays[MAX_COMPONENTS];
    int count = 0;
    void (*realizeOthers)(j_common_ptr) = nullptr;
    ~BlockArrays()
    {
        for (int i = 0; i < count; ++i)
            if (arrays[i].memory != MAP_FAILED)
                ::munmap(arrays[i].memory, arrays[i].size);
    }
};

struct Encoder {
    jpeg_compress_struct info{};
    JpegError error{};
    BlockArrays blocks;
    unsigned char* output = nullptr;
    unsigned long size = 0;
    bool created = false;
    ~Encoder()
    {
        if (created)
            jpeg_destroy_compress(&info);
        std::free(output);
    }
};

BlockArrays& blockArraysOf(j_common_ptr info)
{
    return static_cast<Encoder*>(info->client_data)->blocks;
}

jvirt_barray_ptr requestBlocks(j_common_ptr info, int pool, boolean, JDIMENSION blocksPerRow, JDIMENSION rowCount,
                               JDIMENSION)
{
    BlockArrays& all = blockArraysOf(info);
    if (pool != JPOOL_IMAGE)
        ERREXIT1(info, JERR_BAD_POOL_ID, pool);
    if (all.count == MAX_COMPONENTS)
        ERREXIT(info, JERR_OUT_OF_MEMORY);
    BlockArray& array = all.arrays[all.count++];
    array.blocksPerRow = blocksPerRow;
    array.rowCount = rowCount;
    return reinterpret_cast<jvirt_barray_ptr>(&array);
}

constexpr size_t pointerSpace(const BlockArray& array)
{
    return (size_t(array.rowCount) * sizeof(JBLOCKROW) + 4095) / 4096 * 4096;
}

void realizeArrays(j_common_ptr info)
{
    BlockArrays& all = blockArraysOf(info);
    all.realizeOthers(info);
    for (int i = 0; i < all.count; ++i) {
        BlockArray& array = all.arrays[i];
        // Fresh anonymous memory is zero, as an array asked for pre-zeroed must be.
        const size_t pointers = pointerSpace(array);
        array.size = pointers + size_t(array.rowCount) * array.blocksPerRow * sizeof(JBLOCK);
        array.memory = ::mmap(nullptr, array.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                              -1, 0);
        if (array.memory == MAP_FAILED)
            ERREXIT(info, JERR_OUT_OF_MEMORY);
        auto* bytes = static_cast<unsigned char*>(array.memory);
        array.rows = reinterpret_cast<JBLOCKARRAY>(bytes);
        for (JDIMENSION row = 0; row < array.rowCount; ++row)
            array.rows[row] = reinterpret_cast<JBLOCKROW>(bytes + pointers + size_t(row) * array.blocksPerRow * sizeof(JBLOCK));
    }
}

// Brings the blocks up to the end of row `end` into memory, with some to spare.
void fillUpTo(BlockArray& array, JDIMENSION end)
{
    const size_t rowBytes = size_t(array.blocksPerRow) * sizeof(JBLOCK);
    const size_t blocks = array.size - pointerSpace(array);
    size_t wanted = size_t(end) * rowBytes;
    if (wanted <= array.filled)
        return;
    constexpr size_t step = size_t(1) << 20;
    wanted = std::min(blocks, std::max(wanted, array.filled + step));
    wanted = std::min(blocks, (wanted + 4095) / 4096 * 4096);
    auto* from = static_cast<unsigned char*>(array.memory) + pointerSpace(array) + array.filled;
    // Where the system cannot fill ahead, the pages come as they are touched.
    ::madvise(from, wanted - array.filled, MADV_POPULATE_WRITE);
    array.filled = wanted;
}

JBLOCKARRAY accessBlocks(j_common_ptr info, jvirt_barray_ptr handle, JDIMENSION start, JDIMENSION count, boolean writable)
{
    BlockArray& array = *reinterpret_cast<BlockArray*>(handle);
    if (!array.rows || start > array.rowCount || count > array.rowCount - start)
        ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
    if (writable)
        fillUpTo(array, start + count);
    return array.rows + start;
}

// Where the encoder's rows come from: the decoding thread's bands, or a picture held whole and
// turned as it goes.
class RowSource {
public:
    virtual ~RowSource() = default;
    // Band `band` of the rows, `rows` of them, each `stride` bytes apart; null when the rows
    // cannot be had (a damaged file, a stop).
    virtual const unsigned char* band(int band, int& rows) = 0;
    virtual void consumed(int band) = 0;
};

class DecodedBands final : public RowSource {
public:
    explicit DecodedBands(Bands& bands)
        : m_bands(bands)
    {
    }
    const unsigned char* band(int band, int& rows) override
    {
        std::unique_lock lock(m_bands.mutex);
        m_bands.changed.wait(lock, [&] { return m_bands.failed || m_bands.produced > band; });
        if (m_bands.produced <= band)
            return nullptr;
        rows = m_bands.rows[size_t(band % bandCount)];
        return m_bands.buffers[size_t(band % bandCount)].data();
    }
    void consumed(int band) override
    {
        std::lock_guard lock(m_bands.mutex);
        m_bands.consumed = band + 1;
        m_bands.changed.notify_all();
    }

private:
    Bands& m_bands;
};

class TurnedPicture final : public RowSource {
public:
    TurnedPicture(const std::vector<unsigned char>& stored, const Layout& layout, int orientation, long shownWidth,
                  long shownHeight)
        : m_stored(stored)
        , m_components(layout.components)
        , m_storedStride(layout.stride())
        , m_shownWidth(shownWidth)
        , m_shownHeight(shownHeight)
        , m_turn(turnFor(orientation, long(layout.width), long(layout.height)))
        , m_band(size_t(bandRows) * size_t(shownWidth) * size_t(layout.components))
    {
    }
    const unsigned char* band(int band, int& rows) override
    {
        const long top = long(band) * bandRows;
        rows = int(std::min<long>(bandRows, m_shownHeight - top));
        const size_t c = size_t(m_components);
        for (int r = 0; r < rows; ++r) {
            const long y = top + r;
            unsigned char* out = m_band.data() + size_t(r) * size_t(m_shownWidth) * c;
            long sx = m_turn.x0 + y * m_turn.dxy;
            long sy = m_turn.y0 + y * m_turn.dyy;
            for (long x = 0; x < m_shownWidth; ++x, sx += m_turn.dxx, sy += m_turn.dyx)
                std::memcpy(out + size_t(x) * c, m_stored.data() + size_t(sy) * m_storedStride + size_t(sx) * c, c);
        }
        return m_band.data();
    }
    void consumed(int) override {}

private:
    const std::vector<unsigned char>& m_stored;
    int m_components;
    size_t m_storedStride;
    long m_shownWidth;
    long m_shownHeight;
    Turn m_turn;
    std::vector<unsigned char> m_band;
};

// Encodes the rows as they come; false on a failure of either side or once stopped. Plain data
// only between the jump and its target.
bool encodeRows(Encoder& e, RowSource& source, JDIMENSION width, JDIMENSION height, int components, int quality,
                const QByteArray& profile, const std::atomic<bool>* stop)
{
    e.info.err = jpeg_std_error(&e.error.manager);
    e.error.manager.error_exit = jpegError;
    if (setjmp(e.error.jump))
        return false;
    jpeg_create_compress(&e.info);
    e.created = true;
    e.info.client_data = &e;
    e.blocks.realizeOthers = e.info.mem->realize_virt_arrays;
    e.info.mem->request_virt_barray = requestBlocks;
    e.info.mem->realize_virt_arrays = realizeArrays;
    e.info.mem->access_virt_barray = accessBlocks;
    jpeg_mem_dest(&e.info, &e.output, &e.size);
    e.info.image_width = width;
    e.info.image_height = height;
    e.info.input_components = components;
    e.info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&e.info);
    jpeg_set_quality(&e.info, quality, TRUE);
    e.info.optimize_coding = TRUE;
    // As the general road writes it: 72 dots per inch.
    e.info.density_unit = 1;
    e.info.X_density = 72;
    e.info.Y_density = 72;
    jpeg_start_compress(&e.info, TRUE);
    if (!profile.isEmpty())
        jpeg_write_icc_profile(&e.info, reinterpret_cast<const JOCTET*>(profile.constData()),
                               unsigned(profile.size()));
    const size_t stride = size_t(width) * size_t(components);
    const int total = int((height + bandRows - 1) / bandRows);
    for (int band = 0; band < total; ++band) {
        if (stopped(stop))
            return false;
        int rows = 0;
        const unsigned char* buffer = source.band(band, rows);
        if (!buffer)
            return false;
        for (int r = 0; r < rows; ++r) {
            JSAMPROW row = const_cast<unsigned char*>(buffer) + size_t(r) * stride;
            jpeg_write_scanlines(&e.info, &row, 1);
        }
        source.consumed(band);
    }
    if (stopped(stop))
        return false;
    jpeg_finish_compress(&e.info);
    return true;
}

} // namespace

std::optional<QByteArray> convert(int fd, int quality, int orientation, qint64 maximumPixels, const std::atomic<bool>* stop)
{
    // A descriptor of its own, read from the start: the caller's offset is not ours to move.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return std::nullopt;
    FILE* file = ::fdopen(own, "rb");
    if (!file) {
        ::close(own);
        return std::nullopt;
    }
    unsigned char signature[8];
    if (::lseek(own, 0, SEEK_SET) != 0 || std::fread(signature, 1, sizeof signature, file) != sizeof signature
        || png_sig_cmp(signature, 0, 8) != 0) {
        std::fclose(file);
        return std::nullopt;
    }
    const int clampedQuality = std::clamp(quality, 1, 100);
    PngError error;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(file);
        return std::nullopt;
    }
    Layout layout;
    bool takes = false;
    if (!setjmp(error.jump)) {
        png_init_io(png, file);
        png_set_sig_bytes(png, 8);
        takes = prepare(png, info, layout, maximumPixels);
    }
    std::optional<QByteArray> profile;
    if (takes)
        profile = colourProfile(png, info, layout);
    std::optional<QByteArray> result;
    if (profile && (orientation < 2 || orientation > 8)) {
        Bands bands;
        bands.buffers.assign(bandCount, std::vector<unsigned char>(size_t(bandRows) * layout.stride()));
        bands.rows.assign(bandCount, 0);
        std::thread decoder([&] { decodeRows(png, bands, layout, stop); });
        bool encoded;
        {
            Encoder encoder;
            DecodedBands source(bands);
            encoded = encodeRows(encoder, source, layout.width, layout.height, layout.components, clampedQuality, *profile, stop);
            if (encoded)
                result = QByteArray(reinterpret_cast<const char*>(encoder.output), qsizetype(encoder.size));
        }
        {
            std::lock_guard lock(bands.mutex);
            bands.cancelled = true;
            bands.changed.notify_all();
        }
        decoder.join();
        if (bands.failed)
            result.reset();
    } else if (profile) {
        // Turned: the rows of the picture as shown are columns of the one stored, so it is held
        // whole, once, as the encoder will take it.
        std::vector<unsigned char> stored;
        try {
            stored.resize(layout.stride() * size_t(layout.height));
        } catch (const std::bad_alloc&) {
            stored.clear();
        }
        if (!stored.empty() && decodeWhole(png, layout, stored, stop)) {
            const Turn turn = turnFor(orientation, long(layout.width), long(layout.height));
            const long width = turn.swapsSides ? long(layout.height) : long(layout.width);
            const long height = turn.swapsSides ? long(layout.width) : long(layout.height);
            Encoder encoder;
            TurnedPicture source(stored, layout, orientation, width, height);
            if (encodeRows(encoder, source, JDIMENSION(width), JDIMENSION(height), layout.components, clampedQuality, *profile, stop))
                result = QByteArray(reinterpret_cast<const char*>(encoder.output), qsizetype(encoder.size));
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return result;
}

} // namespace PngToJpeg

extern "C" Q_DECL_EXPORT void ambrelPngToJpeg(int fd, int quality, int orientation, qint64 maximumPixels,
                                              const std::atomic<bool>* stop, std::optional<QByteArray>& result)
{
    result = PngToJpeg::convert(fd, quality, orientation, maximumPixels, stop);
}
