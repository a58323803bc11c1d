-- Outcomes are stored as codes; the words the operator reads are the program's (one table in
-- src/ledger/labels.cpp), so that rewording a label never touches stored entries. Ledgers made
-- before held the labels themselves: they are converted here, entry for entry.
DROP TRIGGER entries_append_only;
DROP INDEX entries_unfinished;
UPDATE entries SET outcome = CASE outcome
    WHEN '写入中' THEN 'writing'
    WHEN '成功' THEN 'succeeded'
    WHEN '失败' THEN 'failed'
    WHEN '结果未知' THEN 'unknown'
    WHEN '成功，已校验' THEN 'verified'
    WHEN '校验失败' THEN 'verification_failed'
    ELSE outcome END;
-- The column's default from step 1 is never used: every entry is inserted with its outcome.
CREATE INDEX entries_unfinished ON entries (station) WHERE outcome IN ('writing', 'unknown');

-- Append-only: an entry's record never changes, and its outcome only moves forward.
CREATE TRIGGER entries_append_only BEFORE UPDATE ON entries
WHEN NEW.id IS NOT OLD.id OR NEW.written_at IS NOT OLD.written_at
    OR NEW.serial IS NOT OLD.serial OR NEW.properties IS NOT OLD.properties
    OR NEW.station IS NOT OLD.station OR NEW.operator IS NOT OLD.operator
    OR NEW.source IS NOT OLD.source OR NEW.order_ref IS NOT OLD.order_ref
    OR NEW.process_id IS NOT OLD.process_id
    OR NOT ((OLD.outcome = 'writing' AND NEW.outcome <> 'writing')
        OR (OLD.outcome = 'unknown' AND NEW.outcome IN ('succeeded', 'failed'))
        OR (OLD.outcome = 'succeeded' AND NEW.outcome IN ('verified', 'verification_failed')))
BEGIN
    SELECT RAISE(ABORT, 'ledger entries are append-only');
END;
