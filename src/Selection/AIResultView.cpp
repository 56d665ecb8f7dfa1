#include "Selection/AIResultView.h"

#include "AIProviders/AIService.h"
#include "ViewStyle/ReplyTextView.h"
#include "Selection/SelectionStrings.h"
#include "ViewStyle/SymbolIcons.h"
#include "ViewStyle/ViewStyle.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {
constexpr int cardWidth = 420;
constexpr int cardPadding = 14;
const QColor orange(0xc2, 0x5e, 0x00);

// A symbol drawn in one colour (the symbolic icons are monochrome).
QPixmap tinted(const QString& symbol, int size, const QColor& colour, qreal ratio)
{
    const QIcon icon = SymbolIcons::icon(symbol);
    if (icon.isNull())
        return {};
    QPixmap pm = icon.pixmap(QSize(size, size), ratio);
    QPainter p(&pm);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), colour);
    return pm;
}

QLabel* symbolLabel(const QString& symbol, int size, const QColor& colour, QWidget* owner)
{
    auto* label = new QLabel;
    const QPixmap pm = tinted(symbol, size, colour, owner->devicePixelRatioF());
    if (pm.isNull()) {
        label->setText(SymbolIcons::glyph(symbol));
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
    } else {
        label->setPixmap(pm);
    }
    return label;
}

// A small indeterminate spinner: an arc going round.
class Spinner : public QWidget {
public:
    Spinner()
    {
        setFixedSize(16, 16);
        m_timer.setInterval(60);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = palette().color(QPalette::WindowText);
        c.setAlphaF(0.25);
        p.setPen(QPen(c, 2));
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        p.drawEllipse(r);
        c.setAlphaF(0.8);
        p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(r, -m_angle * 16, 90 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

QLabel* outputLabel()
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A short output at its full height. It wraps between words where it can and inside a word where
// it must: a label keeps a word longer than the line whole, and a reply without spaces (a link, a
// path) would go on past the card's edge, out of sight.
class InlineText : public QTextEdit {
public:
    explicit InlineText(int preferredWidth)
        : m_preferredWidth(preferredWidth)
    {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setFocusPolicy(Qt::NoFocus);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document()->setDocumentMargin(0);
        viewport()->setAutoFillBackground(false);
        QPalette clear = palette();
        clear.setColor(QPalette::Base, Qt::transparent);
        setPalette(clear);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    QString text() const { return m_text; }
    void setText(const QString& text)
    {
        if (text == m_text)
            return;
        m_text = text;
        setPlainText(text);
        m_measured = {-1, 0};
        updateGeometry();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        if (m_measured.first != width) {
            // Measured on a copy: laying out the shown document at another width would move it.
            const std::unique_ptr<QTextDocument> copy(document()->clone());
            copy->setTextWidth(std::max(1, width));
            m_measured = {width, static_cast<int>(std::ceil(copy->size().height()))};
        }
        return m_measured.second;
    }
    QSize sizeHint() const override { return {m_preferredWidth, heightForWidth(m_preferredWidth)}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width() > 1 ? width() : m_preferredWidth)}; }

protected:
    void changeEvent(QEvent* event) override
    {
        QTextEdit::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            m_measured = {-1, 0};
            updateGeometry();
        }
    }

private:
    int m_preferredWidth;
    QString m_text;
    mutable std::pair<int, int> m_measured{-1, 0}; // width, height
};

QPushButton* smallButton(const QString& key, const QString& name, const std::function<void()>& action)
{
    auto* b = new QPushButton(SelectionStrings::string(key));
    b->setObjectName(name);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
    QFont f = b->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    b->setFont(f);
    QObject::connect(b, &QPushButton::clicked, b, [action] {
        if (action)
            action();
    });
    return b;
}
// More than `limit` user-perceived characters, counting no further than needed (a streaming
// reply is measured again at every piece). A text of more than 16 units per character is long.
bool longerThan(QStringView text, qsizetype limit)
{
    if (text.size() <= limit)
        return false;
    if (text.size() > 16 * limit)
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype n = 0;
    while (finder.toNextBoundary() != -1)
        if (++n > limit)
            return true;
    return false;
}

// Nothing but white space: no text to write back.
bool isBlank(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}
} // namespace

