/*
 * Tests KeychainStore against a SimulatedKeychain shared by one or more stores: round trips,
 * replacing a value, per-service scope, how keychain statuses become results, when and to whom
 * answers are delivered, and text encoding. The helpers below turn each callback-style store call
 * into a plain return value by waiting for its answer through keychainAnswer. Before a call,
 * failNext arms a status for the next operation of one kind, and hold and release keep answers
 * back. A set that replaces a value is checked as a removal followed by an add: a failure in
 * either step is observable.
 */
#include "KeychainAnswer.h"
#include "Platform/Simulated/SimulatedKeychain.h"
#include "SecurityCore/KeychainStore.h"

#include <QTest>

using Platform::Keychain;
using Platform::SimulatedKeychain;
using Op = SimulatedKeychain::Operation;

namespace {
// Most stores here use this service; removeAllLeavesOtherServices adds a second one to check that
// stores stay apart.
const QString service = QStringLiteral("com.corvish.credentials");

// The error a status becomes when the store passes it through rather than mapping it to success or
// to no value.
KeychainError unexpected(int status)
{
    return KeychainErrors::UnexpectedStatus{status};
}

using Done = std::expected<void, KeychainError>;
using Value = std::expected<std::optional<QString>, KeychainError>;

// Each helper passes a null asker and returns whatever the store hands its callback, dereferencing
// the answer keychainAnswer waited for.
Done set(const KeychainStore& store, const QString& text, const QString& account)
{
    return *keychainAnswer<Done>([&](auto done) { store.set(text, account, nullptr, done); });
}

Value valueOf(const KeychainStore& store, const QString& account)
{
    return *keychainAnswer<Value>([&](auto done) { store.value(account, nullptr, done); });
}

Done remove(const KeychainStore& store, const QString& account)
{
    return *keychainAnswer<Done>([&](auto done) { store.remove(account, nullptr, done); });
}

Done removeAll(const KeychainStore& store)
{
    return *keychainAnswer<Done>([&](auto done) { store.removeAll(nullptr, done); });
}
} // namespace

class KeychainStoreTest : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void setTwiceKeepsOneItemWithTheSecondValue();
    void absentAccount();
    void removeAllLeavesOtherServices();
    void failures_data();
    void failures();
    void failedAddAfterDeleteLeavesNoItem();
    void aKeyThatCouldNotBeRemovedIsWhyItWasNotReplaced();
    void answersComeLaterAndOnlyToAnAskerStillThere();
    void aReplacementIsFinishedWhenItsAskerIsGone();
    void whatIsAskedAfterAReplacementSeesIt();
    void unencodableValueTouchesNothing();
    void nonUtf8ValueReadsAsNothing();
    void whetherAValueIsStored_data();
    void whetherAValueIsStored();
};

void KeychainStoreTest::roundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("ascii") << "sk-abc123";
    QTest::newRow("non-ascii") << QString::fromUtf8("clé-密钥-🔑");
    QTest::newRow("empty") << QString();
}

void KeychainStoreTest::roundTrip()
{
    QFETCH(QString, value);
    auto keychain = std::make_shared<SimulatedKeychain>();
    const KeychainStore store(keychain, service);
    QVERIFY(set(store, value, "ai.openrouter.apiKey").has_value());
    const auto read = valueOf(store, "ai.openrouter.apiKey");
    QVERIFY(read.has_value());
    QCOMPARE(read->value_or("<none>"), value);
}

void KeychainStoreTest::setTwiceKeepsOneItemWithTheSecondValue()
{
    auto keychain = std::make_shared<SimulatedKeychain>();
    const KeychainStore store(keychain, service);
    QVERIFY(set(store, "first", "a").has_value());
    QVERIFY(set(store, "second", "a").has_value());
    // A second set replaces the item rather than adding another beside it, so the service still
    // holds exactly one.
    QCOMPARE(keychain->itemCount(service), 1);
    QCOMPARE(valueOf(store, "a")->value(), QStringLiteral("second"));
}

// An account never written reads as success with no value, and removing it, or everything,
// succeeds as well.
void KeychainStoreTest::absentAccount()
{
    auto keychain = std::make_shared<SimulatedKeychain>();
    const KeychainStore store(keychain, service);
    const auto read = valueOf(store, "never");
    QVERIFY(read.has_value());
    QVERIFY(!read->has_value());
    QVERIFY(remove(store, "never").has_value());
    QVERIFY(removeAll(store).has_value());
}

void KeychainStoreTest::removeAllLeavesOtherServices()
{
    auto keychain = std::make_shared<SimulatedKeychain>();
    const KeychainStore store(keychain, service);
    const KeychainStore other(keychain, "com.example.other");
    QVERIFY(set(store, "1", "a").has_value());
    QVERIFY(set(store, "2", "b").has_value());
    QVERIFY(set(other, "3", "a").has_value());
    QVERIFY(removeAll(store).has_value());
    // removeAll empties only its own service; the same account name under the other service keeps
    // its value.
    QCOMPARE(keychain->itemCount(service), 0);
    QCOMPARE(valueOf(other, "a")->value(), QStringLiteral("3"));
}

