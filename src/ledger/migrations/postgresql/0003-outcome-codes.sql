-- Outcomes are stored as codes; the words the operator reads are the program's (one table in
-- src/ledger/labels.cpp), so that rewording a label never touches stored entries. Ledgers made
-- before held the labels themselves: they are converted here, entry for entry.
DROP TRIGGER entries_append_only ON entries;
DROP INDEX entries_unfinished;
UPDATE entries SET outcome = CASE outcome
    WHEN '写入中' THEN 'writing'
    WHEN '成功' THEN 'succeeded'
    WHEN '失败' THEN 'failed'
    WHEN '结果未知' THEN 'unknown'
    WHEN '成功，已校验' THEN 'verified'
    WHEN '校验失败' THEN 'verification_failed'
    ELSE outcome END;
ALTER TABLE entries ALTER COLUMN outcome SET DEFAULT 'writing';
CREATE INDEX entries_unfinished ON entries (station) WHERE outcome IN ('writing', 'unknown');

-- Append-only: an entry's record never changes, and its outcome only moves forward.
CREATE OR REPLACE FUNCTION entries_append_only() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.id IS DISTINCT FROM OLD.id OR NEW.written_at IS DISTINCT FROM OLD.written_at
        OR NEW.serial IS DISTINCT FROM OLD.serial
        OR NEW.properties IS DISTINCT FROM OLD.properties
        OR NEW.station IS DISTINCT FROM OLD.station
        OR NEW.operator IS DISTINCT FROM OLD.operator
        OR NEW.source IS DISTINCT FROM OLD.source
        OR NEW.order_ref IS DISTINCT FROM OLD.order_ref
        OR NEW.process_id IS DISTINCT FROM OLD.process_id
        OR NOT ((OLD.outcome = 'writing' AND NEW.outcome <> 'writing')
            OR (OLD.outcome = 'unknown' AND NEW.outcome IN ('succeeded', 'failed'))
            OR (OLD.outcome = 'succeeded' AND NEW.outcome IN ('verified', 'verification_failed'))) THEN
        RAISE EXCEPTION 'ledger entries are append-only';
    END IF;
    RETURN NEW;
END;
$$;
CREATE TRIGGER entries_append_only BEFORE UPDATE ON entries
    FOR EACH ROW EXECUTE FUNCTION entries_append_only();
