// The application model: what it reads of the AI settings.

#include "App/AppModel.h"
#include "App/AppModelParts.h"

#include "AIProviders/AIProviderDescriptor.h"

using namespace AppModelParts;

void AppModel::applyOutputLanguage()
{
    SelectionSettings s = m_selection;
    s.outputLanguage = m_services.userDefaults->stringValue(keyOutputLanguage).value_or(QStringLiteral("selection"));
    setSelection(s);
}

bool AppModel::aiHasStoredKey() const
{
    // Until the keychain is asked at this start, as last known.
    return m_ai->isStoredKeyKnown() ? m_ai->hasStoredKey() : m_menuPreferences.isAIConfigured;
}

AIProviderID AppModel::aiProviderID() const
{
    return m_ai->providerID();
}

void AppModel::selectAIProvider(AIProviderID provider)
{
    m_ai->selectProvider(provider);
}

bool AppModel::isAIReady() const
{
    if (!AIProviderDescriptor::descriptor(m_ai->providerID()).requiresAPIKey())
        return true;
    if (m_ai->isStoredKeyKnown())
        return m_ai->hasStoredKey();
    // The keychain is not read at start for this: the flag published last, by an earlier start
    // or change, stands until it is.
    return m_menuPreferences.isAIConfigured;
}
