/*
 * Checks a ledger's event chain against a table of allowed row changes. Each kMoves entry names a
 * table, insert or update, and the states it starts from and ends in, as space-separated words. It
 * also names the functions it is made under, who may make it, and the other columns it may change.
 * MoveReplay::next takes events in order with a map of each table's last row JSON. Migration,
 * restore and move events are handled apart, move() matches every other event against kMoves, and
 * the row is then stored for later events. Row JSON is scanned one level deep by scanRow without
 * building a document.
 */
#include "moves.h"

#include "labels.h"
#include "session.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVarLengthArray>

#include <array>
#include <utility>

namespace ledger {

namespace {

// Every move of docs/ledger.md's "Who may make which move". A function that another calls makes
// its moves under the caller's name (the chain records the outermost function), so a move lists
// each function it is made under.
constexpr std::array<Move, 17> kMoves{{
    {u"开始写入", "entries", "insert", "", "writing", "ledger_begin_write", Who::Writer, ""},
    {u"记下写入的结果", "entries", "update", "writing", "succeeded failed unknown",
        "ledger_finish_write", Who::Writer, "error_number error_description finished_at"},
    {u"把写入定为结果未知", "entries", "update", "writing", "unknown", "ledger_mark_abandoned",
        Who::WriterOrLate, "finished_at settled_by settled_at"},
    {u"按读回的加密狗核对结果未知的写入", "entries", "update", "unknown", "succeeded failed",
        "ledger_resolve production_settle_key", Who::Settler,
        "error_description differences finished_at settled_by settled_at"},
    {u"写入者按读回的加密狗核对自己的写入", "entries", "update", "writing", "succeeded failed",
        "ledger_resolve", Who::Writer,
        "error_description differences finished_at settled_by settled_at"},
    {u"记下校验结果", "entries", "update", "writing succeeded", "verified verification_failed",
        "ledger_verify production_finish_key production_settle_key", Who::WriterOrSettler,
        "differences finished_at"},
    {u"建立生产单", "orders", "insert", "", "", "production_create_order", Who::Creator, ""},
    {u"取下一个序列号", "orders", "update", "", "", "production_claim", Who::Anyone,
        "next_sequence"},
    {u"加入导入的记录", "order_records", "insert", "", "", "production_add_record",
        Who::OrderCreator, ""},
    {u"取一个序列号", "order_keys", "insert", "", "claimed", "production_claim", Who::Writer, ""},
    {u"开始写这个序列号", "order_keys", "update", "claimed", "claimed", "ledger_begin_write",
        Who::Writer, "entry_id"},
    {u"记下加密狗的结果", "order_keys", "update", "claimed", "verified mismatch failed",
        "production_finish_key", Who::Writer, "detail entry_id"},
    {u"把写入者已结束的加密狗定为中断", "order_keys", "update", "claimed", "interrupted",
        "production_settle_interrupted production_claim production_release_claim "
        "production_settle_key",
        Who::Anyone, ""},
    {u"放开过期未写的序列号", "order_keys", "update", "claimed", "interrupted",
        "production_release_claim", Who::Anyone, "detail settled_by settled_at"},
    {u"按读回的加密狗了结中断的加密狗", "order_keys", "update", "claimed interrupted",
        "verified failed", "production_settle_key", Who::Settler,
        "detail entry_id settled_by settled_at"},
    // A settling without a read-back of another login's abandoned write leaves the key as it
    // was, with who tried and why.
    {u"未读回加密狗而了结时保持中断", "order_keys", "update", "claimed interrupted",
        "interrupted", "production_settle_key", Who::Settler, "detail settled_by settled_at"},
    {u"未读回加密狗而了结时保持结果未知", "entries", "update", "unknown", "unknown",
        "production_settle_key ledger_resolve", Who::Settler,
        "error_description differences finished_at settled_by settled_at"},
}};

// Whether word is one of list's space-separated words. An empty list matches only an empty word,
// so "" as a from or to means the row has no state. For example "writing succeeded" matches
// "writing" and "succeeded", while "" against "a b" is false.
bool listed(std::string_view list, QByteArrayView word)
{
    while (!list.empty()) {
        const std::size_t space = list.find(' ');
        const std::string_view item = list.substr(0, space);
        if (QByteArrayView(item.data(), qsizetype(item.size())) == word)
            return true;
        if (space == std::string_view::npos)
            break;
        list.remove_prefix(space + 1);
    }
    return list.empty() && word.isEmpty();
}

// Whether some state that `a` ends in is one that `b` starts from.
bool leadsTo(const Move &a, const Move &b)
{
    std::string_view list = a.to;
    while (!list.empty()) {
        const std::size_t space = list.find(' ');
        const std::string_view state = list.substr(0, space);
        if (listed(b.from, QByteArrayView(state.data(), qsizetype(state.size()))))
            return true;
        // The last word has no space after it, so the list then ends.
        list = space == std::string_view::npos ? std::string_view() : list.substr(space + 1);
    }
    return false;
}

// Compares a move's table name with the event's bytes.
bool sameName(std::string_view name, QByteArrayView word)
{
    return QByteArrayView(name.data(), qsizetype(name.size())) == word;
}

// A row's top-level fields as they stand in its JSON text: the name and the value's text (a
// string still in its quotes). Verify reads 100,000 rows; this reads each once, without building
// a document.
using Fields = QVarLengthArray<std::pair<QByteArrayView, QByteArrayView>, 32>;

// Skips JSON whitespace from i and returns the first other index, or the size.
qsizetype skipSpace(QByteArrayView s, qsizetype i)
{
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r'))
        ++i;
    return i;
}

// The end of the string that starts at s[i] (a quote), past its closing quote; -1 if none.
qsizetype stringEnd(QByteArrayView s, qsizetype i)
{
    // A backslash skips the next character, so an escaped quote does not end the string.
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return -1;
}

// The end of the value that starts at s[i]; -1 when the text is not JSON.
qsizetype valueEnd(QByteArrayView s, qsizetype i)
{
    // Past the end means no value.
    if (i >= s.size())
        return -1;
    if (s[i] == '"')
        return stringEnd(s, i);
    // Both bracket kinds share one depth counter, and strings inside are skipped whole, so a '}'
    // inside a string does not close anything. The end returned is one past the matching close.
    if (s[i] == '{' || s[i] == '[') {
        int depth = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (c == '"') {
                i = stringEnd(s, i);
                if (i < 0)
                    return -1;
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return i + 1;
            ++i;
        }
        return -1;
    }
    // Numbers, true, false and null end at a comma, a closing brace, a space or the end of the
    // text.
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ' ')
        ++i;
    return i;
}

// Fills fields with the name and value views of one JSON object's top-level members, and returns
// whether the text parsed. The views point into s, so s must outlive fields. "{}" gives no fields,
// and names keep any escapes.
bool scanRow(QByteArrayView s, Fields &fields)
{
    fields.clear();
    qsizetype i = skipSpace(s, 0);
    if (i >= s.size() || s[i] != '{')
        return false;
    i = skipSpace(s, i + 1);
    if (i < s.size() && s[i] == '}')
        return true;
    while (i < s.size()) {
        if (s[i] != '"')
            return false;
        const qsizetype nameEnd = stringEnd(s, i);
        if (nameEnd < 0)
            return false;
        // nameEnd is one past the closing quote, so the name's length is nameEnd - i - 2. For
        // example "id" at i = 0 gives nameEnd 4 and slice(1, 2).
        const QByteArrayView name = s.sliced(i + 1, nameEnd - i - 2);
        i = skipSpace(s, nameEnd);
        if (i >= s.size() || s[i] != ':')
            return false;
        i = skipSpace(s, i + 1);
        const qsizetype end = valueEnd(s, i);
        if (end < 0)
            return false;
        fields.append({name, s.sliced(i, end - i)});
        i = skipSpace(s, end);
        if (i < s.size() && s[i] == '}')
            return true;
        if (i >= s.size() || s[i] != ',')
            return false;
        i = skipSpace(s, i + 1);
    }
    // The text ended before the closing brace.
    return false;
}

// The first field with this name. An absent field gives a null view, which changedColumns uses to
// tell a missing column from any value.
QByteArrayView field(const Fields &fields, QByteArrayView name)
{
    for (const auto &[n, v] : fields)
        if (n == name)
            return v;
    return {};
}

// A value as text: a string without its quotes (escapes read), a number as written; empty for
// null or a missing field.
QByteArray plain(QByteArrayView value)
{
    if (value.isEmpty() || value == "null")
        return {};
    if (value.front() != '"')
        return value.toByteArray();
    if (!value.contains('\\'))
        return value.sliced(1, value.size() - 2).toByteArray();
    const QJsonArray holder
        = QJsonDocument::fromJson(QByteArray("[") + value.toByteArray() + ']').array();
    return holder.isEmpty() ? QByteArray() : holder.first().toString().toUtf8();
}

std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

// The tables whose rows kMoves governs; any other table's row event is refused by move().
bool chainedRowTable(QByteArrayView table)
{
    return table == "entries" || table == "orders" || table == "order_records"
        || table == "order_keys";
}

// The two version tables whose inserts record migration steps.
bool schemaTable(QByteArrayView table)
{
    return table == "ledger_schema" || table == "production_schema";
}

// The row as people name it: "第 3 条记录", "加密狗 CH-0001（第 5 号）" …
QString rowName(const ChainEvent &e, const Fields &row)
{
    const QString key = QString::fromUtf8(e.key);
    if (e.table == "entries")
        return QStringLiteral(u"第 %1 条记录").arg(key);
    // A key is named by its serial when the row carries one.
    if (e.table == "order_keys") {
        const QByteArray serial = plain(field(row, "serial"));
        return serial.isEmpty() ? QStringLiteral(u"第 %1 号加密狗").arg(key)
                                : QStringLiteral(u"第 %1 号加密狗（序列号 %2）")
                                      .arg(key, QString::fromUtf8(serial));
    }
    if (e.table == "orders")
        return QStringLiteral(u"第 %1 号生产单").arg(key);
    if (e.table == "order_records")
        return QStringLiteral(u"生产单记录 %1").arg(key);
    // Fallback for a table without its own wording.
    return QStringLiteral(u"表 %1 中键为 %2 的行").arg(QString::fromUtf8(e.table), key);
}

// An empty code is shown as having no state, and any other code through stateText.
QString stateWords(std::string_view table, const QByteArray &code)
{
    return code.isEmpty() ? QStringLiteral(u"（无状态）") : stateText(table, code);
}

// Whether the event's login may make `m` on this row.
bool allowed(const Move &m, const ChainEvent &e, const Fields &row, const QByteArray &from,
    const MoveReplay::Rows &rows)
{
    // The event's login is compared with columns of the row as it stands after the change.
    const QByteArray &login = e.login;
    switch (m.who) {
    case Who::Anyone: return true;
    // Writer: the row's operator must be this login.
    case Who::Writer: return plain(field(row, "operator")) == login;
    case Who::Settler: return plain(field(row, "settled_by")) == login;
    // A settler may record a verification only once the row has left writing.
    case Who::WriterOrSettler:
        return plain(field(row, "operator")) == login
            || (plain(field(row, "settled_by")) == login && from != "writing");
    // Someone other than the writer must be the row's settled_by, and at least
    // kAbandonAfterSeconds must have passed from written_at to the event's stamp. An unreadable
    // time refuses the event.
    case Who::WriterOrLate: {
        if (plain(field(row, "operator")) == login)
            return true;
        if (plain(field(row, "settled_by")) != login)
            return false;
        const QDateTime written = timeFromText(QString::fromUtf8(plain(field(row, "written_at"))));
        const QDateTime stamped = timeFromText(QString::fromUtf8(e.stampedAt));
        return written.isValid() && stamped.isValid()
            && written.secsTo(stamped) >= kAbandonAfterSeconds;
    }
    // An absent or null created_by lets any login pass.
    case Who::Creator: {
        // Orders made before their creator was recorded name none.
        const QByteArrayView by = field(row, "created_by");
        return by.isEmpty() || by == "null" || plain(by) == login;
    }
    // The order id is the key before its first ':'. For example key "12:3" looks up order 12 among
    // the rows replayed so far. A missing or unreadable order row refuses the event.
    case Who::OrderCreator: {
        const QByteArray order = e.key.left(e.key.indexOf(':'));
        const QByteArray orderRow = rows.value("orders").value(order);
        Fields fields;
        if (orderRow.isNull() || !scanRow(orderRow, fields))
            return false;
        const QByteArrayView by = field(fields, "created_by");
        return by.isEmpty() || by == "null" || plain(by) == login;
    }
    }
    return false;
}

// The columns whose values differ between two rows, the state column aside.
QList<QByteArrayView> changedColumns(const Fields &before, const Fields &after, QByteArrayView state)
{
    // Columns that are new or changed in after, then columns of before that after lacks. The state
    // column is left out, since from and to already test it.
    QList<QByteArrayView> changed;
    for (const auto &[name, value] : after)
        if (name != state && field(before, name) != value)
            changed << name;
    for (const auto &[name, value] : before)
        if (name != state && field(after, name).isNull())
            changed << name;
    return changed;
}

// Every changed column must be in the move's list, and an empty name never passes. An empty
// changed list passes any move.
bool mayChange(std::string_view columns, const QList<QByteArrayView> &changed)
{
    for (const QByteArrayView name : changed)
        if (!listed(columns, name) || name.isEmpty())
            return false;
    return true;
}

// When the program seals events, every event must say "program". Otherwise the event's via must be
// one of the move's functions, and an empty via never fits.
bool viaFits(const Move &m, const ChainEvent &e, bool programSeals)
{
    return programSeals ? e.via == "program" : listed(m.via, e.via) && !e.via.isEmpty();
}

// Column names joined with the Chinese enumeration comma, for messages.
QString joined(const QList<QByteArrayView> &names)
{
    QStringList words;
    for (const QByteArrayView name : names)
        words << QString::fromUtf8(name);
    return words.join(u'、');
}

} // namespace

