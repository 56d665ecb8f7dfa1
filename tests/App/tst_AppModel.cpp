/*
 * Drives AppModel through an AppFixture whose services (user defaults, keychain, permissions, hot
 * keys, workspace, login item, alerts) the tests set up and then inspect. The tests check what the
 * model reads at start, what it writes back and what it announces. Most tests seed the fixture's
 * defaults before calling makeModel, because the model reads stored values when it is built.
 * aiReadiness builds the model by hand so it can pass start hooks and call finishStart itself.
 * Many checks compare the model's accessors with both the stored defaults and the file read
 * through SharedPreferencesStore, so a change is verified in memory, in the settings and in the
 * shared file. PrivacyLog::Capture and QSignalSpy record log lines, signals and writes for the
 * checks.
 */
#include "AppFixture.h"
#include "App/AppDelegate.h"
#include "Selection/CurrencyPreference.h"

#include "LocalActions/Finder/SharedPreferencesStore.h"
#include "LocalActions/LocalActionsStrings.h"
#include "RadialCore/RadialSettingsStore.h"
#include "ScrollCore/ScrollSettingsStore.h"
#include "SecurityCore/PathNames.h"
#include "SecurityCore/PrivacyLog.h"

#include <QDir>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using Combination = GlobalHotKey::Combination;

// Each private slot is one Qt Test case, run in declaration order by QTEST_MAIN; a slot ending in
// _data fills the table that the slot of the same name reads row by row with QFETCH.
class AppModelTest : public QObject {
    Q_OBJECT
private slots:
    void firstStartWithEmptyDefaults();
    void corruptStoredValuesGiveDefaults();
    void aStoredValueSetAsideIsSaid_data();
    void aStoredValueSetAsideIsSaid();
    void aiReadiness_data();
    void aiReadiness();
    void selectionSettingsAtStart();
    void presetChanges_data();
    void presetChanges();
    void sameAssignmentRewritesWithoutNotifying();
    void toggleActionTwice();
    void finderActionsAndPromotion();
    void finderMenuSwitchRestores();
    void passwordApps();
    void passwordAppsOfThisSystem_data();
    void passwordAppsOfThisSystem();
    void outputLanguage_data();
    void outputLanguage();
    void selectionToolbarFollowsSettingAndAccessibility();
    void newFileShortcut();
    void newFileShortcutFromKeyboard();
    void newFileActionFailures();
    void scrollSwitchKeepsTheRestOfTheDocument();
    void ownSettingsAssignedBackStayWhole();
    void launchAtLoginDefault_data();
    void launchAtLoginDefault();
    void launchApplication();
    void menuBarSymbolFollowsPermissions();
    void nothingLeavesTheMachine();
};

// Starts from empty defaults and checks the first-start values: the everyday preset, telemetry and
// onboarding off, and no new-file shortcut, so no hot key is registered.
void AppModelTest::firstStartWithEmptyDefaults()
{
    AppFixture f;
    // Every save rewrites and flushes the settings and the extension's file: one at start.
    QStringList saved;
    // Connected before the model exists, so the key written during construction is counted too.
    QObject::connect(&f.defaults(), &Platform::UserDefaults::changed, [&](const QString& key) { saved << key; });
    auto model = f.makeModel();
    // Exactly one write of the menu preferences key is allowed during a start; a second would show
    // the save ran twice.
    QCOMPARE(saved.count(QString::fromLatin1(FinderMenuPreferences::userDefaultsKey)), 1);
    // With nothing stored, the start writes the selection auto-show switch as true.
    QCOMPARE(f.defaults().boolValue("selection.autoShow"), std::optional(true));
    QCOMPARE(model->preset(), UsagePreset::everyday);
    QVERIFY(!model->telemetryEnabled());
    QVERIFY(!model->hasCompletedOnboarding());
    QVERIFY(!model->newFileShortcut());
    QVERIFY(f.hotKeys().registrations().isEmpty());
    // The auto-show setting is on here, but the toolbar also needs Accessibility trust, which the
    // fixture starts without.
    QVERIFY(!model->selectionToolbarWanted()); // Accessibility is not granted
    // The extension's file is written at every start and says no model is ready.
    QVERIFY(QFile::exists(f.sharedFile()));
    // The shared file, the model and the stored defaults must hold equal menu preferences, so the
    // extension sees the same menu the app holds.
    QCOMPARE(SharedPreferencesStore(f.services.folders).read(), model->menuPreferences());
    QVERIFY(!model->menuPreferences().isAIConfigured);
    QCOMPARE(FinderMenuPreferences::load(f.defaults()), model->menuPreferences());
    // A stored false survives the next start.
    f.defaults().setBool("selection.autoShow", false);
    // The new model is built before the assignment destroys the old one, so for a moment two
    // models share the fixture.
    model = f.makeModel();
    QCOMPARE(f.defaults().boolValue("selection.autoShow"), std::optional(false));
}

// Stores a value of the wrong type or shape under each key the start reads and expects each
// accessor to report its default instead.
void AppModelTest::corruptStoredValuesGiveDefaults()
{
    AppFixture f;
    // A string where a boolean switch is read.
    f.defaults().setString("telemetry.enabled", "yes");
    // A preset name that is not among the known presets.
    f.defaults().setString("general.preset", "gamer");
    // Data that does not parse as JSON.
    f.defaults().setData("shortcut.newFile", "{not json");
    // A JSON array for the menu preferences.
    f.defaults().setData("finder.menuPreferences", "[]");
    // A number where a list of pinned ids is read.
    f.defaults().setData("selection.actionPreferences", "{\"pinnedIDs\": 3}");
    // A single string where a list of strings is read.
    f.defaults().setString("selection.blockedApps", "com.example.app");
    // Bytes that are no JSON document at all.
    f.defaults().setData("scroll.settings", "garbage");
    auto model = f.makeModel();
    QVERIFY(!model->telemetryEnabled());
    QCOMPARE(model->preset(), UsagePreset::everyday);
    QVERIFY(!model->newFileShortcut());
    QVERIFY(model->blockedApps().isEmpty());
    // Unreadable scroll settings leave scrolling disabled.
    QVERIFY(!model->scrollEnabled());
    // The action preferences must equal the default value, not a partly read copy.
    QCOMPARE(model->actionPreferences(), ActionPreferences::defaultValue());
    FinderMenuPreferences expected = FinderMenuPreferences::defaults();
    QCOMPARE(model->menuPreferences(), expected);
}

