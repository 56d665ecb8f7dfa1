/*
 * Wraps libheif to decode the primary image of an HEIF file (from memory or from an open
 * descriptor), to report its size, and to encode a QImage as HEVC into bytes. Each entry point
 * first calls initialise, which runs heif_init once per process. libheif objects are held in
 * unique_ptr aliases with matching deleters, so every early return frees them. Descriptor input
 * goes through fileReader, a callback table that reads with pread from a FileReader record of
 * descriptor, size and position. The extern "C" functions at the end expose the same calls, with
 * results written into reference parameters.
 */
#include "LocalActions/Images/HeifCodec.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace HeifCodec {

namespace {

void initialise()
{
    // Concurrent first calls from several threads run heif_init a single time; the other callers
    // wait until it has finished.
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using Image = std::unique_ptr<heif_image, ImageDeleter>;
using Encoder = std::unique_ptr<heif_encoder, EncoderDeleter>;
using Options = std::unique_ptr<heif_decoding_options, OptionsDeleter>;

// Only the code is checked; the message in a failing heif_error is dropped.
bool ok(const heif_error& error)
{
    return error.code == heif_error_Ok;
}

// Reads a file through its descriptor, at offsets of its own: the descriptor's offset is left as
// it was.
struct FileReader {
    // These stay at -1 and 0 until isHeif fills them from fstat.
    int fd = -1;
    int64_t size = 0;
    int64_t position = 0;
};

// Version 1 of libheif's reader interface. The callbacks are, in order, get_position, read, seek
// and wait_for_file_size, and each receives the FileReader as userdata.
const heif_reader fileReader = {
    1,
    [](void* userdata) -> int64_t { return static_cast<FileReader*>(userdata)->position; },
    [](void* data, size_t size, void* userdata) -> int {
        auto* file = static_cast<FileReader*>(userdata);
        auto* bytes = static_cast<char*>(data);
        // A short read is followed by another at the advanced offset until every requested byte is
        // in. An interrupted call is retried. End of file (0) or an error returns 1, which libheif
        // treats as a failed read.
        while (size > 0) {
            const ssize_t n = ::pread(file->fd, bytes, size, off_t(file->position));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 1;
            bytes += n;
            size -= size_t(n);
            file->position += n;
        }
        return 0;
    },
    [](int64_t position, void* userdata) -> int {
        auto* file = static_cast<FileReader*>(userdata);
        // Seeking to the very end is allowed. For example, with size 1000 a seek to 1000 succeeds
        // and a seek to 1001 returns 1.
        if (position < 0 || position > file->size)
            return 1;
        file->position = position;
        return 0;
    },
    [](int64_t target, void* userdata) -> heif_reader_grow_status {
        // The file is complete on disk, so a target within its size counts as reached at once, and
        // any larger one counts as past its end; nothing is waited for.
        return target <= static_cast<FileReader*>(userdata)->size ? heif_reader_grow_status_size_reached
                                                                  : heif_reader_grow_status_size_beyond_eof;
    },
};

// The primary image's handle of a HEIF file; `context` keeps what it reads.
Handle primary(heif_context* context)
{
    // The handle is wrapped only after a successful call, so a failure has nothing to release.
    heif_image_handle* rawHandle = nullptr;
    if (!ok(heif_context_get_primary_image_handle(context, &rawHandle)))
        return nullptr;
    return Handle(rawHandle);
}

bool isHeif(int fd, FileReader& reader)
{
    struct stat info {};
    // Only a regular file of at least 12 bytes is probed, because heif_check_filetype is given
    // exactly the first 12 bytes, read at offset 0.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 12)
        return false;
    uint8_t start[12];
    if (::pread(fd, start, sizeof start, 0) != ssize_t(sizeof start) || heif_check_filetype(start, 12) == heif_filetype_no)
        return false;
    // The reader is filled only on success, and starts at position 0 whatever the descriptor's
    // offset is.
    reader = FileReader{fd, int64_t(info.st_size), 0};
    return true;
}

// This is the heif_writer callback: each chunk libheif produces is appended to the QByteArray
// passed as userdata, and success is always reported.
heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

} // namespace

bool canEncode()
{
    initialise();
    return heif_have_encoder_for_format(heif_compression_HEVC) != 0;
}

namespace {

std::optional<QImage> decodePrimary(heif_context* context, bool applyTransformations)
{
    const Handle handle = primary(context);
    if (!handle)
        return std::nullopt;

    // The alpha flag picks interleaved RGBA or RGB here, and the QImage format below must match
    // it: RGBA8888 for 4 bytes per pixel, RGB888 for 3.
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    Options options(heif_decoding_options_alloc());
    // The option is the inverse of applyTransformations. When set, libheif returns the pixels as
    // stored, without rotation or mirroring.
    options->ignore_transformations = applyTransformations ? 0 : 1;
    heif_image* rawImage = nullptr;
    if (!ok(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get())))
        return std::nullopt;
    Image image(rawImage);

    // Width and height come from the decoded image rather than the handle, so they match the plane
    // that was actually produced.
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || width <= 0 || height <= 0)
        return std::nullopt;
    // The image reads libheif's own pixels and releases them with it: no copy.
    heif_image* pixels = image.release();
    QImage result(plane, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888,
                  [](void* p) { heif_image_release(static_cast<heif_image*>(p)); }, pixels);
    // On a null result the heif_image is released here by hand, since no unique_ptr owns it any
    // more.
    if (result.isNull()) {
        heif_image_release(pixels);
        return std::nullopt;
    }
    return result;
}

} // namespace

