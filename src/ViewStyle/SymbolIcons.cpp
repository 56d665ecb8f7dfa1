/*
 * Maps symbol names to a fixed list of freedesktop icon names plus a text glyph, and turns a name
 * into a themed QIcon or into that glyph. One static table, built on first use, backs entry,
 * isKnown and glyph. Icon adds a cache of the icons it found, kept per theme and emptied whenever
 * the theme name, fallback theme or search paths differ from those it was filled under. An unknown
 * name resolves to an entry with no icon names and a dot, so icon returns a null icon for it and
 * glyph returns the dot.
 */
#include "ViewStyle/SymbolIcons.h"

#include "Platform/IconTheme.h"

#include <QHash>
#include <QIcon>
#include <QStringList>

namespace SymbolIcons {

namespace {
// Built once, on the first call, as a function-local static; every later call returns the same
// object, so iterators taken from two calls may be compared. Each value lists its icon names from
// the most wanted to the least, then its glyph.
const QHash<QString, Entry>& table()
{
    static const QHash<QString, Entry> t{
        {"arrow.up.right.square", {{"web-browser-symbolic", "go-jump-symbolic", "go-jump"}, QStringLiteral("↗")}},
        {"equal.square", {{"accessories-calculator-symbolic", "accessories-calculator"}, QStringLiteral("=")}},
        {"coloncurrencysign.circle", {{"currency-symbolic", "emblem-money-symbolic"}, QStringLiteral("¤")}},
        {"doc.on.doc", {{"edit-copy-symbolic", "edit-copy"}, QStringLiteral("⧉")}},
        {"doc.plaintext", {{"text-x-generic-symbolic", "text-x-generic"}, QStringLiteral("T")}},
        {"character.bubble", {{"preferences-desktop-locale-symbolic", "preferences-desktop-locale"}, QStringLiteral("文")}},
        {"magnifyingglass", {{"system-search-symbolic", "edit-find-symbolic", "system-search"}, QStringLiteral("⌕")}},
        {"ellipsis", {{"view-more-horizontal-symbolic", "view-more-symbolic", "open-menu-symbolic"}, QStringLiteral("…")}},
        {"checkmark", {{"object-select-symbolic", "emblem-ok-symbolic", "emblem-default"}, QStringLiteral("✓")}},
        {"sparkles", {{"starred-symbolic", "starred"}, QStringLiteral("✦")}},
        {"exclamationmark.triangle", {{"dialog-warning-symbolic", "dialog-warning"}, QStringLiteral("⚠")}},
        {"exclamationmark.shield", {{"security-medium-symbolic", "dialog-warning-symbolic"}, QStringLiteral("!")}},
        {"lock.shield", {{"security-high-symbolic", "changes-prevent-symbolic"}, QStringLiteral("🔒")}},
        {"wrench.and.screwdriver", {{"applications-engineering-symbolic", "preferences-system-symbolic"}, QStringLiteral("🔧")}},
        {"terminal", {{"utilities-terminal-symbolic", "utilities-terminal"}, QStringLiteral(">_")}},
        {"wand.and.sparkles", {{"tools-check-spelling-symbolic", "starred-symbolic"}, QStringLiteral("✦")}},
        {"text.append", {{"format-justify-left-symbolic", "view-list-symbolic"}, QStringLiteral("≡")}},
        {"questionmark.circle", {{"help-faq-symbolic", "dialog-question-symbolic", "help-browser-symbolic", "help-faq"}, QStringLiteral("?")}},
        {"text.cursor", {{"document-edit-symbolic", "edit-rename"}, QStringLiteral("I")}},
        {"list.bullet", {{"view-list-symbolic"}, QStringLiteral("≡")}},
        {"doc.text.magnifyingglass", {{"edit-find-symbolic", "system-search-symbolic"}, QStringLiteral("⌕")}},
        {"globe", {{"web-browser-symbolic", "network-workgroup-symbolic"}, QStringLiteral("🌐")}},
        {"text.alignleft", {{"format-justify-left-symbolic", "text-x-generic-symbolic"}, QStringLiteral("≡")}},
        {"doc.richtext", {{"x-office-document-symbolic", "text-x-generic-symbolic"}, QStringLiteral("¶")}},
        {"tablecells", {{"x-office-spreadsheet-symbolic", "view-grid-symbolic"}, QStringLiteral("▦")}},
        {"rectangle.on.rectangle", {{"x-office-presentation-symbolic", "view-paged-symbolic"}, QStringLiteral("▭")}},
        {"swift", {{"text-x-script-symbolic", "applications-engineering-symbolic"}, QStringLiteral("</>")}},
        {"paintbrush", {{"applications-graphics-symbolic", "preferences-desktop-appearance-symbolic"}, QStringLiteral("🖌")}},
        {"curlybraces", {{"text-x-script-symbolic", "applications-engineering-symbolic"}, QStringLiteral("{}")}},
        {"chevron.left.slash.chevron.right", {{"text-html-symbolic", "applications-engineering-symbolic"}, QStringLiteral("</>")}},
        {"gearshape", {{"preferences-system-symbolic", "emblem-system-symbolic"}, QStringLiteral("⚙")}},
        {"folder", {{"folder-symbolic", "folder"}, QStringLiteral("▭")}},
        {"computermouse", {{"input-mouse-symbolic", "input-mouse"}, QStringLiteral("◉")}},
        {"circle.grid.cross", {{"view-app-grid-symbolic", "view-grid-symbolic"}, QStringLiteral("✣")}},
        {"checkmark.circle.fill", {{"emblem-ok-symbolic", "object-select-symbolic"}, QStringLiteral("✓")}},
        {"minus.circle", {{"list-remove-symbolic", "action-unavailable-symbolic"}, QStringLiteral("−")}},
        {"arrow.clockwise", {{"view-refresh-symbolic", "view-refresh"}, QStringLiteral("↻")}},
        {"pin", {{"view-pin-symbolic"}, QStringLiteral("📌")}},
        {"pin.fill", {{"view-pin-symbolic"}, QStringLiteral("📌")}},
        {"chevron.up", {{"go-up-symbolic", "pan-up-symbolic"}, QStringLiteral("▲")}},
        {"chevron.down", {{"go-down-symbolic", "pan-down-symbolic"}, QStringLiteral("▼")}},
        {"doc", {{"text-x-generic-symbolic", "text-x-generic"}, QStringLiteral("▯")}},
        {"doc.text", {{"x-office-document-symbolic", "text-x-generic-symbolic"}, QStringLiteral("▤")}},
        {"textformat", {{"format-text-bold-symbolic", "format-text-bold"}, QStringLiteral("Aa")}},
        {"photo", {{"image-x-generic-symbolic", "image-x-generic"}, QStringLiteral("▨")}},
        {"lock.rotation", {{"changes-prevent-symbolic", "system-lock-screen-symbolic"}, QStringLiteral("🔒")}},
        {"square.grid.2x2", {{"view-app-grid-symbolic", "view-grid-symbolic"}, QStringLiteral("▦")}},
        {"lock.open", {{"changes-allow-symbolic", "channel-insecure-symbolic"}, QStringLiteral("🔓")}},
        {"key", {{"dialog-password-symbolic", "channel-secure-symbolic"}, QStringLiteral("⚿")}},
        {"desktopcomputer", {{"computer-symbolic", "computer"}, QStringLiteral("🖥")}},
        {"cursorarrow.click.2", {{"input-mouse-symbolic", "input-mouse"}, QStringLiteral("➚")}},
        {"chevron.left.forwardslash.chevron.right", {{"applications-engineering-symbolic", "text-x-script"}, QStringLiteral("</>")}},
    };
    return t;
}

} // namespace

// True only for a key of the table; an unknown name still gets an entry from entry(), but only the
// generic one.
bool isKnown(const QString& symbolName)
{
    return table().contains(symbolName);
}

// A list of its own rather than the table's keys, because QHash gives no stable iteration order.
// Every name in it is a key of the table, so isKnown holds for each of the 33.
const QStringList& actionSymbols()
{
    // The table less the symbols that only the windows use (warnings, locks, chevrons, pins).
    static const QStringList names{
        "text.cursor", "textformat", "text.alignleft", "text.append", "list.bullet", "doc", "doc.text",
        "doc.plaintext", "doc.richtext", "doc.on.doc", "doc.text.magnifyingglass", "magnifyingglass", "character.bubble",
        "globe", "arrow.up.right.square", "equal.square", "coloncurrencysign.circle", "sparkles", "wand.and.sparkles",
        "questionmark.circle", "checkmark", "terminal", "curlybraces", "chevron.left.forwardslash.chevron.right",
        "tablecells", "rectangle.on.rectangle", "paintbrush", "photo", "folder", "square.grid.2x2", "gearshape",
        "arrow.clockwise", "key",
    };
    return names;
}

Entry entry(const QString& symbolName)
{
    // Both calls return the same static table, so comparing this iterator with its constEnd is
    // valid. The entry is returned as a copy.
    auto it = table().constFind(symbolName);
    if (it != table().constEnd())
        return *it;
    // No icon of the theme: a gear would read as the settings, or as `gearshape`.
    return {{}, QStringLiteral("•")};
}

// The cache is trusted only while the theme identity (theme name, fallback name, search paths)
// equals foundIn. On any miss, IconTheme::settle() runs and the identity is read again; a change
// empties the cache before the search. For example, the first call ever finds foundIn empty, which
// never equals a list of at least two names, so it settles, records the theme and searches.
QIcon icon(const QString& symbolName)
{
    // Looked up once per theme: a toolbar of thousands of imported actions asks for the same few
    // symbols again and again. (Views only, so on the main thread.)
    static QHash<QString, QIcon> found;
    static QStringList foundIn;
    const auto theme = [] {
        return QStringList{QIcon::themeName(), QIcon::fallbackThemeName()} + QIcon::themeSearchPaths();
    };
    // Fast path: with the theme unchanged and the name seen before, the cached icon is returned
    // without settling the theme.
    if (theme() == foundIn) {
        if (const auto known = found.constFind(symbolName); known != found.cend())
            return *known;
    }
    // Reached on a cache miss or a theme change. The identity is compared again after settle(), so
    // the cache is keyed to the theme as it stands once that call returns.
    Platform::IconTheme::settle();
    if (theme() != foundIn) {
        found.clear();
        foundIn = theme();
    }
    QIcon icon;
    // The first name the theme has wins, in the entry's order. An unknown symbol has no names, so
    // its icon stays null.
    for (const QString& name : entry(symbolName).iconNames) {
        if (QIcon::hasThemeIcon(name)) {
            icon = QIcon::fromTheme(name);
            break;
        }
    }
    // Stored whether found or not: a null icon is remembered as a miss until the theme changes.
    found.insert(symbolName, icon);
    return icon;
}

// The entry's glyph, or the generic dot for an unknown name; no theme lookup is made.
QString glyph(const QString& symbolName)
{
    return entry(symbolName).glyph;
}

} // namespace SymbolIcons
