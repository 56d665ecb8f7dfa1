/*
 * Builds the widgets, fonts, colours and icons the views share; each factory returns a configured
 * Qt object parented to the widget it is given. Symbols reach the screen on one path: symbol()
 * draws the status marks itself and otherwise asks SymbolIcons for a themed icon. themedSymbol()
 * then turns either that icon, tinted, or the entry's glyph into pixmaps at six sizes. Label text
 * is kept literal by the application-wide PlainLabels filter and by oneLine(), which flattens line
 * breaks before ElidedLabel, ElidedRows and the menu helpers elide the text. The colour helpers
 * read the application palette at each call, so they follow a palette change.
 */
#include "ViewStyle/ViewStyle.h"

#include "ViewStyle/SymbolIcons.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QPaintEvent>
#include <QPointer>
#include <QStyle>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ViewStyle {
namespace {

// The status marks in their colours.
QIcon drawn(const QString& name)
{
    // A 32-pixel canvas, transparent where nothing is drawn; a name that matches none of the three
    // branches yields a fully transparent icon.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Any name beginning with "checkmark", "checkmark.circle.fill" included, becomes the filled
    // green disc with a white tick.
    if (name.startsWith(u"checkmark")) {
        p.setPen(Qt::NoPen);
        p.setBrush(green());
        p.drawEllipse(QRectF(2, 2, 28, 28));
        p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF{QPointF(9, 16.5), QPointF(14, 21.5), QPointF(23, 11)});
    } else if (name.startsWith(u"exclamationmark")) {
        // Any "exclamationmark" name gets the orange triangle here; symbol() sends only the
        // triangle to this function, so the shield keeps its themed icon.
        QPainterPath triangle;
        triangle.moveTo(16, 3);
        triangle.lineTo(30, 28);
        triangle.lineTo(2, 28);
        triangle.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(orange());
        p.drawPath(triangle);
        p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(16, 11), QPointF(16, 19));
        p.drawPoint(QPointF(16, 24));
    } else if (name == u"sparkles") {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x3b, 0x6e, 0xd8));
        QPainterPath star;
        // Four quadratic curves, each bending through a control point near the centre (14, 14),
        // make a four-pointed star; the small disc at the lower right uses the same brush.
        star.moveTo(14, 2);
        star.quadTo(15, 13, 26, 14);
        star.quadTo(15, 15, 14, 26);
        star.quadTo(13, 15, 2, 14);
        star.quadTo(13, 13, 14, 2);
        p.drawPath(star);
        p.drawEllipse(QRectF(23, 22, 7, 7));
    }
    return QIcon(pixmap);
}

// A note's mark in the colour of its text: the outlined check of a valid source is drawn, any
// other symbol is the themed one.
QIcon dimmed(const QString& name, const QColor& color)
{
    // Only the outlined check is drawn in `color`; any other name goes to symbol(), which ignores
    // the colour.
    if (name != u"checkmark.circle")
        return symbol(name);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(3, 3, 26, 26));
    p.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF{QPointF(10, 16.5), QPointF(14.5, 21), QPointF(22.5, 11.5)});
    return QIcon(pixmap);
}

// SourceIn keeps the source's alpha and replaces every colour with `color`, so a multicoloured
// theme icon becomes a one-colour silhouette. The device pixel ratio is copied so that a
// high-density pixmap keeps its logical size.
QPixmap tinted(const QPixmap& source, const QColor& color)
{
    QPixmap out(source.size());
    out.setDevicePixelRatio(source.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawPixmap(0, 0, source);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    return out;
}

QPixmap glyphPixmap(const QString& glyph, int size, const QColor& color)
{
    QPixmap out(size, size);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font = QApplication::font();
    font.setPixelSize(int(size * 0.8));
    // A small glyph ("¤", "=") is drawn as large as the box holds, its ink centred, so that it
    // weighs as much as the theme's icons beside it; a wide one is never drawn larger than its
    // font size.
    const QRectF ink = QFontMetricsF(font).tightBoundingRect(glyph);
    // Example at size 32: the font starts at 25 px and the room is 28.16 px. Ink of 10 by 8 px
    // gives min(2.816, 3.52, 2.5) = 2.5, so the font grows to 62 px. A glyph with no ink (a space,
    // an empty string) is neither measured nor scaled.
    if (ink.width() > 0 && ink.height() > 0) {
        const double room = size * 0.88;
        const double scale = std::min({room / ink.width(), room / ink.height(), 2.5});
        if (scale > 1.0)
            font.setPixelSize(std::max(1, int(font.pixelSize() * scale)));
    }
    p.setFont(font);
    p.setPen(color.isValid() ? color : QApplication::palette().color(QPalette::WindowText));
    // Measured again at the final size, then offset by the ink's own left and top, so the ink sits
    // in the middle rather than the advance box or the baseline. With no ink, the text is centred
    // in the box instead.
    const QRectF drawn = QFontMetricsF(font).tightBoundingRect(glyph);
    if (drawn.width() > 0 && drawn.height() > 0)
        p.drawText(QPointF((size - drawn.width()) / 2 - drawn.left(), (size - drawn.height()) / 2 - drawn.top()), glyph);
    else
        p.drawText(out.rect(), Qt::AlignCenter, glyph);
    return out;
}

// Scales the application font's point size as it is at the call, so the next call follows any
// change to the application font.
QFont scaledApplicationFont(double scale)
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * scale);
    return font;
}

} // namespace