std::optional<QImage> read(const QByteArray& file, bool applyTransformations)
{
    initialise();
    if (file.size() < 12
        || heif_check_filetype(reinterpret_cast<const uint8_t*>(file.constData()), 12) == heif_filetype_no)
        return std::nullopt;

    Context context(heif_context_alloc());
    // The context reads the caller's buffer in place, so `file` must stay alive until decoding
    // ends. It does, because decodePrimary returns before read does.
    if (!context
        || !ok(heif_context_read_from_memory_without_copy(context.get(), file.constData(), size_t(file.size()),
                                                          nullptr)))
        return std::nullopt;
    return decodePrimary(context.get(), applyTransformations);
}

namespace {

// The file's context, read through the descriptor; none when it is no HEIF file or unreadable.
Context openContext(int fd, FileReader& file)
{
    initialise();
    if (!isHeif(fd, file))
        return Context(nullptr);
    Context context(heif_context_alloc());
    // The context keeps a pointer to `file` for later reads, so the FileReader must outlive the
    // returned context.
    if (!context || !ok(heif_context_read_from_reader(context.get(), &fileReader, &file, nullptr)))
        return Context(nullptr);
    return context;
}

} // namespace

std::optional<QImage> read(int fd, bool applyTransformations)
{
    // The FileReader is declared before the context, so it is destroyed after it, as the reader
    // callbacks require.
    FileReader file;
    const Context context = openContext(fd, file);
    if (!context)
        return std::nullopt;
    return decodePrimary(context.get(), applyTransformations);
}

std::optional<QSize> size(int fd)
{
    FileReader file;
    const Context context = openContext(fd, file);
    if (!context)
        return std::nullopt;
    const Handle handle = primary(context.get());
    if (!handle)
        return std::nullopt;
    // The dimensions come from the image handle, so no pixels are decoded.
    return QSize(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
}

std::optional<QByteArray> encode(const QImage& image, int quality)
{
    initialise();
    if (image.isNull())
        return std::nullopt;
    Context context(heif_context_alloc());
    if (!context)
        return std::nullopt;
    heif_encoder* rawEncoder = nullptr;
    if (!ok(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder)))
        return std::nullopt;
    Encoder encoder(rawEncoder);
    // The quality is passed on unchecked; if libheif refuses it, encoding returns nothing.
    if (!ok(heif_encoder_set_lossy_quality(encoder.get(), quality)))
        return std::nullopt;

    const bool alpha = image.hasAlphaChannel();
    const QImage::Format planeFormat = alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    const int width = image.width();
    const int height = image.height();
    heif_image* rawImage = nullptr;
    if (!ok(heif_image_create(width, height, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &rawImage)))
        return std::nullopt;
    Image heifImage(rawImage);
    // Each channel uses 8 bits.
    if (!ok(heif_image_add_plane(heifImage.get(), heif_channel_interleaved, width, height, 8)))
        return std::nullopt;
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(heifImage.get(), heif_channel_interleaved, &stride);
    if (!plane)
        return std::nullopt;
    // Converted straight into libheif's plane, never through a copy of the whole image.
    const size_t rowBytes = size_t(width) * (alpha ? 4 : 3);
    // When the image already has the plane's format, its rows are copied as they are.
    if (image.format() == planeFormat) {
        for (int y = 0; y < height; ++y)
            std::memcpy(plane + qsizetype(y) * stride, image.constScanLine(y), rowBytes);
    } else {
        // A band of rows at a time keeps the converted part small.
        constexpr int band = 64;
        for (int top = 0; top < height; top += band) {
            const int rows = std::min(band, height - top);
            // The part wraps source rows without copying them. For example, height 150 gives bands
            // at rows 0, 64 and 128, the last holding 22 rows. Indexed images also need the colour
            // table, which a wrapped buffer lacks.
            QImage part(image.constScanLine(top), width, rows, image.bytesPerLine(), image.format());
            if (image.colorCount() > 0)
                part.setColorTable(image.colorTable());
            const QImage converted = part.convertToFormat(planeFormat);
            if (converted.isNull())
                return std::nullopt;
            for (int y = 0; y < rows; ++y)
                std::memcpy(plane + qsizetype(top + y) * stride, converted.constScanLine(y), rowBytes);
        }
    }

    heif_image_handle* rawHandle = nullptr;
    if (!ok(heif_context_encode_image(context.get(), heifImage.get(), encoder.get(), nullptr, &rawHandle)))
        return std::nullopt;
    // The handle is not used further; holding it releases it on return.
    Handle handle(rawHandle);

    QByteArray bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = appendTo;
    // An empty result also counts as failure.
    if (!ok(heif_context_write(context.get(), &writer, &bytes)) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace HeifCodec

// The module's entry points: the application loads this code, and libheif with its encoders and
// decoders, only when an HEIC image is read or written (HeifCodecModule.cpp).
extern "C" Q_DECL_EXPORT bool ambrelHeifCanEncode()
{
    return HeifCodec::canEncode();
}

// The result is written into the caller's std::optional rather than returned; any earlier value is
// replaced.
extern "C" Q_DECL_EXPORT void ambrelHeifRead(const QByteArray& file, bool applyTransformations,
                                             std::optional<QImage>& result)
{
    result = HeifCodec::read(file, applyTransformations);
}

extern "C" Q_DECL_EXPORT void ambrelHeifReadFile(int fd, bool applyTransformations, std::optional<QImage>& result)
{
    result = HeifCodec::read(fd, applyTransformations);
}

extern "C" Q_DECL_EXPORT void ambrelHeifSize(int fd, std::optional<QSize>& result)
{
    result = HeifCodec::size(fd);
}

extern "C" Q_DECL_EXPORT void ambrelHeifEncode(const QImage& image, int quality, std::optional<QByteArray>& result)
{
    result = HeifCodec::encode(image, quality);
}
