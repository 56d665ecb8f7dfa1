// A small application to select text in: a line edit, a text edit and a password field. It
// prints every change of their contents on standard output ("line: ...", "text: ...") so that a
// test can see what was written into it. The text edit's text may come from a file, all of it
// selected (a selection of megabytes). With --own-clipboard it shows no window and holds the
// clipboard instead, in several formats, as a user's clipboard would be; with --own-primary the
// primary selection, with a file's text. --max-length limits the line edit; --height the window; --slow MS makes each
// change of the line edit take that long before it is printed ("slow: changing" as it begins; a
// field filtering a long list). Lines on standard input add a window of the same
// process at X Y, W × H, with nothing to select in it, each answered by "shown":
//   cover X Y W H   one that takes no focus, kept above the others ("Ambrel Qt cover")
//   blank X Y W H   an ordinary one that takes the focus and tells accessibility nothing
//                   ("Ambrel Qt blank")
// and "busy MS" holds its loop that long, once it has answered "busy" (an application at work).
// "watch-clipboard" makes it read the clipboard's text whenever another program takes the
// clipboard ("clipboard read: TEXT"), as a program keeping a clipboard history does; with
// "watch-clipboard own-copy", Ctrl+V in the line edit then pastes the copy it read, without
// reading the clipboard again. Both answer "watching".
#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QFile>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {
// A window of plain paint: no widgets, so nothing of it is on the accessibility bus.
class BlankWindow final : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan); }
};
// Ctrl+V in a line edit pastes a copy of the program's own.
class OwnCopyPaste final : public QObject {
public:
    explicit OwnCopyPaste(QLineEdit* line)
        : QObject(line)
        , m_line(line)
    {
        line->installEventFilter(this);
    }
    QString copy;
    bool active = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (!active || event->type() != QEvent::KeyPress)
            return false;
        if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
            m_line->insert(copy);
            return true;
        }
        return false;
    }

