#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

// How the ledger and production report what did not happen: a number and a Chinese text.
namespace ledger {

// Error numbers of the ledger, as KeyError numbers and in Failure. 2001–2099 are the ledger's;
// production keeps its own range from 2101.
namespace errc {
inline constexpr int Unavailable = 2001; // cannot be opened or reached
inline constexpr int NotRecorded = 2002; // a change could not be committed
inline constexpr int NewerSchema = 2003; // written by a newer lanyao
inline constexpr int BadLocation = 2004; // LANYAO_LEDGER or [ledger] url= cannot be used
inline constexpr int Corrupt = 2005; // the SQLite file is not a sound database
// Production reports the same kinds of failure of its own tables as these plus this offset
// (2101 its tables cannot be reached, 2102 a change not committed …).
inline constexpr int ProductionOffset = 100;
} // namespace errc

// Why something the ledger was asked to do did not happen: a number of errc and a Chinese text
// that says what to do.
struct Failure
{
    int number = errc::Unavailable;
    QString text;
};

// Empty when it worked.
using Status = std::optional<Failure>;

template <typename T> class Result
{
public:
    Result(T value)
        : m_value(std::move(value))
    { }
    Result(Failure failure)
        : m_value(std::move(failure))
    { }

    bool ok() const { return m_value.index() == 0; }
    const T &value() const { return std::get<0>(m_value); }
    T &value() { return std::get<0>(m_value); }
    const Failure &failure() const { return std::get<1>(m_value); }

private:
    std::variant<T, Failure> m_value;
};

} // namespace ledger
