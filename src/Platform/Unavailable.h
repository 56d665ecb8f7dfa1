/*
 * Four final subclasses of the platform's accessibility, event-monitor, keystroke and window-list
 * interfaces, each reporting itself unavailable and answering every call with a failure, nothing,
 * or an empty value. They keep no state and take their base constructors as they are, so each can
 * be put wherever its interface is expected, and callers then take their own unavailable paths.
 */
#pragma once

#include "Platform/Accessibility.h"
#include "Platform/EventMonitors.h"
#include "Platform/Keystrokes.h"
#include "Platform/WindowList.h"

namespace Platform {

// Stand-ins for services this session cannot offer: they say so (not trusted, not available)
// and every call fails or answers nothing, so nothing pretends to work.
class UnavailableAccessibility final : public Accessibility {
    Q_OBJECT
public:
    using Accessibility::Accessibility;
    bool isTrusted() const override { return false; }
    bool promptForTrust() override { return false; }
    // Every element query and setter here answers Failure::notTrusted, which matches isTrusted()
    // answering false; promptForTrust() cannot change that.
    std::expected<AccessibilityElement, Failure> focusedElement() override { return std::unexpected(Failure::notTrusted); }
    std::expected<AccessibilityElement, Failure> elementAt(const QPointF&) override { return std::unexpected(Failure::notTrusted); }
    std::expected<QString, Failure> stringAttribute(const AccessibilityElement&, const QString&) override { return std::unexpected(Failure::notTrusted); }
    std::expected<TextRange, Failure> rangeAttribute(const AccessibilityElement&, const QString&) override { return std::unexpected(Failure::notTrusted); }
    std::expected<QRectF, Failure> rectAttribute(const AccessibilityElement&, const QString&) override { return std::unexpected(Failure::notTrusted); }
    std::expected<AccessibilityElement, Failure> elementAttribute(const AccessibilityElement&, const QString&) override { return std::unexpected(Failure::notTrusted); }
    std::expected<QStringList, Failure> attributeNames(const AccessibilityElement&) override { return std::unexpected(Failure::notTrusted); }
    std::expected<QRectF, Failure> boundsForRange(const AccessibilityElement&, const TextRange&) override { return std::unexpected(Failure::notTrusted); }
    std::expected<TextPart, Failure> selectedTextPart(const AccessibilityElement&, qint64) override { return std::unexpected(Failure::notTrusted); }
    std::expected<TextPart, Failure> selectedTextEnd(const AccessibilityElement&, qint64) override { return std::unexpected(Failure::notTrusted); }
    void readSelectedText(const AccessibilityElement&, QObject* receiver, TextDone done) override
    {
        // The asynchronous read does not call `done` itself: it hands the notTrusted failure, the
        // receiver and the callback to the base's answerLater.
        answerLater(receiver, std::move(done), std::unexpected(Failure::notTrusted));
    }
    std::expected<bool, Failure> isAttributeSettable(const AccessibilityElement&, const QString&) override { return std::unexpected(Failure::notTrusted); }
    std::expected<void, Failure> setStringAttribute(const AccessibilityElement&, const QString&, const QString&) override { return std::unexpected(Failure::notTrusted); }
};

class UnavailableEventMonitors final : public EventMonitors {
    Q_OBJECT
public:
    using EventMonitors::EventMonitors;
    bool isAvailable() const override { return false; }
    // No monitor is ever installed, so no Token is handed out and the handler is dropped on
    // return; removeMonitor therefore has nothing to undo.
    std::optional<Token> addGlobalMonitor(EventMask, Handler) override { return std::nullopt; }
    std::optional<Token> addLocalMonitor(EventMask, Handler) override { return std::nullopt; }
    void removeMonitor(Token) override {}
    // The pointer reads as the origin and no modifier as held, whatever the real input state is.
    QPointF pointerLocation() const override { return {}; }
    ModifierFlags modifierFlags() const override { return {}; }
};

class UnavailableKeystrokes final : public Keystrokes {
    Q_OBJECT
public:
    using Keystrokes::Keystrokes;
    bool isAvailable() const override { return false; }
    // Nothing is posted; false tells the caller that the keystroke did not go out.
    bool post(Key, ModifierFlags) override { return false; }
};

class UnavailableWindowList final : public WindowList {
    Q_OBJECT
public:
    using WindowList::WindowList;
    bool isAvailable() const override { return false; }
    // With this list empty, the inherited windowAt finds nothing, and activeWindow and
    // activeWindowChangedAt keep their base answers of nothing; this class never calls noteChange,
    // so windowsChanged is never sent.
    QList<WindowInfo> onScreenWindows(bool) const override { return {}; }
    std::optional<WindowInfo> window(quint32) const override { return std::nullopt; }
};

} // namespace Platform