// A stored value the start does not use is named in the log with why, never with the value.
void AppModelTest::aStoredValueSetAsideIsSaid_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // stored as a string
    QTest::addColumn<QString>("why");
    // Every row stores the same marker text, so the test can check afterwards that the log never
    // contains it.
    QTest::newRow("a switch that is a text") << "telemetry.enabled" << "secretvalue" << "it holds a text where a switch is read";
    QTest::newRow("a list that is a text") << "selection.blockedApps" << "secretvalue" << "it holds a text where a list of texts is read";
    QTest::newRow("an unknown preset") << "general.preset" << "secretvalue" << "it names no preset known here";
    QTest::newRow("an unknown search engine") << "selection.searchEngine" << "secretvalue" << "it names no search engine known here";
    QTest::newRow("an unknown translation service") << "selection.translationService" << "secretvalue" << "it names no translation service known here";
    QTest::newRow("an unknown language") << "selection.translationTarget" << "secretvalue" << "it names no language known here";
    QTest::newRow("an unknown currency") << "selection.targetCurrency" << "secretvalue" << "it names no currency known here";
    QTest::newRow("an unknown provider") << "ai.provider" << "secretvalue" << "it names no provider known here";
    // The only row whose value is written as raw data rather than a string, matching how this key
    // is stored; see the branch below.
    QTest::newRow("a document that is none") << "scroll.settings" << "secretvalue" << "it holds no JSON document";
}

void AppModelTest::aStoredValueSetAsideIsSaid()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, why);
    AppFixture f;
    // Scroll settings are read as data, so they must be stored as bytes for the start to reach the
    // JSON parse and fail there.
    if (key == u"scroll.settings")
        f.defaults().setData(key, value.toUtf8());
    else
        f.defaults().setString(key, value);
    // Created before makeModel so it records the lines logged while the model is built.
    PrivacyLog::Capture capture;
    auto model = f.makeModel();
    QStringList said;
    // Only entries in the UserDefaults category are collected.
    for (const auto& entry : capture.entries(QStringLiteral("UserDefaults")))
        said << entry.message;
    // The full message is fixed: the quoted key, the reason, then that the default is used; on
    // failure all collected lines are printed.
    QVERIFY2(said.contains(QStringLiteral("the setting \"%1\" is set aside: %2; its default is used").arg(key, why)), qPrintable(said.join(u'\n')));
    // The stored value must not appear anywhere in the joined log text.
    QVERIFY(!said.join(u'\n').contains(value));
}

// The AI-ready flag that the file manager's menu and the start-up event carry. A start reads no
// key for it: it stands as published last until the keychain is asked (the AI settings shown, a
// provider chosen, a request), and then follows what the keychain says.
void AppModelTest::aiReadiness_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("account"); // where a key is stored, if anywhere
    QTest::addColumn<bool>("published");  // the flag as an earlier start left it
    QTest::addColumn<bool>("atStart");
    QTest::addColumn<bool>("onceAsked");
    QTest::addColumn<bool>("finishedLater"); // the start's last steps once the tray icon is shown
    // Each case runs twice, once with the start finished at once and once finished after the tray,
    // and the expectations are the same for both.
    for (const bool later : {false, true}) {
        const char* when = later ? ", after the tray" : "";
        // No provider chosen and no key stored: not ready at any point.
        QTest::addRow("nothing%s", when) << "" << "" << false << false << false << later;
        // A provider that needs no key is ready at start even though the earlier flag was false,
        // and stays ready once the keychain is asked.
        QTest::addRow("local provider needs no key%s", when) << "ollama" << "" << false << true << true << later;
        // Stored key and published flag agree, so the flag is true throughout.
        QTest::addRow("default provider with its key%s", when)
            << "" << "ai.openRouter.apiKey" << true << true << true << later;
        // A key exists but the published flag is false, so readiness becomes true only once the
        // keychain is asked.
        QTest::addRow("a key not yet known%s", when) << "" << "ai.openRouter.apiKey" << false << false << true << later;
        // The published flag is true but no key is stored, so readiness drops to false once asked.
        QTest::addRow("a key gone since%s", when) << "" << "" << true << true << false << later;
        // The only key is under the default provider's account while another provider is chosen,
        // so asking finds nothing for it.
        QTest::addRow("key of another provider%s", when)
            << "alibabaBailian" << "ai.openRouter.apiKey" << true << true << false << later;
        // An unrecognised provider name is treated as the default provider, so the default
        // account's key makes it ready.
        QTest::addRow("unknown provider is the default one%s", when)
            << "nope" << "ai.openRouter.apiKey" << true << true << true << later;
    }
}

