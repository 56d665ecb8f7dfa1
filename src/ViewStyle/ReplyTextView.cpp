#include "ViewStyle/ReplyTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextLayout>

namespace {
// The state of a block whose paragraph goes on in the next block: the break between them is
// ours, not the text's.
constexpr int continues = 1;
} // namespace

ReplyTextView::ReplyTextView(QWidget* parent)
    : QPlainTextEdit(parent)
{
    // What is shown is never edited back: an undo history would only grow with the reply.
    document()->setUndoRedoEnabled(false);
}

void ReplyTextView::append(QStringView text)
{
    if (m_cutWidth < 0)
        m_cutWidth = viewport()->width();
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // A block at a time: only the last block is laid out again, and it never grows long.
    while (!text.isEmpty()) {
        qsizetype n = qMin<qsizetype>(text.size(), blockLength);
        if (n < text.size() && text.at(n - 1).isHighSurrogate())
            --n;
        end.insertText(text.first(n).toString());
        text = text.sliced(n);
        cutLastBlock();
    }
}

void ReplyTextView::cutLastBlock()
{
    const QTextBlock last = document()->lastBlock();
    const int length = last.length() - 1;
    if (length <= blockLength)
        return;
    // Laid out now if it was not (out of sight), at the width it is shown at.
    document()->documentLayout()->blockBoundingRect(last);
    const QTextLayout* layout = last.layout();
    int at = 0;
    if (layout->lineCount() >= 3) {
        // Before its last two lines: what a line's end depends on has come, and the lines before
        // the cut are the lines of the whole paragraph.
        at = layout->lineAt(layout->lineCount() - 2).textStart();
    } else if (length > 4 * blockLength) {
        // Not wrapped (the view has no width yet): where a line may break, near the bound. The
        // text is cut again once the view has its width.
        const QString text = last.text();
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
        breaks.setPosition(blockLength);
        if (!breaks.isAtBoundary())
            breaks.toNextBoundary();
        at = breaks.position() > 0 && breaks.position() < length ? int(breaks.position()) : blockLength;
        if (text.at(at - 1).isHighSurrogate())
            --at;
    }
    if (at <= 0)
        return;
    // Both halves keep the direction the paragraph was laid out in, which its first strong
    // character gave.
    QTextBlockFormat format = last.blockFormat();
    QTextCursor cut(last);
    if (format.layoutDirection() != last.textDirection()) {
        format.setLayoutDirection(last.textDirection());
        cut.setBlockFormat(format);
    }
    cut.setPosition(last.position() + at);
    cut.insertBlock(format);
    QTextBlock(document()->lastBlock().previous()).setUserState(continues);
}

void ReplyTextView::truncate(qsizetype length)
{
    // The document's position of the text's `length`th character: past the cuts before it.
    qsizetype seen = 0;
    QTextBlock block = document()->firstBlock();
    for (; block.isValid(); block = block.next()) {
        const qsizetype inBlock = block.length() - 1;
        if (seen + inBlock >= length)
            break;
        seen += inBlock + (block.userState() == continues ? 0 : 1);
    }
    if (!block.isValid())
        return;
    QTextCursor cursor(document());
    cursor.setPosition(block.position() + int(length - seen));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    QTextBlock(document()->lastBlock()).setUserState(-1);
    if (document()->isEmpty())
        m_cutWidth = -1;
}

QString ReplyTextView::text() const
{
    return textBetween(0, document()->characterCount() - 1);
}

QString ReplyTextView::textBetween(int from, int to) const
{
    QString text;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to; block = block.next()) {
        const int begin = qMax(from, block.position());
        const int end = qMin(to, block.position() + block.length() - 1);
        text += QStringView(block.text()).sliced(begin - block.position(), end - begin);
        if (to >= block.position() + block.length() && block.userState() != continues)
            text += u'\n';
    }
    return text;
}

QMimeData* ReplyTextView::createMimeDataFromSelection() const
{
    const QTextCursor selection = textCursor();
    auto* data = new QMimeData;
    data->setText(textBetween(selection.selectionStart(), selection.selectionEnd()));
    return data;
}

void ReplyTextView::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    if (m_cutWidth >= 0 && viewport()->width() != m_cutWidth && !document()->isEmpty()) {
        m_cutWidth = viewport()->width();
        emit widthChanged();
    }
}
