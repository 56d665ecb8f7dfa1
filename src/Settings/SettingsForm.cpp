/*
 * Helpers that build settings widgets from string keys. Each looks up its text through AppStrings,
 * and the header, link and unavailable helpers name the widget after its key so it can be found
 * with findChild. addSection adds key handling in front of ViewStyle's section builder.
 */
#include "Settings/SettingsForm.h"

#include "System/AppStrings.h"
#include "ViewStyle/ViewStyle.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace SettingsForm {

QString text(const QString& key)
{
    return AppStrings::string(key);
}

QWidget* header(const QString& key, QWidget* beside, QWidget* parent)
{
    QWidget* row = ViewStyle::headerRow(text(key), beside, parent);
    // The header row's label takes the key as its object name, so it can be found by key.
    row->findChild<QLabel*>()->setObjectName(key);
    return row;
}

QLabel* headerLabel(const QString& key, QWidget* parent)
{
    auto* label = new QLabel(text(key), parent);
    QFont font = label->font();
    font.setWeight(ViewStyle::headingWeight);
    label->setFont(font);
    return label;
}

QVBoxLayout* addSection(QVBoxLayout* column, const QString& headerKey, const QString& footerKey, QWidget* headerWidget,
                        const QString& footerText)
{
    // A header is made from the key only when no widget is given; no widget and an empty key give
    // no header.
    if (!headerWidget && !headerKey.isEmpty())
        headerWidget = header(headerKey, nullptr, column->parentWidget());
    // Explicit footer text wins over the key's text, e.g. a formatted hint; the key is still
    // passed on either way.
    const QString footer = footerText.isEmpty() && !footerKey.isEmpty() ? text(footerKey) : footerText;
    return ViewStyle::addSection(column, headerWidget, footer, footerKey);
}

QPushButton* linkButton(const QString& key, QWidget* parent)
{
    QPushButton* button = ViewStyle::linkButton(text(key), parent);
    button->setObjectName(key);
    return button;
}

QWidget* unavailable(QWidget* parent)
{
    const QString key = QStringLiteral("settings.page.unavailable");
    QLabel* label = ViewStyle::secondary(text(key), parent, 1.0);
    label->setObjectName(key);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(40, 40, 40, 40);
    return label;
}

} // namespace SettingsForm