void AppModelTest::aiReadiness()
{
    QFETCH(QString, provider);
    QFETCH(QString, account);
    QFETCH(bool, published);
    QFETCH(bool, atStart);
    QFETCH(bool, onceAsked);
    QFETCH(bool, finishedLater);
    AppFixture f;
    if (!provider.isEmpty())
        f.defaults().setString("ai.provider", provider);
    if (!account.isEmpty())
        f.keychain().store("com.corvish.credentials", account, "sk-test");
    // Saves the row's earlier flag to both the defaults and the shared file, as a previous start
    // would have left it.
    FinderMenuPreferences earlier = FinderMenuPreferences::defaults();
    earlier.isAIConfigured = published;
    earlier.save(f.defaults(), SharedPreferencesStore(f.services.folders));
    ModuleStrings::setUserDefaults(f.services.userDefaults);
    // Built directly instead of through makeModel so the hooks can carry finishesStartLater from
    // the row; the module strings get the fixture's defaults first.
    auto model = std::make_unique<AppModel>(f.services, f.offline(AppModel::Hooks{.finishesStartLater = finishedLater}),
                                            std::make_unique<ManualPollTimer>());
    // Called twice; the checks that follow must hold as they would after one call.
    model->finishStart();
    model->finishStart(); // once
    // Right after the start, readiness equals the published flag or the keyless provider; the
    // keychain has not been consulted.
    QCOMPARE(model->aiHasStoredKey() || provider == u"ollama", atStart);
    QCOMPARE(model->menuPreferences().isAIConfigured, atStart);
    QCOMPARE(SharedPreferencesStore(f.services.folders).read().isAIConfigured, atStart);
    // Waiting lets queued work run, and the keychain must still not have been asked, since the
    // start reads no key.
    QTest::qWait(20);
    QCOMPARE(f.keychain().asked(), 0);

    // The first keychain query; from here readiness follows what the keychain holds.
    model->ai().readStoredKey();
    // Polled, because the menu flag and the shared file may be updated later in the event loop.
    QTRY_COMPARE(model->menuPreferences().isAIConfigured, onceAsked);
    QTRY_COMPARE(SharedPreferencesStore(f.services.folders).read().isAIConfigured, onceAsked);
    // The model's own answer must agree with the published flag.
    QCOMPARE(model->aiHasStoredKey() || provider == u"ollama", onceAsked);
}

void AppModelTest::selectionSettingsAtStart()
{
    AppFixture f;
    // A known search engine id is kept as stored.
    f.defaults().setString("selection.searchEngine", "bing");
    // An unrecognised translation service id.
    f.defaults().setString("selection.translationService", "nonsense");
    // A known language id is kept as stored.
    f.defaults().setString("selection.translationTarget", "ja");
    f.defaults().setString("selection.targetCurrency", "eur"); // lower case is not a code
    f.defaults().setStringList("selection.blockedApps", {"com.example.a", "com.example.b"});
    auto model = f.makeModel();
    const SelectionSettings& s = model->selectionSettings();
    QCOMPARE(s.searchEngine->id, QStringLiteral("bing"));
    // named with no name yields the default service, which replaces the unrecognised one.
    QCOMPARE(s.translationService, TranslationService::named(std::nullopt));
    // An unrecognised service is replaced by the default and written back.
    QCOMPARE(f.defaults().stringValue("selection.translationService"), std::optional(s.translationService.id));
    QCOMPARE(s.translationTarget->id, QStringLiteral("ja"));
    // The lower-case code is rejected, so the settings hold no currency.
    QVERIFY(!s.targetCurrency);
    QCOMPARE(s.blocklist, (QSet<QString>{"com.example.a", "com.example.b"}));
    // The monitor has them too; what was never chosen is the monitor's own default.
    QCOMPARE(model->selectionMonitor().searchEngine().id, QStringLiteral("bing"));
    QCOMPARE(model->selectionMonitor().translationTarget().id, QStringLiteral("ja"));
    // With no valid currency chosen, the monitor uses the local currency code.
    QCOMPARE(model->selectionMonitor().targetCurrency(), CurrencyPreference::localCode());
    QCOMPARE(model->selectionMonitor().blocklist(), s.blocklist);
    // setBlockedApps replaces the monitor's list rather than adding to it: only the new id
    // remains.
    model->setBlockedApps({"com.example.c"});
    QCOMPARE(model->selectionMonitor().blocklist(), (QSet<QString>{"com.example.c"}));
    model->setExcludesPasswordApps(true);
    // QSet::contains with a set checks that every entry of the monitor's default blocklist is now
    // blocked.
    QVERIFY(model->selectionMonitor().blocklist().contains(SelectionMonitor::defaultBlocklist()));

    // A second fixture gives a fresh store for the contrasting cases.
    AppFixture g;
    // Unlike the translation service, an unknown search engine is not replaced: the settings hold
    // no engine at all.
    g.defaults().setString("selection.searchEngine", "altavista");
    // The upper-case code is accepted as a currency.
    g.defaults().setString("selection.targetCurrency", "EUR");
    auto other = g.makeModel();
    QVERIFY(!other->selectionSettings().searchEngine);
    QCOMPARE(other->selectionSettings().targetCurrency, std::optional(QStringLiteral("EUR")));
}

// Each row gives a start and a target preset, then the file-manager actions that must end
// disabled, the selection actions hidden, and the promoted file-manager actions in their exact
// order.
void AppModelTest::presetChanges_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("finderOff");
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QStringList>("promoted");
    // Going to everyday disables copying the path and opening in a terminal, hides plain copy and
    // leaves only new-file promoted.
    QTest::newRow("office to everyday") << "office" << "everyday"
                                        << QStringList{"finder.copyPath", "finder.openInTerminal"}
                                        << QStringList{"text.copyPlain"} << QStringList{"finder.newFile"};
    // Going to developer disables nothing, hides currency conversion and promotes three actions in
    // this order.
    QTest::newRow("everyday to developer") << "everyday" << "developer" << QStringList{}
                                           << QStringList{"text.convertCurrency"}
                                           << QStringList{"finder.openInTerminal", "finder.copyPath", "finder.newFile"};
    // Going to office disables only the terminal action, hides nothing and promotes copy path then
    // new file.
    QTest::newRow("developer to office") << "developer" << "office" << QStringList{"finder.openInTerminal"}
                                         << QStringList{} << QStringList{"finder.copyPath", "finder.newFile"};
}

