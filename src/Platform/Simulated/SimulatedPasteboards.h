#pragma once

#include "Platform/Pasteboard.h"

#include <QHash>
#include <QMutex>
#include <QPointer>

#include <functional>
#include <memory>

namespace Platform {

// Its contents may be read and written from any thread, as a file on disk may.
class SimulatedPasteboard final : public Pasteboard {
public:
    qint64 changeCount() const override;
    QList<PasteboardItem> items() const override;
    qint64 writeItems(const QList<PasteboardItem>& items) override;

    void readItems(std::chrono::milliseconds timeout, QObject* context,
                   std::function<void(std::optional<QList<PasteboardItem>>)> done) override;
    void whenChangesSeenBy(quint32 window, std::chrono::milliseconds timeout, QObject* context,
                           std::function<void(bool)> done) override;
    bool reportsFetches() const override { return m_reportsFetches; }
    void whenFetched(std::chrono::milliseconds timeout, std::optional<quint32> byOwnerOf, QObject* context,
                     std::function<void(bool)> done) override;

    // Script: a pasteboard that refuses every write keeps its contents and change count.
    void setRefusesWrites(bool refuses) { m_refuses = refuses; }
    // Script: a read of its items (readItems) gets none, as when their holder does not answer.
    void setUnreadable(bool unreadable) { m_unreadable = unreadable; }
    // Runs as a read of its items is answered, before the answer is taken.
    std::function<void()> whileRead;
    // What a program asked whether it has taken in the changes answers (whenChangesSeenBy), and
    // what runs just before it does.
    bool changesSeen = true;
    std::function<void()> whileChangesSeen;
    // As the X11 clipboard this process owns, it tells another program's read unless told not to.
    void setReportsFetches(bool reports) { m_reportsFetches = reports; }
    // Another program reads the contents, from its window `by` (a clipboard manager's, say, when
    // none): those waiting for a fetch, by that program or by any, hear of it.
    QList<PasteboardItem> fetch(std::optional<quint32> by = std::nullopt);

private:
    struct Waiter {
        QPointer<QObject> context;
        // Emptied once answered: what it holds (often this pasteboard) goes with the answer.
        std::shared_ptr<std::function<void(bool)>> done;
        std::shared_ptr<bool> answered;
        std::optional<quint32> byOwnerOf;
    };
    QList<Waiter> m_waiters;
    bool m_reportsFetches = true;
    mutable QMutex m_mutex; // guards the contents and the change count
    QList<PasteboardItem> m_items;
    qint64 m_changeCount = 0;
    bool m_refuses = false;
    bool m_unreadable = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // for reads still to be answered
};

class SimulatedPasteboards final : public Pasteboards {
public:
    std::shared_ptr<Pasteboard> general() override;
    std::shared_ptr<Pasteboard> named(const QString& name) override;

    bool hasSelectionBuffer() const override { return m_hasSelectionBuffer; }
    qint64 selectionBufferChangeCount() const override { return m_selectionChanges; }
    qint64 selectionBufferChangeCountAt(quint64 serverTime) const override;
    bool selectionBufferHeldByOwnerOf(quint32 window) const override
    {
        return selectionBufferHolder != 0 && window == selectionBufferHolder;
    }
    void readSelectionBufferText(QObject* context, const SelectionBufferRead& read,
                                 std::function<void(std::optional<SelectionBufferText>)> done) override;

    // Script: a desktop with a selection buffer, and a program selecting text there (none: the
    // holder does not answer), saying when it took it or not.
    void setHasSelectionBuffer(bool has) { m_hasSelectionBuffer = has; }
    // `changedAt`: the display server's time of the taking, where a test gives one.
    void selectInBuffer(std::optional<QString> text, std::optional<quint64> takenAt = std::nullopt,
                        std::optional<quint64> changedAt = std::nullopt);
    int selectionBufferReads = 0;
    // Runs as the holder answers a read, before the answer is taken: a holder that takes the
    // buffer again while it gathers a large selection, and answers after.
    std::function<void()> whileAnswering;
    // A window of the program holding the buffer; 0: none known.
    quint32 selectionBufferHolder = 0;

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // for answers still to come
    bool m_hasSelectionBuffer = false;
    qint64 m_selectionChanges = 0;
    QList<quint64> m_changeTimes; // of the takings given a time, in order
    std::optional<QString> m_selectionBuffer;
    std::optional<quint64> m_selectionTakenAt;
    std::shared_ptr<Pasteboard> m_general;
    QMutex m_namedMutex;
    QHash<QString, std::shared_ptr<Pasteboard>> m_named;
};

} // namespace Platform
