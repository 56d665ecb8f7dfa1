/*
 * Turns the file-manager extension's request into a struct and back, as JSON. decode parses the
 * bytes and passes the top-level object to fromJson. fromJson reads the required keys, then the
 * optional ones, and rejects any selected or folder path that PathNames::isUsable refuses. toJson
 * writes the fields back, and encode compacts that object and escapes its slashes. selectedURLs,
 * directoryURL and namesItemsExactly then work on a decoded request.
 */
#include "LocalActions/Finder/FinderActionRequest.h"

#include "SecurityCore/PathNames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace {

// These key names are shared by fromJson and toJson, so a request written by encode decodes to an
// equal one.
const QString keyActionID = QStringLiteral("actionID");
const QString keyTemplateID = QStringLiteral("templateID");
const QString keyTerminalBundleID = QStringLiteral("terminalBundleID");
const QString keySelectedPaths = QStringLiteral("selectedPaths");
const QString keyDirectoryPath = QStringLiteral("directoryPath");
const QString keyBaseName = QStringLiteral("baseName");

} // namespace

QList<QUrl> FinderActionRequest::selectedURLs() const
{
    QList<QUrl> urls;
    urls.reserve(selectedPaths.size());
    for (const QString& path : selectedPaths)
        urls << QUrl::fromLocalFile(path);
    return urls;
}

std::optional<QUrl> FinderActionRequest::directoryURL() const
{
    if (!directoryPath)
        return std::nullopt;
    return QUrl::fromLocalFile(*directoryPath);
}

// A request with no selected paths and no folder passes, because all_of over an empty list is
// true.
bool FinderActionRequest::namesItemsExactly() const
{
    if (directoryPath && !directoryPath->isValidUtf16())
        return false;
    return std::all_of(selectedPaths.begin(), selectedPaths.end(), [](const QString& path) { return path.isValidUtf16(); });
}

template <>
std::expected<FinderActionRequest, DecodingError> fromJson<FinderActionRequest>(const QJsonValue& value)
{
    if (!value.isObject())
        return std::unexpected(Coding::typeMismatch(QStringLiteral("an object"), QStringLiteral("FinderActionRequest")));
    const QJsonObject object = value.toObject();
    FinderActionRequest r;

    // Keys are read in a fixed order and the first failure is returned, so an object lacking both
    // actionID and selectedPaths reports only actionID.
    auto actionID = Coding::requiredString(object, keyActionID);
    if (!actionID)
        return std::unexpected(actionID.error());
    r.actionID = *actionID;

    auto paths = Coding::requiredStringList(object, keySelectedPaths);
    if (!paths)
        return std::unexpected(paths.error());
    r.selectedPaths = *paths;
    // Paths come from another program: one unfit to act on makes the whole request unfit, before
    // anything classifies, names or moves the files.
    for (const QString& path : std::as_const(r.selectedPaths))
        if (!PathNames::isUsable(path))
            return std::unexpected(DecodingError{QStringLiteral("a selected path is not an absolute path to act on")});

    auto baseName = Coding::requiredString(object, keyBaseName);
    if (!baseName)
        return std::unexpected(baseName.error());
    r.baseName = *baseName;

    // The three optional strings share one loop over key and member pointer. A key of the wrong
    // type ends decoding with its error, and an absent or null one leaves the member empty.
    for (auto [key, field] : {std::pair{keyTemplateID, &r.templateID},
                              {keyTerminalBundleID, &r.terminalBundleID},
                              {keyDirectoryPath, &r.directoryPath}}) {
        auto v = Coding::optionalString(object, key);
        if (!v)
            return std::unexpected(v.error());
        *field = *v;
    }
    // The folder is checked only when present, after the loop has filled it.
    if (r.directoryPath && !PathNames::isUsable(*r.directoryPath))
        return std::unexpected(DecodingError{QStringLiteral("the folder is not an absolute path to act on")});
    return r;
}

std::optional<FinderActionRequest> FinderActionRequest::decode(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // A parse error and a top-level array both count as no request. The DecodingError detail from
    // fromJson is dropped as well.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    auto request = fromJson<FinderActionRequest>(doc.object());
    if (!request)
        return std::nullopt;
    return *request;
}

QJsonObject toJson(const FinderActionRequest& request)
{
    QJsonObject o;
    o.insert(keyActionID, request.actionID);
    if (request.templateID)
        o.insert(keyTemplateID, *request.templateID);
    if (request.terminalBundleID)
        o.insert(keyTerminalBundleID, *request.terminalBundleID);
    // selectedPaths is written in every case, as an array, even when empty; the optional keys are
    // written only when set.
    o.insert(keySelectedPaths, QJsonArray::fromStringList(request.selectedPaths));
    if (request.directoryPath)
        o.insert(keyDirectoryPath, *request.directoryPath);
    o.insert(keyBaseName, request.baseName);
    return o;
}

QByteArray encode(const FinderActionRequest& request)
{
    QByteArray bytes = QJsonDocument(toJson(request)).toJson(QJsonDocument::Compact);
    // Outside strings compact JSON holds no "/", so every one of them is inside a string.
    bytes.replace("/", "\\/");
    return bytes;
}