void AppModelTest::presetChanges()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, finderOff);
    QFETCH(QStringList, hidden);
    QFETCH(QStringList, promoted);
    AppFixture f;
    f.defaults().setString("general.preset", from);
    // Stored before the model starts so the test can show which fields the preset overwrites:
    // three promoted actions, template grouping off, and cut disabled.
    FinderMenuPreferences menu;
    menu.promotedActionIDs = {"finder.openInTerminal", "finder.copyPath", "finder.newFile"};
    menu.groupsFileTemplates = false;
    // Cut is in no row's expected list, so the preset must replace the disabled set rather than
    // add to it.
    menu.disabledActionIDs = {"finder.cut"};
    menu.save(f.defaults(), SharedPreferencesStore(f.services.folders));
    // The hidden ids are replaced by the preset while the pins and the usage count must survive
    // it.
    ActionPreferences prefs;
    prefs.pinnedIDs = {"text.copy"};
    prefs.hiddenIDs = {"text.search"};
    prefs.usageCounts = {{"text.copy", 4}};
    prefs.save(f.defaults());
    auto model = f.makeModel();

    // fromRaw returns an optional; every row's target is a known preset name, so it is
    // dereferenced directly.
    model->setPreset(*UsagePresets::fromRaw(to));
    QCOMPARE(f.defaults().stringValue("general.preset"), std::optional(to));
    // The disabled set equals the row's list exactly, so the stored cut entry is gone.
    QCOMPARE(model->menuPreferences().disabledActionIDs, QSet<QString>(finderOff.begin(), finderOff.end()));
    // Template grouping was stored off and each preset turns it back on.
    QVERIFY(model->menuPreferences().groupsFileTemplates);
    // Compared as a list, so the order of promotion matters.
    QCOMPARE(model->menuPreferences().promotedActionIDs, promoted);
    QCOMPARE(model->actionPreferences().hiddenIDs, QSet<QString>(hidden.begin(), hidden.end()));
    // Pins and usage counts pass through the preset change untouched.
    QCOMPARE(model->actionPreferences().pinnedIDs, QStringList{"text.copy"});
    QCOMPARE(model->actionPreferences().usageCounts.value("text.copy"), 4);
    // Stored and mirrored.
    QCOMPARE(FinderMenuPreferences::load(f.defaults()), model->menuPreferences());
    QCOMPARE(SharedPreferencesStore(f.services.folders).read(), model->menuPreferences());
    QCOMPARE(ActionPreferences::load(f.defaults()), model->actionPreferences());
    // The selection settings carry the same action preferences as the model.
    QCOMPARE(model->selectionSettings().actionPreferences, model->actionPreferences());
}

void AppModelTest::sameAssignmentRewritesWithoutNotifying()
{
    AppFixture f;
    f.defaults().setString("general.preset", "office");
    auto model = f.makeModel();
    QSignalSpy presetSpy(model.get(), &AppModel::presetChanged);
    QSignalSpy menuSpy(model.get(), &AppModel::menuPreferencesChanged);
    // The stored preset is removed while the model still holds office.
    f.defaults().remove("general.preset");
    // Assigning the value the model already holds writes it back to the store but announces
    // nothing.
    model->setPreset(UsagePreset::office);
    QCOMPARE(f.defaults().stringValue("general.preset"), std::optional(QStringLiteral("office")));
    QCOMPARE(presetSpy.size(), 0);
    QCOMPARE(menuSpy.size(), 0); // the preset was not applied again

    QSignalSpy written(f.services.userDefaults.get(), &Platform::UserDefaults::changed);
    // Both values equal the model's current ones, yet each setter still writes once, giving two
    // writes.
    model->setTelemetryEnabled(false);
    model->setHasCompletedOnboarding(false);
    QCOMPARE(written.size(), 2);
    // The telemetry key now exists in the store even though false is also its default.
    QVERIFY(f.defaults().contains("telemetry.enabled"));
}

void AppModelTest::toggleActionTwice()
{
    AppFixture f;
    auto model = f.makeModel();
    const ActionPreferences before = model->actionPreferences();
    QSignalSpy written(f.services.userDefaults.get(), &Platform::UserDefaults::changed);
    // Toggling a visible action hides it.
    model->toggleAction("text.translate");
    QVERIFY(model->actionPreferences().hiddenIDs.contains("text.translate"));
    model->toggleAction("text.translate");
    // The second toggle must restore the whole preferences to equal the copy taken before, not
    // only the hidden set.
    QCOMPARE(model->actionPreferences(), before);
    // The spy also records other keys; only writes of the action preferences key are counted, one
    // per toggle.
    int writes = 0;
    for (const auto& args : written)
        writes += args[0].toString() == u"selection.actionPreferences";
    QCOMPARE(writes, 2);
}

void AppModelTest::finderActionsAndPromotion()
{
    AppFixture f;
    auto model = f.makeModel();
    // Promotion is toggled for four actions in turn.
    for (const char* id : {"finder.copyPath", "finder.copyName", "finder.cut", "finder.paste"})
        model->toggleFinderActionPromotion(id);
    // The promoted list has reached its maximum size and can take no more.
    QCOMPARE(model->menuPreferences().promotedActionIDs.size(), FinderMenuPreferences::maximumPromotedActions);
    QVERIFY(!model->menuPreferences().canPromoteMore());
    // Full: refused silently; demoting still works.
    model->toggleFinderActionPromotion("finder.newFile");
    QVERIFY(!model->menuPreferences().isPromoted("finder.newFile"));
    // Toggling an action that is already promoted demotes it even while the list is full.
    model->toggleFinderActionPromotion("finder.cut");
    QVERIFY(!model->menuPreferences().isPromoted("finder.cut"));

    // Disabling an action also removes it from the promoted list.
    model->setFinderAction("finder.copyPath", false);
    QVERIFY(!model->menuPreferences().isActionEnabled("finder.copyPath"));
    QVERIFY(!model->menuPreferences().isPromoted("finder.copyPath"));
    // Enabling it again does not bring its promotion back.
    model->setFinderAction("finder.copyPath", true);
    QVERIFY(model->menuPreferences().isActionEnabled("finder.copyPath"));
    QVERIFY(!model->menuPreferences().isPromoted("finder.copyPath"));
    // The shared file mirrors the result of every change above.
    QCOMPARE(SharedPreferencesStore(f.services.folders).read(), model->menuPreferences());
}

