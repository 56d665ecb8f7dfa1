#pragma once

#include "Platform/FinderWindows.h"

#include <memory>

namespace Platform {

class X11Connection;

// The file manager is the program that owns the shared file-manager name on the session bus. It
// publishes which folders each of its windows shows; a GTK window names its own object on the
// bus in its X properties, so the active window's folder is the one listed under that object.
// A window that does not name itself, or that the file manager does not list, shows no folder.
// The questions go to the bus and to the file manager without waiting for them: a file manager
// busy with its own work (its start, a folder it loads) answers late and is still answered.
class DesktopFinderWindows final : public FinderWindows {
    Q_OBJECT
public:
    // The longest an answer is waited for: past it the file manager counts as hung.
    static constexpr int timeoutMs = 5000;

    // Without an X connection no window is ever known.
    explicit DesktopFinderWindows(std::shared_ptr<X11Connection> connection = nullptr, QObject* parent = nullptr);
    ~DesktopFinderWindows() override;

    void isFileManager(const ApplicationInfo& app, QObject* context, std::function<void(bool)> answer) const override;
    void frontWindowPath(QObject* context, PathAnswer answer) override;
    PathQuestion frontWindowPathQuestion() override;

private:
    std::shared_ptr<X11Connection> m_x;
};

} // namespace Platform
