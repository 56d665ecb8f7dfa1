#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QString>
#include <QStyledItemDelegate>

class QAbstractItemView;
class QCoreApplication;
class QFontMetrics;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

// The looks every window and panel shares (settings, onboarding, the AI windows, rename, the
// toolbar's cards): fonts, colours, secondary texts, buttons, symbols, status lines, the grouped
// form of framed sections, cards and faint rules. Texts come in already looked up.
namespace ViewStyle {

// The weight of headings and titles: bold, the weight a font of any script can be drawn at (the
// system emboldens a face that has only a regular one; it leaves a semibold request regular).
inline constexpr QFont::Weight headingWeight = QFont::Bold;

QFont captionFont();
QFont calloutFont();
QFont titleFont(double points, bool semibold = true);

// A window's heading and the dimmed line under it.
QLabel* title(const QString& text, QWidget* parent);
QLabel* subtitle(const QString& text, QWidget* parent);
// A dimmed, wrapping text in a font scaled from the label's own.
QLabel* secondary(const QString& text, QWidget* parent, double scale = 0.92);

// A flat button drawn as a link.
QPushButton* linkButton(const QString& text, QWidget* parent);
// A frameless button that shows a frame only when it has the focus.
QPushButton* flatButton(const QString& text, QWidget* parent);
// A button with the filled look of the window's main action.
QPushButton* prominentButton(const QString& text, QWidget* parent, bool large = true);
// A toggle with an arrow that turns down while it is open.
QToolButton* disclosure(const QString& label, QWidget* parent);

QColor green();
QColor orange();
QColor accent();
QColor secondaryColor();

// The icon of a symbol name as the toolbar shows it; the status marks and symbols the theme
// lacks are drawn.
QIcon symbol(const QString& name);
// A symbol from the theme drawn in a colour (an invalid colour keeps the theme's own); a glyph
// stands in where the theme has none.
QIcon themedSymbol(const QString& name, const QColor& color = {});
QLabel* symbolLabel(const QString& name, int size, const QColor& color, QWidget* parent);
// A row of a symbol and a dimmed text.
QWidget* labelWithSymbol(const QString& text, const QString& symbolName, const QColor& color, QWidget* parent);

// The provider's own words under a failure, as the card shows them: monospaced, selectable, plain.
QLabel* providerWords(const QString& text, QWidget* parent);

// A status line: an icon and a text label filled as one; `none` hides both. A note shows the
// symbol it is given, dimmed like its text, and no icon without one.
enum class Status { none, success, problem, note };
void setStatus(QLabel* icon, QLabel* text, const QString& message, Status status, const QString& noteSymbol = {});

// Every label of the application shows its text as written, unless it is made for rich text:
// titles, file names, a provider's words and what a plug-in says are never taken for markup.
// Tooltips are such labels too: a tooltip is given the text itself. Installed once on the
// application; later calls do nothing.
void showLabelsAsWritten(QCoreApplication* application);
// The text of a menu item or button that shows it as written: "&" is no mnemonic, a tab no
// column for a shortcut.
QString asMenuText(const QString& text);
// The same, on one line shortened to `width` in these metrics: what does not fit ends in "…".
QString asMenuText(const QString& text, const QFontMetrics& metrics, int width);

// A one-line text that takes the room its row leaves it: what does not fit is cut with "…" (at
// its end, or in its middle for a file name, whose extension then stays), and the whole text is
// its tooltip then. `text()` is the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);
    // The text as drawn now.
    QString shownText() const;
    bool isElided() const { return shownText() != line(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString line() const; // the text on one line
    void updateToolTip();

    Qt::TextElideMode m_mode;
};

// The rows of a list, each on one line shortened to the room: what does not fit is cut with "…"
// and the whole text is the row's tooltip then. A note after the text (the data of `noteRole`: a
// scope, a kind) stays whole, smaller and dimmed. No row widens the list: it never scrolls
// sideways. Installed on the view, whose child it becomes.
class ElidedRows : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int noteRole = Qt::UserRole + 64;
    static ElidedRows* install(QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    using QStyledItemDelegate::QStyledItemDelegate;
    struct Row {
        QString text; // as drawn
        bool elided = false;
        QString note;
        QRect noteRect;
    };
    Row layOut(const QStyleOptionViewItem& option) const;
};

// The monospaced editor of plug-in and script sources.
QPlainTextEdit* codeEditor(QWidget* parent);
// Gives an editor made elsewhere those looks; returns it.
QPlainTextEdit* styleAsCode(QPlainTextEdit* editor);

// Makes the area a scrolling page; the returned column receives the sections.
QVBoxLayout* preparePage(QScrollArea* area, const QString& objectName);
// A heading row of a section: the text and, when given, a widget beside it.
QWidget* headerRow(const QString& text, QWidget* beside, QWidget* parent);
// One section of a grouped form: the header (none for null), a framed body whose layout is
// returned, and a footer text (none when empty) in a label named `footerName`.
QVBoxLayout* addSection(QVBoxLayout* column, QWidget* header, const QString& footer = {},
                        const QString& footerName = {});
// A card: a rounded, lightly filled panel.
QWidget* card(QWidget* parent);
// The widget's text and lines in its text colour at this opacity: faint rules, secondary marks.
void fade(QWidget* widget, qreal opacity);

} // namespace ViewStyle
