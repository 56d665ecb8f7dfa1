#include "Onboarding/OnboardingView.h"

#include "Onboarding/OnboardingSteps.h"
#include "Selection/SelectionMonitor.h"
#include "Settings/SettingsForm.h"
#include "Settings/WheelGuard.h"
#include "System/PermissionMonitor.h"
#include "ViewStyle/DialogKeys.h"
#include "ViewStyle/ViewStyle.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <numbers>

using SettingsForm::text;

namespace {

constexpr int stepChangeMilliseconds = 500;

// A critically damped spring over the step change: quick at first, settling without overshoot.
qreal springSettle(qreal progress)
{
    const qreal omega = 2 * std::numbers::pi / (stepChangeMilliseconds / 1000.0);
    auto reached = [omega](qreal seconds) { return 1 - (1 + omega * seconds) * std::exp(-omega * seconds); };
    const qreal end = reached(stepChangeMilliseconds / 1000.0);
    return reached(progress * stepChangeMilliseconds / 1000.0) / end;
}

QPropertyAnimation* fade(QWidget* widget, qreal from, qreal to, QObject* parent)
{
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(from);
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", parent);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(stepChangeMilliseconds);
    QEasingCurve curve;
    curve.setCustomType(springSettle);
    animation->setEasingCurve(curve);
    return animation;
}

} // namespace

OnboardingView::OnboardingView(Model& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("onboarding"));
    setWindowTitle(text(QStringLiteral("window.onboarding")));
    WheelGuard::protect(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // On a screen lower than the guide, its step scrolls and the footer stays in view, as the
    // settings pages do.
    auto* scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("stepArea"));
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroller);
    m_content = new QVBoxLayout(body);
    m_content->setContentsMargins(32, 32, 32, 32);
    scroller->setWidget(body);
    layout->addWidget(scroller, 1);

    // A choice the settings could not keep is said here, above the way on, whatever step shows.
    m_saveFailure = new QLabel(this);
    m_saveFailure->setObjectName(QStringLiteral("saveFailure"));
    m_saveFailure->setWordWrap(true);
    m_saveFailure->setContentsMargins(24, 8, 24, 8);
    m_saveFailure->setStyleSheet(QStringLiteral("color: #c25e00;"));
    m_saveFailure->setText(QStringLiteral("\u26A0\uFE0E ") + text(QStringLiteral("onboarding.saveFailed")).toHtmlEscaped());
    m_saveFailure->setAccessibleName(text(QStringLiteral("onboarding.saveFailed")));
    m_saveFailure->hide();
    layout->addWidget(m_saveFailure);

    m_footer = new QWidget(this);
    m_footer->setObjectName(QStringLiteral("footer"));
    m_footer->setAutoFillBackground(true);
    m_footer->setBackgroundRole(QPalette::AlternateBase);
    auto* footer = new QHBoxLayout(m_footer);
    footer->setContentsMargins(24, 16, 24, 16);
    m_back = ViewStyle::flatButton(text(QStringLiteral("onboarding.back")), m_footer);
    m_back->setObjectName(QStringLiteral("onboarding.back"));
    footer->addWidget(m_back);
    footer->addStretch(1);
    m_progress = new QProgressBar(m_footer);
    m_progress->setFixedWidth(120);
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(8);
    m_progress->setGraphicsEffect(new QGraphicsOpacityEffect(m_progress));
    footer->addWidget(m_progress);
    footer->addStretch(1);
    m_next = ViewStyle::flatButton(QString(), m_footer);
    m_next->setObjectName(QStringLiteral("next"));
    footer->addWidget(m_next);
    layout->addWidget(m_footer);
    // The buttons keep their room while hidden, so the progress stays in the middle.
    for (QWidget* w : {static_cast<QWidget*>(m_back), static_cast<QWidget*>(m_next)}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }

    connect(m_back, &QPushButton::clicked, this, [this] { if (m_flow) m_flow->goBack(); });
    connect(m_next, &QPushButton::clicked, this, [this] {
        if (!m_flow)
            return;
        if (isCurrentStepDone())
            m_flow->advance();
        else
            m_flow->skip();
    });
    // Escape closes the guide as its close button does; Return presses the step's own action.
    DialogKeys::install(this, {.dismiss = [this] { close(); }, .defaultButton = [this] { return defaultButton(); }});
    connect(&m_model.permissions(), &PermissionMonitor::grantedChanged, this, &OnboardingView::permissionsChanged);
    connect(&m_model.selectionMonitor(), &SelectionMonitor::presentationCountChanged, this, [this] {
        if (isVisible() && m_flow && m_flow->step() == OnboardingStep::tryItOut)
            m_flow->setHasTriedSelection(true);
    });
    connect(&m_model.settingsNotifier(), &SettingsNotifier::changed, this, &OnboardingView::refreshStep);
    // The settings are saved a moment after a choice: a failure may come once the guide has moved
    // on, and is said on the step it came to.
    if (const auto& defaults = m_model.services().userDefaults)
        connect(defaults.get(), &Platform::UserDefaults::saveFailed, this, [this] {
            // After the step the same choice may have moved to, which puts the failure away.
            QTimer::singleShot(0, this, [this] {
                if (isVisible())
                    m_saveFailure->show();
            });
        });
    resize(640, 600);
}

