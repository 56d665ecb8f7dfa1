#pragma once

#include "Selection/AIRun.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class ReplyTextView;

// The card that shows an AI or script run: a header with its title and a spinner while it runs,
// why it waits while the keyring waits for the user to unlock it, the output (scrolling once it is long) or the failure with what the run said of it, and the
// buttons Replace, Append, Copy, Retry and Close. It follows every change of the run and does
// nothing itself: each button calls the function it was given. The output is shown as it
// changes, before the card next paints, a bounded part of it in each turn of the loop, so that a
// reply however fast and long never keeps the loop from the user's input.
class AIResultView : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onReplace;
        std::function<void()> onAppend;
        std::function<void()> onCopy;
        std::function<void()> onRetry;
        std::function<void()> onClose;
    };
    using Lookup = std::function<QString(const QString& key)>;

    // Outputs longer than this many user-perceived characters scroll.
    static constexpr qsizetype inlineLimit = 320;
    // At most this many UTF-16 units of an output are laid out, then an ellipsis: a card cannot
    // show more, and laying out megabytes of wrapped text would stall the whole application. The
    // run keeps the whole output for Copy, Replace and Append.
    static constexpr qsizetype displayLimit = 64 * 1024;
    // What the card shows of an output: all of it, or its first characters up to the limit and
    // an ellipsis (never cutting a character in two).
    static QString shownText(const QString& output);
    // At most this many characters of the output are added to what is shown in one turn.
    static constexpr qsizetype renderStep = 4096;

    // Lays out and paints a card once, off screen, with a line of text in it: what the first card
    // of a process costs once (its fonts, its symbols, the start of text layout) is then paid
    // before a reply can come, not between its first piece and the paint of it. Later calls do
    // nothing.
    static void prepare();

    // `failureText` turns a failure key (and the key of the keyring's wait) into its text.
    AIResultView(AIRun* run, bool canReplace, Actions actions, Lookup failureText, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // What is shown now, for tests and accessibility.
    bool isSpinnerShown() const;
    bool isScrolling() const;
    QString inlineText() const;   // what the short form holds
    QString noteText() const;     // the remark under a finished output, when shown
    QString keyringWaitText() const; // what is said while the run waits for the keyring, when shown
    QString scrolledText() const; // what the scrolling form holds, as copied out of it
    QString failureDetailText() const; // what is shown under a failure, empty when nothing is
    QPushButton* button(const QString& name) const; // "replace", "append", "copy", "retry", "close"
    // Whether it offers to write the output where the selection is (once there is one to write).
    bool canReplace() const { return m_canReplace; }

    // A word of its presenter's above the buttons (why a write did not happen, where the
    // selection is); none: nothing said.
    void setNotice(const std::optional<QString>& text);
    std::optional<QString> notice() const;

private:
    void refresh();
    void outputChanged();
    // Shows the next part of the output in its form; asks for another turn while more is left.
    void render();

    QPointer<AIRun> m_run;
    bool m_canReplace = false;
    Lookup m_failureText;
    QWidget* m_spinner = nullptr;
    QWidget* m_inline = nullptr; // the short form, at its full height
    ReplyTextView* m_scroll = nullptr;
    bool m_scrolls = false;
    // What the scrolling form shows: of which output (its version) and how much of it, and
    // whether the ellipsis after a cut output.
    quint64 m_scrolledVersion = 0;
    qsizetype m_scrolled = 0;
    bool m_ellipsis = false;
    QTimer m_render;
    QLabel* m_note = nullptr;
    QLabel* m_keyringWait = nullptr;
    QWidget* m_failure = nullptr;
    QLabel* m_failureLabel = nullptr;
    QWidget* m_notice = nullptr;
    QLabel* m_noticeLabel = nullptr;
    QWidget* m_failureDetail = nullptr;
    QPushButton* m_replace = nullptr;
    QPushButton* m_append = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_close = nullptr;
};
