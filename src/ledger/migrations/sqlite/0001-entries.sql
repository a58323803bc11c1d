-- The ledger's entries: one per WriteKey, committed before it and finished after it.
-- Times are UTC in ISO 8601 with milliseconds ("2026-12-12T08:30:00.000Z"), so they sort as text.
CREATE TABLE entries (
    -- Entries are never deleted, so the largest id never comes back without AUTOINCREMENT's
    -- extra page write per entry.
    id INTEGER PRIMARY KEY,
    written_at TEXT NOT NULL,
    serial TEXT NOT NULL,
    properties TEXT NOT NULL,
    station TEXT NOT NULL,
    operator TEXT NOT NULL,
    source TEXT NOT NULL,
    order_ref TEXT NOT NULL DEFAULT '',
    process_id INTEGER NOT NULL DEFAULT 0,
    outcome TEXT NOT NULL DEFAULT '写入中',
    error_number INTEGER,
    error_description TEXT NOT NULL DEFAULT '',
    differences TEXT NOT NULL DEFAULT '',
    finished_at TEXT
);
-- Few indexes, and partial ones where most entries need no place in them: every index page an
-- entry touches is written and synced with it.
CREATE INDEX entries_serial ON entries (serial, id);
CREATE INDEX entries_written_at ON entries (written_at);
CREATE INDEX entries_unfinished ON entries (station) WHERE outcome IN ('写入中', '结果未知');
CREATE INDEX entries_order_ref ON entries (order_ref, id) WHERE order_ref <> '';

-- Append-only: an entry's record never changes, and its outcome only moves forward.
CREATE TRIGGER entries_append_only BEFORE UPDATE ON entries
WHEN NEW.id IS NOT OLD.id OR NEW.written_at IS NOT OLD.written_at
    OR NEW.serial IS NOT OLD.serial OR NEW.properties IS NOT OLD.properties
    OR NEW.station IS NOT OLD.station OR NEW.operator IS NOT OLD.operator
    OR NEW.source IS NOT OLD.source OR NEW.order_ref IS NOT OLD.order_ref
    OR NEW.process_id IS NOT OLD.process_id
    OR NOT ((OLD.outcome = '写入中' AND NEW.outcome <> '写入中')
        OR (OLD.outcome = '结果未知' AND NEW.outcome IN ('成功', '失败'))
        OR (OLD.outcome = '成功' AND NEW.outcome IN ('成功，已校验', '校验失败')))
BEGIN
    SELECT RAISE(ABORT, 'ledger entries are append-only');
END;
