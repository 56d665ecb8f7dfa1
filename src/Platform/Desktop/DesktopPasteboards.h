#pragma once

#include "Platform/Pasteboard.h"

#include <QHash>
#include <QMutex>
#include <QMimeData>
#include <QPointer>

#include <deque>

class QClipboard;

namespace Platform {

class SelectionRequestors;
class X11Connection;

// The system clipboard. It holds one item: the first item's representations are offered to other
// programs; further items are kept for this process while the clipboard still holds our data.
class ClipboardPasteboard final : public Pasteboard {
public:
    // `resourceMask` is the X server's mask of the identifiers it hands a client, by which a read
    // is told to be a window's program's; 0 where it is not known (any read counts). `x` tells the
    // server's time, by which a read is told to have been begun before a paste; without it only
    // the order in which reads are served tells.
    explicit ClipboardPasteboard(QClipboard* clipboard, unsigned long resourceMask = 0,
                                 std::shared_ptr<X11Connection> x = nullptr);
    ~ClipboardPasteboard() override;
    qint64 changeCount() const override { return *m_changeCount; }
    QList<PasteboardItem> items() const override;
    qint64 writeItems(const QList<PasteboardItem>& items) override;
    // Another program's clipboard is read off this thread, its text once and every format named
    // by a media type (see keptFormats), all or nothing.
    void readItems(std::chrono::milliseconds timeout, QObject* context,
                   std::function<void(std::optional<QList<PasteboardItem>>)> done) override;
    // A ping (_NET_WM_PING) of the window, answered once its program has handled every event
    // sent it before, the changes of the clipboard's owner among them.
    void whenChangesSeenBy(quint32 window, std::chrono::milliseconds timeout, QObject* context,
                           std::function<void(bool)> done) override;
    // On X11 every read of our contents by another program passes through this process.
    bool reportsFetches() const override;
    void whenFetched(std::chrono::milliseconds timeout, std::optional<quint32> byOwnerOf, QObject* context,
                     std::function<void(bool)> done) override;

    static QString mimeType(const QString& type);
    static QString pasteboardType(const QString& mimeType);

private:
    // The server's time now; none without a connection.
    std::optional<quint32> serverTime();
    // The server's time now, once its clock has moved past it: anything done after this call is
    // dated later.
    std::optional<quint32> passedServerTime();

    QClipboard* m_clipboard;
    std::shared_ptr<qint64> m_changeCount;
    QList<PasteboardItem> m_written;
    // The clipboard deletes its data when replaced; a later object may reuse the address.
    QPointer<const QMimeData> m_writtenData;
    std::shared_ptr<QObject> m_fetches; // tells of each read of the data we wrote, and by which window
    std::shared_ptr<SelectionRequestors> m_requestors;
    unsigned long m_resourceMask = 0;
    std::shared_ptr<X11Connection> m_x;
    unsigned long m_clockWindow = 0; // a window of ours whose property changes the server dates
};

// A named pasteboard kept in a file, so every process of the user sees the same contents. The file
// holds a head of text lines and the bytes of each representation as they are:
//   "AMBREL-PASTEBOARD 2\n" "<change count>\n" "<items>\n", then for each item
//   "<representations>\n", and for each of them "<type size> <data size>\n" <type> <data> "\n".
// A file an earlier version wrote (a JSON document of base64 data) still reads; a file that holds
// neither, or is no plain file, holds nothing.
class FilePasteboard final : public Pasteboard {
public:
    explicit FilePasteboard(QString filePath);
    qint64 changeCount() const override;
    QList<PasteboardItem> items() const override;
    qint64 writeItems(const QList<PasteboardItem>& items) override;

    inline static constexpr char head[] = "AMBREL-PASTEBOARD 2\n";
    // Larger files are not read: a cut of the most paths a request may name is a fraction of it.
    inline static constexpr qint64 maximumFileSize = qint64(512) << 20;

private:
    struct Contents {
        qint64 changeCount = 0;
        QList<PasteboardItem> items;
    };
    Contents read() const;
    QString m_path;
};

class DesktopPasteboards final : public Pasteboards {
public:
    explicit DesktopPasteboards(QString folder);
    std::shared_ptr<Pasteboard> general() override;
    std::shared_ptr<Pasteboard> named(const QString& name) override;

    // X11's primary selection.
    bool hasSelectionBuffer() const override { return bool(m_x); }
    qint64 selectionBufferChangeCount() const override { return m_primaryChanges->count; }
    qint64 selectionBufferChangeCountAt(quint64 serverTime) const override;
    bool selectionBufferHeldByOwnerOf(quint32 window) const override;
    void readSelectionBufferText(QObject* context, const SelectionBufferRead& read,
                                 std::function<void(std::optional<SelectionBufferText>)> done) override;
    // The first answer: a holder may gather megabytes first, slower on a loaded machine.
    static constexpr int selectionReadTimeoutMs = 2000;

private:
    std::shared_ptr<X11Connection> m_x;
    // Each change of the primary selection's holder: how many, and the dates of the latest.
    struct Changes {
        qint64 count = 0;
        std::deque<quint32> times; // oldest first
    };
    std::shared_ptr<Changes> m_primaryChanges = std::make_shared<Changes>();
    int m_listener = 0;

public:
    ~DesktopPasteboards() override;

private:
    QString m_folder;
    std::shared_ptr<Pasteboard> m_general;
    QMutex m_namedMutex; // a cut is recorded off the main thread
    QHash<QString, std::shared_ptr<Pasteboard>> m_named;
};

} // namespace Platform