private:
    QLineEdit* m_line;
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption line(QStringLiteral("line"), QStringLiteral("Text of the line edit."), QStringLiteral("text"));
    const QCommandLineOption text(QStringLiteral("text"), QStringLiteral("Text of the text edit."), QStringLiteral("text"));
    const QCommandLineOption textFile(QStringLiteral("text-file"), QStringLiteral("File holding the text of the text edit."),
                                      QStringLiteral("path"));
    const QCommandLineOption selectAll(QStringLiteral("select-all"), QStringLiteral("Focus the text edit, all of it selected."));
    const QCommandLineOption title(QStringLiteral("title"), QStringLiteral("Window title."), QStringLiteral("title"),
                                   QStringLiteral("Ambrel test target"));
    const QCommandLineOption ownClipboard(QStringLiteral("own-clipboard"), QStringLiteral("Hold the clipboard, show no window."));
    const QCommandLineOption maxLength(QStringLiteral("max-length"), QStringLiteral("Most characters the line edit holds."),
                                       QStringLiteral("count"));
    const QCommandLineOption ownPrimary(QStringLiteral("own-primary"), QStringLiteral("Hold the primary selection with a file's text, show no window."),
                                        QStringLiteral("path"));
    const QCommandLineOption slow(QStringLiteral("slow"), QStringLiteral("Milliseconds each change of the line edit takes."),
                                  QStringLiteral("ms"));
    const QCommandLineOption height(QStringLiteral("height"), QStringLiteral("Height of the window (the text edit takes the rest)."),
                                    QStringLiteral("pixels"), QStringLiteral("260"));
    parser.addOptions({line, text, textFile, selectAll, title, ownClipboard, ownPrimary, maxLength, slow, height});
    parser.process(app);

    if (parser.isSet(ownPrimary)) {
        QFile file(parser.value(ownPrimary));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        QGuiApplication::clipboard()->setText(QString::fromUtf8(file.readAll()), QClipboard::Selection);
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    }
    if (parser.isSet(ownClipboard)) {
        auto* mime = new QMimeData;
        mime->setText(QStringLiteral("the user's own"));
        mime->setHtml(QStringLiteral("<b>the user's own</b>"));
        mime->setData(QStringLiteral("application/x-ambrel-test"), QByteArray("\x00\x01\x02\xff binary", 11));
        QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    }

    QWidget window;
    window.setWindowTitle(parser.value(title));
    auto* form = new QFormLayout(&window);
    auto* lineEdit = new QLineEdit(parser.value(line));
    lineEdit->setObjectName(QStringLiteral("line"));
    lineEdit->setAccessibleName(QStringLiteral("line"));
    if (parser.isSet(maxLength))
        lineEdit->setMaxLength(parser.value(maxLength).toInt());
    auto* textEdit = new QTextEdit;
    textEdit->setAcceptRichText(false);
    textEdit->setTabChangesFocus(true);
    if (parser.isSet(textFile)) {
        QFile file(parser.value(textFile));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        textEdit->setPlainText(QString::fromUtf8(file.readAll()));
    } else {
        textEdit->setPlainText(parser.value(text));
    }
    textEdit->setAccessibleName(QStringLiteral("text"));
    auto* password = new QLineEdit(QStringLiteral("secret"));
    password->setEchoMode(QLineEdit::Password);
    password->setAccessibleName(QStringLiteral("password"));
    form->addRow(QStringLiteral("Line"), lineEdit);
    form->addRow(QStringLiteral("Text"), textEdit);
    form->addRow(QStringLiteral("Password"), password);

    auto print = [](const char* what, const QString& value) {
        std::printf("%s: %s\n", what, value.toUtf8().constData());
        std::fflush(stdout);
    };
    const int changeMs = parser.value(slow).toInt();
    QObject::connect(lineEdit, &QLineEdit::textChanged, [print, changeMs](const QString& t) {
        if (changeMs > 0) {
            std::printf("slow: changing\n");
            std::fflush(stdout);
            QThread::msleep(changeMs);
        }
        print("line", t);
    });
    QObject::connect(textEdit, &QTextEdit::textChanged, [print, textEdit] { print("text", textEdit->toPlainText()); });

    window.resize(520, parser.value(height).toInt());
    window.move(100, 100);
    window.show();
    if (parser.isSet(selectAll)) {
        textEdit->setFocus();
        textEdit->selectAll();
    }
    auto* ownCopy = new OwnCopyPaste(lineEdit);
    bool watching = false;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &app, [&](QClipboard::Mode mode) {
        if (!watching || mode != QClipboard::Clipboard || QGuiApplication::clipboard()->ownsClipboard())
            return;
        ownCopy->copy = QGuiApplication::clipboard()->text();
        print("clipboard read", ownCopy->copy);
    });
    std::vector<std::unique_ptr<QWindow>> blanks;
    std::vector<std::unique_ptr<QWidget>> covers;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (n <= 0) {
            commands.setEnabled(false);
            return;
        }
        const QStringList words = QString::fromLatin1(buffer, int(n)).simplified().split(u' ');
        if (words.size() == 2 && words[0] == u"busy") {
            // Said before, so that the test knows its next question finds the loop held.
            std::printf("busy\n");
            std::fflush(stdout);
            QThread::msleep(words[1].toULong());
            return;
        }
        if (words.value(0) == u"watch-clipboard") {
            watching = true;
            ownCopy->active = words.value(1) == u"own-copy";
            std::printf("watching\n");
            std::fflush(stdout);
            return;
        }
        if (words.size() != 5)
            return;
        const QRect frame(words[1].toInt(), words[2].toInt(), words[3].toInt(), words[4].toInt());
        if (words[0] == u"cover") {
            auto cover = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint);
            cover->setWindowTitle(QStringLiteral("Ambrel Qt cover"));
            cover->setAttribute(Qt::WA_ShowWithoutActivating);
            cover->setGeometry(frame);
            cover->show();
            covers.push_back(std::move(cover));
        } else if (words[0] == u"blank") {
            auto blank = std::make_unique<BlankWindow>();
            blank->setTitle(QStringLiteral("Ambrel Qt blank"));
            blank->setGeometry(frame);
            blank->show();
            blanks.push_back(std::move(blank));
        } else {
            return;
        }
        std::printf("shown\n");
        std::fflush(stdout);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
