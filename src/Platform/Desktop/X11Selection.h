#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

typedef union _XEvent XEvent;

namespace Platform {

class X11Connection;

// Reading and holding X selections (PRIMARY, CLIPBOARD) without Qt's clipboard, whose reads
// block the event loop for as long as a hung owner makes them.
namespace X11Selection {

// One format of a selection as its owner gives it.
struct Format {
    QByteArray target; // "UTF8_STRING", "text/html", ...
    QByteArray type;   // the property type the owner answered with
    int format = 8;    // 8, 16 or 32 bits per item
    QByteArray data;   // 32-bit items as the server sends them (4 bytes each)
    bool operator==(const Format&) const = default;
};

// No answer of a selection's owner is taken past this size: a larger one is no answer (or, where
// only its beginning is asked for, is cut).
inline constexpr qint64 maximumBytes = qint64(32) << 20;

// Targets that describe the selection rather than hold its contents.
bool isPseudoTarget(const QByteArray& target);

// A selection's text as read: all of it, or its beginning, and when its owner took it.
struct TextRead {
    QString text;
    bool complete = true;           // the whole text, not only its first `limit` units
    std::optional<quint32> takenAt; // the owner's time of taking it (TIMESTAMP), when it says
    bool operator==(const TextRead&) const = default;
};
struct ReadOptions {
    // Only a selection its owner says it took at or after this server time: an older one gives
    // its time and no text (its text is not read). An owner that does not say is read.
    std::optional<quint32> takenSince;
    // At most this many UTF-16 units are read (a large selection's first pieces only); -1: all.
    qint64 limit = -1;
};
// Reads the selection's text as the options say, like readText.
std::optional<TextRead> read(const char* selection, int timeoutMs, const ReadOptions& options,
                             const std::function<bool()>& wanted = {});

// Reads the selection's text on a connection kept for reading (reads take turns on it); blocks
// the calling thread for at most the time-out for the owner's answer, and as long again for each
// piece of a large one that it sends in pieces (a minute at most in all). None when nobody owns
// the selection, the owner offers no text, did not answer in time or answered with more than
// maximumBytes, and as soon as `wanted` says no more (it is asked every few milliseconds while
// the read waits).
std::optional<QString> readText(const char* selection, int timeoutMs, const std::function<bool()>& wanted = {});
// Which of the formats a selection offers (its pseudo targets left out) are to be read; none when
// what it offers cannot be kept whole by reading any of them.
using Pick = std::function<std::optional<QList<QByteArray>>(const QList<QByteArray>& offered)>;
// The formats of the selection that `pick` chooses (without one: all but the pseudo ones), all of
// them whole: none when any could not be read, as its owner did not answer in time (the time-out
// counts for all of it, and for each piece of one sent in pieces) or they come to more than
// maximumBytes in all, or `wanted` said no more. A format its owner refuses to give is left out:
// nobody can have it. Nobody owning the selection: no formats.
std::optional<QList<Format>> readAll(const char* selection, int timeoutMs, const Pick& pick = {},
                                     const std::function<bool()>& wanted = {});

// readText off the calling thread; the answer is delivered on the context's thread. Only the
// latest such read goes on: a newer one, or the application's quit, ends it at once with none.
void readTextAsync(const char* selection, int timeoutMs, QObject* context,
                   std::function<void(std::optional<QString>)> done);
void readAsync(const char* selection, int timeoutMs, const ReadOptions& options, QObject* context,
               std::function<void(std::optional<TextRead>)> done);
// readAll off the calling thread, the answer delivered on the context's thread. Unlike the text
// reads, a newer read does not end it; the application's quit does (with none).
void readAllAsync(const char* selection, int timeoutMs, Pick pick, QObject* context,
                  std::function<void(std::optional<QList<Format>>)> done);

} // namespace X11Selection

// Owns a selection on the shared connection and hands out the formats it holds to whoever asks,
// until another client takes the selection.
class X11SelectionOwner final : public QObject {
    Q_OBJECT
public:
    X11SelectionOwner(std::shared_ptr<X11Connection> connection, const char* selection, QObject* parent = nullptr);
    ~X11SelectionOwner() override;

    // Takes the selection with these formats; false when the server did not give it to us.
    bool own(const QList<X11Selection::Format>& formats);
    bool owns() const { return m_owning; }
    // Gives the selection up (it is then owned by nobody).
    void release();

signals:
    // Another client read one of our formats (not a pseudo target).
    void delivered(const QByteArray& target);
    // Another client became the owner.
    void lost();

private:
    void handle(const XEvent& event);

    std::shared_ptr<X11Connection> m_x;
    unsigned long m_selection = 0;
    unsigned long m_window = 0;
    int m_listener = 0;
    bool m_owning = false;
    unsigned long m_time = 0;
    QList<X11Selection::Format> m_formats;
};

} // namespace Platform