QFont captionFont()
{
    return scaledApplicationFont(0.85);
}

QFont calloutFont()
{
    return scaledApplicationFont(0.95);
}

// An absolute point size, unlike the two fonts above, on the application font's family.
QFont titleFont(double points, bool semibold)
{
    QFont font = QApplication::font();
    font.setPointSizeF(points);
    if (semibold)
        font.setWeight(headingWeight);
    return font;
}

// Sized at 1.45 times the label's own font and named "title", so it can be found by object name.
QLabel* title(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("title"));
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.45);
    font.setWeight(headingWeight);
    label->setFont(font);
    return label;
}

QLabel* subtitle(const QString& text, QWidget* parent)
{
    // Starts as a secondary label, then its font is replaced by the callout font, which is scaled
    // from the application font rather than from the label's own.
    QLabel* label = secondary(text, parent, 1.0);
    label->setObjectName(QStringLiteral("subtitle"));
    label->setFont(calloutFont());
    return label;
}

QLabel* secondary(const QString& text, QWidget* parent, double scale)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // A palette role rather than a fixed colour, so the text follows the palette; `scale`
    // multiplies the label's own point size.
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
}

QPushButton* linkButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // The border is there unfocused too, so that the focus ring moves nothing.
    button->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); padding: 0 2px; border: 1px solid transparent;"
                                         " border-radius: 3px; }"
                                         "QPushButton:focus { border-color: palette(highlight); }"));
    return button;
}

QPushButton* flatButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    // The 2-pixel transparent border keeps the size unchanged when focus colours it, and `outline:
    // none` leaves that border as the only focus mark.
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 12px; border: 2px solid transparent; border-radius: 5px; outline: none; }"
                                         "QPushButton:hover { background: palette(midlight); }"
                                         "QPushButton:pressed { background: palette(mid); }"
                                         "QPushButton:focus { border-color: palette(highlight); }"));
    return button;
}

QPushButton* prominentButton(const QString& text, QWidget* parent, bool large)
{
    auto* button = new QPushButton(text, parent);
    // Made the default button, so in a QDialog Return presses it.
    button->setDefault(true);
    button->setCursor(Qt::PointingHandCursor);
    // The border matches the background until focus turns it to the text colour; on a
    // highlight-coloured fill, that change is how focus shows. `%1` takes the padding for the
    // chosen size.
    button->setStyleSheet(QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                                         " border: 2px solid palette(highlight); border-radius: 6px; padding: %1; }"
                                         "QPushButton:focus { border-color: palette(text); }"
                                         "QPushButton:pressed { background: palette(dark); }")
                              .arg(large ? QStringLiteral("8px 22px") : QStringLiteral("4px 14px")));
    if (large) {
        QFont font = button->font();
        font.setPointSizeF(font.pointSizeF() * 1.05);
        button->setFont(font);
    }
    return button;
}

QToolButton* disclosure(const QString& label, QWidget* parent)
{
    auto* toggle = new QToolButton(parent);
    toggle->setText(label);
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Starts pointing right to match the unchecked state. The connection, whose context is the
    // button itself, turns the arrow down while the button is checked.
    toggle->setArrowType(Qt::RightArrow);
    toggle->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 1px 0; }"));
    QObject::connect(toggle, &QToolButton::toggled, toggle,
                     [toggle](bool open) { toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow); });
    return toggle;
}