namespace {
// How much of an output is shown: all of it, or its characters up to the display limit (the last
// character boundary at or before it, found in a short window around it).
qsizetype shownLength(QStringView output)
{
    if (output.size() <= AIResultView::displayLimit)
        return output.size();
    const qsizetype windowStart = AIResultView::displayLimit - 64;
    const QStringView window = output.mid(windowStart, 128);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window.data(), window.size());
    qsizetype cut = 0;
    while (finder.toNextBoundary() != -1 && finder.position() <= AIResultView::displayLimit - windowStart)
        cut = finder.position();
    return windowStart + cut;
}
} // namespace

QString AIResultView::shownText(const QString& output)
{
    if (output.size() <= displayLimit)
        return output;
    return output.left(shownLength(output)) + QChar(0x2026);
}

AIResultView::AIResultView(AIRun* run, bool canReplace, Actions actions, Lookup failureText, QWidget* parent)
    : QWidget(parent)
    , m_run(run)
    , m_canReplace(canReplace)
    , m_failureText(std::move(failureText))
{
    setFixedWidth(cardWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    stack->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(symbolLabel(QStringLiteral("sparkles"), 16, palette().color(QPalette::Highlight), this));
    auto* title = new QLabel(run ? run->title() : QString());
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title, 1);
    m_spinner = new Spinner;
    m_spinner->setObjectName(QStringLiteral("spinner"));
    header->addWidget(m_spinner);
    stack->addLayout(header);

    // Where the reply is to come, while it cannot start before the user unlocks the keyring.
    m_keyringWait = outputLabel();
    m_keyringWait->setObjectName(QStringLiteral("keyringWaiting"));
    ViewStyle::fade(m_keyringWait, 0.6);
    m_keyringWait->setText(m_failureText ? m_failureText(AIReply::waitsForKeyringKey) : AIReply::waitsForKeyringKey);
    stack->addWidget(m_keyringWait);

    m_inline = new InlineText(cardWidth - 2 * cardPadding);
    m_inline->setObjectName(QStringLiteral("output"));
    stack->addWidget(m_inline);
    // A text view lays out only the lines in sight, so a long output costs no more than a short
    // one; a word wider than the card goes on on the next line instead of being cut.
    m_scroll = new ReplyTextView;
    m_scroll->setObjectName(QStringLiteral("scroll"));
    m_scroll->setReadOnly(true);
    m_scroll->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_scroll->setFixedHeight(220);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->document()->setDocumentMargin(0);
    m_scroll->viewport()->setAutoFillBackground(false);
    QPalette clear = m_scroll->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    m_scroll->setPalette(clear);
    stack->addWidget(m_scroll);
    // Cut for another width, the text is shown again from its start.
    connect(m_scroll, &ReplyTextView::widthChanged, this, [this] {
        m_scroll->truncate(0);
        m_scrolled = 0;
        m_ellipsis = false;
        render();
    });
    m_render.setSingleShot(true);
    m_render.setInterval(0);
    connect(&m_render, &QTimer::timeout, this, &AIResultView::render);

    m_note = outputLabel();
    m_note->setObjectName(QStringLiteral("note"));
    ViewStyle::fade(m_note, 0.6);
    stack->addWidget(m_note);

    m_failure = new QWidget;
    auto* failureRow = new QHBoxLayout(m_failure);
    failureRow->setContentsMargins(0, 0, 0, 0);
    failureRow->setSpacing(6);
    failureRow->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle"), 14, orange, this), 0, Qt::AlignTop);
    auto* failureColumn = new QVBoxLayout;
    failureColumn->setSpacing(4);
    m_failureLabel = outputLabel();
    m_failureLabel->setObjectName(QStringLiteral("failure"));
    QPalette warn = m_failureLabel->palette();
    warn.setColor(QPalette::WindowText, orange);
    m_failureLabel->setPalette(warn);
    failureColumn->addWidget(m_failureLabel);
    // What the run said of its failure (a script's last lines), to be read and copied.
    auto* detail = new InlineText(cardWidth - 2 * cardPadding - 20);
    detail->setObjectName(QStringLiteral("failureDetail"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() * 0.9);
    detail->setFont(mono);
    m_failureDetail = detail;
    failureColumn->addWidget(detail);
    failureRow->addLayout(failureColumn, 1);
    stack->addWidget(m_failure);

    m_notice = new QWidget;
    auto* noticeRow = new QHBoxLayout(m_notice);
    noticeRow->setContentsMargins(0, 0, 0, 0);
    noticeRow->setSpacing(6);
    noticeRow->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle"), 14, orange, this), 0, Qt::AlignTop);
    m_noticeLabel = outputLabel();
    m_noticeLabel->setObjectName(QStringLiteral("notice"));
    noticeRow->addWidget(m_noticeLabel, 1);
    m_notice->setVisible(false);
    stack->addWidget(m_notice);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    ViewStyle::fade(divider, 0.15);
    stack->addWidget(divider);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_replace = smallButton(QStringLiteral("result.replace"), QStringLiteral("replace"), actions.onReplace);
    m_append = smallButton(QStringLiteral("result.append"), QStringLiteral("append"), actions.onAppend);
    m_copy = smallButton(QStringLiteral("result.copy"), QStringLiteral("copy"), actions.onCopy);
    m_retry = smallButton(QStringLiteral("result.retry"), QStringLiteral("retry"), actions.onRetry);
    m_close = smallButton(QStringLiteral("result.close"), QStringLiteral("close"), actions.onClose);
    for (auto* b : {m_replace, m_append, m_copy, m_retry})
        buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    stack->addLayout(buttons);

    if (run) {
        connect(run, &AIRun::outputChanged, this, &AIResultView::outputChanged);
        for (auto signal : {&AIRun::isStreamingChanged, &AIRun::failureKeyChanged, &AIRun::canRetryChanged,
                            &AIRun::noteKeyChanged, &AIRun::waitsForKeyringChanged})
            connect(run, signal, this, &AIResultView::refresh);
    }
    refresh();
    render();
}

void AIResultView::outputChanged()
{
    // A reply that streams into the scrolling form grows at its end and stays there: nothing is
    // measured again, its new part is shown in the next turn with what else came.
    if (m_run && m_scrolls && m_run->outputVersion() == m_scrolledVersion && !m_run->failureKey()) {
        m_render.start();
        return;
    }
    refresh();
}

void AIResultView::refresh()
{
    const bool streaming = m_run && m_run->isStreaming();
    const std::optional<QString> failure = m_run ? m_run->failureKey() : std::nullopt;
    const QString output = m_run ? m_run->output() : QString();
    m_spinner->setVisible(streaming);
    m_keyringWait->setVisible(streaming && !failure && m_run->waitsForKeyring());
    m_failure->setVisible(failure.has_value());
    const auto text = [this](const QString& key) { return m_failureText ? m_failureText(key) : key; };
    if (failure)
        m_failureLabel->setText(text(*failure));
    const QString detail = failure && m_run ? shownText(m_run->failureDetail()) : QString();
    static_cast<InlineText*>(m_failureDetail)->setText(detail);
    m_failureDetail->setVisible(!detail.isEmpty());
    const std::optional<QString> note = m_run && !streaming && !failure ? m_run->noteKey() : std::nullopt;
    m_note->setVisible(note.has_value());
    m_note->setText(note ? text(*note) : QString());
    // Counted on what is shown: an output past the display limit scrolls in any case.
    m_scrolls = !failure && (output.size() > displayLimit || longerThan(output, inlineLimit));
    m_inline->setVisible(!failure && !m_scrolls);
    m_scroll->setVisible(m_scrolls);
    m_render.start();
    // Writing back nothing would only delete the selection.
    const bool writable = m_canReplace && !streaming && !failure && !isBlank(output);
    m_replace->setVisible(writable);
    m_append->setVisible(writable);
    m_copy->setVisible(!failure);
    m_copy->setEnabled(!streaming);
    m_retry->setVisible(m_run && m_run->canRetry());
    m_close->setVisible(true);
    layout()->invalidate();
    updateGeometry();
}

void AIResultView::render()
{
    m_render.stop();
    const bool failed = !m_run || m_run->failureKey();
    const QString& output = m_run ? m_run->output() : QString();
    if (!m_scrolls) {
        // Short: shown whole.
        static_cast<InlineText*>(m_inline)->setText(failed ? QString() : output);
        return;
    }
    if (m_run->outputVersion() != m_scrolledVersion) {
        // Another output: what it has in common with the one shown stays, so that a reply
        // cleaned at its end keeps the reader's place. (A CR is shown as a line break, and the
        // text shown then no longer counts as the output does.)
        m_scrolledVersion = m_run->outputVersion();
        qsizetype kept = 0;
        if (!output.contains(u'\r')) {
            const QString shown = m_scroll->text();
            const qsizetype limit = qMin(shown.size() - (m_ellipsis ? 1 : 0), shownLength(output));
            while (kept < limit && shown.at(kept) == output.at(kept))
                ++kept;
            if (kept > 0 && kept < output.size() && output.at(kept - 1).isHighSurrogate())
                --kept;
        }
        m_scroll->truncate(kept);
        m_scrolled = kept;
        m_ellipsis = false;
    }
    // The next part, a bounded one, never cutting a pair of surrogates in two.
    const qsizetype end = shownLength(output);
    qsizetype next = qMin(end, m_scrolled + renderStep);
    if (next < end && output.at(next - 1).isHighSurrogate())
        --next;
    if (next > m_scrolled) {
        m_scroll->append(QStringView(output).sliced(m_scrolled, next - m_scrolled));
        m_scrolled = next;
    }
    if (m_scrolled == end && end < output.size() && !m_ellipsis) {
        m_scroll->append(QStringView(u"\u2026"));
        m_ellipsis = true;
    }
    if (m_scrolled < end)
        m_render.start();
}

void AIResultView::setNotice(const std::optional<QString>& text)
{
    if (notice() == text)
        return;
    m_noticeLabel->setText(text.value_or(QString()));
    m_notice->setVisible(text.has_value());
    layout()->invalidate();
    updateGeometry();
}

std::optional<QString> AIResultView::notice() const
{
    return m_notice->isVisibleTo(this) ? std::optional(m_noticeLabel->text()) : std::nullopt;
}

QString AIResultView::inlineText() const
{
    return static_cast<InlineText*>(m_inline)->text();
}

QString AIResultView::noteText() const
{
    return m_note->isVisibleTo(this) ? m_note->text() : QString();
}

QString AIResultView::keyringWaitText() const
{
    return m_keyringWait->isVisibleTo(this) ? m_keyringWait->text() : QString();
}

QString AIResultView::failureDetailText() const
{
    return m_failureDetail->isVisibleTo(this) ? static_cast<InlineText*>(m_failureDetail)->text() : QString();
}

QString AIResultView::scrolledText() const
{
    return m_scroll->text();
}

int AIResultView::heightForWidth(int) const
{
    const int height = layout()->totalHeightForWidth(cardWidth);
    return height >= 0 ? height : layout()->totalSizeHint().height();
}

QSize AIResultView::sizeHint() const
{
    return QSize(cardWidth, heightForWidth(cardWidth));
}

bool AIResultView::isSpinnerShown() const
{
    return m_spinner->isVisibleTo(this);
}

bool AIResultView::isScrolling() const
{
    return m_scroll->isVisibleTo(this);
}

QPushButton* AIResultView::button(const QString& name) const
{
    for (auto* b : {m_replace, m_append, m_copy, m_retry, m_close})
        if (b->objectName() == name)
            return b;
    return nullptr;
}