void AppModelTest::finderMenuSwitchRestores()
{
    AppFixture f;
    auto model = f.makeModel();
    // One action is disabled by hand first, to check that exactly this set comes back later.
    model->setFinderAction("finder.cut", false);
    const QSet<QString> before = model->menuPreferences().disabledActionIDs;
    QVERIFY(model->finderMenuEnabled());
    // Turning the menu off disables every action, both in the model and in the shared file.
    model->setFinderMenuEnabled(false);
    QVERIFY(!model->finderMenuEnabled());
    QVERIFY(model->menuPreferences().isFullyDisabled());
    QVERIFY(SharedPreferencesStore(f.services.folders).read().isFullyDisabled());
    model->setFinderMenuEnabled(false); // the state in force: nothing changes
    // Turning it on restores the set saved when it went off, and the saved copy is cleared.
    model->setFinderMenuEnabled(true);
    QCOMPARE(model->menuPreferences().disabledActionIDs, before);
    QVERIFY(!model->menuPreferences().actionIDsDisabledBeforeMenuOff);
}

void AppModelTest::passwordApps()
{
    AppFixture f;
    // Two password-manager ids plus one id of the user's own; the switch starts off, since only
    // part of the password apps is listed.
    f.defaults().setStringList("selection.blockedApps", {"com.bitwarden.desktop", "org.keepassxc.KeePassXC", "com.example.mine"});
    auto model = f.makeModel();
    QVERIFY(!model->excludesPasswordApps());
    model->setExcludesPasswordApps(true);
    QVERIFY(model->excludesPasswordApps());
    // Every password app is now listed, plus the user's own id.
    QCOMPARE(model->blockedApps().size(), AppModel::passwordApps().size() + 1);
    // Turning off removes every password app, including the two that were stored before the switch
    // was turned on.
    model->setExcludesPasswordApps(false);
    // Also the one the user had added by hand.
    QCOMPARE(model->blockedApps(), QSet<QString>{"com.example.mine"});
    // The stored list is rewritten to match.
    QCOMPARE(f.defaults().stringListValue("selection.blockedApps"), std::optional(QStringList{"com.example.mine"}));
    // The selection settings carry the same blocklist as the model.
    QCOMPARE(model->selectionSettings().blocklist, model->blockedApps());
}

// The password managers are this system's, by their desktop entry ids (package and Flatpak); a
// list an earlier build stored with the other system's five reads as the switch on.
void AppModelTest::passwordAppsOfThisSystem_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<bool>("excludes");
    QTest::addColumn<QStringList>("alsoBlocked");
    // The former ids are copied into a list so the rows can store them as a string list.
    const QStringList former(AppModel::formerPasswordApps().begin(), AppModel::formerPasswordApps().end());
    // Nothing stored: the switch is off and nothing is blocked.
    QTest::newRow("nothing stored") << QStringList() << false << QStringList();
    // The complete former list reads as the switch on, and none of its ids stay blocked beside
    // this system's password apps.
    QTest::newRow("an earlier build's five") << former << true << QStringList();
    // The user's own id is kept alongside this system's password apps.
    QTest::newRow("an earlier build's five and the user's own") << (QStringList(former) << "org.example.Mine") << true
                                                               << QStringList{"org.example.Mine"};
    // Only two former ids do not count as the former list: the switch stays off and both stay
    // blocked exactly as stored.
    QTest::newRow("two of them: left as stored") << QStringList{"com.apple.keychainaccess", "com.bitwarden.desktop"} << false
                                                 << QStringList{"com.apple.keychainaccess", "com.bitwarden.desktop"};
}

void AppModelTest::passwordAppsOfThisSystem()
{
    QFETCH(QStringList, stored);
    QFETCH(bool, excludes);
    QFETCH(QStringList, alsoBlocked);
    // The password-app list must hold each of these desktop entry ids, covering both package and
    // Flatpak names.
    for (const char* id : {"org.keepassxc.KeePassXC", "keepass2", "bitwarden", "com.bitwarden.desktop", "1password",
                           "org.gnome.seahorse.Application", "org.kde.kwalletmanager5"})
        QVERIFY2(AppModel::passwordApps().contains(QString::fromLatin1(id)), id);
    // The former system's keychain id is not among this system's password apps.
    QVERIFY(!AppModel::passwordApps().contains(QStringLiteral("com.apple.keychainaccess")));

    AppFixture f;
    if (!stored.isEmpty())
        f.defaults().setStringList("selection.blockedApps", stored);
    auto model = f.makeModel();
    QCOMPARE(model->excludesPasswordApps(), excludes);
    // What must be blocked is the row's leftover ids, plus every password app when the switch
    // reads as on.
    QSet<QString> expected(alsoBlocked.begin(), alsoBlocked.end());
    if (excludes)
        expected.unite(AppModel::passwordApps());
    QCOMPARE(model->blockedApps(), expected);
    // The selection monitor is given the same list at start.
    QCOMPARE(model->selectionMonitor().blocklist(), expected);
}

void AppModelTest::outputLanguage_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    // With nothing stored, the output language is the selection's own.
    QTest::newRow("missing") << "" << "selection";
    // The interface value is kept as stored.
    QTest::newRow("interface") << "interface" << "interface";
    // An explicit language code is kept as stored.
    QTest::newRow("explicit") << "fr" << "fr";
}