// Fixed colours for success and problems; the next two read the application palette at each call.
QColor green() { return QColor(0x2f, 0x9e, 0x44); }
QColor orange() { return QColor(0xe0, 0x7b, 0x00); }
QColor accent() { return QApplication::palette().color(QPalette::Highlight); }
QColor secondaryColor() { return QApplication::palette().color(QPalette::PlaceholderText); }

QIcon symbol(const QString& name)
{
    // The status marks are drawn in their colours; every other symbol is the toolbar's themed icon,
    // or where the theme has none its glyph (a plain dot for a name without one), as on the toolbar.
    if (name.startsWith(u"checkmark") || name.startsWith(u"exclamationmark.triangle") || name == u"sparkles")
        return drawn(name);
    // With no theme icon, the glyph is drawn in the secondary text colour; a themed icon is
    // returned untinted.
    const QIcon themed = SymbolIcons::icon(name);
    return themed.isNull() ? themedSymbol(name, secondaryColor()) : themed;
}

QIcon themedSymbol(const QString& name, const QColor& color)
{
    const QIcon themed = SymbolIcons::icon(name);
    QIcon result;
    // Six fixed sizes are filled so the icon has a pixmap near whatever size a view asks for. An
    // invalid QColor keeps the theme icon's own colours.
    for (int size : {16, 20, 24, 32, 48, 64}) {
        if (themed.isNull()) {
            result.addPixmap(glyphPixmap(SymbolIcons::glyph(name), size, color));
            continue;
        }
        const QPixmap pixmap = themed.pixmap(size);
        result.addPixmap(color.isValid() ? tinted(pixmap, color) : pixmap);
    }
    return result;
}

QLabel* symbolLabel(const QString& name, int size, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The name is kept as a property on the label, and the pixmap is taken at the label's fixed
    // square size.
    label->setProperty("symbolName", name);
    label->setPixmap(themedSymbol(name, color).pixmap(size));
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QWidget* labelWithSymbol(const QString& text, const QString& symbolName, const QColor& color, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbolLabel(symbolName, 16, color, row));
    auto* label = new QLabel(text, row);
    label->setWordWrap(true);
    label->setFont(calloutFont());
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label, 1);
    // The row records its text as a property; the label wraps and takes all the width the 16-pixel
    // symbol leaves.
    row->setProperty("text", text);
    return row;
}

QLabel* providerWords(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("failureDetail"));
    // Plain text and selectable, so whatever the provider wrote shows literally and can be copied,
    // in the fixed-width font at caption size.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(captionFont().pointSizeF());
    label->setFont(mono);
    return label;
}

void setStatus(QLabel* icon, QLabel* text, const QString& message, Status status, const QString& noteSymbol)
{
    // Hidden entirely for Status::none or an empty message; a note shows its icon only when a
    // symbol is given.
    const bool shown = status != Status::none && !message.isEmpty();
    icon->setVisible(shown && (status != Status::note || !noteSymbol.isEmpty()));
    text->setVisible(shown);
    text->setText(message);
    QPalette palette = text->palette();
    switch (status) {
    case Status::success:
        palette.setColor(QPalette::WindowText, green());
        // symbol() sends this name to drawn(), so success shows the filled green disc.
        icon->setPixmap(symbol(QStringLiteral("checkmark.circle.fill")).pixmap(14, 14));
        break;
    case Status::problem:
        palette.setColor(QPalette::WindowText, orange());
        icon->setPixmap(symbol(QStringLiteral("exclamationmark.triangle")).pixmap(14, 14));
        break;
    case Status::note:
    case Status::none:
        // Reset from the application palette so that a green or orange left by an earlier status
        // does not stay. The icon's old pixmap is not cleared, but in these cases the icon is
        // hidden unless a note symbol replaces it.
        palette = QApplication::palette(text);
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        if (status == Status::note && !noteSymbol.isEmpty())
            icon->setPixmap(dimmed(noteSymbol, palette.color(QPalette::PlaceholderText)).pixmap(14, 14));
        break;
    }
    text->setPalette(palette);
}

namespace {

// Qt takes a label's text for rich text when it merely looks like markup: every label is made
// plain before it is first shown, unless its maker asked for rich text. Qt's own tooltip label
// is one (polished before it is given its text and measured), so a tooltip shows as written.
class PlainLabels : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only a label still at Qt::AutoText is changed; one whose maker chose rich or plain text
        // keeps that choice. Returning false lets the polish go on.
        if (event->type() == QEvent::Polish)
            if (auto* label = qobject_cast<QLabel*>(watched); label && label->textFormat() == Qt::AutoText)
                label->setTextFormat(Qt::PlainText);
        return false;
    }
};