void KeychainStoreTest::failures_data()
{
    // The operation is carried as an int and cast back with Op(operation) in failures().
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("fails");
    // Not-found is success for deletions and "no value" for reads; everything else passes through.
    QTest::newRow("read: locked keychain") << int(Op::Copy) << Keychain::statusInteractionNotAllowed << true;
    QTest::newRow("read: denied") << int(Op::Copy) << Keychain::statusAuthFailed << true;
    QTest::newRow("read: not found") << int(Op::Copy) << Keychain::statusItemNotFound << false;
    QTest::newRow("remove: denied") << int(Op::Remove) << Keychain::statusAuthFailed << true;
    QTest::newRow("remove: not found") << int(Op::Remove) << Keychain::statusItemNotFound << false;
    QTest::newRow("remove all: unavailable") << int(Op::RemoveAll) << Keychain::statusNotAvailable << true;
    QTest::newRow("remove all: not found") << int(Op::RemoveAll) << Keychain::statusItemNotFound << false;
}

void KeychainStoreTest::failures()
{
    QFETCH(int, operation);
    QFETCH(int, status);
    QFETCH(bool, fails);
    auto keychain = std::make_shared<SimulatedKeychain>();
    const KeychainStore store(keychain, service);
    // The item is written before the failure is armed, so this set is not the operation that
    // fails.
    QVERIFY(set(store, "secret", "a").has_value());
    keychain->failNext(Op(operation), status);
    std::optional<KeychainError> error;
    switch (Op(operation)) {
    // When the read succeeds in a row that should not fail (not found), it must yield no value
    // rather than the stored "secret".
    case Op::Copy:
        if (auto r = valueOf(store, "a"); !r)
            error = r.error();
        else if (!fails)
            QVERIFY(!r->has_value());
        break;
    case Op::Remove:
        if (auto r = remove(store, "a"); !r)
            error = r.error();
        break;
    case Op::RemoveAll:
        if (auto r = removeAll(store); !r)
            error = r.error();
        break;
    // No row injects into Add; the set-failure tests below cover that path.
    case Op::Add:
        break;
    }
    // Rows with fails true must produce the unchanged status; not-found rows must produce no error
    // at all.
    QCOMPARE(error.has_value(), fails);
    if (fails)
        QCOMPARE(*error, unexpected(status));
}

// The replacement's removal succeeds and then the add fails, so the old value is already gone and
// the account reads as empty.
void KeychainStoreTest::failedAddAfterDeleteLeavesNoItem()
{
    auto keychain = std::make_shared<SimulatedKeychain>();
    const KeychainStore store(keychain, service);
    QVERIFY(set(store, "old", "a").has_value());
    keychain->failNext(Op::Add, Keychain::statusInteractionNotAllowed);
    const auto r = set(store, "new", "a");
    QVERIFY(!r.has_value());
    QCOMPARE(r.error(), unexpected(Keychain::statusInteractionNotAllowed));
    QVERIFY(!valueOf(store, "a")->has_value());
}

// The refused removal stops the replacement before any add, so the error carries the removal's
// status and the old value remains.
void KeychainStoreTest::aKeyThatCouldNotBeRemovedIsWhyItWasNotReplaced()
{
    auto keychain = std::make_shared<SimulatedKeychain>();
    const KeychainStore store(keychain, service);
    QVERIFY(set(store, "old", "a").has_value());
    keychain->failNext(Op::Remove, Keychain::statusAuthFailed);
    const auto r = set(store, "new", "a");
    QVERIFY(!r.has_value());
    // Not "a duplicate": the old key stayed because the keyring refused to remove it.
    QCOMPARE(r.error(), unexpected(Keychain::statusAuthFailed));
    QCOMPARE(valueOf(store, "a")->value(), QStringLiteral("old"));
}

// hold keeps every answer back until release. Two reads are asked for; the second asker is
// destroyed before release, so only the first callback may ever run.
void KeychainStoreTest::answersComeLaterAndOnlyToAnAskerStillThere()
{
    auto keychain = std::make_shared<SimulatedKeychain>();
    keychain->store(service, "a", "secret");
    const KeychainStore store(keychain, service);
    keychain->hold();
    std::optional<Value> kept;
    std::optional<Value> dropped;
    QObject asker;
    auto gone = std::make_unique<QObject>();
    store.value("a", &asker, [&](const Value& v) { kept = v; });
    store.value("a", gone.get(), [&](const Value& v) { dropped = v; });
    QVERIFY(!kept && !dropped);
    // A keyring that does not answer holds nobody: the asker goes on and hears nothing yet.
    QTest::qWait(50);
    QVERIFY(!kept && !dropped);
    // The asker is destroyed while its answer is still held back.
    gone.reset();
    keychain->release();
    QTRY_VERIFY(kept);
    QCOMPARE(kept->value(), std::optional<QString>("secret"));
    // The extra wait gives a wrongly delivered answer time to arrive before the check.
    QTest::qWait(20);
    QVERIFY(!dropped);
}

