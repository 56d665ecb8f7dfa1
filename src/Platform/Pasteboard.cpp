/*
 * Shared pasteboard helpers and fallbacks: items keep ordered type-and-bytes pairs, text travels
 * as UTF-8 under the plain-text type, and each asynchronous call answers through a timer tied to
 * the context, so never inside the call and not once the context is gone.
 */
#include "Platform/Pasteboard.h"

#include <QTimer>

namespace Platform {

QStringList PasteboardItem::types() const
{
    QStringList out;
    for (const auto& r : representations)
        out << r.first;
    return out;
}

std::optional<QByteArray> PasteboardItem::data(const QString& type) const
{
    for (const auto& r : representations)
        if (r.first == type)
            return r.second;
    return std::nullopt;
}

// An existing type is overwritten where it stands, keeping its position; a new type goes last.
void PasteboardItem::setData(const QString& type, const QByteArray& bytes)
{
    for (auto& r : representations) {
        if (r.first == type) {
            r.second = bytes;
            return;
        }
    }
    representations.append({type, bytes});
}

std::optional<QString> Pasteboard::string() const
{
    if (auto d = data(typeString))
        return QString::fromUtf8(*d);
    return std::nullopt;
}

// Writes a single item, so any other items are replaced; answers the change count that writeItems
// gives.
qint64 Pasteboard::setString(const QString& text)
{
    PasteboardItem item;
    item.setData(typeString, text.toUtf8());
    return writeItems({item});
}

std::optional<QByteArray> Pasteboard::data(const QString& type) const
{
    for (const auto& item : items())
        if (auto d = item.data(type))
            return d;
    return std::nullopt;
}

void Pasteboard::readItems(std::chrono::milliseconds, QObject* context,
                           std::function<void(std::optional<QList<PasteboardItem>>)> done)
{
    // The items are read synchronously at this call and handed over on a later turn of the
    // context's event loop.
    QTimer::singleShot(0, context, [done = std::move(done), items = items()] { done(items); });
}

void Pasteboard::whenChangesSeenBy(quint32, std::chrono::milliseconds, QObject* context, std::function<void(bool)> done)
{
    QTimer::singleShot(0, context, [done = std::move(done)] { done(true); });
}

void Pasteboard::whenFetched(std::chrono::milliseconds timeout, std::optional<quint32>, QObject* context,
                             std::function<void(bool)> done)
{
    // This fallback cannot tell fetches, so it waits the whole timeout and always answers false.
    QTimer::singleShot(timeout, Qt::PreciseTimer, context, [done = std::move(done)] { done(false); });
}

void Pasteboards::readSelectionBufferText(QObject* context, const SelectionBufferRead&,
                                          std::function<void(std::optional<SelectionBufferText>)> done)
{
    QTimer::singleShot(0, context, [done = std::move(done)] { done(std::nullopt); });
}

void Pasteboards::readSelectionBuffer(QObject* context, std::function<void(std::optional<QString>)> done)
{
    // Default read options: no taken-since time and a limit of -1, so all of the text whenever
    // taken; only the text is passed on.
    readSelectionBufferText(context, {}, [done = std::move(done)](std::optional<SelectionBufferText> read) {
        done(read ? std::optional(std::move(read->text)) : std::nullopt);
    });
}

} // namespace Platform