// All seventeen moves, in table order.
std::span<const Move> moves()
{
    return kMoves;
}

// Only entries and order_keys have a state column. Other tables get an empty view, so their moves
// match with empty from and to.
std::string_view stateColumn(std::string_view table)
{
    if (table == "entries")
        return "outcome";
    if (table == "order_keys")
        return "state";
    return {};
}

QString stateText(std::string_view table, const QByteArray &code)
{
    const QString word = QString::fromUtf8(code);
    if (table == "order_keys") {
        // A key is shown in its write's words.
        if (code == "claimed")
            return outcomeText(Outcome::Writing);
        if (code == "verified")
            return outcomeText(Outcome::Verified);
        if (code == "failed")
            return outcomeText(Outcome::Failed);
        if (code == "mismatch")
            return outcomeText(Outcome::VerificationFailed);
        if (code == "interrupted")
            return outcomeText(Outcome::Unknown) + QStringLiteral(u"，写入中断，序列号作废");
        return word;
    }
    // Entry codes that outcomeFromCode does not know are shown as written.
    const std::optional<Outcome> outcome = outcomeFromCode(word);
    return outcome ? outcomeText(*outcome) : word;
}

MoveReplay::MoveReplay(bool programSeals)
    : m_programSeals(programSeals)
{ }

