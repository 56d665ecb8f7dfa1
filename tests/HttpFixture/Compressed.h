#pragma once

#include <QByteArray>

// Bodies compressed as a server sends them under "Content-Encoding".
namespace Compressed {

QByteArray gzip(const QByteArray& body);
// The zlib format, which is what "deflate" means in HTTP.
QByteArray deflate(const QByteArray& body);
// A gzip stream that decodes to the whole body and stops there, before the stream's end: as a
// stream cut right after the body's last byte was flushed.
QByteArray gzipWithoutEnd(const QByteArray& body);

} // namespace Compressed
