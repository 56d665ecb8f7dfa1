/*
 * Drives the new-file settings page through its widgets and checks what reaches the model built by
 * AppFixture, the shared preferences file, and the fixture's fake workspace and hot-key services.
 * Every test builds its own fixture, model and page, acts by clicks, emitted signals or key
 * clicks, then reads menuPreferences(), newFileShortcut() or the fakes' records. Template imports
 * take a chooser lambda in place of a file dialog, so the page works on a fixed list of paths.
 * Recorder tests start recording from the main button and send keys to the pattern field,
 * expecting the recorder to take them before the field does.
 */
#include "AppFixture.h"

#include "LocalActions/Files/FileNameVariables.h"
#include "LocalActions/Finder/SharedPreferencesStore.h"
#include "LocalActions/LocalActionsStrings.h"
#include "Settings/FinderSettingsView.h"
#include "Settings/NewFileSettingsView.h"
#include "Settings/ShortcutRecorder.h"
#include "System/AppStrings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// Each private slot runs as one Qt Test case; a slot ending in _data supplies the rows for the
// slot of the same name without that suffix.
class NewFileSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void defaultsShowTheDefaultName();
    void patternAndPresets_data();
    void patternAndPresets();
    void variablesAppend();
    void templatesImportAndRemove();
    void templatesImportedEarlierStillWork();
    void templateSwitchesReachTheExtension();
    void recorderCombinations_data();
    void recorderCombinations();
    void recorderClearRefusalAndHiding();
    void recorderGoesWhileRecording();
};

namespace {

// Creates name inside dir with contents and returns its full path, which is how the import tests
// hand files to the page as if they were picked in a dialog.
QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& contents)
{
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(contents);
    return f.fileName();
}

// Selects the entry whose data matches, then emits activated by hand, because setCurrentIndex
// alone never emits activated and the page is driven through that user signal. An unknown data
// value gives findData -1, which clears the selection.
void choose(QComboBox* picker, const QString& data)
{
    picker->setCurrentIndex(picker->findData(data));
    emit picker->activated(picker->currentIndex());
}

} // namespace

// With nothing stored the pattern is empty, so the default name serves as the field's placeholder
// and as the preview. Four picker entries with untitled chosen means no custom entry was added. No
// custom templates keeps the remove button hidden, and there is one row per built-in template.
void NewFileSettingsTest::defaultsShowTheDefaultName()
{
    AppFixture f;
    auto model = f.makeModel();
    NewFileSettingsView page(*model);
    QCOMPARE(page.presetPicker()->currentData().toString(), QStringLiteral("untitled"));
    QCOMPARE(page.presetPicker()->count(), 4);
    QVERIFY(page.patternField()->text().isEmpty());
    const QString defaultName = LocalActionsStrings::string("newFile.defaultName");
    QCOMPARE(page.patternField()->placeholderText(), defaultName);
    QCOMPARE(page.previewName(), defaultName);
    QVERIFY(page.preview()->text().contains(defaultName));
    QVERIFY(page.groupedSwitch()->isChecked());
    QVERIFY(page.removeCustomButton()->isHidden());
    QCOMPARE(page.templateRows().size(), FileTemplate::builtIns().size());
}

// Presets match only on exact text. "{date} " with its trailing space selects dateAndName, while
// "{date}" selects date. A pattern that matches no preset selects a custom entry, which exists
// only then.
void NewFileSettingsTest::patternAndPresets_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("selected");
    QTest::newRow("date and time preset") << "{datetime}" << "dateTime";
    QTest::newRow("date and name keeps its space") << "{date} " << "dateAndName";
    QTest::newRow("space removed") << "{date}" << "date";
    QTest::newRow("own pattern") << "{date}-{time}" << "custom";
}

void NewFileSettingsTest::patternAndPresets()
{
    QFETCH(QString, typed);
    QFETCH(QString, selected);
    AppFixture f;
    auto model = f.makeModel();
    NewFileSettingsView page(*model);
    // setText does not emit textEdited, so the signal is emitted by hand to stand for typing. The
    // page is expected to store the typed pattern unchanged.
    page.patternField()->setText(typed);
    emit page.patternField()->textEdited(typed);
    QCOMPARE(model->menuPreferences().newFileBaseName, typed);
    QCOMPARE(page.presetPicker()->currentData().toString(), selected);
    // The custom entry is present exactly when the typed text matches no preset.
    QCOMPARE(page.presetPicker()->findData("custom") >= 0, selected == u"custom");
    // Choosing the custom option writes nothing; choosing a preset writes its pattern exactly.
    if (selected == u"custom") {
        choose(page.presetPicker(), "custom");
        QCOMPARE(model->menuPreferences().newFileBaseName, typed);
    }
    // Whatever was typed, picking a preset replaces both the stored pattern and the field text
    // with that preset's pattern. The custom entry is dropped because the text now matches a
    // preset.
    choose(page.presetPicker(), "dateAndName");
    QCOMPARE(model->menuPreferences().newFileBaseName, QStringLiteral("{date} "));
    QCOMPARE(page.patternField()->text(), QStringLiteral("{date} "));
    QCOMPARE(page.presetPicker()->findData("custom"), -1);
}