// The asker dies as soon as set returns. The replacement still runs to its end, the new bytes are
// stored and nothing is left pending, but the callback is never called.
void KeychainStoreTest::aReplacementIsFinishedWhenItsAskerIsGone()
{
    auto keychain = std::make_shared<SimulatedKeychain>();
    keychain->store(service, "a", "old");
    const KeychainStore store(keychain, service);
    bool answered = false;
    {
        QObject asker;
        store.set("new", "a", &asker, [&](const Done&) { answered = true; });
    }
    QTRY_COMPARE(keychain->item(service, "a"), std::optional<QByteArray>("new"));
    QCOMPARE(keychain->pending(), 0);
    QVERIFY(!answered);
}

// A key saved and at once used: the read asked after the replacement comes after all of it.
void KeychainStoreTest::whatIsAskedAfterAReplacementSeesIt()
{
    auto keychain = std::make_shared<SimulatedKeychain>();
    keychain->store(service, "a", "old");
    const KeychainStore store(keychain, service);
    std::optional<Done> saved;
    std::optional<Value> read;
    store.set("new", "a", nullptr, [&](const Done& d) { saved = d; });
    // The check inside the read's callback proves the set's answer was delivered first, so the
    // read saw the finished replacement.
    store.value("a", nullptr, [&](const Value& v) {
        read = v;
        QVERIFY(saved);
    });
    QTRY_VERIFY(read);
    QVERIFY(*saved);
    QCOMPARE(read->value(), std::optional<QString>("new"));
}

// A lone surrogate has no UTF-8 form, so the set fails with DataEncodingFailed and the old value
// stays, meaning the encoding is done before the keychain is touched.
void KeychainStoreTest::unencodableValueTouchesNothing()
{
    auto keychain = std::make_shared<SimulatedKeychain>();
    const KeychainStore store(keychain, service);
    QVERIFY(set(store, "old", "a").has_value());
    const QString loneSurrogate(QChar(0xD800));
    const auto r = set(store, "x" + loneSurrogate, "a");
    QVERIFY(!r.has_value());
    QCOMPARE(r.error(), KeychainError(KeychainErrors::DataEncodingFailed{}));
    QCOMPARE(valueOf(store, "a")->value(), QStringLiteral("old"));
}

void KeychainStoreTest::nonUtf8ValueReadsAsNothing()
{
    auto keychain = std::make_shared<SimulatedKeychain>();
    // The length of 8 is passed explicitly so that exactly these bytes are stored.
    keychain->store(service, "a", QByteArray("\xff\xfe latin", 8));
    const KeychainStore store(keychain, service);
    // Bytes that are not valid UTF-8 read as success with no value, not as an error.
    const auto r = valueOf(store, "a");
    QVERIFY(r.has_value());
    QVERIFY(!r->has_value());
}

// Asked without bothering the user: a value only an unlock would give counts as stored.
void KeychainStoreTest::whetherAValueIsStored_data()
{
    QTest::addColumn<QByteArray>("item"); // "<none>": no item
    QTest::addColumn<int>("status");      // the keychain's answer; 0: as stored
    QTest::addColumn<QString>("answer");
    QTest::newRow("a value") << QByteArray("sk") << 0 << "yes";
    QTest::newRow("no item") << QByteArray("<none>") << 0 << "no";
    QTest::newRow("an empty value") << QByteArray("") << 0 << "no";
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe") << 0 << "no";
    QTest::newRow("locked") << QByteArray("sk") << Keychain::statusInteractionNotAllowed << "yes";
    QTest::newRow("no answer") << QByteArray("sk") << Keychain::statusNoAnswer << "failed";
}

// isStored answers yes, no or failed. Empty and non-UTF-8 items count as not stored; a locked
// keychain counts as stored, and only statusNoAnswer fails.
void KeychainStoreTest::whetherAValueIsStored()
{
    QFETCH(QByteArray, item);
    QFETCH(int, status);
    QFETCH(QString, answer);
    auto keychain = std::make_shared<SimulatedKeychain>();
    if (item != "<none>")
        keychain->store(service, "a", item);
    // A status of 0 arms nothing, so the read sees the item as stored.
    if (status)
        keychain->failNext(Op::Copy, status);
    const KeychainStore store(keychain, service);
    const auto r = keychainAnswer<std::expected<bool, KeychainError>>([&](auto done) { store.isStored("a", nullptr, done); });
    QVERIFY(r);
    // Maps the nested result to a word: an error gives "failed", true gives "yes", false gives
    // "no".
    QCOMPARE(!*r ? QStringLiteral("failed") : **r ? QStringLiteral("yes") : QStringLiteral("no"), answer);
}

// Runs without a GUI, but with the event loop that qWaitFor and QTRY_* spin to deliver the store's
// answers.
QTEST_GUILESS_MAIN(KeychainStoreTest)
#include "tst_KeychainStore.moc"
