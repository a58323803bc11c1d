-- The ledger's entries: one per WriteKey, committed before it and finished after it.
-- Times are UTC in ISO 8601 with milliseconds ("2026-12-12T08:30:00.000Z"), so they sort as text
-- and read the same on every store.
CREATE TABLE entries (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    written_at TEXT NOT NULL,
    serial TEXT NOT NULL,
    properties TEXT NOT NULL,
    station TEXT NOT NULL,
    operator TEXT NOT NULL,
    source TEXT NOT NULL,
    order_ref TEXT NOT NULL DEFAULT '',
    process_id BIGINT NOT NULL DEFAULT 0,
    outcome TEXT NOT NULL DEFAULT '写入中',
    error_number INTEGER,
    error_description TEXT NOT NULL DEFAULT '',
    differences TEXT NOT NULL DEFAULT '',
    finished_at TEXT
);
-- Few indexes, and partial ones where most entries need no place in them.
CREATE INDEX entries_serial ON entries (serial text_pattern_ops, id);
CREATE INDEX entries_written_at ON entries (written_at);
CREATE INDEX entries_unfinished ON entries (station) WHERE outcome IN ('写入中', '结果未知');
CREATE INDEX entries_order_ref ON entries (order_ref, id) WHERE order_ref <> '';

-- Append-only: an entry's record never changes, and its outcome only moves forward.
CREATE FUNCTION entries_append_only() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.id IS DISTINCT FROM OLD.id OR NEW.written_at IS DISTINCT FROM OLD.written_at
        OR NEW.serial IS DISTINCT FROM OLD.serial
        OR NEW.properties IS DISTINCT FROM OLD.properties
        OR NEW.station IS DISTINCT FROM OLD.station
        OR NEW.operator IS DISTINCT FROM OLD.operator
        OR NEW.source IS DISTINCT FROM OLD.source
        OR NEW.order_ref IS DISTINCT FROM OLD.order_ref
        OR NEW.process_id IS DISTINCT FROM OLD.process_id
        OR NOT ((OLD.outcome = '写入中' AND NEW.outcome <> '写入中')
            OR (OLD.outcome = '结果未知' AND NEW.outcome IN ('成功', '失败'))
            OR (OLD.outcome = '成功' AND NEW.outcome IN ('成功，已校验', '校验失败'))) THEN
        RAISE EXCEPTION 'ledger entries are append-only';
    END IF;
    RETURN NEW;
END;
$$;
CREATE TRIGGER entries_append_only BEFORE UPDATE ON entries
    FOR EACH ROW EXECUTE FUNCTION entries_append_only();
