/*
 * Grants permissions the way this system allows. Each permission is mapped to the platform's
 * consent kind, and the platform is asked for its guidance on that consent. Where the guidance
 * says the grant happens by itself, request asks the monitor for it and checks again. In every
 * other case the guidance becomes localised steps for the user.
 */
#include "Settings/PermissionAccess.h"

#include "System/AppStrings.h"
#include "System/PermissionMonitor.h"

namespace PermissionAccess {

Platform::Permissions::Consent consent(Permission permission)
{
    switch (permission) {
    case Permission::finderExtension: return Platform::Permissions::Consent::finderExtension;
    case Permission::accessibility: return Platform::Permissions::Consent::accessibility;
    case Permission::inputMonitoring: return Platform::Permissions::Consent::inputMonitoring;
    }
    // Only reached for a value outside the enumerators, which is then treated as accessibility.
    return Platform::Permissions::Consent::accessibility;
}

QString steps(Permission permission, const Platform::Permissions::Guidance& guidance)
{
    if (guidance.steps.isEmpty())
        return {};
    const QString text = AppStrings::string(QStringLiteral("permission.") + toRaw(permission)
                                            + QStringLiteral(".steps.") + guidance.steps);
    // A text is filled with the guidance's argument only when it has a %1 placeholder, so texts
    // without one pass through unchanged.
    return text.contains(u"%1") ? text.arg(guidance.argument) : text;
}

QString steps(Permission permission, const Platform::Permissions& platform)
{
    return steps(permission, platform.guidance(consent(permission)));
}

QString request(Permission permission, PermissionMonitor& monitor, Platform::Permissions& platform)
{
    const auto guidance = platform.guidance(consent(permission));
    if (guidance.grantsItself) {
        switch (permission) {
        case Permission::accessibility: monitor.requestAccessibility(); break;
        case Permission::inputMonitoring: monitor.requestInputMonitoring(); break;
        // The finder extension has no request call of its own, but it is still refreshed and
        // checked before falling back to steps.
        case Permission::finderExtension: break;
        }
        monitor.refresh();
        // Steps are returned only when the fresh check still finds the permission missing.
        if (monitor.isGranted(permission))
            return {};
    }
    return steps(permission, guidance);
}

} // namespace PermissionAccess
