/*
 * A help button that, on each click, builds the manual address for its topic and passes it to the
 * opener shared by every button. That opener is the desktop's unless setOpener stored another. The
 * opener reports back through a callback. If the page was not opened and the button still exists,
 * an information box on the button's window shows notOpenedMessage's text, which can be selected.
 * Topics convert to raw strings and back, and the raw string names both the button object and the
 * manual chapter.
 */
#include "Settings/ManualLink.h"

#include "Platform/Desktop/DesktopWorkspace.h"
#include "System/AppStrings.h"
#include "System/ProductSite.h"
#include "ViewStyle/DialogKeys.h"
#include "ViewStyle/ViewStyle.h"

#include <QIcon>
#include <QMessageBox>
#include <QPointer>

#include <cerrno>
#include <cstring>

ManualLink::ManualLink(Topic topic, QWidget* parent) : QToolButton(parent), m_topic(topic)
{
    // For Topic::scroll the object name is "manual.scroll".
    setObjectName(QStringLiteral("manual.") + toRaw(topic));
    setProperty("symbolName", QStringLiteral("questionmark.circle"));
    setIcon(ViewStyle::themedSymbol(QStringLiteral("questionmark.circle"), ViewStyle::secondaryColor()));
    setToolTip(AppStrings::string(QStringLiteral("settings.help")));
    setAccessibleName(toolTip());
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setForegroundRole(QPalette::PlaceholderText);
    connect(this, &QToolButton::clicked, this, [this] {
        const QUrl page = url(m_topic);
        // The button may be destroyed before the opener calls back. The guarded pointer is then
        // null, and the callback returns without showing anything.
        QPointer<ManualLink> self(this);
        // The opener is looked up at each click, so one set with setOpener after the button was
        // built still applies to it.
        currentOpener()(page, [self, page](Platform::OpenOutcome outcome) {
            if (outcome.opened() || !self)
                return;
            // The box is parented to the top-level window and shown with open(), so it does not
            // block the click handler. WA_DeleteOnClose frees it once it is dismissed.
            auto* box = new QMessageBox(QMessageBox::Information, self->window()->windowTitle(),
                                        notOpenedMessage(outcome, page), QMessageBox::Ok, self->window());
            box->setObjectName(QStringLiteral("manual.noBrowser"));
            box->setTextInteractionFlags(Qt::TextSelectableByMouse);
            box->setAttribute(Qt::WA_DeleteOnClose);
            DialogKeys::closeOnCtrlW(box, [box] { box->close(); });
            box->open();
        });
    });
}

namespace {

ManualLink::Opener& opener()
{
    // This single opener is shared by every ManualLink. It stays empty until setOpener stores one.
    static ManualLink::Opener o;
    return o;
}

void openWithTheDesktop(const QUrl& url, std::function<void(Platform::OpenOutcome)> done)
{
    Platform::DesktopWorkspace::openURLReporting(url, std::move(done));
}

} // namespace

ManualLink::Opener ManualLink::currentOpener()
{
    // An empty opener falls back to the desktop's, so passing an empty function to setOpener
    // restores the default.
    return opener() ? opener() : Opener(openWithTheDesktop);
}

QString ManualLink::notOpenedMessage(const Platform::OpenOutcome& outcome, const QUrl& page)
{
    using Kind = Platform::OpenOutcome::Kind;
    const QString address = page.toString();
    switch (outcome.kind) {
    case Kind::noOpener:
        return AppStrings::string(QStringLiteral("settings.help.noOpener")).arg(address);
    case Kind::notStarted:
    case Kind::notAnAddress:
        return AppStrings::string(QStringLiteral("settings.help.notStarted"))
            .arg(address, QString::fromLocal8Bit(std::strerror(outcome.error ? outcome.error : EINVAL)));
    case Kind::opened:
    case Kind::failed:
        break;
    }
    // opened, failed, and any value outside the listed kinds all get the no-browser text.
    return AppStrings::string(QStringLiteral("settings.help.noBrowser")).arg(address);
}

void ManualLink::setOpener(Opener o)
{
    opener() = std::move(o);
}

QString ManualLink::toRaw(Topic topic)
{
    switch (topic) {
    case Topic::permissions: return QStringLiteral("permissions");
    case Topic::finder: return QStringLiteral("finder");
    case Topic::selection: return QStringLiteral("selection");
    case Topic::scroll: return QStringLiteral("scroll");
    case Topic::ai: return QStringLiteral("ai");
    }
    // A value outside the enumerators gives an empty string.
    return {};
}

std::optional<ManualLink::Topic> ManualLink::fromRaw(const QString& raw)
{
    // fromRaw inverts toRaw by trying every topic in turn; a string matching none of them gives
    // nullopt.
    for (Topic t : {Topic::permissions, Topic::finder, Topic::selection, Topic::scroll, Topic::ai})
        if (toRaw(t) == raw)
            return t;
    return std::nullopt;
}

QUrl ManualLink::url(Topic topic)
{
    return ProductSite::manualURL(toRaw(topic));
}
