#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <span>
#include <string_view>

// The ledger's one state machine as data: every move of "Who may make which move"
// (docs/ledger.md), which verify replays over the event chain, and against which the server's
// write functions and the program's SQLite writers are tested.
namespace ledger {

// Who may make a move, as the event's login against the row after it.
enum class Who {
    Anyone,
    Writer, // the row's operator: the entry's writer, the key's claimant
    Settler, // the row's settled_by
    WriterOrSettler,
    // The writer, or the login stamped as settled_by once the entry has been writing for
    // kAbandonAfterSeconds by the store's clock.
    WriterOrLate,
    Creator, // the order's created_by
    OrderCreator, // the created_by of the order the record belongs to
};

// How long an entry may stay "writing" before any login may give it up (the server's
// ledger_abandon_after()).
inline constexpr int kAbandonAfterSeconds = 600;

struct Move
{
    // What people call it.
    std::u16string_view name;
    std::string_view table;
    // "insert" or "update".
    std::string_view change;
    // States before and after, separated by spaces; a table without states has "" for both,
    // and an insert has "" before.
    std::string_view from;
    std::string_view to;
    // The server's write functions that make it, as the chain records the outermost of them in
    // `via`; on SQLite every move is the program's.
    std::string_view via;
    Who who;
    // The columns it may change besides the state, separated by spaces.
    std::string_view columns;
};

std::span<const Move> moves();

// The column that holds a table's state ("outcome", "state"); empty for a table without one.
std::string_view stateColumn(std::string_view table);
// A state code as people read it: an entry's outcome, or a key's state.
QString stateText(std::string_view table, const QByteArray &code);

// One event of the chain as the replay sees it.
struct ChainEvent
{
    qint64 seq = 0;
    QByteArray stampedAt;
    QByteArray login;
    QByteArray via;
    QByteArray table;
    QByteArray change;
    QByteArray key;
    QByteArray row; // null when the row no longer exists
};

// Replays events one after another against the moves: the first that is not a legal move from
// the row's state as the chain recorded it before, made by a login allowed to make it, through
// what makes it; migration events only inside a recorded schema step.
class MoveReplay final
{
public:
    // What the chain says each table holds now: rows by key, null where deleted.
    using Rows = QHash<QByteArray, QHash<QByteArray, QByteArray>>;

    // `programSeals`: a SQLite ledger, whose events the program seals (via "program").
    explicit MoveReplay(bool programSeals);

    // Empty when `event` is legal after the events before it; otherwise why not, in Chinese,
    // naming the event, the row and what was wrong. Applies the event to `rows` either way.
    QString next(const ChainEvent &event, Rows &rows);
    // After the last event: a migration left outside any recorded schema step, or nothing.
    QString finish() const;

private:
    QString migration(const ChainEvent &event, const Rows &rows);
    QString move(const ChainEvent &event, const Rows &rows) const;
    QString outsideStep() const;

    bool m_programSeals;
    // A schema step has been recorded in the chain: from then on every migration event belongs
    // to one.
    bool m_stepsRecorded = false;
    // The first migration event not yet followed by its schema step; 0 when none.
    qint64 m_openMigration = 0;
    // The newest version recorded in each schema table.
    QHash<QByteArray, qint64> m_versions;
    // A move of a desk ledger (via "move") was begun: its rows may follow.
    bool m_moving = false;
};

} // namespace ledger