void NewFileSettingsTest::variablesAppend()
{
    AppFixture f;
    auto model = f.makeModel();
    NewFileSettingsView page(*model);
    // variableButton looks the button up by its variable; the button's text starts with the
    // variable and may carry more after it.
    QPushButton* year = page.variableButton("{year}");
    QVERIFY(year);
    QVERIFY(year->text().startsWith("{year}"));
    // Each click appends rather than replaces, so two clicks give the variable twice. The preview
    // expands each one to the current year, so a year y shows as y written twice in a row.
    year->click();
    year->click();
    QCOMPARE(model->menuPreferences().newFileBaseName, QStringLiteral("{year}{year}"));
    const QString y = QString::number(QDate::currentDate().year());
    QVERIFY(page.preview()->text().contains(y + y));
    // The change is also written through to the shared preferences file, which is checked here by
    // searching its raw bytes.
    QFile stored(f.sharedFile());
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll().contains("{year}{year}"));
}

// The chooser hands over four paths: two files with extensions, a folder and a file without an
// extension. Only the three files become templates, kept in the order chosen, and each is copied
// into the Templates folder under the fixture's root.
void NewFileSettingsTest::templatesImportAndRemove()
{
    AppFixture f;
    QTemporaryDir picked;
    QDir(picked.path()).mkdir("Folder");
    const QStringList chosen{write(picked, "Report.docx", "report"), picked.filePath("Folder"), write(picked, "notes", "n"),
                             write(picked, "Budget.xlsx", "budget")};
    auto model = f.makeModel();
    NewFileSettingsView page(*model, [&](QWidget*) { return chosen; });
    const int builtIns = int(FileTemplate::builtIns().size());
    page.addButton()->click();
    const auto& custom = model->menuPreferences().customTemplates;
    QCOMPARE(custom.size(), 3);
    // The title is the file name without its extension, and the extension is stored without the
    // dot. A docx file gets the doc symbol.
    QCOMPARE(custom[0].titleKey, QStringLiteral("Report"));
    QCOMPARE(custom[0].fileExtension, QStringLiteral("docx"));
    QCOMPARE(custom[0].symbolName, QStringLiteral("doc"));
    QVERIFY(custom[0].id.startsWith("template.custom."));
    // "template.custom." is 16 characters long, so mid(16) is the generated part of the id, and
    // that part must not change when upper-cased.
    QCOMPARE(custom[0].id.mid(16), custom[0].id.mid(16).toUpper());
    // A file with no dot keeps its whole name as the title and gets an empty extension.
    QCOMPARE(custom[1].titleKey, QStringLiteral("notes"));
    QCOMPARE(custom[1].fileExtension, QString());
    QCOMPARE(custom[2].titleKey, QStringLiteral("Budget"));
    // The data home's templates folder, not one inside the application's own.
    const QString folder = QDir::cleanPath(f.root.path()) + "/Templates";
    QCOMPARE(std::get<FileTemplate::File>(custom[0].source).path, folder + "/Report.docx");
    QFile copy(folder + "/Report.docx");
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("report"));
    // The folder is refused with a message; the others are listed after the built-ins, enabled.
    QVERIFY(!page.importProblems()->isHidden());
    QVERIFY(page.importProblems()->text().contains("Folder"));
    QCOMPARE(page.templateRows().size(), builtIns + 3);
    QCOMPARE(page.templateRows().mid(builtIns), (QStringList{custom[0].id, custom[1].id, custom[2].id}));
    QVERIFY(page.templateSwitch(custom[1].id)->isChecked());
    // Each template row is a child widget whose object name is the template id, holding a QLabel
    // named extension. With an empty extension the label shows the dot alone.
    auto* extension = page.findChild<QWidget*>(custom[1].id)->findChild<QLabel*>("extension");
    QCOMPARE(extension->text(), QStringLiteral("."));

    QVERIFY(!page.removeCustomButton()->isHidden());
    page.removeCustomButton()->click();
    QVERIFY(model->menuPreferences().customTemplates.isEmpty());
    // QTRY_COMPARE polls until the row count matches, which allows the rows to be removed after
    // the click returns.
    QTRY_COMPARE(page.templateRows().size(), builtIns);
    QVERIFY(page.removeCustomButton()->isHidden());
    // Removing the templates from the preferences leaves their copied files on disk.
    QVERIFY(QFile::exists(folder + "/Report.docx"));
}

