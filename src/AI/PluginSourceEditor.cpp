#include "AI/PluginSourceEditor.h"

#include "AI/AIStrings.h"
#include "ViewStyle/ReplyTextView.h"
#include "ViewStyle/ViewStyle.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QVBoxLayout>

PluginSourceEditor::PluginSourceEditor(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sourceEditor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_source = new ReplyTextView(this);
    ViewStyle::styleAsCode(m_source);
    m_source->document()->setUndoRedoEnabled(true);
    m_source->setObjectName(QStringLiteral("source"));
    m_source->setMinimumHeight(180);
    layout->addWidget(m_source, 1);
    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("caption"));
    m_caption->setFont(ViewStyle::captionFont());
    m_caption->setForegroundRole(QPalette::PlaceholderText);
    m_caption->setWordWrap(true);
    m_caption->setMaximumHeight(m_caption->fontMetrics().lineSpacing() * 2 + 2);
    layout->addWidget(m_caption);
    connect(m_source, &QPlainTextEdit::textChanged, this, &PluginSourceEditor::sourceChanged);
    connect(m_source, &ReplyTextView::widthChanged, this, [this] {
        if (m_isStreaming)
            emit widthChanged();
    });
    refresh();
}

QString PluginSourceEditor::source() const
{
    // Without the cuts a streamed text is held in.
    return m_isStreaming ? m_source->text() : m_source->toPlainText();
}

void PluginSourceEditor::setSource(const QString& text)
{
    if (source() == text)
        return;
    m_source->setPlainText(text);
}

void PluginSourceEditor::appendSource(QStringView piece)
{
    if (m_isStreaming)
        m_source->append(piece);
}

void PluginSourceEditor::clearStreamed()
{
    if (m_isStreaming)
        m_source->truncate(0);
}

bool PluginSourceEditor::isEmpty() const
{
    return m_source->document()->isEmpty();
}

void PluginSourceEditor::setSummary(const QString& summary)
{
    m_summary = summary;
    refresh();
}

void PluginSourceEditor::setStreaming(bool streaming)
{
    if (streaming != m_isStreaming) {
        // Set first: a width changed by what follows asks nothing to be shown again.
        m_isStreaming = streaming;
        if (streaming) {
            // Cut where its lines begin, a long paragraph looks as it would whole.
            m_source->document()->setUndoRedoEnabled(false);
            m_source->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            m_source->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            // A scroll bar that came with the text would change the width the text was cut for.
            m_source->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            if (m_source->document()->isEmpty())
                m_source->truncate(0); // forgets the width an earlier reply was cut for
        } else {
            // The one text again: the cuts made for showing it go, unannounced (it is the same).
            const QString whole = m_source->text();
            if (whole != m_source->toPlainText()) {
                const QSignalBlocker quiet(m_source);
                m_source->setPlainText(whole);
            }
            m_source->setLineWrapMode(QPlainTextEdit::NoWrap);
            m_source->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            m_source->document()->setUndoRedoEnabled(true);
        }
    }
    refresh();
}

void PluginSourceEditor::refresh()
{
    m_source->setReadOnly(m_isStreaming);
    m_source->setEnabled(!m_isStreaming);
    m_caption->setText(m_isStreaming ? AIStrings::string(QStringLiteral("composer.writing")) : m_summary);
    m_caption->setVisible(!m_caption->text().isEmpty());
}
