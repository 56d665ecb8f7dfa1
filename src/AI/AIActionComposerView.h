#pragma once

#include "ContextCore/PluginManifest.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class AIReply;
class AIViewModel;
class PluginSourceEditor;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

// The sheet in which the user describes an action and the model writes the plug-in: the reply
// streams into an editable source, which is validated whenever it changes, and Save adds every
// action of the plug-in to the custom actions. "Write It Myself" starts from a template instead.
class AIActionComposerView : public QDialog {
    Q_OBJECT
public:
    // `onSaved` learns whether the saved text came from the template rather than the model.
    AIActionComposerView(AIViewModel& ai, std::function<void(bool writtenByHand)> onSaved = {}, QWidget* parent = nullptr);
    ~AIActionComposerView() override;

    // Its size where the screen has room; lower where it has not, down to a least height.
    static constexpr QSize preferredSize{560, 620};
    static constexpr int minimumHeight = 320;

    static QString starterTemplate();
    static QString summary(const PluginManifest& manifest);

    QString request() const;
    QString source() const;
    bool isWorking() const { return m_isWorking; }
    const std::optional<PluginManifest>& draft() const { return m_draft; }
    const std::optional<QString>& failure() const { return m_failure; }
    const QString& failureDetail() const { return m_failureDetail; }

    void generate();
    void save();
    void writeItMyself();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fitToScreen();
    void setSource(const QString& source);
    void sourceChanged();
    void revalidate(const QString& text);
    void finish(const QString& failure, const QString& detail = {});
    // Adds to the editor the next part of the reply it does not show yet, a bounded one; asks for
    // another turn while more is left.
    void showRunning();
    // At most this many characters of the reply are added to the editor in one turn.
    static constexpr qsizetype renderStep = 4096;
    void refresh();

    AIViewModel& m_ai;
    std::function<void(bool)> m_onSaved;
    std::optional<PluginManifest> m_draft;
    bool m_isWorking = false;
    std::optional<QString> m_failure;
    QString m_failureDetail; // the provider's own words under the failure, as the card shows them
    bool m_usedTemplate = false;
    QString m_running;
    qsizetype m_shown = 0; // of m_running, in the editor
    QTimer m_render;
    std::unique_ptr<AIReply> m_stream;

    QPlainTextEdit* m_request = nullptr;
    QToolButton* m_capabilitiesToggle = nullptr;
    QWidget* m_capabilities = nullptr;
    PluginSourceEditor* m_editor = nullptr;
    QWidget* m_failureRow = nullptr;
    QLabel* m_failureIcon = nullptr;
    QLabel* m_failureText = nullptr;
    QLabel* m_failureDetailText = nullptr;
    QPushButton* m_writeItMyself = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_keyringWaiting = nullptr;
    QPushButton* m_generate = nullptr;
    QPushButton* m_regenerate = nullptr;
    QPushButton* m_save = nullptr;
};
