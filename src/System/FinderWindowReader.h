#pragma once

#include <QUrl>

#include <functional>
#include <optional>

class QObject;

namespace Platform {
class FinderWindows;
class Workspace;
} // namespace Platform

// Which folder the user looks at in the file manager right now. Nothing here waits for the file
// manager: the answer comes when it has answered.
namespace FinderWindowReader {

inline const QString finderBundleIdentifier = QStringLiteral("com.apple.finder");

using Answer = std::function<void(const std::optional<QUrl>&)>;

// The folder of the file manager's front window while the file manager is the frontmost
// application; none otherwise, when it has no window, when the window shows no existing folder
// or when asking failed (logged with the file manager's error number). The file manager is not
// asked while another application is in front. `answer` is called once, later, on the thread of
// `context`, unless the context is gone by then; `finderWindows` lives at least as long as it.
void frontWindowFolder(const Platform::Workspace& workspace, Platform::FinderWindows& finderWindows, QObject* context,
                       Answer answer);

} // namespace FinderWindowReader
