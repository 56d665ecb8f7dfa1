/*
 * Copies a pasteboard's items as lists of type and byte pairs, either at once or through an
 * asynchronous read, and writes such a copy back. Every write passes through one helper that
 * judges success by the change count, and clear, setString and restore each clear before they
 * write.
 */
#include "Selection/PasteboardGuard.h"

namespace PasteboardGuard {

// A snapshot whose items all hold no types counts as empty, the same as one with no items.
bool Snapshot::isEmpty() const
{
    for (const auto& item : items)
        if (!item.isEmpty())
            return false;
    return true;
}

Snapshot snapshot(const Platform::Pasteboard& pasteboard)
{
    Snapshot s;
    for (const auto& item : pasteboard.items())
        s.items.append(item.representations);
    return s;
}

void save(Platform::Pasteboard& pasteboard, std::chrono::milliseconds timeout, QObject* context,
          std::function<void(std::optional<Snapshot>)> done)
{
    pasteboard.readItems(timeout, context, [done = std::move(done)](std::optional<QList<Platform::PasteboardItem>> items) {
        // A failed or late read yields no snapshot at all rather than a partial one.
        if (!items)
            return done(std::nullopt);
        Snapshot s;
        for (const auto& item : std::as_const(*items))
            s.items.append(item.representations);
        done(s);
    });
}

namespace {
// A pasteboard that took a write counts it; one that refused keeps its count.
bool write(Platform::Pasteboard& pasteboard, const QList<Platform::PasteboardItem>& items)
{
    const qint64 before = pasteboard.changeCount();
    // A write counts as taken only when the count it returns differs from the one held before it.
    return pasteboard.writeItems(items) != before;
}
} // namespace

bool clear(Platform::Pasteboard& pasteboard)
{
    return write(pasteboard, {});
}

bool setString(Platform::Pasteboard& pasteboard, const QString& text)
{
    if (!clear(pasteboard))
        return false;
    Platform::PasteboardItem item;
    item.setData(QString::fromLatin1(Platform::Pasteboard::typeString), text.toUtf8());
    return write(pasteboard, {item});
}

bool restore(const Snapshot& snapshot, Platform::Pasteboard& pasteboard)
{
    const bool cleared = clear(pasteboard);
    // Here the clear's result is the whole answer; otherwise only the final write decides, even
    // when the clear failed.
    if (snapshot.isEmpty())
        return cleared;
    QList<Platform::PasteboardItem> items;
    for (const auto& saved : snapshot.items) {
        Platform::PasteboardItem item;
        for (const auto& [type, bytes] : saved)
            item.setData(type, bytes);
        items.append(item);
    }
    return write(pasteboard, items);
}

} // namespace PasteboardGuard