// Templates imported into the application's own folder by earlier versions keep making files,
// and a new import of the same name goes to the data home without touching the earlier copy.
void NewFileSettingsTest::templatesImportedEarlierStillWork()
{
    AppFixture f;
    const QString earlierFolder = f.services.folders.appData + "/Templates";
    QVERIFY(QDir().mkpath(earlierFolder));
    const QString earlier = earlierFolder + "/Letter.txt";
    {
        QFile file(earlier);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Dear reader");
    }
    // The stored preferences disable every built-in and hold one custom template whose file lives
    // in the application data folder. They are saved before makeModel, so the model loads them
    // when it is created.
    FinderMenuPreferences stored;
    for (const FileTemplate& t : FileTemplate::builtIns())
        stored.disabledTemplateIDs.insert(t.id);
    FileTemplate old;
    old.id = "template.custom.EARLIER";
    old.titleKey = "Letter";
    old.fileExtension = "txt";
    old.symbolName = "doc";
    old.source = FileTemplate::File{earlier};
    stored.customTemplates = {old};
    stored.save(f.defaults(), SharedPreferencesStore(f.services.folders));
    auto model = f.makeModel();
    // Loading keeps the earlier template exactly as stored, with its path still pointing into the
    // application data folder.
    QCOMPARE(model->menuPreferences().customTemplates, QList<FileTemplate>{old});

    QTemporaryDir front;
    // Sets up the fake workspace so the frontmost application and its front window are the ones
    // the model creates the file for. Because every built-in is disabled, the expected contents
    // are those of the earlier template.
    f.workspace().setFrontmost(Platform::ApplicationInfo{.bundleIdentifier = "com.apple.finder"});
    f.finderWindows().setFrontWindowPath(front.path());
    model->createFileInFrontmostFinderWindow();
    // The file manager answers later; the file is made then.
    QTRY_COMPARE(f.workspace().revealed.size(), 1);
    // revealed holds the URLs the fake workspace was asked to reveal; the first one is the file
    // just made.
    QFile made(f.workspace().revealed.first().toLocalFile());
    QVERIFY(made.open(QIODevice::ReadOnly));
    QCOMPARE(made.readAll(), QByteArray("Dear reader"));

    QTemporaryDir picked;
    // A file with the same name as the earlier template is appended as a second template and
    // copied to the data home's Templates folder. The earlier template and its file stay as they
    // were.
    const QStringList chosen{write(picked, "Letter.txt", "New letter")};
    NewFileSettingsView page(*model, [&](QWidget*) { return chosen; });
    page.addButton()->click();
    const auto& custom = model->menuPreferences().customTemplates;
    QCOMPARE(custom.size(), 2);
    QCOMPARE(custom[0], old);
    const QString copy = std::get<FileTemplate::File>(custom[1].source).path;
    QCOMPARE(copy, QDir::cleanPath(f.root.path()) + "/Templates/Letter.txt");
    QFile earlierCopy(earlier);
    QVERIFY(earlierCopy.open(QIODevice::ReadOnly));
    QCOMPARE(earlierCopy.readAll(), QByteArray("Dear reader"));
}

void NewFileSettingsTest::templateSwitchesReachTheExtension()
{
    AppFixture f;
    auto model = f.makeModel();
    NewFileSettingsView page(*model);
    const QString id = FileTemplate::markdown().id;
    // One click disables the template by adding its id to disabledTemplateIDs, and the id is also
    // written to the shared file. A second click removes it again.
    page.templateSwitch(id)->click();
    QVERIFY(model->menuPreferences().disabledTemplateIDs.contains(id));
    QFile shared(f.sharedFile());
    QVERIFY(shared.open(QIODevice::ReadOnly));
    QVERIFY(shared.readAll().contains(id.toUtf8()));
    page.templateSwitch(id)->click();
    QVERIFY(!model->menuPreferences().disabledTemplateIDs.contains(id));
    // Changed elsewhere, shown here.
    FinderMenuPreferences menu = model->menuPreferences();
    // A setMenuPreferences call made outside the page updates the grouped switch with no action on
    // the page.
    menu.groupsFileTemplates = false;
    model->setMenuPreferences(menu);
    QVERIFY(!page.groupedSwitch()->isChecked());
}

