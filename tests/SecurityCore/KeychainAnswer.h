#pragma once

#include <QTest>

#include <memory>
#include <optional>

// What the keychain answers to a question asked through `ask` (which is handed the callback),
// once it has; none when no answer came within `patienceMs`.
template <typename Result, typename Ask>
std::optional<Result> keychainAnswer(Ask ask, int patienceMs = 10000)
{
    auto result = std::make_shared<std::optional<Result>>();
    ask([result](const Result& r) { *result = r; });
    if (!QTest::qWaitFor([&] { return result->has_value(); }, patienceMs))
        return std::nullopt;
    return *result;
}
