/*
 * Defaults: nothing counts as the file manager, and a later path question asks about whichever
 * window is in front when it is asked.
 */
#include "Platform/FinderWindows.h"

#include <QTimer>

namespace Platform {

void FinderWindows::isFileManager(const ApplicationInfo&, QObject* context, std::function<void(bool)> answer) const
{
    // A zero-delay timer, so the answer comes after the call returns.
    QTimer::singleShot(0, context, [answer = std::move(answer)] { answer(false); });
}

FinderWindows::PathQuestion FinderWindows::frontWindowPathQuestion()
{
    return [this](QObject* context, PathAnswer answer) { frontWindowPath(context, std::move(answer)); };
}

} // namespace Platform