void NewFileSettingsTest::recorderCombinations_data()
{
    // accepted tells whether the recorder should store the combination, and bits are the modifier
    // flags expected in it, 0 where nothing is stored.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<quint32>("bits");
    using C = GlobalHotKey::Combination;
    // The refused rows show that a combination needs a modifier other than shift: a plain letter,
    // shift with a letter, a modifier key alone and Backspace alone are all refused. The accepted
    // rows map Qt's ControlModifier to C::command, AltModifier to C::option and MetaModifier to
    // C::control.
    QTest::newRow("letter alone") << int(Qt::Key_N) << int(Qt::NoModifier) << false << 0u;
    QTest::newRow("shift and letter") << int(Qt::Key_N) << int(Qt::ShiftModifier) << false << 0u;
    QTest::newRow("modifier alone") << int(Qt::Key_Control) << int(Qt::ControlModifier) << false << 0u;
    QTest::newRow("delete alone") << int(Qt::Key_Backspace) << int(Qt::NoModifier) << false << 0u;
    QTest::newRow("command shift letter") << int(Qt::Key_N) << int(Qt::ControlModifier | Qt::ShiftModifier) << true
                                          << (C::command | C::shift);
    QTest::newRow("option letter") << int(Qt::Key_T) << int(Qt::AltModifier) << true << C::option;
    QTest::newRow("control delete") << int(Qt::Key_Backspace) << int(Qt::MetaModifier) << true << C::control;
}

