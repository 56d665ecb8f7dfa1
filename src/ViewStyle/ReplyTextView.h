#pragma once

#include <QPlainTextEdit>

// The scrolling text of a reply that grows at its end. A text view lays a paragraph out whole
// again whenever it changes, so a long paragraph written piece by piece would cost the square of
// its length; here a paragraph is held in blocks of bounded length, each cut where one of its
// lines begins, so that it looks as the one paragraph would while an addition lays out only the
// last block. What is copied out of the view, and `text()`, is the reply as written, without
// those cuts. The cuts are made for the width the view has: when that changes, `widthChanged`
// asks for the text to be shown again.
class ReplyTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    // A paragraph is cut into blocks of about this many characters.
    static constexpr int blockLength = 512;

    explicit ReplyTextView(QWidget* parent = nullptr);

    // Adds `text` at the end, at a cost that grows with its length, not with the paragraph's.
    void append(QStringView text);
    // Keeps the first `length` characters of the text (as `text()` counts them).
    void truncate(qsizetype length);
    // The text shown, as it was given.
    QString text() const;

signals:
    void widthChanged();

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void cutLastBlock();
    // The text between two positions of the document, without the cuts.
    QString textBetween(int from, int to) const;

    int m_cutWidth = -1; // the width the blocks were cut for
};