// The message names m_openMigration: the seq of the first migration event after which no step was
// recorded.
QString MoveReplay::outsideStep() const
{
    return QStringLiteral(u"第 %1 条事件记为数据库结构升级（migration）所做，但它之后没有记下任何"
                          u"升级步骤：升级之外没有这样的一步。")
        .arg(m_openMigration);
}

// Called after the last event: a migration run still open is the chain's problem, otherwise the
// result is empty.
QString MoveReplay::finish() const
{
    return m_openMigration ? outsideStep() : QString();
}

// Checks one event and returns its problem, empty when it fits. Whatever the verdict, the row is
// stored under its table and key, except for ledger_events, so later events compare against it.
QString MoveReplay::next(const ChainEvent &e, Rows &rows)
{
    QString problem;
    if (e.via == "migration") {
        problem = migration(e, rows);
    } else if (m_openMigration) {
        problem = outsideStep();
    } else if (e.via == "restore" || e.via == "move") {
        // A restore names the backup it came from and changes no row; a move names the desk
        // ledger and then brings its rows, each in the state it had there.
        if (e.table == "ledger_events" && e.change == e.via) {
            // A move marker lets later move inserts through for the rest of the replay, and a
            // restore marker does not.
            m_moving = m_moving || e.via == "move";
            return {};
        }
        // After a move marker, a move insert into a chained table passes only while that key has
        // no row yet.
        if (e.via == "move" && m_moving && e.change == "insert" && chainedRowTable(e.table)
            && !rows.value(e.table).contains(e.key))
            problem.clear();
        else
            problem = QStringLiteral(u"第 %1 条事件（表 %2 中键为 %3 的行）记为 %4 所做，但%4"
                                     u"不做这样的改动：没有这样的一步。")
                          .arg(e.seq)
                          .arg(QString::fromUtf8(e.table), QString::fromUtf8(e.key),
                              QString::fromUtf8(e.via));
    } else {
        // All other events are matched against kMoves.
        problem = move(e, rows);
    }
    if (e.table != "ledger_events")
        rows[e.table].insert(e.key, e.row);
    return problem;
}

