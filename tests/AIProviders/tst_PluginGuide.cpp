// The plug-in guide's examples (docs/plugins/*.ambrel), read from the files the guide shows and
// run as Ambrel runs them: scripts through the script runner and the real JavaScript helper,
// image actions through the image converter, AI actions turned into the prompt the model gets.
// The guide quotes each file whole: the text in the guide is the file.
#include "AIProviders/AIActionTemplate.h"
#include "AIProviders/PluginBridge.h"
#include "ContextCore/PluginManifest.h"
#include "ContextCore/ScriptApprovals.h"
#include "LocalActions/Images/ImageConverter.h"
#include "LocalActions/Runners/ScriptRunner.h"
#include "LocalActions/Transfers/FileOperations.h"
#include "Platform/Simulated/SimulatedUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString docs = QStringLiteral(AMBREL_TEST_SOURCE_DIR "/../../docs");
const QString helper = QStringLiteral(AMBREL_BINARY_DIR "/src/App/ambrel");

QString read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

std::expected<PluginManifest, PluginManifest::ManifestError> example(const QString& name)
{
    return PluginManifest::decode(read(docs + QStringLiteral("/plugins/") + name));
}

const PluginManifest::Body::Script* scriptOf(const PluginManifest::Action& action)
{
    return std::get_if<PluginManifest::Body::Script>(&action.body.value);
}

} // namespace

class PluginGuideTest : public QObject {
    Q_OBJECT

    std::shared_ptr<Platform::SimulatedUserDefaults> m_defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    ScriptApprovals m_approvals{m_defaults};

    ScriptRunner::Outcome run(const ScriptAction& script, const std::optional<QString>& selection,
                              const QList<QUrl>& files = {})
    {
        m_approvals.approve(script);
        return ScriptRunner(m_approvals, JavaScriptRunner(helper)).runBlocking(script, selection, files, std::nullopt);
    }

private slots:
    // Every example file is quoted whole in the guide, and every file the guide links is there.
    void theGuideShowsEachExampleAsItIs()
    {
        const QString guide = read(docs + QStringLiteral("/plugins.md"));
        QVERIFY(!guide.isEmpty());
        const QStringList files = QDir(docs + QStringLiteral("/plugins")).entryList({QStringLiteral("*.ambrel")}, QDir::Files);
        QVERIFY(files.size() >= 5);
        for (const QString& name : files) {
            const QString text = read(docs + QStringLiteral("/plugins/") + name);
            QVERIFY2(guide.contains(QStringLiteral("```yaml\n") + text + QStringLiteral("```")), qPrintable(name));
            QVERIFY2(guide.contains(QStringLiteral("(plugins/") + name + u')'), qPrintable(name));
            const auto manifest = PluginManifest::decode(text);
            QVERIFY2(manifest, qPrintable(name));
        }
    }

    void textScripts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("replaces");
        QTest::newRow("shell") << "shout.ambrel" << "make it loud, ünïcode too" << "MAKE IT LOUD, üNïCODE TOO" << true;
        QTest::newRow("javascript") << "word-count.ambrel" << "  three short\nwords " << "3 words" << false;
        QTest::newRow("javascript, one word") << "word-count.ambrel" << "alone" << "1 word" << false;
    }
    void textScripts()
    {
        QFETCH(QString, file);
        QFETCH(QString, selection);
        QFETCH(QString, result);
        QFETCH(bool, replaces);
        const auto manifest = example(file);
        QVERIFY(manifest);
        QCOMPARE(manifest->actions.size(), 1);
        const auto& action = manifest->actions.first();
        QCOMPARE(action.scope, ActionScope::text);
        const auto* script = scriptOf(action);
        QVERIFY(script);
        QCOMPARE(script->replacesSelection, replaces);
        const auto outcome = run(script->script, selection);
        QVERIFY(outcome);
        QCOMPARE(outcome->exitCode, 0);
        // `tr` of the C locale leaves letters outside ASCII as they are.
        QCOMPARE(outcome->output, result);
    }

    void aFileScriptReadsTheFilesLineByLine()
    {
        QTemporaryDir dir;
        QFile a(dir.filePath(QStringLiteral("one file.txt")));
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write("12345");
        a.close();
        QFile b(dir.filePath(QStringLiteral("two")));
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write(QByteArray(2048, 'x'));
        b.close();
        const auto manifest = example(QStringLiteral("file-sizes.ambrel"));
        QVERIFY(manifest);
        const auto& action = manifest->actions.first();
        QCOMPARE(action.scope, ActionScope::files);
        const auto* script = scriptOf(action);
        QVERIFY(script);
        QCOMPARE(script->script.requiredTools, QStringList{QStringLiteral("wc")});
        QVERIFY(ScriptRunner::missingTools(script->script).isEmpty());
        const auto outcome = run(script->script, std::nullopt,
                                 {QUrl::fromLocalFile(a.fileName()), QUrl::fromLocalFile(b.fileName())});
        QVERIFY(outcome);
        QCOMPARE(outcome->output, QStringLiteral("5 one file.txt\n2048 two"));
    }

    void anAIActionAsksWithTheSelection()
    {
        const auto manifest = example(QStringLiteral("plain-words.ambrel"));
        QVERIFY(manifest);
        const QList<AIActionTemplate> templates = PluginBridge::templates(*manifest);
        QCOMPARE(templates.size(), 1);
        const AIActionTemplate& t = templates.first();
        QCOMPARE(t.scope, ActionScope::text);
        QCOMPARE(t.systemPrompt,
                 QStringLiteral("You rewrite text in plain words. You answer with the rewritten text alone."));
        QCOMPARE(t.renderUserPrompt(QStringLiteral("The aforementioned shall henceforth apply."), std::nullopt, std::nullopt,
                                    QStringLiteral("English")),
                 QStringLiteral("Rewrite this in plain words, in English:\n\nThe aforementioned shall henceforth apply."));
    }

    void imageActionsWriteBesideTheImage()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("photo.png"));
        QImage image(1600, 900, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(source));
        const auto manifest = example(QStringLiteral("images.ambrel"));
        QVERIFY(manifest);
        QCOMPARE(manifest->actions.size(), 2);
        auto fileOperations = FileOperations::standard();
        const ImageConverter converter;
        QList<QSize> sizes;
        QStringList formats;
        for (const auto& action : manifest->actions) {
            QCOMPARE(action.scope, ActionScope::files);
            const auto* operation = std::get_if<PluginManifest::Body::Operation>(&action.body.value);
            QVERIFY(operation);
            const auto result = converter.run(operation->operation, {QUrl::fromLocalFile(source)}, *fileOperations);
            QVERIFY(result.failed.isEmpty());
            QCOMPARE(result.produced.size(), 1);
            const QString written = result.produced.first().toLocalFile();
            QCOMPARE(QFileInfo(written).absolutePath(), QFileInfo(source).absolutePath());
            QImageReader reader(written);
            sizes << reader.size();
            formats << QString::fromLatin1(reader.format());
        }
        QCOMPARE(formats.first(), QStringLiteral("jpeg"));
        QCOMPARE(sizes.first(), QSize(1600, 900));
        QCOMPARE(sizes.last(), QSize(512, 288));
        QCOMPARE(QImage(source).size(), QSize(1600, 900)); // the original stays
    }
};

QTEST_GUILESS_MAIN(PluginGuideTest)
#include "tst_PluginGuide.moc"