OnboardingView::~OnboardingView() = default;

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_flow) {
        m_flow = std::make_unique<OnboardingModel>(m_model);
        connect(m_flow.get(), &OnboardingModel::stepChanged, this, &OnboardingView::showStep);
        connect(m_flow.get(), &OnboardingModel::hasTriedSelectionChanged, this, &OnboardingView::refreshStep);
    }
    m_model.permissions().startPolling(std::chrono::seconds(1));
    resume();
    showStep();
}

void OnboardingView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    endCrossFade();
    // Closed without finishing: polling stops; showing the window again starts it again.
    if (m_flow)
        m_model.permissions().stopPolling();
}

void OnboardingView::resume()
{
    if (const auto pending = m_model.pendingOnboardingStep()) {
        m_model.setPendingOnboardingStep(std::nullopt);
        m_flow->jump(*pending);
    } else if (m_flow->step() == OnboardingStep::done) {
        m_flow->restart();
    }
}

bool OnboardingView::isCurrentStepDone() const
{
    if (!m_flow)
        return false;
    if (m_flow->step() == OnboardingStep::tryItOut)
        return m_flow->hasTriedSelection();
    // A permission with nothing here to grant is no step left undone.
    if (const auto permission = OnboardingSteps::permission(m_flow->step()); permission && !m_model.permissions().isAvailable(*permission))
        return true;
    return isCurrentPermissionGranted();
}

QPushButton* OnboardingView::defaultButton() const
{
    // The step's main action, drawn as the window's default; else the footer's way on.
    if (m_stepView)
        for (QPushButton* b : m_stepView->findChildren<QPushButton*>())
            if (b->isDefault() && b->isVisibleTo(m_stepView) && b->isEnabled())
                return b;
    return m_next->isVisibleTo(this) ? m_next : nullptr;
}

void OnboardingView::focusFirstControl()
{
    if (!m_stepView)
        return;
    // The step's main action when it has one, else its first control, else the way on.
    QWidget* target = defaultButton();
    if (target == m_next) {
        for (QWidget* w = m_stepView->nextInFocusChain(); w && w != m_stepView; w = w->nextInFocusChain()) {
            if (!m_stepView->isAncestorOf(w))
                break;
            // The step is shown on the next turn of the loop: what it shows counts.
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(m_stepView) && w->isEnabled()) {
                target = w;
                break;
            }
        }
    }
    if (target)
        target->setFocus(Qt::OtherFocusReason);
}

bool OnboardingView::isCurrentPermissionGranted() const
{
    if (!m_flow)
        return false;
    const auto permission = OnboardingSteps::permission(m_flow->step());
    return permission && m_model.permissions().isGranted(*permission);
}

void OnboardingView::permissionsChanged(const QMap<Permission, bool>& previous, const QMap<Permission, bool>& current)
{
    if (!isVisible())
        return;
    // The window polls every second; only a change of a grant is news. What can be granted at
    // all may change without one (an extension installed): the way on reads as it now stands.
    if (previous == current) {
        if (m_flow && m_stepView)
            refreshFooter();
        return;
    }
    for (auto it = current.begin(); it != current.end(); ++it)
        if (it.value() && !previous.value(it.key(), false))
            m_model.sendTelemetry(TelemetryEvent::permissionGranted(toRaw(it.key())));
    m_model.syncSelectionMonitor();
    if (m_flow)
        m_flow->reactToPermissionChange();
    refreshStep();
}

