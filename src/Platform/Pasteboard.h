#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Platform {

// One item of a pasteboard: its representations in order, each a type and its bytes.
struct PasteboardItem {
    QList<QPair<QString, QByteArray>> representations;

    QStringList types() const;
    std::optional<QByteArray> data(const QString& type) const;
    void setData(const QString& type, const QByteArray& data);
    bool operator==(const PasteboardItem&) const = default;
};

// A general or named pasteboard. Types are the system's type identifiers.
class Pasteboard {
public:
    static constexpr auto typeString = "public.utf8-plain-text";
    static constexpr auto typeHTML = "public.html";
    static constexpr auto typeRTF = "public.rtf";
    static constexpr auto typeFileURL = "public.file-url";
    static constexpr auto typeURL = "public.url";
    static constexpr auto typePNG = "public.png";

    virtual ~Pasteboard() = default;

    // Grows by one whenever the contents change, from this process or another.
    virtual qint64 changeCount() const = 0;
    virtual QList<PasteboardItem> items() const = 0;
    // Replaces the contents; an empty list clears the pasteboard. Answers the new change count;
    // a write the pasteboard refused leaves contents and change count as they were.
    virtual qint64 writeItems(const QList<PasteboardItem>& items) = 0;

    qint64 clearContents() { return writeItems({}); }
    std::optional<QString> string() const;
    qint64 setString(const QString& text);
    std::optional<QByteArray> data(const QString& type) const; // of the first item having it

    // Its items, read without holding this thread on another program (the X11 clipboard is read
    // from the program holding it): `done` is called once on the context's thread with all of
    // them, or with none when they could not all be read whole: their holder did not answer within
    // `timeout`, or they are too large to keep. Nothing is called once the context is gone.
    virtual void readItems(std::chrono::milliseconds timeout, QObject* context,
                           std::function<void(std::optional<QList<PasteboardItem>>)> done);

    // Calls `done` once on the context's thread when the program owning `window` (a window list
    // number) has taken in every change of the contents made so far: a read it begins at such a
    // change is begun by then. False when it did not answer within `timeout`; true at once where
    // it cannot be asked. Nothing is called once the context is gone.
    virtual void whenChangesSeenBy(quint32 window, std::chrono::milliseconds timeout, QObject* context,
                                   std::function<void(bool)> done);

    // Whether this pasteboard can tell when another program read what this process wrote.
    virtual bool reportsFetches() const { return false; }
    // Calls `done` once on the context's thread: true as soon as another program has read the
    // contents this process wrote last in a read it began after this call, false when `timeout`
    // passed first. A read begun earlier (some programs read the clipboard whenever its owner
    // changes) answers nothing that follows the call, such as a paste key. With `byOwnerOf`, only
    // a read by the program that owns that window counts (a clipboard manager's copy is no paste).
    // A pasteboard that cannot tell waits the whole time-out. Nothing is called once the context
    // is gone.
    virtual void whenFetched(std::chrono::milliseconds timeout, std::optional<quint32> byOwnerOf, QObject* context,
                             std::function<void(bool)> done);
};

// Hands out the general pasteboard and named ones.
class Pasteboards {
public:
    virtual ~Pasteboards() = default;
    virtual std::shared_ptr<Pasteboard> general() = 0;
    virtual std::shared_ptr<Pasteboard> named(const QString& name) = 0;

    // The text the user selected last where the system keeps it apart from the general
    // pasteboard (X11's primary selection, which applications fill when a selection is made):
    // reading it sends no keystroke and leaves the pasteboard alone. False where there is none.
    virtual bool hasSelectionBuffer() const { return false; }
    // Grows whenever a program takes the selection buffer (a new selection somewhere).
    virtual qint64 selectionBufferChangeCount() const { return 0; }
    // The count as it stood just before this time of the display server (an input event's time),
    // each taking dated by when its holder took it: one taken then or later is not counted however
    // early this process heard of it (a terminal dates its selection by the press that began it),
    // one taken earlier is however late. The count now where times are not known.
    virtual qint64 selectionBufferChangeCountAt(quint64 serverTime) const
    {
        (void)serverTime;
        return selectionBufferChangeCount();
    }
    // Whether the program holding the selection buffer is the one owning this window (a window
    // list number): a program that already holds it may keep it through a new selection without
    // taking it again. False when nobody holds it or it cannot be told.
    virtual bool selectionBufferHeldByOwnerOf(quint32 window) const
    {
        (void)window;
        return false;
    }
    // What a read of it gives: its text, all of it or its beginning, and when its holder took it.
    struct SelectionBufferText {
        QString text;
        bool complete = true; // the whole selection, not only its first `limit` units
        // When its holder took it, on the clock of input events' time stamps; none when the
        // holder does not say.
        std::optional<quint64> takenAt;
        bool operator==(const SelectionBufferText&) const = default;
    };
    struct SelectionBufferRead {
        // Only a selection taken at or after this moment (an input event's time stamp) is read: one
        // its holder says it took earlier gives no text, only that time. None: whenever taken.
        std::optional<quint64> takenSince;
        qint64 limit = -1; // at most this many UTF-16 units (never half a pair); -1: all of it
    };
    // Its text, read without blocking this thread; `done` is called once on the context's thread,
    // with none when nobody holds text there or its holder did not answer in time. By then the
    // change count includes every taking of the buffer that came before the answer, so that the
    // count read then vouches for the text read.
    virtual void readSelectionBufferText(QObject* context, const SelectionBufferRead& read,
                                         std::function<void(std::optional<SelectionBufferText>)> done);
    // All of its text, whenever taken.
    void readSelectionBuffer(QObject* context, std::function<void(std::optional<QString>)> done);
};

} // namespace Platform
