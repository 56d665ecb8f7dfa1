/*
 * Reads and writes a plug-in file as a PluginManifest. Reading decodes the bytes as strict UTF-8
 * and parses them with PluginManifest::decode. Writing encodes the manifest back to UTF-8 and
 * replaces the file through QSaveFile. readFile reads through StateFile under the plug-in size
 * bound, then goes through read, so absent bytes and bad encoding both come back as a notAMapping
 * error.
 */
#include "AI/PluginDocument.h"

#include "AI/PluginProblem.h"
#include "Platform/Desktop/DesktopApplicationEntry.h"
#include "Platform/StateFile.h"

#include <QSaveFile>
#include <QStringDecoder>

const QStringList& PluginDocument::readableContentTypes()
{
    static const QStringList types{Platform::DesktopApplicationEntry::pluginMimeType, QStringLiteral("application/x-yaml"),
                                   QStringLiteral("text/plain")};
    return types;
}

std::expected<PluginDocument, PluginManifest::ManifestError> PluginDocument::read(const std::optional<QByteArray>& contents)
{
    if (!contents)
        return std::unexpected(PluginManifest::ManifestError::notAMapping());
    // Stateless keeps nothing between calls, so a multi-byte sequence cut off at the end of the
    // buffer sets the error flag instead of waiting for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(*contents);
    if (decoder.hasError())
        return std::unexpected(PluginManifest::ManifestError::notAMapping());
    auto manifest = PluginManifest::decode(text);
    if (!manifest)
        return std::unexpected(manifest.error());
    return PluginDocument{std::move(*manifest)};
}

std::expected<PluginDocument, PluginManifest::ManifestError> PluginDocument::readFile(const QString& path)
{
    // Not through a link, not from a pipe, and no more than a plug-in can be.
    const auto bytes = StateFile::read(path, PluginProblem::maximumSourceBytes);
    return read(bytes ? std::optional(*bytes) : std::nullopt);
}

QByteArray PluginDocument::contents() const
{
    return manifest.encoded().toUtf8();
}

std::expected<void, QString> PluginDocument::writeFile(const QString& path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(file.errorString());
    const QByteArray bytes = contents();
    // A short write counts as failure: cancelWriting makes the later commit leave any existing
    // file as it was.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return std::unexpected(file.errorString());
    }
    if (!file.commit())
        return std::unexpected(file.errorString());
    return {};
}