QString oneLine(const QString& text)
{
    QString line = text;
    // One space replaces each such character, so the string's length and the positions of the
    // other characters are unchanged.
    for (QChar& c : line)
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return line;
}

} // namespace

void showLabelsAsWritten(QCoreApplication* application)
{
    // Installed once per application object. The filter is the application's child, so when that
    // application is destroyed the QPointer clears, and a new or different application gets a
    // filter of its own.
    static QPointer<QObject> installed;
    if (!application || (installed && installed->parent() == application))
        return;
    installed = new PlainLabels(application);
    application->installEventFilter(installed);
}

QString asMenuText(const QString& text)
{
    // A single "&" would otherwise mark the next letter as a mnemonic: "Save & Quit" becomes "Save
    // && Quit", which is shown with one ampersand.
    return oneLine(text).replace(u'&', QStringLiteral("&&"));
}

QString asMenuText(const QString& text, const QFontMetrics& metrics, int width)
{
    // Shortened before "&" is doubled: a cut never leaves half of a pair.
    return metrics.elidedText(oneLine(text), Qt::ElideRight, std::max(0, width)).replace(u'&', QStringLiteral("&&"));
}

// Paints its own text on one line, elided with `mode` to the width it has, in place of QLabel's
// drawing; text() keeps the full string.
ElidedLabel::ElidedLabel(const QString& text, QWidget* parent, Qt::TextElideMode mode)
    : QLabel(text, parent)
    , m_mode(mode)
{
    setTextFormat(Qt::PlainText);
}

QString ElidedLabel::line() const
{
    return oneLine(text());
}

QString ElidedLabel::shownText() const
{
    // A negative contents width, on a label squeezed below its margins, is clamped to 0.
    return fontMetrics().elidedText(line(), m_mode, std::max(0, contentsRect().width()));
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // The width asks for the whole flattened line, one extra pixel and the margins; the height is
    // QLabel's own.
    return QSize(fontMetrics().horizontalAdvance(line()) + 1 + margins.left() + margins.right(), QLabel::sizeHint().height());
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    // Room for one letter and an ellipsis, but never more than the full text needs: for a text
    // narrower than "M…" the minimum is its own width.
    const int some = fontMetrics().horizontalAdvance(QStringLiteral("M\u2026")) + margins.left() + margins.right();
    return QSize(std::min(some, sizeHint().width()), QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    // A text set anew is drawn anew: its tooltip follows it.
    updateToolTip();
    QPainter painter(this);
    // Drawn through the style with the single-line flag and the label's alignment, enabled state
    // and foreground role, so it is coloured as QLabel would colour it.
    style()->drawItemText(&painter, contentsRect(), int(alignment() | Qt::TextSingleLine), palette(), isEnabled(),
                          shownText(), foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // A new width can elide a text that fitted, or show whole a text that did not, so the tooltip
    // is checked again.
    updateToolTip();
}

void ElidedLabel::updateToolTip()
{
    // The tooltip is the full text only while isElided() reports a cut; otherwise it is empty, so
    // no tooltip shows.
    setToolTip(isElided() ? text() : QString());
}

ElidedRows* ElidedRows::install(QAbstractItemView* view)
{
    // The delegate is the view's child, so it lives as long as the view. With no horizontal scroll
    // bar, rows are as wide as the viewport, which is the width layOut elides to.
    auto* rows = new ElidedRows(view);
    view->setItemDelegate(rows);
    view->setTextElideMode(Qt::ElideRight);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return rows;
}

ElidedRows::Row ElidedRows::layOut(const QStyleOptionViewItem& option) const
{
    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    // Where the style draws the text, less the margin it keeps inside.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget).adjusted(margin, 0, -margin, 0);
    Row row;
    row.note = option.index.data(noteRole).toString();
    const int gap = row.note.isEmpty() ? 0 : 8;
    const int noteWidth = row.note.isEmpty() ? 0 : QFontMetrics(captionFont()).horizontalAdvance(row.note);
    const QString line = oneLine(option.text);
    // Example: a room 200 px wide and a 40 px note leave 200 − 40 − 8 = 152 px for the text. If
    // the elided text is 100 px wide, the note starts 108 px in and keeps its 40 px, since 92 px
    // remain.
    row.text = option.fontMetrics.elidedText(line, Qt::ElideRight, std::max(0, room.width() - noteWidth - gap));
    // Compared with the flattened line, so a text that only had its line breaks replaced does not
    // count as elided.
    row.elided = row.text != line;
    const int left = room.left() + option.fontMetrics.horizontalAdvance(row.text) + gap;
    // `room.right() + 1` is the first pixel past the room, so the note is clipped there and never
    // draws beyond it.
    row.noteRect = QRect(left, room.top(), std::min(noteWidth, room.right() + 1 - left), room.height());
    return row;
}

void ElidedRows::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const Row row = layOut(item);
    // The style is handed the already elided text, so it draws what layOut measured instead of
    // eliding on its own.
    item.text = row.text;
    const QWidget* widget = option.widget;
    (widget ? widget->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
    if (row.note.isEmpty())
        return;
    // Saved and restored so that the caption font and pen do not carry over into whatever the view
    // paints next.
    painter->save();
    painter->setFont(captionFont());
    painter->setPen(item.palette.color(QPalette::PlaceholderText));
    painter->drawText(row.noteRect, int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine), row.note);
    painter->restore();
}

QSize ElidedRows::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // As tall as the row needs, as wide as the list lets it be.
    return QSize(0, QStyledItemDelegate::sizeHint(option, index).height());
}

