/*
 * Runs the onboarding walk-through. It holds the current step, the steps the user skipped, the
 * steps it auto-advanced from, and whether the selection was tried. Forward moves go through
 * resolvingUnreachable, which never lands on the Input Monitoring step and passes over the try-out
 * and privacy steps while Accessibility is not granted. Each real step change sends telemetry and
 * emits stepChanged. finish() tallies the features that are ready, reports the count and marks the
 * onboarding complete.
 */
#include "Onboarding/OnboardingModel.h"

#include "ScrollCore/ScrollEventTap.h"
#include "System/PermissionMonitor.h"

OnboardingModel::OnboardingModel(Application& app, QObject* parent) : QObject(parent), m_app(app) {}

bool OnboardingModel::isGranted(Permission permission) const
{
    return m_app.permissions().isGranted(permission);
}

void OnboardingModel::setStep(OnboardingStep step)
{
    // Setting the current step again is a no-op: no telemetry is sent and no signal is emitted.
    if (step == m_step)
        return;
    m_step = step;
    m_app.sendTelemetry(TelemetryEvent::onboardingStep(OnboardingSteps::identifier(step)));
    emit stepChanged();
}

void OnboardingModel::setHasTriedSelection(bool tried)
{
    if (tried == m_hasTriedSelection)
        return;
    m_hasTriedSelection = tried;
    emit hasTriedSelectionChanged();
}

std::optional<OnboardingStep> OnboardingModel::next(OnboardingStep step)
{
    // Steps follow their numeric order; the result is empty when fromRaw knows no step with the
    // next value.
    return OnboardingSteps::fromRaw(int(step) + 1);
}

// For example, moving on from accessibilityPermission gives inputMonitoringPermission, which
// becomes tryItOut; without Accessibility that becomes privacy, then the step after it.
OnboardingStep OnboardingModel::resolvingUnreachable(OnboardingStep step) const
{
    // Input Monitoring is asked for by no step of the walk-through.
    if (step == OnboardingStep::inputMonitoringPermission)
        step = OnboardingStep::tryItOut;
    // The try-out and the privacy choices need the selection toolbar, which needs Accessibility.
    while ((step == OnboardingStep::tryItOut || step == OnboardingStep::privacy) && !isGranted(Permission::accessibility))
        step = *next(step);
    return step;
}

void OnboardingModel::advance()
{
    // On the last step, advancing does nothing.
    if (const auto n = next(m_step))
        setStep(resolvingUnreachable(*n));
}

void OnboardingModel::skip()
{
    // The first and last steps cannot be skipped.
    if (m_step == OnboardingStep::welcome || m_step == OnboardingStep::done)
        return;
    m_skipped.insert(m_step);
    m_app.sendTelemetry(TelemetryEvent::onboardingSkipped(OnboardingSteps::identifier(m_step)));
    setStep(resolvingUnreachable(*next(m_step)));
}

void OnboardingModel::goBack()
{
    // The permission is read once before the switch; only the privacy and connectAI cases use it.
    const bool accessibility = isGranted(Permission::accessibility);
    switch (m_step) {
    case OnboardingStep::welcome: return;
    case OnboardingStep::preset: setStep(OnboardingStep::welcome); return;
    case OnboardingStep::finderPermission: setStep(OnboardingStep::preset); return;
    case OnboardingStep::accessibilityPermission: setStep(OnboardingStep::finderPermission); return;
    case OnboardingStep::inputMonitoringPermission: setStep(OnboardingStep::accessibilityPermission); return;
    // Going back skips Input Monitoring, because moving forward never lands there.
    case OnboardingStep::tryItOut: setStep(OnboardingStep::accessibilityPermission); return;
    case OnboardingStep::privacy:
        // Without Accessibility, the try-out was passed over on the way forward, so going back
        // passes it over too.
        setStep(accessibility ? OnboardingStep::tryItOut : OnboardingStep::accessibilityPermission);
        return;
    case OnboardingStep::connectAI:
        setStep(accessibility ? OnboardingStep::privacy : OnboardingStep::accessibilityPermission);
        return;
    case OnboardingStep::done: setStep(OnboardingStep::connectAI); return;
    }
}

void OnboardingModel::reactToPermissionChange()
{
    const auto permission = OnboardingSteps::permission(m_step);
    // Does nothing on a step that asks for no permission, or whose permission is still missing.
    if (!permission || !isGranted(*permission))
        return;
    // Came back to a step whose permission is granted: the user stays.
    if (m_autoAdvancedFrom.contains(m_step))
        return;
    // The step is recorded before moving on, so coming back to it later leaves the user there.
    m_autoAdvancedFrom.insert(m_step);
    setStep(resolvingUnreachable(*next(m_step)));
}

void OnboardingModel::jump(OnboardingStep step)
{
    setStep(step);
    // Clearing the mark lets a later grant on this step advance again. Unlike a forward move, jump
    // does not resolve unreachable steps.
    m_autoAdvancedFrom.remove(step);
    m_app.permissions().refresh();
}

void OnboardingModel::restart()
{
    m_app.sendTelemetry(TelemetryEvent::onboardingRestarted());
    setStep(OnboardingStep::welcome);
    // The restart telemetry is sent first, then the step change (only if not already on welcome);
    // after that every record of the walk-through is cleared.
    m_skipped.clear();
    m_autoAdvancedFrom.clear();
    setHasTriedSelection(false);
    m_app.permissions().refresh();
}

void OnboardingModel::finish()
{
    const QList<FeatureReadiness> rows = features();
    qint64 ready = 0;
    // `ready` counts the rows that are available and is reported next to the total row count.
    for (const auto& row : rows)
        ready += row.isAvailable ? 1 : 0;
    m_app.sendTelemetry(TelemetryEvent::onboardingFinished(ready, rows.size()));
    m_app.setHasCompletedOnboarding(true);
    m_app.applyLaunchAtLoginDefaultIfNeeded();
    m_app.permissions().stopPolling();
}

QList<FeatureReadiness> OnboardingModel::features() const
{
    const bool finder = isGranted(Permission::finderExtension);
    const bool accessibility = isGranted(Permission::accessibility);
    // The key first; the provider only when no key is stored.
    const bool ai = m_app.aiHasStoredKey() || !AIProviderDescriptor::descriptor(m_app.aiProviderID()).requiresAPIKey();
    // Ready only where it can run: Accessibility is not all it needs.
    FeatureReadiness scroll{QStringLiteral("scroll"), QStringLiteral("ready.scroll"), QStringLiteral("computermouse"),
                            accessibility, Permission::accessibility};
    // When Accessibility is granted but scrolling still cannot run here, no permission would help:
    // blockedBy is cleared and the row carries a key built from the current scroll limit instead.
    if (accessibility && !m_app.smoothScrollingRunsHere()) {
        scroll.isAvailable = false;
        scroll.blockedBy.reset();
        scroll.unavailableHereKey = QStringLiteral("ready.scroll.unavailable.") + unavailableReason(m_app.scrollLimit());
    }
    // Rows come in a fixed order: finder, selection, scroll, ai; the ai row names no permission
    // that blocks it.
    return {
        {QStringLiteral("finder"), QStringLiteral("ready.finder"), QStringLiteral("folder"), finder, Permission::finderExtension},
        {QStringLiteral("selection"), QStringLiteral("ready.selection"), QStringLiteral("text.cursor"), accessibility,
         Permission::accessibility},
        scroll,
        {QStringLiteral("ai"), QStringLiteral("ready.ai"), QStringLiteral("sparkles"), ai, std::nullopt},
    };
}