QString MoveReplay::migration(const ChainEvent &e, const Rows &rows)
{
    // A schema table's insert or start closes the open run.
    if (schemaTable(e.table) && (e.change == "insert" || e.change == "start")) {
        // A step recorded: the migration events before it were its own.
        m_openMigration = 0;
        // The step's version is its row key.
        const qint64 version = e.key.toLongLong();
        if (e.change == "insert") {
            m_stepsRecorded = true;
            // A step at or below the highest recorded for its table is a repeat. For example with
            // 3 recorded, inserting 2 or 3 is refused.
            if (version <= m_versions.value(e.table))
                return QStringLiteral(u"第 %1 条事件又记下了表 %2 中已有的第 %3 步升级：同一步"
                                      u"不会做两次。")
                    .arg(e.seq)
                    .arg(QString::fromUtf8(e.table))
                    .arg(version);
        }
        // Start events raise the highest version too, without counting as recorded steps.
        m_versions[e.table] = std::max(m_versions.value(e.table), version);
        return {};
    }
    // The chain's start, on a ledger made before it: each row once, as it was.
    if (!m_stepsRecorded && e.change == "start" && !rows.value(e.table).contains(e.key))
        return {};
    // Otherwise the first such event's seq opens a run, which a schema insert or start must close.
    if (!m_openMigration)
        m_openMigration = e.seq;
    return {};
}

