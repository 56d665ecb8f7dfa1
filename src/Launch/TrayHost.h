#pragma once

#include <chrono>

// Whether the desktop offers a tray to dock the icon in, asked so that the start never waits
// long on the answer. Qt's own question (QSystemTrayIcon::isSystemTrayAvailable, and the first
// icon shown) asks a status-notifier watcher on the session bus with the bus's default time-out
// of 25 s: a watcher that owns its name and does not answer would hold the start that long.
namespace TrayHost {

// The longest a watcher may take to answer before it counts as no tray at all.
inline constexpr std::chrono::milliseconds answerBound{500};

// False where there is no tray, or where a watcher owns its name and has not answered within
// `bound`: Qt is then not asked. Otherwise Qt's answer, which then comes at once.
bool isAvailable(std::chrono::milliseconds bound = answerBound);

} // namespace TrayHost