void AppModelTest::outputLanguage()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    AppFixture f;
    if (!stored.isEmpty())
        f.defaults().setString("ai.outputLanguage", stored);
    auto model = f.makeModel();
    QCOMPARE(model->selectionSettings().outputLanguage, expected);
    // A changed stored value has no effect until applyOutputLanguage is called, which then copies
    // it into the settings.
    f.defaults().setString("ai.outputLanguage", "de");
    model->applyOutputLanguage();
    QCOMPARE(model->selectionSettings().outputLanguage, QStringLiteral("de"));
}

void AppModelTest::selectionToolbarFollowsSettingAndAccessibility()
{
    AppFixture f;
    auto model = f.makeModel();
    QVERIFY(!model->selectionToolbarWanted());
    f.permissions().setAccessibilityTrusted(true);
    PrivacyLog::Capture capture;
    // Capture starts before the refresh so the sync's log line is recorded.
    model->permissions().refresh(); // the permission change hook re-syncs
    QVERIFY(model->selectionToolbarWanted());
    // The log line reports wanted, running, accessibility and setting as 1 or 0.
    QVERIFY(capture.contains("selection toolbar wanted=1 running=1 accessibility=1 setting=1"));
    QVERIFY(model->selectionMonitor().isEnabled());
    // A sync that changes nothing says nothing.
    const qsizetype lines = capture.entries().size();
    // Two more syncs with nothing changed must add no log entry.
    model->syncSelectionMonitor();
    model->syncSelectionMonitor();
    QCOMPARE(capture.entries().size(), lines);
    // The stored switch alone changes nothing until the next sync, which stops the monitor.
    f.defaults().setBool("selection.autoShow", false);
    model->syncSelectionMonitor();
    QVERIFY(!model->selectionToolbarWanted());
    QVERIFY(capture.contains("selection toolbar wanted=0 running=0 accessibility=1 setting=0"));
    QVERIFY(!model->selectionMonitor().isEnabled());
    // The menu's switch writes the setting and re-syncs.
    f.defaults().setBool("selection.autoShow", true);
    model->syncSelectionMonitor();
    QVERIFY(model->selectionMonitor().isEnabled());
    // Trust withdrawn: stopped again.
    f.permissions().setAccessibilityTrusted(false);
    model->permissions().refresh();
    QVERIFY(!model->selectionMonitor().isEnabled());
    // The delegate lends the toolbar its script approval window once launching has finished.
    AppDelegate delegate(*model, f.alerts);
    QVERIFY(!model->selectionMonitor().hasScriptApproval());
    // Only finishing the launch attaches the approval window; building the delegate does not.
    delegate.applicationDidFinishLaunching();
    QVERIFY(model->selectionMonitor().hasScriptApproval());
}

void AppModelTest::newFileShortcut()
{
    AppFixture f;
    // Two combinations on the same key code: one with command and option, one with shift alone.
    const Combination good{.keyCode = 45, .modifiers = Combination::command | Combination::option};
    const Combination shiftOnly{.keyCode = 45, .modifiers = Combination::shift};
    // The shift-only combination is stored before the start, which keeps it as the shortcut but
    // reports it refused.
    f.defaults().setData("shortcut.newFile", shiftOnly.toJsonData());
    auto model = f.makeModel();
    QCOMPARE(model->newFileShortcut(), std::optional(shiftOnly));
    QVERIFY(model->newFileShortcutRefused());

    QSignalSpy changed(model.get(), &AppModel::newFileShortcutChanged);
    // Setting the accepted combination clears the refusal, registers one hot key and stores the
    // combination as JSON data.
    model->setNewFileShortcut(good);
    QVERIFY(!model->newFileShortcutRefused());
    QCOMPARE(f.hotKeys().registrations().size(), 1);
    QCOMPARE(GlobalHotKey::Combination::fromJsonData(*f.defaults().dataValue("shortcut.newFile")), std::optional(good));
    model->setNewFileShortcut(good); // same value: re-registered, not announced
    // Only the first of the two equal assignments emitted the change signal, and one registration
    // remains.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f.hotKeys().registrations().size(), 1);

    // From now on the hot-key service answers taken for this combination.
    f.hotKeys().refuse(good.keyCode, good.modifiers, Platform::HotKeys::statusTaken);
    // Assigning it again marks the shortcut refused, while the stored value remains.
    model->setNewFileShortcut(good);
    QVERIFY(model->newFileShortcutRefused());
    QVERIFY(f.defaults().contains("shortcut.newFile")); // kept, to be tried again

    // Clearing resets the refusal, removes the stored key and drops the registration.
    model->setNewFileShortcut(std::nullopt);
    QVERIFY(!model->newFileShortcutRefused());
    QVERIFY(!f.defaults().contains("shortcut.newFile"));
    QVERIFY(f.hotKeys().registrations().isEmpty());
}