bool ElidedRows::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                           const QModelIndex& index)
{
    if (!event || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // The full DisplayRole text shows only for a row that layOut elides; otherwise any tooltip is
    // hidden. The event is taken either way, so the base delegate shows none of its own.
    if (layOut(item).elided)
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view->viewport(), option.rect);
    else
        QToolTip::hideText();
    return true;
}

QPlainTextEdit* codeEditor(QWidget* parent)
{
    return styleAsCode(new QPlainTextEdit(parent));
}

QPlainTextEdit* styleAsCode(QPlainTextEdit* editor)
{
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(captionFont().pointSizeF());
    editor->setFont(mono);
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab inserts a tab into the code instead of moving the focus.
    editor->setTabChangesFocus(false);
    editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(128,128,128,40); border: none;"
                                         " border-radius: 8px; padding: 6px; }"));
    return editor;
}

QVBoxLayout* preparePage(QScrollArea* area, const QString& objectName)
{
    area->setObjectName(objectName);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(area);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 16);
    // No spacing of its own: addSection puts 16 px after each section.
    column->setSpacing(0);
    area->setWidget(content);
    return column;
}

QWidget* headerRow(const QString& text, QWidget* beside, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(2, 0, 0, 0);
    layout->setSpacing(4);
    auto* label = new QLabel(text, row);
    QFont font = label->font();
    font.setWeight(headingWeight);
    label->setFont(font);
    layout->addWidget(label);
    if (beside)
        layout->addWidget(beside);
    // The stretch keeps the label and the widget beside it packed at the left.
    layout->addStretch(1);
    return row;
}

QVBoxLayout* addSection(QVBoxLayout* column, QWidget* header, const QString& footer, const QString& footerName)
{
    QWidget* parent = column->parentWidget();
    auto* section = new QVBoxLayout;
    section->setSpacing(5);
    if (header)
        section->addWidget(header);
    // The framed body is parented to the column's widget, with the header above it and the footer
    // below it, both outside the frame. Callers add their controls to the returned layout.
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("section"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAutoFillBackground(true);
    frame->setBackgroundRole(QPalette::Base);
    auto* body = new QVBoxLayout(frame);
    body->setContentsMargins(12, 10, 12, 10);
    body->setSpacing(8);
    section->addWidget(frame);
    if (!footer.isEmpty()) {
        QLabel* label = secondary(footer, parent, 0.9);
        label->setObjectName(footerName);
        label->setContentsMargins(2, 0, 2, 0);
        section->addWidget(label);
    }
    column->addLayout(section);
    column->addSpacing(16);
    return body;
}

QWidget* card(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("card"));
    // The #card selector styles only frames named "card", so QFrames inside this one do not take
    // its border or background.
    frame->setStyleSheet(QStringLiteral("QFrame#card { background: palette(base); border: 1px solid palette(mid);"
                                        " border-radius: 12px; }"));
    return frame;
}

void fade(QWidget* widget, qreal opacity)
{
    QPalette palette = widget->palette();
    QColor color = palette.color(QPalette::WindowText);
    // `opacity` is an alpha from 0 to 1, applied only to the widget's WindowText colour.
    color.setAlphaF(opacity);
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace ViewStyle
