/*
 * Builds each non-AI text action once, as a function-local static, picks the ones that fit a
 * selection, and carries out a pressed one. availableActions runs the selected text through
 * TextInsight to drop calculate and convert currency when they have nothing to work on. perform
 * picks its branch by the action's id: calculate, copy and copy plain write to the pasteboard, and
 * the others hand an address to the workspace. Opening is asynchronous: perform returns as soon as
 * the request is made, and only a page that was not opened reaches the caller's notOpened later,
 * which notOpenedMessage can turn into text.
 */
#include "Selection/TextActionCatalog.h"

#include "ContextCore/TextInsight.h"
#include "Selection/PasteboardGuard.h"
#include "Selection/SelectionStrings.h"

#include <QLocale>
#include <QUrl>

#include <cerrno>
#include <cstring>

namespace TextActionCatalog {

namespace {
// Every catalog action is safe and needs no AI; only id, title key, symbol, contexts, output and
// rank differ between them.
ActionDefinition make(const char* id, const char* titleKey, const char* symbol, ContextKindSet contexts,
                      OutputBehavior output, qint64 rank)
{
    ActionDefinition a;
    a.id = QString::fromLatin1(id);
    a.titleKey = QString::fromLatin1(titleKey);
    a.symbolName = QString::fromLatin1(symbol);
    a.supportedContexts = std::move(contexts);
    a.riskLevel = RiskLevel::safe;
    a.requiresAI = false;
    a.outputBehavior = output;
    a.defaultRank = rank;
    return a;
}

// textual leaves out selectedURL, so calculate, convert currency, translate and search are not
// declared for a selected link, while both copies are, through anyText.
const ContextKindSet textual{ContextKind::selectedText, ContextKind::editableText};
const ContextKindSet anyText{ContextKind::selectedText, ContextKind::editableText, ContextKind::selectedURL};
} // namespace

const ActionDefinition& openLink()
{
    static const ActionDefinition a = make("text.openLink", "action.openLink", "arrow.up.right.square",
                                           {ContextKind::selectedURL}, OutputBehavior::none, 5);
    return a;
}

const ActionDefinition& calculate()
{
    static const ActionDefinition a = make("text.calculate", "action.calculate", "equal.square", textual,
                                           OutputBehavior::copiedToPasteboard, 1);
    return a;
}

const ActionDefinition& convertCurrency()
{
    static const ActionDefinition a = make("text.convertCurrency", "action.convertCurrency", "coloncurrencysign.circle",
                                           textual, OutputBehavior::none, 2);
    return a;
}

const ActionDefinition& copy()
{
    static const ActionDefinition a = make("text.copy", "action.copy", "doc.on.doc", anyText,
                                           OutputBehavior::copiedToPasteboard, 10);
    return a;
}

const ActionDefinition& copyPlain()
{
    static const ActionDefinition a = make("text.copyPlain", "action.copyPlainText", "doc.plaintext", anyText,
                                           OutputBehavior::copiedToPasteboard, 20);
    return a;
}

const ActionDefinition& translate()
{
    static const ActionDefinition a = make("text.translate", "action.translateWeb", "character.bubble", textual,
                                           OutputBehavior::none, 25);
    return a;
}

const ActionDefinition& search()
{
    static const ActionDefinition a = make("text.search", "action.search", "magnifyingglass", textual,
                                           OutputBehavior::none, 30);
    return a;
}

const QList<ActionDefinition>& all()
{
    // Fixed order; each action's static is built on its first use, here or through its own
    // function.
    static const QList<ActionDefinition> list{openLink(), calculate(), convertCurrency(), copy(),
                                              copyPlain(), translate(), search()};
    return list;
}

QList<ActionDefinition> availableActions(const ContextSnapshot& snapshot)
{
    // A snapshot without text counts as empty, which drops calculate and convert currency; the
    // other five stay whatever the context kind.
    const QString text = snapshot.selectedText.value_or(QString());
    const bool arithmetic = TextInsight::arithmeticResult(text).has_value();
    const bool money = TextInsight::money(text).has_value();
    QList<ActionDefinition> out;
    for (const auto& a : all()) {
        if (a.id == calculate().id && !arithmetic)
            continue;
        if (a.id == convertCurrency().id && !money)
            continue;
        out << a;
    }
    return out;
}

namespace {
using NotOpened = std::function<void(Platform::OpenOutcome)>;

// A missing address ends as NothingToDo without asking the workspace. notOpened is copied into the
// callback so it outlives this call, and an empty one is skipped.
Outcome open(Platform::Workspace& workspace, const std::optional<QUrl>& url, const NotOpened& notOpened)
{
    if (!url)
        return NothingToDo{};
    workspace.openURL(*url, [notOpened](Platform::OpenOutcome outcome) {
        if (!outcome.opened() && notOpened)
            notOpened(outcome);
    });
    return Done{};
}

// The page opens with what it takes of the selection; a shortened one is said on the card.
Outcome open(Platform::Workspace& workspace, const std::optional<WebPage>& page, const char* shortenedKey,
             const NotOpened& notOpened)
{
    // The page is opened first. Only a shortened one changes the outcome, into an uncopied Text
    // whose first argument is the characters sent and whose second is the characters selected,
    // both formatted in the default locale.
    const Outcome opened = open(workspace, page ? std::optional(page->url) : std::nullopt, notOpened);
    if (!page || !page->isShortened())
        return opened;
    const QLocale locale;
    return Text{SelectionStrings::string(QString::fromLatin1(shortenedKey))
                    .arg(locale.toString(page->charactersSent), locale.toString(page->charactersSelected)),
                false};
}
} // namespace

QString notOpenedMessage(const Platform::OpenOutcome& outcome)
{
    using Kind = Platform::OpenOutcome::Kind;
    switch (outcome.kind) {
    case Kind::noOpener:
        return SelectionStrings::string(QStringLiteral("result.noOpener"));
    case Kind::notStarted:
        // Only notStarted with E2BIG gets its own message; any other notStarted falls into the
        // system error text shared with notAnAddress.
        if (outcome.error == E2BIG)
            return SelectionStrings::string(QStringLiteral("result.addressTooLong"));
        [[fallthrough]];
    case Kind::notAnAddress:
        return SelectionStrings::string(QStringLiteral("result.openerNotStarted"))
            .arg(QString::fromLocal8Bit(std::strerror(outcome.error ? outcome.error : EINVAL)));
    case Kind::opened:
    case Kind::failed:
        break;
    }
    // opened and failed reach the general message.
    return SelectionStrings::string(QStringLiteral("result.notOpened"));
}

Outcome perform(const ActionDefinition& action, const ContextSnapshot& snapshot, const Settings& settings,
                Platform::Pasteboard& pasteboard, Platform::Workspace& workspace,
                std::function<void(Platform::OpenOutcome)> notOpened)
{
    // A missing or empty selection ends every action here, before its id is even looked at.
    if (!snapshot.selectedText || snapshot.selectedText->isEmpty())
        return NothingToDo{};
    const QString& text = *snapshot.selectedText;
    const QString& id = action.id;
    if (id == calculate().id) {
        const auto value = TextInsight::calculation(text);
        if (!value)
            return NothingToDo{};
        const QString formatted = TextInsight::format(*value);
        const bool copied = PasteboardGuard::setString(pasteboard, formatted);
        // copied comes from the pasteboard write, so the panel shows "= " and the value even when
        // the copy was refused; a formatted 5 shows as "= 5".
        return Text{QStringLiteral("= ") + formatted, copied};
    }
    if (id == convertCurrency().id) {
        const auto money = TextInsight::money(text);
        if (!money)
            return NothingToDo{};
        // The query reads amount, code, "to", target currency; an amount formatted as 12 in EUR
        // with USD as target gives "12 EUR to USD". It is opened through the search engine's url,
        // so no shortened notice applies.
        const QString query = TextInsight::format(money->amount) + u' ' + money->currencyCode + QStringLiteral(" to ")
            + settings.targetCurrency;
        return open(workspace, settings.searchEngine.url(query), notOpened);
    }
    if (id == translate().id)
        return open(workspace, settings.translationService.page(text, settings.translationTarget),
                    "result.shortenedTranslation", notOpened);
    // Both copies put the selection as plain text; the write's result is ignored and the outcome
    // is always Done.
    if (id == copy().id || id == copyPlain().id) {
        PasteboardGuard::setString(pasteboard, text);
        return Done{};
    }
    if (id == search().id)
        return open(workspace, settings.searchEngine.page(text), "result.shortenedSearch", notOpened);
    if (id == openLink().id) {
        // Surrounding white space is dropped before a strict parse, so a selection with padding
        // still opens.
        const QUrl url(text.trimmed(), QUrl::StrictMode);
        // Selected text is anybody's: only web addresses are opened, never files or other handlers.
        const QString scheme = url.scheme().toLower();
        // A non-empty host also turns away forms like "http:page" that have a scheme but no
        // authority.
        if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
            return NothingToDo{};
        return open(workspace, url, notOpened);
    }
    // An id this catalog does not know does nothing.
    return NothingToDo{};
}

} // namespace TextActionCatalog
