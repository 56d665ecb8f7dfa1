#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class ReplyTextView;

// The composer's editor of the plug-in text: the monospaced source ("source") and under it a
// caption line ("caption"): the writing note while a reply streams in, else the summary of the
// valid plug-in, else nothing. The source cannot be edited while a reply streams into it; the
// reply is then shown as the result card shows one, wrapped and held in blocks of bounded length,
// and is the one text again, unwrapped, to be edited once the stream is over.
class PluginSourceEditor : public QWidget {
    Q_OBJECT
public:
    explicit PluginSourceEditor(QWidget* parent = nullptr);

    QString source() const;
    // Leaves the editor alone when the text is the same, so that no change is announced.
    void setSource(const QString& source);
    // While streaming: adds a piece of the reply at the end, at a cost that grows with the piece,
    // not with the text or its paragraph; empties the text to show it again.
    void appendSource(QStringView piece);
    void clearStreamed();
    bool isEmpty() const;
    void setSummary(const QString& summary);
    void setStreaming(bool streaming);
    bool isStreaming() const { return m_isStreaming; }

signals:
    // The text changed, typed or set.
    void sourceChanged();
    // While streaming: the width the text was laid out for changed; it is to be shown again.
    void widthChanged();

private:
    void refresh();

    ReplyTextView* m_source = nullptr;
    QLabel* m_caption = nullptr;
    QString m_summary;
    bool m_isStreaming = false;
};
