/*
 * Compresses a body in a single deflate call, with gzip or zlib framing, either as a whole stream
 * or sync-flushed and left open; any zlib failure yields an empty array.
 */
#include "Compressed.h"

#include <zlib.h>

namespace {

// `flush`: Z_FINISH for a whole stream, Z_SYNC_FLUSH for one that stops after the body.
QByteArray compress(const QByteArray& body, int windowBits, int flush = Z_FINISH)
{
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // The buffer is sized so that one deflate call can take the whole body; a call that runs short
    // does not return the expected code, so the result is empty.
    QByteArray out(qsizetype(deflateBound(&z, uLong(body.size())) + 64), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
    z.avail_in = uInt(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int result = deflate(&z, flush);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    // Z_FINISH must close the stream (Z_STREAM_END), while a sync flush leaves it open and reports
    // Z_OK.
    return result == (flush == Z_FINISH ? Z_STREAM_END : Z_OK) ? out : QByteArray();
}

} // namespace

QByteArray Compressed::gzip(const QByteArray& body)
{
    // Adding 16 to the window bits asks zlib for a gzip header and trailer instead of the zlib
    // ones.
    return compress(body, MAX_WBITS + 16);
}

QByteArray Compressed::deflate(const QByteArray& body)
{
    return compress(body, MAX_WBITS);
}

QByteArray Compressed::gzipWithoutEnd(const QByteArray& body)
{
    return compress(body, MAX_WBITS + 16, Z_SYNC_FLUSH);
}