QWidget* OnboardingView::makeStepView(OnboardingStep step)
{
    OnboardingModel* flow = m_flow.get();
    auto advance = [flow] { flow->advance(); };
    switch (step) {
    case OnboardingStep::welcome: return new WelcomeStep(advance, this);
    case OnboardingStep::preset: return new PresetStep(m_model, advance, this);
    case OnboardingStep::finderPermission:
    case OnboardingStep::accessibilityPermission:
    case OnboardingStep::inputMonitoringPermission: {
        auto* view = new PermissionStep(*OnboardingSteps::permission(step), m_model.permissions(),
                                        *m_model.services().permissions, advance, this);
        // The focus goes where a new step puts it, once the footer reads as it now stands.
        connect(view, &PermissionStep::focusLost, this, &OnboardingView::focusFirstControl, Qt::QueuedConnection);
        return view;
    }
    case OnboardingStep::tryItOut: return new TryItStep(text(QStringLiteral("onboarding.tryIt.sample")), this);
    case OnboardingStep::privacy: return new PrivacyStep(m_model, advance, this);
    case OnboardingStep::connectAI: {
        auto workspace = m_model.services().workspace;
        return new ConnectAIStep([this](AIProviderID p) { m_model.selectAIProvider(p); },
                                 [workspace](const QUrl& url) { workspace->openURL(url); }, advance, this);
    }
    case OnboardingStep::done: {
        QPointer<OnboardingView> self(this);
        return new SummaryStep(
            [self, flow] {
                flow->finish();
                if (self) {
                    self->close();
                    emit self->finished();
                }
            },
            [flow] { flow->restart(); }, this);
    }
    }
    return nullptr;
}

void OnboardingView::showStep()
{
    if (!m_flow)
        return;
    const OnboardingStep step = m_flow->step();
    const bool changed = m_shownStep != step || !m_stepView;
    if (changed) {
        QWidget* leaving = m_stepView;
        if (leaving)
            m_content->removeWidget(leaving);
        m_stepView = makeStepView(step);
        m_content->addWidget(m_stepView);
        m_shownStep = step;
        m_saveFailure->hide();
        if (leaving) {
            // The window appearing shows its step at once; a change of step cross-fades.
            if (isVisible())
                crossFade(leaving, m_stepView);
            leaving->hide();
            leaving->deleteLater();
        }
    }
    refreshStep();
    // Once the footer reads as the step stands: its way on may be what takes the focus.
    if (changed)
        focusFirstControl();
}

bool OnboardingView::isChangingStep() const
{
    return m_stepChange != nullptr;
}

void OnboardingView::crossFade(QWidget* leaving, QWidget* entering)
{
    // The step left is drawn as a picture, so its buttons are gone at once and only the step
    // that came answers clicks; a change during a change fades out from where it was.
    qreal leavingOpacity = 1.0;
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(leaving->graphicsEffect()))
        leavingOpacity = effect->opacity();
    const qreal enteringStart = isChangingStep() ? 1.0 - leavingOpacity : 0.0;
    endCrossFade();
    leaving->setGraphicsEffect(nullptr);
    auto* picture = new QLabel(leaving->parentWidget());
    picture->setObjectName(QStringLiteral("leavingStep"));
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture->setPixmap(leaving->grab());
    picture->setGeometry(leaving->geometry());
    picture->show();
    picture->raise();
    m_leavingStep = picture;

    m_stepChange = new QParallelAnimationGroup(this);
    m_stepChange->addAnimation(fade(picture, leavingOpacity, 0.0, m_stepChange));
    m_stepChange->addAnimation(fade(entering, enteringStart, 1.0, m_stepChange));
    connect(m_stepChange, &QAbstractAnimation::finished, this, &OnboardingView::endCrossFade);
    m_stepChange->start();
}

void OnboardingView::endCrossFade()
{
    if (m_stepChange) {
        m_stepChange->disconnect(this);
        m_stepChange->stop();
        m_stepChange->deleteLater();
        m_stepChange = nullptr;
    }
    if (m_leavingStep)
        delete m_leavingStep.data();
    // An opacity effect left on the step would draw it through an off-screen picture for good.
    if (m_stepView)
        m_stepView->setGraphicsEffect(nullptr);
}

void OnboardingView::refreshStep()
{
    if (!m_flow || !m_stepView)
        return;
    if (auto* tryIt = qobject_cast<TryItStep*>(m_stepView))
        tryIt->setHasTried(m_flow->hasTriedSelection());
    if (auto* summary = qobject_cast<SummaryStep*>(m_stepView))
        summary->setFeatures(m_flow->features());
    refreshFooter();
}

void OnboardingView::refreshFooter()
{
    const OnboardingStep step = m_flow->step();
    const bool ends = step == OnboardingStep::welcome || step == OnboardingStep::done;
    m_back->setVisible(!ends);
    m_next->setVisible(!ends);
    m_next->setText(text(isCurrentStepDone() ? QStringLiteral("onboarding.next") : QStringLiteral("onboarding.skip")));
    m_progress->setValue(int(step) * 125);
    // Neither the welcome nor the summary is a step on the way: no progress shows there.
    static_cast<QGraphicsOpacityEffect*>(m_progress->graphicsEffect())->setOpacity(ends ? 0.0 : 1.0);
}