void AppModelTest::newFileShortcutFromKeyboard()
{
    AppFixture f;
    QTemporaryDir folder;
    // The file manager's bundle identifier is frontmost, and its front window shows a temporary
    // folder.
    f.workspace().setFrontmost(Platform::ApplicationInfo{.bundleIdentifier = "com.apple.finder", .name = "Files"});
    f.finderWindows().setFrontWindowPath(folder.path());
    auto model = f.makeModel();
    FinderMenuPreferences menu = model->menuPreferences();
    // The base name carries a year placeholder that the created file's name must show filled in
    // with the current year.
    menu.newFileBaseName = "Note {year}";
    model->setMenuPreferences(menu);
    const Combination shortcut{.keyCode = 45, .modifiers = Combination::control};
    model->setNewFileShortcut(shortcut);
    // The fixture's press of the registered combination must succeed.
    QVERIFY(f.hotKeys().press(shortcut.keyCode, shortcut.modifiers));
    // Polled, because the file is revealed later in the event loop.
    QTRY_COMPARE(f.workspace().revealed.size(), 1);
    const QString created = f.workspace().revealed.first().toLocalFile();
    // The file lies in the front window's folder, its name starts with the base name and this
    // year, it exists, and no alert sound played.
    QCOMPARE(QFileInfo(created).absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
    QVERIFY(QFileInfo(created).fileName().startsWith("Note " + QString::number(QDate::currentDate().year())));
    QVERIFY(QFile::exists(created));
    QCOMPARE(f.alerts->sounds, 0);
}

void AppModelTest::newFileActionFailures()
{
    AppFixture f;
    QTemporaryDir folder;
    auto model = f.makeModel();
    // Another application in front: only the sound.
    f.workspace().setFrontmost(Platform::ApplicationInfo{.bundleIdentifier = "org.example.editor"});
    f.finderWindows().setFrontWindowPath(folder.path());
    // Polled, because the sound may come later in the event loop.
    model->createFileInFrontmostFinderWindow();
    QTRY_COMPARE(f.alerts->sounds, 1);
    // Every template disabled: only the sound.
    f.workspace().setFrontmost(Platform::ApplicationInfo{.bundleIdentifier = "com.apple.finder"});
    FinderMenuPreferences menu = model->menuPreferences();
    // Every template is disabled, leaving nothing to create a file from.
    for (const FileTemplate& t : menu.allTemplates())
        menu.disabledTemplateIDs.insert(t.id);
    model->setMenuPreferences(menu);
    model->createFileInFrontmostFinderWindow();
    QTRY_COMPARE(f.alerts->sounds, 2);
    // No file is written and nothing is revealed.
    QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
    QVERIFY(f.workspace().revealed.isEmpty());
    // With templates back and an empty name setting the file takes the default name.
    menu.disabledTemplateIDs.clear();
    // An empty base name falls back to the localised default name, checked on this file at the
    // end.
    menu.newFileBaseName.clear();
    model->setMenuPreferences(menu);
    model->createFileInFrontmostFinderWindow();
    QTRY_COMPARE(f.workspace().revealed.size(), 1);
    // The count stays at two: a successful creation plays no sound.
    QCOMPARE(f.alerts->sounds, 2);
    // The model gone before the file manager answers: nothing is made and nothing sounds.
    f.finderWindows().answerDelay = std::chrono::milliseconds(200);
    model->createFileInFrontmostFinderWindow();
    model.reset();
    // Waits past the delayed answer so any late work would have run.
    QTest::qWait(400);
    // The folder still holds only the file made before, and no sound was added.
    QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
    QCOMPARE(f.alerts->sounds, 2);
    // The file made earlier, revealed first, carries the localised default name.
    QCOMPARE(PathNames::baseName(f.workspace().revealed.first().toLocalFile()),
             LocalActionsStrings::string("newFile.defaultName"));
}

void AppModelTest::scrollSwitchKeepsTheRestOfTheDocument()
{
    AppFixture f;
    // The stored document has scrolling off and a global section with a preset and two axis
    // objects.
    const QJsonObject axis{{"isSmoothed", true}, {"isReversed", false}, {"speed", 1.5}};
    const QJsonObject stored{{"isEnabled", false},
                             {"global", QJsonObject{{"preset", "smooth"}, {"vertical", axis}, {"horizontal", axis}}}};
    f.defaults().setData("scroll.settings", QJsonDocument(stored).toJson());
    auto model = f.makeModel();
    QSignalSpy spy(model.get(), &AppModel::scrollSettingsChanged);
    // Only the enabled flag changes: the global section is written back unchanged and one change
    // signal fires.
    model->setScrollEnabled(true);
    QVERIFY(model->scrollEnabled());
    const QJsonObject written = QJsonDocument::fromJson(*f.defaults().dataValue("scroll.settings")).object();
    QCOMPARE(written.value("global"), stored.value("global"));
    QCOMPARE(written.value("isEnabled").toBool(), true);
    QCOMPARE(spy.size(), 1);
}

// A page may hand the model back the value it read from it: nothing of it may be lost.
void AppModelTest::ownSettingsAssignedBackStayWhole()
{
    AppFixture f;
    auto model = f.makeModel();

    // Adds a per-app mode and a dismissed default, fields beyond the enabled switch, to check that
    // they survive the round trip.
    ScrollSettings scroll = model->scrollSettings();
    scroll.isEnabled = true;
    scroll.apps = {{QStringLiteral("org.example.editor"), ScrollAppMode::off()}};
    scroll.dismissedDefaults = {QStringLiteral("org.example.game")};
    model->setScrollSettings(scroll);
    // Assigning the model's own value back must lose nothing: it still equals what was set, in the
    // model and in the scroll component.
    model->setScrollSettings(model->scrollSettings());
    QCOMPARE(model->scrollSettings(), scroll);
    QCOMPARE(model->scroll().settings(), scroll);
    const ScrollSettings written = ScrollSettingsStore::load(f.defaults());
    // The stored copy is checked for the app entry and the dismissed defaults rather than by whole
    // equality.
    QVERIFY(std::ranges::any_of(written.apps, [](const ScrollAppSettings& a) { return a.bundleIdentifier == u"org.example.editor"; }));
    QCOMPARE(written.dismissedDefaults, scroll.dismissedDefaults);

    // Pins one app, excludes another and removes a third, touching the pinned, excluded and
    // suppressed lists.
    RadialSettings radial = model->radialSettings();
    radial.pin({QStringLiteral("org.example.mail"), QStringLiteral("Mail"), false});
    radial.exclude(QStringLiteral("org.example.paint"));
    radial.remove(QStringLiteral("org.example.chat"));
    model->setRadialSettings(radial);
    // The same round trip for radial settings; the store must keep all three lists.
    model->setRadialSettings(model->radialSettings());
    QCOMPARE(model->radialSettings(), radial);
    QCOMPARE(model->radial().settings(), radial);
    const RadialSettings stored = RadialSettingsStore::load(f.defaults());
    QCOMPARE(stored.pinned, radial.pinned);
    QCOMPARE(stored.excludedApps, radial.excludedApps);
    QCOMPARE(stored.suppressed, radial.suppressed);
}

void AppModelTest::launchAtLoginDefault_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("registerCalls");
    using S = Platform::LoginItem::Status;
    // Registration is requested only when the item is not registered or not found.
    QTest::newRow("not registered") << int(S::notRegistered) << 1;
    // An item that is already enabled, or that is waiting for approval, is left as it is.
    QTest::newRow("already enabled") << int(S::enabled) << 0;
    QTest::newRow("awaiting approval") << int(S::requiresApproval) << 0;
    QTest::newRow("not found") << int(S::notFound) << 1;
}

