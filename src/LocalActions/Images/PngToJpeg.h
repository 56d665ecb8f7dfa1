#pragma once

#include <QByteArray>

#include <atomic>
#include <optional>

// PNG to JPEG without the whole image in memory: rows are decoded in bands on one thread and
// encoded on another as they come, with the settings and the result of the general road (the
// same pixels, optimised Huffman tables, no metadata but the colour profile, decided as the general
// road decides it; transparent areas composed on white). It takes 8-bit (or palette)
// non-interlaced PNGs, with whatever colour information Qt can read: sRGB, gamma and primaries (as
// ImageMagick writes them) or an embedded profile. A picture to be turned upright is held once, as
// stored, and turned as it is encoded. For anything else, and for a file that turns out damaged,
// it answers nothing and the caller takes the general road, which decides.
namespace PngToJpeg {

// `fd` an open regular file, read from its start; `orientation` the Exif orientation (1 to 8) the
// picture is shown with; `quality` 1 to 100. A picture of more than `maximumPixels` is not taken.
// Ends, answering nothing, soon after `stop` (if any) is set.
std::optional<QByteArray> convert(int fd, int quality, int orientation, qint64 maximumPixels,
                                  const std::atomic<bool>* stop = nullptr);

} // namespace PngToJpeg
