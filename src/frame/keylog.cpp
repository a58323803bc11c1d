/*
 * Wraps key component instances in a decorator that times each call and writes it to the
 * lanyao.key category, with the value got or put and any KeyError. loggedKeyFactory decides
 * whether to wrap when each instance is created. Instances created while debug output is off
 * therefore stay unwrapped even if logging is turned on later. LoggedKey owns the real instance
 * and forwards each override to it, while the logged template does the timing, formatting and
 * rethrow.
 */
#include "keylog.h"

#include "keyaccess/keyerror.h"
#include "keyaccess/licencerecord.h"

#include <QElapsedTimer>
#include <QString>

#include <memory>
#include <type_traits>
#include <utility>

// Only warnings and above pass by default, so the debug lines appear only through filter rules.
Q_LOGGING_CATEGORY(frame::lcKey, "lanyao.key", QtWarningMsg)

namespace frame {

namespace {

using keyaccess::KeyComponent;
using keyaccess::KeyError;
using keyaccess::Property;
using keyaccess::Value;

QString textOf(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString valueText(const Value &v)
{
    // One line per call, even for AllData's ten lines.
    if (const auto *text = std::get_if<std::string>(&v))
        return u'"' + textOf(*text).replace(u'\n', QStringLiteral("\\n")) + u'"';
    if (const auto *number = std::get_if<std::int16_t>(&v))
        return QString::number(*number);
    // The remaining alternative is read as a bool.
    return std::get<bool>(v) ? QStringLiteral("true") : QStringLiteral("false");
}

QString milliseconds(const QElapsedTimer &timer)
{
    // Nanoseconds in milliseconds with three decimals: 1234567 ns gives "1.235".
    return QString::number(static_cast<double>(timer.nsecsElapsed()) / 1e6, 'f', 3);
}

// Runs one call of the component and logs it; a KeyError is logged and passed on unchanged.
template <typename F> decltype(auto) logged(const QString &call, F &&f)
{
    QElapsedTimer timer;
    timer.start();
    try {
        // A void call has no result to log; a call with a value logs that value and hands it back.
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            f();
            qCDebug(lcKey).noquote() << call << milliseconds(timer) << "ms";
        } else {
            auto result = f();
            qCDebug(lcKey).noquote()
                << call << "=" << valueText(result) << milliseconds(timer) << "ms";
            return result;
        }
    } catch (const KeyError &e) {
        qCDebug(lcKey).noquote() << call << "failed after" << milliseconds(timer)
                                 << "ms:" << e.number() << textOf(e.description());
        // Only a KeyError gets a failure line; other exceptions pass through without being logged.
        throw;
    }
}

class LoggedKey final : public KeyComponent
{
public:
    explicit LoggedKey(std::unique_ptr<KeyComponent> inner)
        : m_inner(std::move(inner))
    { }

    ~LoggedKey() override
    {
        // Destroying the inner instance is timed too, and logged as "release".
        logged(QStringLiteral("release"), [this] { m_inner.reset(); });
    }

    Value get(Property p) override
    {
        return logged(QStringLiteral("get ") + textOf(keyaccess::propertyName(p)),
            [&] { return m_inner->get(p); });
    }

    void put(Property p, const Value &v) override
    {
        logged(QStringLiteral("put ") + textOf(keyaccess::propertyName(p)) + u'=' + valueText(v),
            [&] { m_inner->put(p, v); });
    }

    void SetDataPath(const std::string &path) override
    {
        logged(QStringLiteral("SetDataPath ") + textOf(path), [&] { m_inner->SetDataPath(path); });
    }

    void WriteKey() override
    {
        logged(QStringLiteral("WriteKey"), [this] { m_inner->WriteKey(); });
    }

    void ReadKey() override
    {
        logged(QStringLiteral("ReadKey"), [this] { m_inner->ReadKey(); });
    }

private:
    std::unique_ptr<KeyComponent> m_inner;
};

} // namespace

keyaccess::KeyFactory loggedKeyFactory(keyaccess::KeyFactory inner)
{
    return [inner = std::move(inner)](std::string_view classId) -> std::unique_ptr<KeyComponent> {
        // Checked once per creation; a null inner factory always gives nullptr.
        if (!lcKey().isDebugEnabled() || !inner)
            return inner ? inner(classId) : nullptr;
        std::unique_ptr<KeyComponent> instance;
        logged(QStringLiteral("create ") + textOf(classId), [&] { instance = inner(classId); });
        // A null instance is logged as created but is returned as nullptr, unwrapped.
        if (!instance)
            return nullptr;
        return std::make_unique<LoggedKey>(std::move(instance));
    };
}

void enableKeyLog()
{
    // Replaces any rules set earlier through setFilterRules.
    QLoggingCategory::setFilterRules(QStringLiteral("lanyao.key.debug=true"));
}

} // namespace frame
