#include "System/FinderWindowReader.h"

#include "Platform/FinderWindows.h"
#include "Platform/Workspace.h"
#include "SecurityCore/PathNames.h"
#include "SecurityCore/PrivacyLog.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace FinderWindowReader {
namespace {

std::optional<QUrl> folderFromAnswer(const std::expected<QString, Platform::FinderWindows::Failure>& answer)
{
    if (!answer) {
        PrivacyLog::logger(QStringLiteral("FinderWindowReader"))
            .error(QStringLiteral("Could not read the Finder's window: %1").arg(answer.error().number));
        return std::nullopt;
    }
    const QString& path = *answer;
    // Only an absolute path names a folder unambiguously; anything else is not trusted.
    if (!PathNames::isUsable(path))
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.exists() || !info.isDir())
        return std::nullopt;
    // A folder's URL ends in a slash.
    return QUrl::fromLocalFile(path.endsWith(u'/') ? path : path + u'/');
}

} // namespace

void frontWindowFolder(const Platform::Workspace& workspace, Platform::FinderWindows& finderWindows, QObject* context,
                       Answer answer)
{
    const auto front = workspace.frontmostApplication();
    if (!front)
        return QTimer::singleShot(0, context, [answer] { answer(std::nullopt); });
    // The window asked about is the one in front now, however long the questions before take.
    const auto askFinder = [question = finderWindows.frontWindowPathQuestion(), context, answer](bool frontmost) {
        if (!frontmost)
            return answer(std::nullopt);
        question(context, [answer](const auto& path) { answer(folderFromAnswer(path)); });
    };
    if (front->bundleIdentifier == finderBundleIdentifier)
        return askFinder(true);
    finderWindows.isFileManager(*front, context, askFinder);
}

} // namespace FinderWindowReader