void NewFileSettingsTest::recorderCombinations()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, accepted);
    QFETCH(quint32, bits);
    AppFixture f;
    auto model = f.makeModel();
    NewFileSettingsView page(*model);
    page.show();
    ShortcutRecorder* recorder = page.shortcutRecorder();
    QCOMPARE(recorder->mainButton()->text(), AppStrings::string("settings.shortcut.none"));
    // Clicking the main button starts recording and changes its text from the none string to the
    // recording string.
    recorder->mainButton()->click();
    QVERIFY(recorder->isRecording());
    QCOMPARE(recorder->mainButton()->text(), AppStrings::string("settings.shortcut.recording"));
    // The key goes to the pattern field, yet the field must stay empty, because while recording
    // the recorder takes the press before the field sees it.
    QTest::keyClick(page.patternField(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Never typed into the field it was sent to.
    QVERIFY(page.patternField()->text().isEmpty());
    // A refused press leaves recording on and stores nothing, while an accepted press ends
    // recording.
    QCOMPARE(recorder->isRecording(), !accepted);
    if (!accepted) {
        QVERIFY(!model->newFileShortcut());
        return;
    }
    // An accepted combination carries the expected flags and the button shows its displayString.
    // It is saved under shortcut.newFile in the defaults and registered with the hot-key service
    // exactly once.
    QCOMPARE(model->newFileShortcut()->modifiers, bits);
    QCOMPARE(recorder->mainButton()->text(), model->newFileShortcut()->displayString());
    QVERIFY(f.defaults().contains("shortcut.newFile"));
    QCOMPARE(f.hotKeys().registerCalls, 1);
}

void NewFileSettingsTest::recorderClearRefusalAndHiding()
{
    AppFixture f;
    using C = GlobalHotKey::Combination;
    const C taken{45, C::command | C::shift}; // N
    // The fake hot-key service is told to answer statusTaken for this key code and these
    // modifiers, so registering this combination fails as already taken.
    f.hotKeys().refuse(taken.keyCode, taken.modifiers, Platform::HotKeys::statusTaken);
    auto model = f.makeModel();
    NewFileSettingsView page(*model);
    page.show();
    ShortcutRecorder* recorder = page.shortcutRecorder();
    // With no shortcut stored, the clear button and the refused warning both start hidden.
    QVERIFY(recorder->clearButton()->isHidden());
    QVERIFY(recorder->refusedWarning()->isHidden());
    recorder->mainButton()->click();
    // Control, shift and N record as the taken combination, which is the combination the refusal
    // was set up for.
    QTest::keyClick(page.patternField(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    // Refused by the system: stored, but shown as refused.
    QVERIFY(model->newFileShortcutRefused());
    QVERIFY(!recorder->refusedWarning()->isHidden());
    QVERIFY(!recorder->clearButton()->isHidden());
    // While recording neither shows; Escape keeps the combination.
    recorder->mainButton()->click();
    QVERIFY(recorder->refusedWarning()->isHidden());
    QVERIFY(recorder->clearButton()->isHidden());
    // Escape ends recording without storing anything new, so the refused combination remains the
    // stored one.
    QTest::keyClick(page.patternField(), Qt::Key_Escape);
    QVERIFY(!recorder->isRecording());
    QCOMPARE(model->newFileShortcut(), std::optional<C>(taken));
    // Clearing removes the shortcut from the model and its key from the defaults, and the refused
    // warning goes with it.
    recorder->clearButton()->click();
    QVERIFY(!model->newFileShortcut());
    QVERIFY(!f.defaults().contains("shortcut.newFile"));
    QVERIFY(recorder->refusedWarning()->isHidden());
    // Hidden while recording: the monitor goes, key presses reach the application again.
    recorder->mainButton()->click();
    QVERIFY(recorder->isRecording());
    // Hiding the page ends recording. After the page is shown again, typed letters reach the
    // field, so no key monitor was left behind.
    page.hide();
    QVERIFY(!recorder->isRecording());
    page.show();
    page.patternField()->setFocus();
    QTest::keyClicks(page.patternField(), "ab");
    QCOMPARE(page.patternField()->text(), QStringLiteral("ab"));
}

// A sub-page is deleted with everything on it, also while its recorder records: the recorder must
// not call into the page on its way out, and the application's key presses are free again.
void NewFileSettingsTest::recorderGoesWhileRecording()
{
    AppFixture f;
    auto model = f.makeModel();
    {
        // The container builds the new-file page itself. Switching to the menu segment while
        // recording replaces that page, and going back builds a fresh page that is not recording.
        // Typing then reaches the new field, so the first recorder's key handling did not outlive
        // it.
        FinderSettingsView finder(*model);
        finder.setPage(FinderSettingsView::Page::newFile);
        finder.show();
        auto* page = qobject_cast<NewFileSettingsView*>(finder.currentPage());
        QVERIFY(page);
        page->shortcutRecorder()->mainButton()->click();
        QVERIFY(page->shortcutRecorder()->isRecording());
        finder.picker()->segment(int(FinderSettingsView::Page::menu))->click();
        QVERIFY(qobject_cast<FinderMenuPage*>(finder.currentPage()));
        finder.setPage(FinderSettingsView::Page::newFile);
        auto* again = qobject_cast<NewFileSettingsView*>(finder.currentPage());
        QVERIFY(again && !again->shortcutRecorder()->isRecording());
        again->patternField()->setFocus();
        QTest::keyClicks(again->patternField(), "ab");
        QCOMPARE(again->patternField()->text(), QStringLiteral("ab"));
    }

    // The binding's owner is gone first, as a page's own members are before its children.
    using C = GlobalHotKey::Combination;
    bool ownerGone = false;
    int callsAfterwards = 0;
    // Each call makes a Binding whose three callbacks add ownerGone to callsAfterwards. The bool
    // adds 0 before the owner is marked gone and 1 after, so the count grows only for calls made
    // once ownerGone is true.
    auto binding = [&] {
        return ShortcutRecorder::Binding{.get = [&] { callsAfterwards += ownerGone; return std::optional<C>(); },
                                         .set = [&](const std::optional<C>&) { callsAfterwards += ownerGone; },
                                         .wasRefused = [&] { callsAfterwards += ownerGone; return false; }};
    };
    auto* parent = new QWidget;
    // The recorder is a child of parent, so deleting the parent while recording must not reach the
    // binding.
    auto* shown = new ShortcutRecorder(binding(), parent);
    parent->show();
    shown->mainButton()->click();
    QVERIFY(shown->isRecording());
    ownerGone = true;
    delete parent; // hides the recorder, then deletes it
    QCOMPARE(callsAfterwards, 0);

    ownerGone = false;
    QWidget window;
    // Here the recorder itself is deleted while recording, and its window stays alive.
    auto* alone = new ShortcutRecorder(binding(), &window);
    window.show();
    alone->mainButton()->click();
    ownerGone = true;
    delete alone;
    QCOMPARE(callsAfterwards, 0);
    // Its filter went with it: a key press reaches the window again.
    ownerGone = false;
    auto* field = new QLineEdit(&window);
    field->show();
    field->setFocus();
    QTest::keyClicks(field, "x");
    QCOMPARE(field->text(), QStringLiteral("x"));
}

QTEST_MAIN(NewFileSettingsTest)
#include "tst_NewFileSettings.moc"