void AppModelTest::launchAtLoginDefault()
{
    QFETCH(int, status);
    QFETCH(int, registerCalls);
    AppFixture f;
    f.loginItem().setStatus(Platform::LoginItem::Status(status));
    auto model = f.makeModel();
    model->applyLaunchAtLoginDefaultIfNeeded();
    // The flag is stored as true in every row, whether or not a registration was made.
    QCOMPARE(f.defaults().boolValue("launch.defaultApplied"), std::optional(true));
    QCOMPARE(f.loginItem().registerCalls, registerCalls);
    // Once per installation.
    f.loginItem().setStatus(Platform::LoginItem::Status::notRegistered);
    model->applyLaunchAtLoginDefaultIfNeeded();
    QCOMPARE(f.loginItem().registerCalls, registerCalls);
}

void AppModelTest::launchApplication()
{
    AppFixture f;
    // Two running instances share one identifier, with process ids 10 and 11.
    const Platform::ApplicationInfo first{.bundleIdentifier = "org.example.mail", .name = "Mail", .processID = 10};
    const Platform::ApplicationInfo second{.bundleIdentifier = "org.example.mail", .name = "Mail", .processID = 11};
    f.workspace().setRunning({first, second});
    // An app that is installed but not running, with its desktop entry as the bundle URL.
    f.workspace().setInstalled({Platform::ApplicationInfo{.bundleIdentifier = "org.example.notes", .bundleURL = QUrl("file:///usr/share/applications/org.example.notes.desktop")}});
    auto model = f.makeModel();
    model->launch("org.example.mail");
    QVERIFY(f.workspace().activated.isEmpty()); // on the next turn
    // Polled, since activation happens on a later turn; the first listed instance, process 10, is
    // brought to the front.
    QTRY_COMPARE(f.workspace().activated, QStringList{"org.example.mail"});
    QCOMPARE(f.workspace().frontmostApplication()->processID, 10);
    // An installed app that is not running is launched directly; the check needs no polling.
    model->launch("org.example.notes");
    QCOMPARE(f.workspace().launched, QStringList{"org.example.notes"});
    PrivacyLog::Capture capture;
    // An identifier that is neither running nor installed leaves exactly one log entry under
    // RadialMenu.
    model->launch("org.example.none");
    QCOMPARE(capture.entries("RadialMenu").size(), 1);
}

void AppModelTest::menuBarSymbolFollowsPermissions()
{
    AppFixture f;
    auto model = f.makeModel();
    QSignalSpy spy(model.get(), &AppModel::menuBarSymbolChanged);
    QCOMPARE(model->menuBarSymbol(), QStringLiteral("cursorarrow.click.2")); // before onboarding
    // After onboarding, with the permissions still missing, the symbol carries the badge.
    model->setHasCompletedOnboarding(true);
    QCOMPARE(model->menuBarSymbol(), QStringLiteral("cursorarrow.click.badge.clock"));
    // Granting both permissions and refreshing restores the plain symbol; the spy has seen exactly
    // these two changes.
    f.permissions().setAccessibilityTrusted(true);
    f.permissions().setFinderExtensionEnabled(true);
    model->permissions().refresh();
    QCOMPARE(model->menuBarSymbol(), QStringLiteral("cursorarrow.click.2"));
    QCOMPARE(spy.size(), 2);

    // Where no file-manager extension is there to enable, its absence is no warning.
    f.permissions().setFinderExtensionEnabled(false);
    f.permissions().setFinderExtensionAvailable(false);
    // The symbol stays plain and no permission is reported missing.
    model->permissions().refresh();
    QCOMPARE(model->menuBarSymbol(), QStringLiteral("cursorarrow.click.2"));
    QVERIFY(model->missingPermissions().isEmpty());
    // Withdrawing trust lists accessibility as the only missing permission and brings the badge
    // back.
    f.permissions().setAccessibilityTrusted(false);
    model->permissions().refresh();
    QCOMPARE(model->missingPermissions(), QList<Permission>{Permission::accessibility});
    QCOMPARE(model->menuBarSymbol(), QStringLiteral("cursorarrow.click.badge.clock"));
}

void AppModelTest::nothingLeavesTheMachine()
{
    // What the model sends at start, the due update check and the usage reports, goes to this
    // machine only in the tests.
    AppFixture f;
    // Telemetry is switched on before the start so usage reports are sent.
    f.defaults().setBool("telemetry.enabled", true);
    auto model = f.makeModel();
    QStringList hosts;
    // Records the host of each reply that finishes after this connection is made.
    connect(&model->network(), &QNetworkAccessManager::finished, this,
            [&](QNetworkReply* reply) { hosts << reply->url().host(); });
    // Sends the pending usage reports now instead of waiting.
    model->telemetry().flush();
    // Waits until two replies have finished.
    QTRY_COMPARE(hosts.size(), 2);
    // Every host must parse as a loopback address; a failure names the host.
    for (const QString& host : std::as_const(hosts))
        QVERIFY2(QHostAddress(host).isLoopback(), qPrintable(host));
}

// Creates the Qt application object and runs every slot of AppModelTest.
QTEST_MAIN(AppModelTest)
#include "tst_AppModel.moc"
