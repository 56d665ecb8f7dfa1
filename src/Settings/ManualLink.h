#pragma once

#include "Platform/Workspace.h"

#include <QToolButton>
#include <QUrl>

#include <functional>
#include <optional>

// A small help button beside a section title that opens the manual's chapter on the product web
// site, in the interface language's edition. Where the page is not opened, the window says why (no
// browser took it, no opener, or the opener could not start) and shows its address.
class ManualLink : public QToolButton {
    Q_OBJECT
public:
    enum class Topic { permissions, finder, selection, scroll, ai };

    explicit ManualLink(Topic topic, QWidget* parent = nullptr);
    Topic topic() const { return m_topic; }

    static QString toRaw(Topic topic);
    static std::optional<Topic> fromRaw(const QString& raw);
    // Worked out at each click, so that a change of the interface language applies at once.
    static QUrl url(Topic topic);

    // Opens a page and tells `done` what became of it. The desktop's opener by default (xdg-open,
    // waited for: it starts and ends even when no browser is there).
    using Opener = std::function<void(const QUrl& url, std::function<void(Platform::OpenOutcome)> done)>;
    static void setOpener(Opener opener);

    // What the window says of a page that was not opened, with the address to read it at.
    static QString notOpenedMessage(const Platform::OpenOutcome& outcome, const QUrl& page);

private:
    static Opener currentOpener();
    Topic m_topic;
};