QString MoveReplay::move(const ChainEvent &e, const Rows &rows) const
{
    const QString seq = QString::number(e.seq);
    // Rows of any table other than the four are refused here; only migration events may touch
    // them.
    if (!chainedRowTable(e.table))
        return QStringLiteral(u"第 %1 条事件改动了表 %2（%3）：只有数据库结构升级才改动它，"
                              u"没有这样的一步。")
            .arg(seq, QString::fromUtf8(e.table), QString::fromUtf8(e.via));
    const std::string_view table = view(e.table);
    const QByteArrayView state = QByteArrayView(stateColumn(table).data(),
        qsizetype(stateColumn(table).size()));
    Fields after;
    // A null row is not scanned; it is refused below as a delete.
    if (!e.row.isNull() && !scanRow(e.row, after))
        return QStringLiteral(u"第 %1 条事件中的行不是有效的 JSON。").arg(seq);
    const QString row = rowName(e, after);
    // known points into rows and is null when this key has never been seen.
    const QByteArray *known = nullptr;
    if (const auto tableRows = rows.constFind(e.table); tableRows != rows.constEnd())
        if (const auto k = tableRows->constFind(e.key); k != tableRows->constEnd())
            known = &*k;
    // A key stored with a null row counts as not existing.
    const bool existed = known && !known->isNull();

    if (e.change == "delete" || e.row.isNull())
        return QStringLiteral(u"第 %1 条事件删除了%2：台账只增不删，没有这样的一步。")
            .arg(seq, row);
    // Only a move whose to lists the new state can apply, then via and login decide. The flags
    // choose the message: no move with that state, none under this via, or none for this login.
    if (e.change == "insert") {
        if (existed)
            return QStringLiteral(u"第 %1 条事件又插入了已有的%2：没有这样的一步。").arg(seq, row);
        const QByteArray to = state.isEmpty() ? QByteArray() : plain(field(after, state));
        bool stateFits = false;
        bool viaFound = false;
        for (const Move &m : kMoves) {
            if (!sameName(m.table, e.table) || m.change != "insert" || !listed(m.to, to))
                continue;
            stateFits = true;
            if (!viaFits(m, e, m_programSeals))
                continue;
            viaFound = true;
            // An insert has no earlier state, so from is empty.
            if (allowed(m, e, after, {}, rows))
                return {};
        }
        if (!stateFits)
            return QStringLiteral(u"第 %1 条事件新增了%2，状态就是%3：没有这样的一步。")
                .arg(seq, row, stateWords(table, to));
        if (!viaFound)
            return QStringLiteral(u"第 %1 条事件新增了%2，记为 %3 所做：%3 不做这一步，没有这样"
                                  u"的一步。")
                .arg(seq, row, QString::fromUtf8(e.via));
        return QStringLiteral(u"第 %1 条事件新增了%2，记为 %3 所做，而行中记的是别人：%3 不能做"
                              u"这一步。")
            .arg(seq, row, QString::fromUtf8(e.login));
    }
    if (e.change != "update")
        return QStringLiteral(u"第 %1 条事件对%2做了“%3”：没有这样的一步。")
            .arg(seq, row, QString::fromUtf8(e.change));
    if (!existed)
        return QStringLiteral(u"第 %1 条事件改动了%2，而事件链中此前没有这一行：没有这样的一步。")
            .arg(seq, row);
    // The program seals a row as it is at the commit, so a row changed twice in one transaction
    // gives two events of its last form; the second then changes nothing.
    if (*known == e.row)
        return {};
    // The stored row is the one from the key's previous event.
    Fields before;
    if (!scanRow(*known, before))
        return QStringLiteral(u"第 %1 条事件之前记下的%2不是有效的 JSON。").arg(seq, row);
    const QByteArray from = state.isEmpty() ? QByteArray() : plain(field(before, state));
    const QByteArray to = state.isEmpty() ? QByteArray() : plain(field(after, state));
    // Changes outside the state column; each candidate move must allow all of them.
    const QList<QByteArrayView> changed = changedColumns(before, after, state);
    const QString fromTo = state.isEmpty()
        ? QStringLiteral(u"第 %1 条事件改动了%2").arg(seq, row)
        : QStringLiteral(u"第 %1 条事件把%2从%3改成了%4")
              .arg(seq, row, stateWords(table, from), stateWords(table, to));

    // closest records how far the best candidate got. Matching from and to reaches WrongVia, a
    // fitting via then reaches WrongColumns, and allowed columns then reach WrongLogin. The
    // message below names the last test that failed.
    enum { NoStep, WrongVia, WrongColumns, WrongLogin } closest = NoStep;
    auto fits = [&](const Move &m) {
        if (!sameName(m.table, e.table) || m.change != "update" || !listed(m.from, from)
            || !listed(m.to, to))
            return false;
        closest = std::max(closest, WrongVia);
        if (!viaFits(m, e, m_programSeals))
            return false;
        closest = std::max(closest, WrongColumns);
        if (!mayChange(m.columns, changed))
            return false;
        closest = std::max(closest, WrongLogin);
        return allowed(m, e, after, from, rows);
    };
    for (const Move &m : kMoves)
        if (fits(m))
            return {};
    if (m_programSeals) {
        // Two moves in one transaction (a cut-off write settled and then verified), sealed as
        // one change from the first state to the last.
        for (const Move &a : kMoves)
            for (const Move &b : kMoves) {
                if (!sameName(a.table, e.table) || !sameName(b.table, e.table)
                    || a.change != "update" || b.change != "update" || !listed(a.from, from)
                    || !listed(b.to, to))
                    continue;
                // a and b must chain: some state a ends in is one b starts from. For example an
                // unknown entry resolved to succeeded and then verified.
                const bool linked = leadsTo(a, b);
                if (!linked)
                    continue;
                // Pairs are not tested against via and start at WrongColumns.
                closest = std::max(closest, WrongColumns);
                // Columns a may change are removed, and b must allow the rest, so together the two
                // moves cover every changed column.
                QList<QByteArrayView> rest;
                for (const QByteArrayView name : changed)
                    if (!listed(a.columns, name))
                        rest << name;
                if (!mayChange(b.columns, rest))
                    continue;
                closest = std::max(closest, WrongLogin);
                // The login must be allowed for both moves.
                if (allowed(a, e, after, from, rows) && allowed(b, e, after, from, rows))
                    return {};
            }
    }
    switch (closest) {
    case NoStep: break;
    case WrongVia:
        return fromTo
            + QStringLiteral(u"，记为 %1 所做：%1 不做这一步，没有这样的一步。")
                  .arg(QString::fromUtf8(e.via));
    case WrongColumns:
        return fromTo
            + QStringLiteral(u"，还改了 %1：这一步不改这些栏，没有这样的一步。").arg(joined(changed));
    case WrongLogin:
        return fromTo
            + QStringLiteral(u"，记为 %1 所做：%1 不能做这一步。").arg(QString::fromUtf8(e.login));
    }
    // NoStep: no move or pair goes from this state to that one.
    return fromTo + QStringLiteral(u"：没有这样的一步。");
}

} // namespace ledger
